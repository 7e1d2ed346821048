// Datagram output: the outgoing interface and next hop, the identification, fragmentation to
// the link MTU, and each fragment's header with the options that belong in it. Fragments
// share the datagram's storage; only headers are written, into the 60 bytes of head room
// every packet sent here reserves.
#pragma once

#include "net/ip4/Ip4Impl.h"
#include "net/ip4/Ip4Link.h"

// Sends Packet with the header Head (a template, host order; Head->Fragmentation's offset is
// used by Ip4BuildHeader) and options. Instance null: a packet of the service itself, whose
// interface is picked by address. Gateway 0 lets the routes choose the next hop. OnDone runs
// once when the whole datagram was sent or cancelled. On success the packet belongs to the
// link until then; on failure (EFI_NO_MAPPING, EFI_NOT_FOUND, EFI_BAD_BUFFER_SIZE,
// EFI_OUT_OF_RESOURCES or the link's error) the caller still owns it and nothing of the
// datagram stays queued.
EFI_STATUS Ip4SendDatagram(IP4_SERVICE_DATA *IpSb, IP4_INSTANCE_DATA *Instance, NET_BUFFER *Packet, IP4_HEADER *Head,
                           UINT8 *Options, UINT32 OptionsLength, UINT32 Gateway, IP4_FRAME_DONE OnDone,
                           VOID *Context);

// Puts the header (network order, checksummed) with the options this fragment carries in
// front of Packet's data and points Packet->Ip.Ip4 at it. EFI_BAD_BUFFER_SIZE without head
// room for it.
EFI_STATUS Ip4BuildHeader(NET_BUFFER *Packet, const IP4_HEADER *Head, const UINT8 *Options, UINT32 OptionsLength);

// The interface a service packet from Src to Dst goes out on, or null.
IP4_LINK_IF *Ip4PickSourceInterface(IP4_SERVICE_DATA *IpSb, UINT32 Dst, UINT32 Src);
