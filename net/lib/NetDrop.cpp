/*
 * Turns the failed check of a piece of input into a counter increment and a debug line, and reads
 * the counters back. The numeric value of a reason is the index into both the text table and the
 * counter array, so the enumeration's order ties them together. A compile-time check holds the
 * table to that order. The counters belong to the caller, and the functions that take them accept
 * null.
 */
#include "net/lib/NetDrop.h"

#include "lib/base/Debug.h"

namespace {

// Reason is there for the order check alone; lookups go by position and read only Text.
struct DROP_TEXT {
  NET_DROP_REASON Reason;
  const CHAR8 *Text;
};

// A new reason needs its entry at the same position here as in the enumeration; the build stops
// otherwise.
constexpr DROP_TEXT kNetDropTexts[] = {
    {NET_DROP_REASON::None, "none"},
    {NET_DROP_REASON::Truncated, "truncated"},
    {NET_DROP_REASON::BadVersion, "bad version"},
    {NET_DROP_REASON::BadHeaderLength, "bad header length"},
    {NET_DROP_REASON::BadTotalLength, "bad total length"},
    {NET_DROP_REASON::BadLength, "bad length"},
    {NET_DROP_REASON::BadChecksum, "bad checksum"},
    {NET_DROP_REASON::BadOption, "bad option"},
    {NET_DROP_REASON::BadHardwareType, "bad hardware type"},
    {NET_DROP_REASON::BadProtocolType, "bad protocol type"},
    {NET_DROP_REASON::BadHardwareLength, "bad hardware address length"},
    {NET_DROP_REASON::BadProtocolLength, "bad protocol address length"},
    {NET_DROP_REASON::BadOperation, "bad operation"},
    {NET_DROP_REASON::ReceiveError, "receive error"},
    {NET_DROP_REASON::TooLong, "too long"},
    {NET_DROP_REASON::NoBuffer, "no receive buffer"},
    {NET_DROP_REASON::NoReceiver, "no receiver"},
    {NET_DROP_REASON::NoMemory, "no memory"},
    {NET_DROP_REASON::QueueFull, "receive queue full"},
    {NET_DROP_REASON::QueueTimeout, "receive queue time-out"},
    {NET_DROP_REASON::GroupSender, "group sender address"},
    {NET_DROP_REASON::OwnSender, "own sender address"},
    {NET_DROP_REASON::Denied, "denied"},
    {NET_DROP_REASON::NotForUs, "not for us"},
    {NET_DROP_REASON::AddressConflict, "address conflict"},
    {NET_DROP_REASON::ZeroSender, "zero sender address"},
    {NET_DROP_REASON::ServiceStopping, "service stopping"},
    {NET_DROP_REASON::BadFragment, "bad fragment"},
    {NET_DROP_REASON::DatagramTooLong, "datagram too long"},
    {NET_DROP_REASON::FragmentDuplicate, "duplicate fragment"},
    {NET_DROP_REASON::FragmentConflict, "conflicting fragment"},
    {NET_DROP_REASON::FragmentPastEnd, "fragment past the end"},
    {NET_DROP_REASON::ReassemblyEvicted, "evicted from reassembly"},
    {NET_DROP_REASON::ReassemblyTimeout, "reassembly time-out"},
    {NET_DROP_REASON::IpsecRefused, "refused by IPsec"},
    {NET_DROP_REASON::UnknownType, "unknown message type"},
    {NET_DROP_REASON::BadRedirect, "bad redirect"},
    {NET_DROP_REASON::StaleRedirect, "stale redirect"},
    {NET_DROP_REASON::EchoNotAnswered, "echo not answered"},
    {NET_DROP_REASON::BadSource, "bad source address"},
    {NET_DROP_REASON::NotForChild, "not for this child"},
    {NET_DROP_REASON::BadMagic, "bad magic cookie"},
    {NET_DROP_REASON::NotReply, "not a reply for this hardware"},
    {NET_DROP_REASON::WrongTransaction, "wrong transaction"},
    {NET_DROP_REASON::WrongClient, "wrong client hardware address"},
    {NET_DROP_REASON::NoMessageType, "no message type"},
    {NET_DROP_REASON::UnexpectedMessage, "unexpected message"},
    {NET_DROP_REASON::WrongServer, "wrong server"},
    {NET_DROP_REASON::BadAddress, "unusable address"},
    {NET_DROP_REASON::MissingOption, "missing option"},
    {NET_DROP_REASON::NotFromServer, "not from the server"},
    {NET_DROP_REASON::UnknownTransferId, "unknown transfer ID"},
    {NET_DROP_REASON::UnexpectedPacket, "unexpected packet"},
    {NET_DROP_REASON::BlockDuplicate, "duplicate block"},
    {NET_DROP_REASON::BlockOutOfOrder, "block out of order"},
    {NET_DROP_REASON::BlockTooLong, "block too long"},
    {NET_DROP_REASON::OptionRefused, "option refused"},
};

// The table is indexed by the reason: one entry per reason, in the enumeration's order.
constexpr bool TextsInOrder() {
  // The entry count is compared first, so the loop below cannot index past the end of a shorter
  // table.
  if (sizeof(kNetDropTexts) / sizeof(kNetDropTexts[0]) != NET_DROP_REASON_COUNT) return false;
  // If the entries for reasons 1 and 2 were swapped, the entry at i = 1 would hold reason 2 and
  // the result would be false.
  for (UINTN i = 0; i < NET_DROP_REASON_COUNT; ++i)
    if (UINTN(kNetDropTexts[i].Reason) != i) return false;
  return true;
}
// Evaluated by the compiler, so the check costs nothing at run time.
static_assert(TextsInOrder(), "every drop reason needs its text, in the enumeration's order");

}  // namespace

// The text is a string constant that callers must not free. An enumeration variable can hold
// values beyond the named reasons, and these, like Count itself, give "unknown".
const CHAR8 *NetDropReasonText(NET_DROP_REASON Reason) {
  const UINTN index = UINTN(Reason);
  return index < NET_DROP_REASON_COUNT ? kNetDropTexts[index].Text : "unknown";
}

VOID NetDropRecord(NET_DROP_COUNTERS *Counters, const CHAR8 *Layer, const NET_CHECK &Check) {
  const UINTN index = UINTN(Check.Reason);
  // A passed check returns here, so callers may hand over a check's answer without testing it
  // first. The range test must come before the counter access below, which uses the index
  // directly.
  if (Check.Passed() || index >= NET_DROP_REASON_COUNT) return;
  // A full counter stays at 0xFFFFFFFF, since wrapping to 0 would make many drops look like none.
  // Null counters skip only the counting; the debug line is still written.
  if (Counters != nullptr && Counters->Count[index] != 0xFFFFFFFFu) Counters->Count[index]++;
  // In this format %a takes an 8-bit character string, which both Layer and the reason's text are.
  DEBUG_PRINT(DEBUG_NET, "%a: dropped, %a: expected %u, came %u\n", Layer, NetDropReasonText(Check.Reason),
              unsigned(Check.Expected), unsigned(Check.Came));
  (void)Layer;
}

UINT32 NetDropCount(const NET_DROP_COUNTERS *Counters, NET_DROP_REASON Reason) {
  const UINTN index = UINTN(Reason);
  // The range test keeps a reason such as Count, one past the last slot, from reading beyond the
  // array.
  if (Counters == nullptr || Reason == NET_DROP_REASON::None || index >= NET_DROP_REASON_COUNT) return 0;
  return Counters->Count[index];
}

// The sum is 64 bits wide because two full 32-bit counters would already overflow 32 bits. With
// reasons stored in a UINT8 there are at most 255 counters, so the total stays below 2^40.
UINT64 NetDropTotal(const NET_DROP_COUNTERS *Counters) {
  if (Counters == nullptr) return 0;
  UINT64 total = 0;
  // Starts at 1 to leave out the slot of None, which NetDropRecord does not write.
  for (UINTN i = 1; i < NET_DROP_REASON_COUNT; ++i) total += Counters->Count[i];
  return total;
}
