// Datagram input: every frame the link receives is checked (net/wire's parse, then the
// cast, the length, options and fragment rules), reassembled when it is a fragment, passed
// through IPsec, and handed to ICMP, IGMP or every instance whose filter accepts it. Each
// instance keeps a bounded queue of datagrams waiting for its receive tokens; a datagram is
// delivered in place when the instance is its only holder and copied only when shared.
//
// Every frame dropped is counted in the service's Drops with its reason. The receive is
// posted again after every frame, good or bad, unless the link failed or the service is
// going.
#pragma once

#include "net/ip4/Ip4Impl.h"

// The link's receive completion (an IP4_FRAME_DONE); Context is the service.
VOID Ip4OnFrameReceived(IP4_INSTANCE_DATA *IpInstance, NET_BUFFER *Packet, EFI_STATUS Status, INTN LinkFlags,
                        VOID *Context);

// Checks *Packet and fills its receive information; a fragment goes to reassembly, which may
// take it (*Packet null) or replace it by the whole datagram. On an error the reason is
// counted and the caller frees what *Packet still holds.
EFI_STATUS Ip4ValidateReceived(IP4_SERVICE_DATA *IpSb, NET_BUFFER **Packet, INTN LinkFlags);

// Queues Packet on every instance that accepts it and delivers what tokens are waiting;
// consumes Packet, which the first instance to take it keeps (the others get clones).
// EFI_NOT_FOUND when no instance took it.
EFI_STATUS Ip4DispatchToInstances(IP4_SERVICE_DATA *IpSb, IP4_HEADER *Header, NET_BUFFER *Packet, UINT8 *Options,
                                  UINT32 OptionsLength);
// Queues Packet on the interface's instances that accept it; returns how many took it. While
// *Own is not null it is the caller's reference to Packet, which the first of them takes
// over (setting *Own to null); the others get clones.
UINTN Ip4QueueOnInterface(IP4_SERVICE_DATA *IpSb, IP4_HEADER *Header, NET_BUFFER *Packet, UINT8 *Options,
                          UINT32 OptionsLength, IP4_LINK_IF *Interface, NET_BUFFER **Own);
// Queues a clone of Packet on Instance.
EFI_STATUS Ip4QueueOnInstance(IP4_INSTANCE_DATA *Instance, IP4_HEADER *Header, NET_BUFFER *Packet);
bool Ip4InstanceAccepts(IP4_INSTANCE_DATA *Instance, IP4_HEADER *Header, NET_BUFFER *Packet);

// Hands queued datagrams to pending receive tokens while both are there.
EFI_STATUS Ip4DeliverToInstance(IP4_INSTANCE_DATA *Instance);
EFI_STATUS Ip4DeliverOnInterface(IP4_SERVICE_DATA *IpSb, IP4_LINK_IF *Interface);
IP4_RX_WRAP *Ip4MakeRxWrap(IP4_INSTANCE_DATA *Instance, NET_BUFFER *Packet);
VOID EFIAPI Ip4RxWrapRecycled(EFI_EVENT Event, VOID *Context);
// Frees the wrap the instance kept for its next datagram, if any; the caller is at TPL_NOTIFY.
VOID Ip4FreeSpareWrap(IP4_INSTANCE_DATA *Instance);

// One tick: reassembly and the instances' received queues age.
VOID Ip4AgePackets(IP4_SERVICE_DATA *IpSb);
