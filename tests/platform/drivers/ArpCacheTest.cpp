// The ARP tables on their own, without a segment: entries age by the time they are told has
// passed, a full cache gives up its oldest dynamic entry, a pending resolution is due for a
// retry at each interval and gives up after its last, the deny list names either address.
#include "platform/drivers/arp/ArpCache.h"

#include <vector>

#include "net/lib/NetList.h"
#include "tests/support/FirmwareTest.h"

namespace {

// Drives the ARP cache functions directly and passes the elapsed time to ArpCacheTick by hand, so
// that an expiry can be checked to the single time unit. One ARP_CACHE holds the lists Resolved,
// Pending and Deny, the first two with a count beside them. Pending entries that end unanswered,
// through a tick or through ArpCacheEmpty, go to a list the caller supplies, and the caller must
// free them with ArpCacheFreeEntry. Time is in units of 100 ns, which makes 10000000 a second.
constexpr UINT64 kSecond = 10000000;
constexpr UINT8 kMacA[6] = {2, 0, 0, 0, 0, 0xA};
constexpr UINT8 kMacB[6] = {2, 0, 0, 0, 0, 0xB};
constexpr UINT8 kStation[4] = {192, 0, 2, 1};

// The tests pass data() of this temporary, which is gone at the end of the statement, so the cache
// has to hold its own copy of the address.
std::vector<UINT8> Ip(UINT8 last) { return {192, 0, 2, last}; }

class ArpCacheTest : public FirmwareTest {
 protected:
  void SetUp() override { ArpCacheInit(&cache, ETHER_ADDRESS_SIZE); }
  void TearDown() override {
    LIST_LINK unanswered;
    ListInitHead(&unanswered);
    // Frees the resolved and deny entries itself but hands the pending ones back, hence the loop
    // that follows.
    ArpCacheEmpty(&cache, &unanswered);
    while (LIST_LINK *link = ListTakeFirst(&unanswered)) ArpCacheFreeEntry(ArpEntryOf(link));
    FirmwareTest::TearDown();
  }
  // One tick; the entries that gave up in it, freed.
  size_t Tick(UINT64 elapsed, UINTN *due = nullptr) {
    LIST_LINK gaveUp;
    ListInitHead(&gaveUp);
    UINTN retries = ArpCacheTick(&cache, elapsed, &gaveUp);
    if (due != nullptr) *due = retries;
    size_t count = 0;
    while (LIST_LINK *link = ListTakeFirst(&gaveUp)) {
      // An entry that gave up is off the table but still allocated; a test's pointer to it is
      // invalid from here on.
      ArpCacheFreeEntry(ArpEntryOf(link));
      ++count;
    }
    return count;
  }
  ARP_CACHE cache;
};

TEST_F(ArpCacheTest, DynamicEntriesAgeByTheTimeGivenAndStaticOnesStay) {
  ASSERT_NE(ArpCacheAddResolved(&cache, Ip(10).data(), kMacA, 0), nullptr);
  // Two seconds of life are used up as 1 s, 0, 1 s less one unit, and one unit: the entry is still
  // there at 19999999 and gone at 20000000. The lifetime of 0 above makes a static entry.
  ASSERT_NE(ArpCacheAddResolved(&cache, Ip(11).data(), kMacB, UINT32(2 * kSecond)), nullptr);
  EXPECT_EQ(ArpCacheFindHw(&cache, &cache.Resolved, kMacB), ArpCacheFindSw(&cache.Resolved, Ip(11).data()));
  Tick(kSecond);
  Tick(0);
  EXPECT_NE(ArpCacheFindSw(&cache.Resolved, Ip(11).data()), nullptr);
  Tick(kSecond - 1);
  EXPECT_NE(ArpCacheFindSw(&cache.Resolved, Ip(11).data()), nullptr);
  Tick(1);
  EXPECT_EQ(ArpCacheFindSw(&cache.Resolved, Ip(11).data()), nullptr);
  EXPECT_EQ(cache.ResolvedCount, 1u);
  Tick(1000 * kSecond);  // far more time than any entry has: nothing underflows
  EXPECT_NE(ArpCacheFindSw(&cache.Resolved, Ip(10).data()), nullptr);
}

TEST_F(ArpCacheTest, AFullCacheGivesUpItsOldestDynamicEntryAndAStaticOneNever) {
  for (UINTN i = 0; i < ARP_RESOLVED_LIMIT; ++i) {
    const UINT8 ip[4] = {198, 51, 100, UINT8(i)};
    ASSERT_NE(ArpCacheAddResolved(&cache, ip, kMacA, i == 0 ? 0 : UINT32(kSecond)), nullptr);
  }
  ASSERT_NE(ArpCacheAddResolved(&cache, Ip(1).data(), kMacB, UINT32(kSecond)), nullptr);
  EXPECT_EQ(cache.ResolvedCount, ARP_RESOLVED_LIMIT);
  const UINT8 first[4] = {198, 51, 100, 0}, second[4] = {198, 51, 100, 1};
  EXPECT_NE(ArpCacheFindSw(&cache.Resolved, first), nullptr);  // static: kept
  EXPECT_EQ(ArpCacheFindSw(&cache.Resolved, second), nullptr);  // the oldest dynamic one went

  ArpCacheEmpty(&cache, nullptr);
  for (UINTN i = 0; i < ARP_RESOLVED_LIMIT; ++i) {
    const UINT8 ip[4] = {198, 51, 100, UINT8(i)};
    ASSERT_NE(ArpCacheAddResolved(&cache, ip, kMacA, 0), nullptr);
  }
  // With static entries alone there is nothing to give up, so the add is refused.
  EXPECT_EQ(ArpCacheAddResolved(&cache, Ip(1).data(), kMacB, UINT32(kSecond)), nullptr);
}

TEST_F(ArpCacheTest, APendingResolutionIsDueAtEachIntervalAndGivesUpAfterItsLastRetry) {
  ARP_CACHE_ENTRY *entry = ArpCacheAddPending(&cache, Ip(9).data(), kStation, 300 * kSecond, 3, kSecond);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(ArpCacheTakeRetry(&cache), nullptr);
  // Each turn is one interval in two halves: nothing is due after the first, one retry after the
  // second. RetriesLeft goes 2, 1, 0, and the entry gives up one interval after the last retry, at
  // 4 s.
  for (int retry = 0; retry < 3; ++retry) {
    UINTN due = 99;
    EXPECT_EQ(Tick(kSecond / 2, &due), 0u);
    EXPECT_EQ(due, 0u);
    EXPECT_EQ(Tick(kSecond / 2, &due), 0u) << retry;
    EXPECT_EQ(due, 1u) << retry;
    EXPECT_EQ(ArpCacheTakeRetry(&cache), entry) << retry;
    EXPECT_EQ(ArpCacheTakeRetry(&cache), nullptr) << retry;  // once per interval
    EXPECT_EQ(entry->RetriesLeft, UINT32(2 - retry));
  }
  EXPECT_EQ(Tick(kSecond), 1u);  // out of retries: off the table
  EXPECT_EQ(cache.PendingCount, 0u);
  EXPECT_TRUE(IsListEmpty(&cache.Pending));
}

TEST_F(ArpCacheTest, PendingResolutionsAreBounded) {
  for (UINTN i = 0; i < ARP_PENDING_LIMIT; ++i) {
    const UINT8 ip[4] = {198, 51, 100, UINT8(i)};
    ASSERT_NE(ArpCacheAddPending(&cache, ip, kStation, kSecond, 0, kSecond), nullptr);
  }
  // A full pending table refuses the newcomer and pushes no older resolution out, as the count
  // from the next tick confirms.
  EXPECT_EQ(ArpCacheAddPending(&cache, Ip(1).data(), kStation, kSecond, 0, kSecond), nullptr);
  EXPECT_EQ(Tick(kSecond), ARP_PENDING_LIMIT);  // no retries: all give up at once
  EXPECT_NE(ArpCacheAddPending(&cache, Ip(1).data(), kStation, kSecond, 0, kSecond), nullptr);
}

TEST_F(ArpCacheTest, TheDenyListNamesEitherAddressAndItsDynamicEntriesAge) {
  ASSERT_NE(ArpCacheAddDeny(&cache, Ip(20).data(), nullptr, 0), nullptr);
  ASSERT_NE(ArpCacheAddDeny(&cache, nullptr, kMacB, UINT32(kSecond)), nullptr);
  EXPECT_TRUE(ArpCacheDenied(&cache, Ip(20).data(), nullptr));
  EXPECT_TRUE(ArpCacheDenied(&cache, Ip(21).data(), kMacB));
  EXPECT_FALSE(ArpCacheDenied(&cache, Ip(21).data(), kMacA));
  // Both deny entries leave one address unset, yet two nulls must not match them.
  EXPECT_FALSE(ArpCacheDenied(&cache, nullptr, nullptr));
  Tick(kSecond);
  EXPECT_FALSE(ArpCacheDenied(&cache, nullptr, kMacB));
  // The entry for kMacB has expired, so it is the static one for address 20 that denies here.
  EXPECT_TRUE(ArpCacheDenied(&cache, Ip(20).data(), kMacB));
}

TEST_F(ArpCacheTest, EmptyingHandsThePendingOnesBackAndFreesTheRest) {
  ASSERT_NE(ArpCacheAddResolved(&cache, Ip(10).data(), kMacA, 0), nullptr);
  ASSERT_NE(ArpCacheAddDeny(&cache, Ip(20).data(), nullptr, 0), nullptr);
  ARP_CACHE_ENTRY *pending = ArpCacheAddPending(&cache, Ip(9).data(), kStation, kSecond, 3, kSecond);
  LIST_LINK unanswered;
  ListInitHead(&unanswered);
  ArpCacheEmpty(&cache, &unanswered);
  EXPECT_EQ(cache.ResolvedCount + cache.PendingCount, 0u);
  EXPECT_TRUE(IsListEmpty(&cache.Resolved) && IsListEmpty(&cache.Deny) && IsListEmpty(&cache.Pending));
  // The very entry is handed over, not a copy, and from here the test owns it.
  ASSERT_EQ(ListTakeFirst(&unanswered), &pending->Link);
  EXPECT_TRUE(IsListEmpty(&unanswered));
  ArpCacheFreeEntry(pending);
}

}  // namespace
