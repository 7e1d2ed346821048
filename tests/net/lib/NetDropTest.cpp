// The drop counters: a record counts its reason once and nothing else, a passed check is not
// a drop, a counter stops at its maximum instead of wrapping, and every reason has a name.
#include "net/lib/NetDrop.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// BadChecksum is recorded twice and Truncated once for real, so the wanted counts, 2 and 1, differ
// from each other and from the 0 of the rest.
TEST(NetDrop, ARecordCountsItsReasonAloneAndAPassedCheckNothing) {
  NET_DROP_COUNTERS counters{};
  NetDropRecord(&counters, "test", NetCheckFailed(NET_DROP_REASON::BadChecksum, 0xFFFF, 0x1234));
  NetDropRecord(&counters, "test", NetCheckFailed(NET_DROP_REASON::BadChecksum, 0xFFFF, 0x4321));
  NetDropRecord(&counters, "test", NetCheckFailed(NET_DROP_REASON::Truncated, 20, 3));
  NetDropRecord(&counters, "test", NetCheckPassed());
  // With no counters to write to, the call must simply return; this second Truncated record is not
  // among the counts below.
  NetDropRecord(nullptr, "test", NetCheckFailed(NET_DROP_REASON::Truncated, 20, 3));
  // Walks all the reasons, so a record that landed in a neighbour's counter shows as a stray
  // non-zero.
  for (UINTN i = 0; i < NET_DROP_REASON_COUNT; ++i) {
    const auto reason = NET_DROP_REASON(i);
    const UINT32 expected = reason == NET_DROP_REASON::BadChecksum ? 2 : reason == NET_DROP_REASON::Truncated ? 1 : 0;
    EXPECT_EQ(NetDropCount(&counters, reason), expected) << NetDropReasonText(reason);
  }
  // 2 for BadChecksum and 1 for Truncated; the passed check and the null record add nothing.
  EXPECT_EQ(NetDropTotal(&counters), 3u);
  EXPECT_EQ(NetDropCount(nullptr, NET_DROP_REASON::Truncated), 0u);
  // Count is one past the last real reason, so the lookup must answer 0 instead of reading beyond
  // the array.
  EXPECT_EQ(NetDropCount(&counters, NET_DROP_REASON::Count), 0u);
}

TEST(NetDrop, ACounterStopsAtItsMaximum) {
  NET_DROP_COUNTERS counters{};
  // One below the maximum: the first record reaches 0xFFFFFFFF and the next two must leave it
  // there, where a wrapping counter would end at 1.
  counters.Count[UINTN(NET_DROP_REASON::QueueFull)] = 0xFFFFFFFEu;
  for (int i = 0; i < 3; ++i) NetDropRecord(&counters, "test", NetCheckFailed(NET_DROP_REASON::QueueFull, 0, 0));
  EXPECT_EQ(NetDropCount(&counters, NET_DROP_REASON::QueueFull), 0xFFFFFFFFu);
}

TEST(NetDrop, EveryReasonHasItsOwnName) {
  std::set<std::string> names;
  for (UINTN i = 0; i < NET_DROP_REASON_COUNT; ++i) {
    std::string name = NetDropReasonText(NET_DROP_REASON(i));
    EXPECT_FALSE(name.empty());
    // insert reports false in second when the name is already in the set, which is how two reasons
    // sharing a name are caught.
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  EXPECT_STREQ(NetDropReasonText(NET_DROP_REASON::Count), "unknown");
}

}  // namespace
