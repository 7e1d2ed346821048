// IPv4 options: the well-formedness rules for received and sent lists, and which options
// each fragment carries.
#include <gtest/gtest.h>

#include <vector>

#include "net/ip4/Ip4Option.h"

namespace {

using Bytes = std::vector<UINT8>;

// A route option (type, length, pointer) with its address slots zero.
Bytes Route(UINT8 type, UINT8 len, UINT8 ptr) {
  // At least three bytes, so the three writes below fit even for a smaller length. Otherwise the
  // list is exactly as long as its length byte says.
  Bytes b(len < 3 ? 3 : len, 0);
  b[0] = type;
  b[1] = len;
  b[2] = ptr;
  return b;
}

// Each list is checked as received and as sent, and only source routes (131 and 137) differ. With
// length 11 they have two slots: pointer 4 is a route not yet begun, good for sending; 12 is past
// the end, so finished and good for receiving; 8 is halfway and fails both ways. In the
// end-of-list case, 0xFF would be an option cut after its type if the walk went on.
TEST(Ip4Options, CheckTable) {
  const struct {
    const char *why;
    Bytes list;
    bool received, sent;
  } cases[] = {
      {"empty", {}, true, true},
      {"four no-operations", {1, 1, 1, 1}, true, true},
      {"end of list stops the walk", {0, 0xFF}, true, true},
      {"record route 39, pointer 40", Route(7, 39, 40), true, true},
      {"record route 39, pointer 4", Route(7, 39, 4), true, true},
      {"record route 38: not 3 plus slots", Route(7, 38, 4), false, false},
      {"record route pointer past the end", Route(7, 7, 12), false, false},
      {"record route pointer not a multiple of 4", Route(7, 7, 5), false, false},
      {"record route length 2", {7, 2, 4}, false, false},
      {"record route cut after two bytes", {1, 7, 7}, false, false},
      {"record route longer than the list", {7, 11, 4, 0, 0, 0, 0}, false, false},
      {"loose route unfinished: sendable only", Route(131, 11, 4), false, true},
      {"loose route finished: received only", Route(131, 11, 12), true, false},
      {"strict route pointer 8", Route(137, 11, 8), false, false},
      {"strict route pointer 4", Route(137, 11, 4), false, true},
      {"other option length 1", {0x44, 1, 0, 0}, false, false},
      {"other option length 0", {0x94, 0}, false, false},
      {"other option running past the end", {0x94, 4, 0}, false, false},
      {"other option cut after its type", {1, 1, 1, 0x94}, false, false},
      {"router alert", {0x94, 4, 0, 0}, true, true},
      {"timestamp then end", {0x44, 4, 5, 0, 0}, true, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Ip4CheckOptions(c.list.data(), UINT32(c.list.size()), true), c.received) << c.why << " (received)";
    EXPECT_EQ(Ip4CheckOptions(c.list.data(), UINT32(c.list.size()), false), c.sent) << c.why << " (sent)";
  }
}

// What Ip4SelectOptions writes, or the size it asks for.
Bytes Select(const Bytes &list, bool first) {
  UINT32 size = 0;
  // With no buffer and size 0 this asks for the size; success means that no option is to be
  // carried.
  EFI_STATUS status = Ip4SelectOptions(list.data(), UINT32(list.size()), first, nullptr, &size);
  if (status == EFI_SUCCESS) {
    EXPECT_EQ(size, 0u);
    return {};
  }
  EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
  // Four spare bytes of 0xEE show whether anything is written past the size.
  Bytes out(size + 4, 0xEE);
  // One byte too few must be refused, with the full size reported again.
  UINT32 small = size - 1;
  EXPECT_EQ(Ip4SelectOptions(list.data(), UINT32(list.size()), first, out.data(), &small), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, size);
  // More room than needed: the call must bring this down to the size used.
  UINT32 room = UINT32(out.size());
  EXPECT_EQ(Ip4SelectOptions(list.data(), UINT32(list.size()), first, out.data(), &room), EFI_SUCCESS);
  EXPECT_EQ(room, size);
  EXPECT_EQ(out[size], 0xEE) << "nothing written past the size";
  out.resize(size);
  return out;
}

// The top bit of an option's type says whether later fragments carry it: set in 0x83 and 0x94,
// clear in 0x44 and 7. No-operations are kept in later fragments although their bit is clear. The
// result is padded with zeros to a multiple of 4: 4 + 7 = 11 bytes become 12 in the first
// fragment, and the 7 copied ones become 8 in a later one.
TEST(Ip4Options, SelectTable) {
  const Bytes timestampAndLoose = {0x44, 4, 5, 0, 0x83, 7, 4, 1, 2, 3, 4};
  const struct {
    const char *why;
    Bytes list;
    bool first;
    Bytes expected;
  } cases[] = {
      {"no options", {}, true, {}},
      {"only end of list", {0, 0, 0, 0}, true, {}},
      {"three no-operations padded", {1, 1, 1}, true, {1, 1, 1, 0}},
      {"three no-operations on a later fragment", {1, 1, 1}, false, {1, 1, 1, 0}},
      {"first fragment takes both", timestampAndLoose, true, {0x44, 4, 5, 0, 0x83, 7, 4, 1, 2, 3, 4, 0}},
      {"later fragment takes the copied one", timestampAndLoose, false, {0x83, 7, 4, 1, 2, 3, 4, 0}},
      {"record route only in the first", Route(7, 7, 4), false, {}},
      {"words need no padding", {0x94, 4, 0, 0}, false, {0x94, 4, 0, 0}},
      {"nothing after the end of list", {0x94, 4, 0, 0, 0, 0x94, 4, 0}, true, {0x94, 4, 0, 0}},
  };
  for (const auto &c : cases) EXPECT_EQ(Select(c.list, c.first), c.expected) << c.why;
}

}  // namespace
