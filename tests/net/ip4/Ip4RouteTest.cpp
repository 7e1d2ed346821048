// Route sets: longest-prefix resolution across a set and its fallback, the per-set cache,
// insertion and removal rules, export order, and allocation failures.
#include <cstring>
#include <vector>

#include "lib/base/Pool.h"
#include "net/ip4/Ip4Route.h"
#include "tests/support/FirmwareTest.h"

namespace {

// Exercises route sets by filling one or two of them and resolving pairs of destination and
// source. Resolving does two things: it gives a next hop and leaves the pair in the set's cache,
// so the order of calls within a test matters. A plain cache lookup shows what earlier resolutions
// left behind without adding to it. Both ways of getting a cache item hand the caller a reference,
// which has to be dropped. Addresses are host-order integers throughout, except in the exported
// table, which is compared byte by byte.
constexpr UINT32 Ip(UINT32 a, UINT32 b, UINT32 c, UINT32 d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// The k-th other destination whose pair with Src lands in the bucket of (Dst, Src).
constexpr UINT32 SameBucket(UINT32 Dst, UINT32 Src, UINT32 k) {
  // The bucket is (Dst ^ Src) % IP4_ROUTE_CACHE_HASH, so adding a multiple of the hash size to the
  // XOR keeps the remainder, and XOR with Src turns the sum back into a destination. With k = 0
  // the result is Dst itself, so callers start at 1. The sum must stay within 32 bits, or the
  // remainder could change.
  return ((Dst ^ Src) + k * IP4_ROUTE_CACHE_HASH) ^ Src;
}

// A gateway of 0 marks an on-link route, whose next hop is the destination itself.
struct Route {
  UINT32 dest, mask, gateway;
};

class RouteTest : public FirmwareTest {
 protected:
  void SetUp() override {
    own = Ip4RouteSetCreate();
    shared = Ip4RouteSetCreate();
    ASSERT_NE(own, nullptr);
    ASSERT_NE(shared, nullptr);
  }
  void TearDown() override {
    // Null when SetUp stopped early, or when a test has released the set itself and cleared the
    // pointer.
    if (own != nullptr) Ip4RouteSetRelease(own);
    if (shared != nullptr) Ip4RouteSetRelease(shared);
    FirmwareTest::TearDown();
  }

  // Order matters: of two routes with equal prefix length in one set, the one inserted later wins.
  // A failed ASSERT leaves only this helper, so the test body runs on with the remaining routes
  // missing.
  static void Fill(IP4_ROUTE_SET *set, const std::vector<Route> &routes) {
    for (const Route &r : routes) ASSERT_EQ(Ip4RouteInsert(set, r.dest, r.mask, r.gateway), EFI_SUCCESS);
  }

  // The next hop for (dst, src), or 0 without a route; the caller's reference is dropped.
  static UINT32 NextHop(IP4_ROUTE_SET *set, UINT32 dst, UINT32 src = Ip(192, 0, 2, 1)) {
    IP4_ROUTE_CACHE_ITEM *item = Ip4RouteResolve(set, dst, src);
    if (item == nullptr) return 0;
    // Copied out first, because the release may drop the last reference. Zero is free to mean "no
    // route", since an on-link item carries the destination as its gateway.
    const UINT32 hop = item->Gateway;
    Ip4RouteCacheItemRelease(item);
    return hop;
  }

  // A cached pair of the set, looked up without resolving.
  static bool Cached(IP4_ROUTE_SET *set, UINT32 dst, UINT32 src) {
    IP4_ROUTE_CACHE_ITEM *item = Ip4RouteCacheFind(set, dst, src);
    if (item == nullptr) return false;
    Ip4RouteCacheItemRelease(item);
    return true;
  }

  IP4_ROUTE_SET *own = nullptr;
  IP4_ROUTE_SET *shared = nullptr;
};

// Own routes, the fallback's routes, and the next hop each destination must get.
TEST_F(RouteTest, LongestPrefixAcrossTheSetAndItsFallback) {
  own->Fallback = shared;
  Fill(shared, {
                   {0, 0, Ip(192, 0, 2, 254)},                          // default
                   {Ip(198, 51, 100, 0), Ip(255, 255, 255, 0), 0},      // on link
                   {Ip(203, 0, 113, 0), Ip(255, 255, 255, 128), Ip(192, 0, 2, 30)},
               });
  Fill(own, {
                {Ip(198, 51, 0, 0), Ip(255, 255, 0, 0), Ip(192, 0, 2, 20)},
                {Ip(203, 0, 113, 0), Ip(255, 255, 255, 128), Ip(192, 0, 2, 40)},  // same length as shared's
                {Ip(10, 0, 0, 0), Ip(255, 0, 0, 0), Ip(192, 0, 2, 50)},
                {Ip(10, 0, 0, 0), Ip(255, 0, 0, 0), Ip(192, 0, 2, 51)},  // newer, same length
            });

  const struct {
    const char *why;
    UINT32 dst, hop;
  } cases[] = {
      {"the fallback's /24 beats the own /16", Ip(198, 51, 100, 7), Ip(198, 51, 100, 7)},
      {"the own /16 where the /24 does not match", Ip(198, 51, 7, 7), Ip(192, 0, 2, 20)},
      {"at equal length the own route first", Ip(203, 0, 113, 5), Ip(192, 0, 2, 40)},
      {"at equal length in one list the newest", Ip(10, 9, 9, 9), Ip(192, 0, 2, 51)},
      {"the default route only after every longer prefix", Ip(8, 8, 8, 8), Ip(192, 0, 2, 254)},
      {"mask applied to the destination", Ip(203, 0, 113, 200), Ip(192, 0, 2, 254)},
  };
  for (const auto &c : cases) EXPECT_EQ(NextHop(own, c.dst), c.hop) << c.why;
}

TEST_F(RouteTest, NoRouteGivesNullAndCachesNothing) {
  Fill(own, {{Ip(192, 0, 2, 0), Ip(255, 255, 255, 0), 0}});
  EXPECT_EQ(Ip4RouteResolve(own, Ip(198, 51, 100, 1), Ip(192, 0, 2, 1)), nullptr);
  EXPECT_FALSE(Cached(own, Ip(198, 51, 100, 1), Ip(192, 0, 2, 1)));
}

TEST_F(RouteTest, InsertAndRemoveMatchTheMaskedDestinationAndTheGateway) {
  EXPECT_EQ(Ip4RouteInsert(own, Ip(10, 0, 0, 5), Ip(255, 255, 255, 0), 0), EFI_SUCCESS);
  EXPECT_EQ(Ip4RouteInsert(own, Ip(10, 0, 0, 0), Ip(255, 255, 255, 0), 0), EFI_ACCESS_DENIED);
  EXPECT_EQ(Ip4RouteInsert(own, Ip(10, 0, 0, 0), Ip(255, 255, 255, 0), Ip(10, 0, 0, 1)), EFI_SUCCESS);
  EXPECT_EQ(Ip4RouteInsert(own, Ip(10, 0, 0, 0), Ip(255, 255, 0, 0), 0), EFI_SUCCESS);
  EXPECT_EQ(own->RouteCount, 3u);

  EXPECT_EQ(Ip4RouteRemove(own, Ip(10, 0, 0, 0), Ip(255, 255, 255, 0), Ip(10, 0, 0, 2)), EFI_NOT_FOUND);
  EXPECT_EQ(Ip4RouteRemove(own, Ip(10, 0, 0, 77), Ip(255, 255, 255, 0), 0), EFI_SUCCESS);  // host bits ignored
  EXPECT_EQ(Ip4RouteRemove(own, Ip(10, 0, 0, 77), Ip(255, 255, 255, 0), 0), EFI_NOT_FOUND);
  EXPECT_EQ(own->RouteCount, 2u);
}

TEST_F(RouteTest, ARepeatedPairIsOneCacheItemMovedToTheFront) {
  Fill(own, {{0, 0, Ip(192, 0, 2, 254)}});
  IP4_ROUTE_CACHE_ITEM *first = Ip4RouteResolve(own, Ip(8, 8, 8, 8), Ip(192, 0, 2, 1));
  IP4_ROUTE_CACHE_ITEM *again = Ip4RouteResolve(own, Ip(8, 8, 8, 8), Ip(192, 0, 2, 1));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first->RefCnt, 3);  // the cache and two callers
  // Dropping both leaves the cache's own reference, which keeps the item alive for the address
  // comparisons below.
  Ip4RouteCacheItemRelease(first);
  Ip4RouteCacheItemRelease(again);

  // Another pair of the same bucket goes in front; resolving the first pair again brings it back.
  const UINT32 src = Ip(192, 0, 2, 1);
  const UINT32 other = SameBucket(Ip(8, 8, 8, 8), src, 1);
  EXPECT_EQ(NextHop(own, other, src), Ip(192, 0, 2, 254));
  const LIST_LINK *bucket = &own->Cache[(Ip(8, 8, 8, 8) ^ src) % IP4_ROUTE_CACHE_HASH];
  EXPECT_NE(bucket->ForwardLink, &first->BucketLink);
  EXPECT_EQ(NextHop(own, Ip(8, 8, 8, 8), src), Ip(192, 0, 2, 254));
  EXPECT_EQ(bucket->ForwardLink, &first->BucketLink);
}

TEST_F(RouteTest, ABucketKeepsTheNewest63Pairs) {
  Fill(own, {{0, 0, Ip(192, 0, 2, 254)}});
  const UINT32 src = Ip(192, 0, 2, 1);
  const UINT32 dst = Ip(8, 8, 8, 8);
  EXPECT_EQ(NextHop(own, dst, src), Ip(192, 0, 2, 254));
  // k runs from 1 to 62, which with the first pair fills the bucket to its limit of 63 without
  // evicting.
  for (UINT32 k = 1; k < IP4_ROUTE_CACHE_MAX; ++k) NextHop(own, SameBucket(dst, src, k), src);
  EXPECT_TRUE(Cached(own, dst, src)) << "62 others: the first pair is the 63rd and stays";
  NextHop(own, SameBucket(dst, src, IP4_ROUTE_CACHE_MAX), src);
  // This holds only because the lookup two lines up did not move the pair to the front; resolving
  // it there would have made k = 1 the oldest.
  EXPECT_FALSE(Cached(own, dst, src)) << "the 64th pushes out the oldest";
  EXPECT_TRUE(Cached(own, SameBucket(dst, src, 1), src));
}

TEST_F(RouteTest, InsertLeavesCachedPairsButRemovePurgesThisSetsPairsOfTheRoute) {
  own->Fallback = shared;
  Fill(shared, {{0, 0, Ip(192, 0, 2, 254)}});
  const UINT32 src = Ip(192, 0, 2, 1);
  EXPECT_EQ(NextHop(own, Ip(8, 8, 8, 8), src), Ip(192, 0, 2, 254));
  EXPECT_EQ(NextHop(shared, Ip(8, 8, 4, 4), src), Ip(192, 0, 2, 254));

  // A better route does not reach the pair already cached.
  Fill(own, {{Ip(8, 8, 8, 0), Ip(255, 255, 255, 0), Ip(192, 0, 2, 9)}});
  // A cached pair answers before the routes are searched, so the new /24 is not consulted.
  EXPECT_EQ(NextHop(own, Ip(8, 8, 8, 8), src), Ip(192, 0, 2, 254));

  // Removing the default route from the shared set purges the shared set's pair only.
  ASSERT_EQ(Ip4RouteRemove(shared, 0, 0, Ip(192, 0, 2, 254)), EFI_SUCCESS);
  EXPECT_FALSE(Cached(shared, Ip(8, 8, 4, 4), src));
  EXPECT_TRUE(Cached(own, Ip(8, 8, 8, 8), src));

  // Removing the own route the pair did not come from leaves it; a fresh pair finds no route.
  ASSERT_EQ(Ip4RouteRemove(own, Ip(8, 8, 8, 0), Ip(255, 255, 255, 0), Ip(192, 0, 2, 9)), EFI_SUCCESS);
  EXPECT_TRUE(Cached(own, Ip(8, 8, 8, 8), src));
  // Both sets are now without routes, and only an uncached pair shows it.
  EXPECT_EQ(NextHop(own, Ip(8, 8, 4, 4), src), 0u);
}

TEST_F(RouteTest, RemovingTheOriginRouteResolvesThePairAfresh) {
  Fill(own, {{Ip(198, 51, 100, 0), Ip(255, 255, 255, 0), Ip(192, 0, 2, 7)}, {0, 0, Ip(192, 0, 2, 254)}});
  const UINT32 src = Ip(192, 0, 2, 1);
  EXPECT_EQ(NextHop(own, Ip(198, 51, 100, 3), src), Ip(192, 0, 2, 7));
  EXPECT_EQ(NextHop(own, Ip(8, 8, 8, 8), src), Ip(192, 0, 2, 254));
  ASSERT_EQ(Ip4RouteRemove(own, Ip(198, 51, 100, 0), Ip(255, 255, 255, 0), Ip(192, 0, 2, 7)), EFI_SUCCESS);
  // Must come before the resolution below, which caches the pair again, this time from the default
  // route.
  EXPECT_FALSE(Cached(own, Ip(198, 51, 100, 3), src));
  EXPECT_TRUE(Cached(own, Ip(8, 8, 8, 8), src));
  EXPECT_EQ(NextHop(own, Ip(198, 51, 100, 3), src), Ip(192, 0, 2, 254));
}

TEST_F(RouteTest, AHeldCacheItemOutlivesItsSet) {
  Fill(own, {{0, 0, Ip(192, 0, 2, 254)}});
  IP4_ROUTE_CACHE_ITEM *item = Ip4RouteResolve(own, Ip(8, 8, 8, 8), Ip(192, 0, 2, 1));
  ASSERT_NE(item, nullptr);
  Ip4RouteSetRelease(own);
  // Keeps TearDown from releasing the set a second time.
  own = nullptr;
  EXPECT_EQ(item->Gateway, Ip(192, 0, 2, 254));
  // The set's release gave up the cache's reference; the caller's is the one left.
  EXPECT_EQ(item->RefCnt, 1);
  Ip4RouteCacheItemRelease(item);
}

TEST_F(RouteTest, ExportListsLongestPrefixFirstOwnBeforeFallbackInNetworkOrder) {
  // Junk values in both outputs prove that exporting an empty set overwrites them with null and 0.
  EFI_IP4_ROUTE_TABLE *table = reinterpret_cast<EFI_IP4_ROUTE_TABLE *>(1);
  UINT32 count = 99;
  ASSERT_EQ(Ip4RouteSetExport(own, &table, &count), EFI_SUCCESS);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(count, 0u);

  own->Fallback = shared;
  Fill(shared, {{0, 0, Ip(192, 0, 2, 254)}, {Ip(192, 0, 2, 0), Ip(255, 255, 255, 0), 0}});
  Fill(own, {{Ip(198, 51, 100, 77), Ip(255, 255, 255, 0), Ip(192, 0, 2, 5)},
             {Ip(198, 51, 100, 9), Ip(255, 255, 255, 255), 0}});
  ASSERT_EQ(Ip4RouteSetExport(own, &table, &count), EFI_SUCCESS);
  // An assertion, because the loop below indexes both the table and the four expected rows by this
  // count.
  ASSERT_EQ(count, 4u);
  // Each row is destination, mask and gateway, four bytes apiece. The two /24 rows show the tie
  // rule: the own set's route precedes the fallback's.
  const UINT8 expected[4][12] = {
      {198, 51, 100, 9, 255, 255, 255, 255, 0, 0, 0, 0},
      {198, 51, 100, 0, 255, 255, 255, 0, 192, 0, 2, 5},  // host bits cleared
      {192, 0, 2, 0, 255, 255, 255, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 254},
  };
  for (UINT32 i = 0; i < count; ++i) EXPECT_EQ(std::memcmp(&table[i], expected[i], 12), 0) << "entry " << i;
  PoolFree(table);

  // The pointer still holds the freed table here, so the null check below shows that a failed
  // export clears it.
  fw.Allocations().FailNth(1);
  EXPECT_EQ(Ip4RouteSetExport(own, &table, &count), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(table, nullptr);
}

TEST_F(RouteTest, AllocationFailuresChangeNothing) {
  fw.Allocations().FailNth(1);
  EXPECT_EQ(Ip4RouteInsert(own, Ip(10, 0, 0, 0), Ip(255, 0, 0, 0), 0), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(own->RouteCount, 0u);

  // Succeeds without clearing the injected failure, which was used up by the insert above.
  Fill(own, {{Ip(10, 0, 0, 0), Ip(255, 0, 0, 0), 0}});
  fw.Allocations().FailNth(1);
  EXPECT_EQ(Ip4RouteResolve(own, Ip(10, 1, 1, 1), Ip(192, 0, 2, 1)), nullptr);
  EXPECT_FALSE(Cached(own, Ip(10, 1, 1, 1), Ip(192, 0, 2, 1)));
  // The same pair resolves once memory is available, so the failed attempt left nothing in the
  // way. The route is on link, hence the hop equals the destination.
  EXPECT_EQ(NextHop(own, Ip(10, 1, 1, 1)), Ip(10, 1, 1, 1));

  fw.Allocations().FailNth(1);
  EXPECT_EQ(Ip4RouteSetCreate(), nullptr);
}

}  // namespace
