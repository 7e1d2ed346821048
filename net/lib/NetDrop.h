// Why outside input was dropped, and the per-service count of each reason.
//
// Every check of a frame, packet or option answers with a NET_CHECK: NET_DROP_REASON::None
// when the input is sound, otherwise the reason it must go, with the value the check
// expected and the one that came (a length, a field, a sum). Whoever discards the input hands
// that answer to NetDropRecord, which bumps the service's counter for the reason and writes
// one line to the debug channel, so a test of malformed input can assert why it was dropped
// and a reader of the debug log sees what was wrong with it.
#pragma once

#include <uefi/Types.h>

// One enumeration for every layer. The wire checks come first; each driver adds its own
// reasons in its own group, and a text for each to kNetDropTexts in NetDrop.cpp.
enum class NET_DROP_REASON : UINT8 {
  None,
  // The shape of a header (net/wire).
  Truncated,          // fewer bytes than the header, or the lengths it declares, need
  BadVersion,
  BadHeaderLength,
  BadTotalLength,     // a total length that the bytes received do not hold
  BadLength,          // a length field that contradicts the header's own size
  BadChecksum,
  BadOption,          // an option list that runs past its end or has an impossible length
  BadHardwareType,
  BadProtocolType,
  BadHardwareLength,
  BadProtocolLength,
  BadOperation,
  // The managed network.
  ReceiveError,       // the controller failed a receive
  TooLong,            // a frame longer than the receive buffer
  NoBuffer,           // every receive buffer was out: the frame went to the scratch area
  NoReceiver,         // no child's filters accepted the frame
  NoMemory,           // a child's copy of the frame could not be made
  QueueFull,          // a child's receive queue was full: its oldest frame gave way
  QueueTimeout,       // a frame waited in a child's queue past the child's time-out
  // ARP.
  GroupSender,        // a multicast or broadcast sender hardware address
  OwnSender,          // our own hardware address as the sender: our packet, looped back
  Denied,             // the sender is on the deny list
  NotForUs,           // neither one of our addresses nor anything the cache knows; IPv4: no
                      // interface of ours is the destination
  AddressConflict,    // a reply from someone claiming one of our addresses
  ZeroSender,         // a reply from 0.0.0.0, which nobody may learn
  // IPv4.
  ServiceStopping,    // the service is being torn down
  BadFragment,        // a fragment with don't-fragment set, or a non-last one whose length is
                      // not a multiple of 8
  DatagramTooLong,    // a fragment that ends past 65535 bytes
  FragmentDuplicate,  // a fragment that adds no byte to what is held
  FragmentConflict,   // a fragment that overlaps held bytes with other bytes: the datagram goes
  FragmentPastEnd,    // a complete datagram with bytes past the end its last fragment set
  ReassemblyEvicted,  // a datagram under reassembly gave way to the bound on what is held
  ReassemblyTimeout,  // a datagram under reassembly did not complete in time
  IpsecRefused,       // the IPsec protocol refused the datagram
  // ICMP and IGMP.
  UnknownType,        // a message type this host takes no part in (ICMP types without a class,
                      // IGMP other than queries and reports)
  BadRedirect,        // a redirect about a datagram none of our addresses sent, or to a gateway
                      // off the subnet of the interface that sent it
  StaleRedirect,      // a redirect that changes no cached route: the pair is not cached, or its
                      // sender is not the pair's next hop
  EchoNotAnswered,    // an echo request whose reply could not be sent (no memory, no way back)
  BadSource,          // a request from a source no reply may go to: 0, multicast, a broadcast
  // UDP.
  NotForChild,        // a datagram or ICMP error whose ports or addresses the child does not take
  // DHCP (RFC 2131).
  BadMagic,           // the options do not start with the magic cookie 99.130.83.99
  NotReply,           // not a BOOTREPLY, or a hardware type and length that are not the NIC's
  WrongTransaction,   // a transaction identifier that is not the exchange's
  WrongClient,        // a client hardware address that is not ours
  NoMessageType,      // no DHCP message type option
  UnexpectedMessage,  // a message type the client's state does not wait for
  WrongServer,        // a server identifier that is not the one the exchange is with
  BadAddress,         // an address offered or acknowledged that no host may have
  MissingOption,      // an option the message must carry (server identifier, lease time)
  // TFTP (the MTFTP4 driver).
  NotFromServer,      // from an address other than the server's: not answered
  UnknownTransferId,  // from the server's address but another port than the transfer's:
                      // answered with error 5
  UnexpectedPacket,   // an opcode the transfer does not take, or an OACK once data came
  BlockDuplicate,     // a block (or the OACK) already taken
  BlockOutOfOrder,    // a block past the next one expected
  BlockTooLong,       // more data than the block size
  OptionRefused,      // an OACK that grants what was not asked, or more than was
  Count
};

inline constexpr UINTN NET_DROP_REASON_COUNT = UINTN(NET_DROP_REASON::Count);

// The answer of a check of outside input.
struct NET_CHECK {
  NET_DROP_REASON Reason;
  UINT32 Expected;  // what the check wanted (a minimum length, a field's value, ...)
  UINT32 Came;      // what the input had

  constexpr bool Passed() const { return Reason == NET_DROP_REASON::None; }
};

constexpr NET_CHECK NetCheckPassed() { return {NET_DROP_REASON::None, 0, 0}; }
constexpr NET_CHECK NetCheckFailed(NET_DROP_REASON Reason, UINT32 Expected, UINT32 Came) {
  return {Reason, Expected, Came};
}

// The drops of one service, one counter per reason (saturating; None is never counted).
struct NET_DROP_COUNTERS {
  UINT32 Count[NET_DROP_REASON_COUNT];
};

// The reason's name, as the debug line and the host runner's summary print it.
const CHAR8 *NetDropReasonText(NET_DROP_REASON Reason);

// Counts Check's reason in Counters and writes "<Layer>: dropped, <reason>: expected <n>,
// came <m>" to the debug channel. A passed check is not counted.
VOID NetDropRecord(NET_DROP_COUNTERS *Counters, const CHAR8 *Layer, const NET_CHECK &Check);

// The count of one reason; 0 for None and for reasons past the enumeration.
UINT32 NetDropCount(const NET_DROP_COUNTERS *Counters, NET_DROP_REASON Reason);
// The sum over every reason.
UINT64 NetDropTotal(const NET_DROP_COUNTERS *Counters);
