// Shared by the two halves of the NIC area: ProbeSnp.cpp (mode, states, filters) and
// ProbeSnpTraffic.cpp (frames exchanged with the peer).
#pragma once

#include <uefi/protocol/SimpleNetwork.h>

const CHAR16 *ProbeSnpStateName(UINT32 State);
// Six bytes as twelve hex digits.
const CHAR16 *ProbeMacText(const UINT8 *Mac, CHAR16 (&Text)[16]);

// The frames of the probe, on an initialized NIC. The peer holds 192.0.2.1 (the runner's Linux
// end of the link, or the host test's scripted peer, which answers as Linux does); the probe
// speaks as 192.0.2.2 and, to make the peer send what it would not otherwise send, as
// 192.0.2.3 (an address the peer must look up: its ARP request is a broadcast) and as
// 192.0.2.9 (which the peer knows at 02:00:00:00:00:09: its answer is unicast to another
// station).
VOID ProbeSnpTraffic(EFI_SIMPLE_NETWORK_PROTOCOL *Snp);
