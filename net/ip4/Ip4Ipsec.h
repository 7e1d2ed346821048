// The IPsec hook of output and input: when the firmware has an IPsec protocol, every
// datagram passes through its ProcessExt, which may rewrite or refuse it.
#pragma once

#include "net/ip4/Ip4Impl.h"

enum IP4_IPSEC_DIRECTION : UINT32 { Ip4IpsecInbound = 0, Ip4IpsecOutbound = 1 };

// Registers the watch for the IPsec protocol (Ip4IpsecArrived runs at once and at each
// installation) and closes it.
EFI_STATUS Ip4IpsecWatchStart();
VOID Ip4IpsecWatchStop();

// Passes the datagram through the IPsec protocol when there is one; may replace *Head,
// *Packet and the options. A replaced packet holds a reference to the one handed in, whose
// caller keeps its own: on success the caller drops it (the new packet carries on), on a
// later failure it releases the new packet and has its own back. TransmitWrap: the instance
// transmit's wrap, or null.
EFI_STATUS Ip4RunIpsec(IP4_SERVICE_DATA *IpSb, IP4_HEADER **Head, NET_BUFFER **Packet, UINT8 **Options,
                       UINT32 *OptionsLength, IP4_IPSEC_DIRECTION Direction, VOID *TransmitWrap);
