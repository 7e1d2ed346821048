// Transmit of a child: the completion token is checked, the caller's fragments are wrapped
// into a packet without copying a byte (the header goes into 60 bytes of head room of our
// own), and the packet goes to output. The token stays in the instance's PendingSends until
// every frame of the datagram has let go of the caller's storage: only then is it signalled,
// so a caller may reuse its buffers once its event fires.
//
// A transmit time-out counts down on the service's tick and cancels the datagram's frames
// (those waiting for ARP, and those the managed network has not sent yet) with EFI_ABORTED.
#pragma once

#include "net/ip4/Ip4Impl.h"

// One transmit token in flight.
struct IP4_TX_WRAP {
  IP4_INSTANCE_DATA *IpInstance;  // null once the instance let go of a datagram still in flight
  EFI_IP4_COMPLETION_TOKEN *Token;
  EFI_EVENT RecycleEvent;  // from IPsec processing, or null
  NET_BUFFER *Packet;      // over the caller's fragments; its release is Ip4TxWrapRelease
  NET_BUFFER *Sent;        // what the link carries: Packet, or IPsec's rebuilt one holding it
  BOOLEAN Queued;          // handed to output: the token is signalled on release
  INTN TicksLeft;          // ticks to the time-out; 0: none
  BOOLEAN Expired;         // the time-out ran out
  BOOLEAN Cancelling;      // its frames were told to stop
};

EFI_STATUS EFIAPI Ip4Transmit(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);

// The checks of a token before anything is queued: EFI_SUCCESS, EFI_INVALID_PARAMETER or
// EFI_BAD_BUFFER_SIZE. Interface is the instance's bound interface.
EFI_STATUS Ip4CheckTransmitToken(const EFI_IP4_COMPLETION_TOKEN *Token, const IP4_LINK_IF *Interface,
                                 BOOLEAN RawData);

// The completion output calls when the datagram's first frame was sent or cancelled.
VOID Ip4TransmitDone(IP4_INSTANCE_DATA *IpInstance, NET_BUFFER *Packet, EFI_STATUS Status, INTN LinkFlags,
                     VOID *Context);
// The packet's free callback: the caller's storage is free again.
VOID EFIAPI Ip4TxWrapRelease(VOID *Context);
// IPsec rebuilt the datagram: the link carries Rebuilt, which holds the wrap's packet.
inline VOID Ip4TxWrapCarries(IP4_TX_WRAP *Wrap, NET_BUFFER *Rebuilt) { Wrap->Sent = Rebuilt; }

// Cancels the frames of the sends of Instance that match Token (every send when null) and are
// not being cancelled already. A cancelled frame's completion may complete other sends too,
// so each cancellation walks the map afresh. TRUE when a send matched.
bool Ip4CancelSends(IP4_INSTANCE_DATA *Instance, const EFI_IP4_COMPLETION_TOKEN *Token);

// One tick of the instance's transmit time-outs.
VOID Ip4AgeSends(IP4_INSTANCE_DATA *Instance);
