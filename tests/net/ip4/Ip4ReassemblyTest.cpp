// The reassembly table without a segment: arrival orders, overlaps that agree and those
// that rewrite, the end of a datagram, ageing, the bound on what is held and its eviction,
// and allocation failures.
#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "net/ip4/Ip4Reassembly.h"
#include "tests/support/FirmwareTest.h"

namespace {

constexpr UINT32 kSrc = 0xC6336401;  // 198.51.100.1
constexpr UINT32 kDst = 0xC0000201;  // 192.0.2.1

struct Fragment {
  UINT32 offset;  // bytes, a multiple of 8
  UINT32 length;
  bool more;
  UINT16 id = 7;
  UINT8 fill = 0;  // 0: the datagram's own bytes; otherwise every byte this value
};

std::vector<UINT8> Payload(size_t size) {
  std::vector<UINT8> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = UINT8(i * 7 + (i >> 8));
  return bytes;
}

class ReassemblyTest : public FirmwareTest {
 protected:
  void SetUp() override { Ip4ReasmTableInit(&table); }
  void TearDown() override {
    Ip4ReasmTableClean(&table);
    FirmwareTest::TearDown();
  }

  // A fragment as input hands it over: header in host order in front of the data (trimmed
  // off), receive information filled.
  NET_BUFFER *Make(const Fragment &f, const std::vector<UINT8> &payload) {
    NET_BUFFER *packet = PktBufCreate(IP4_HEADER_MIN + f.length);
    EXPECT_NE(packet, nullptr);
    UINT8 *bytes = PktBufGrow(packet, IP4_HEADER_MIN + f.length, NET_BUF_TAIL);
    auto *header = reinterpret_cast<IP4_HEADER *>(bytes);
    *header = {};
    header->Version = 4;
    header->HeaderLength = 5;
    header->TotalLength = UINT16(IP4_HEADER_MIN + f.length);
    header->Identification = f.id;
    header->Fragmentation = UINT16(f.offset / 8 | (f.more ? IP4_FLAG_MORE_FRAGMENTS : 0));
    header->TimeToLive = 64;
    header->Protocol = IP4_PROTOCOL_UDP;
    header->SourceAddress = kSrc;
    header->DestinationAddress = kDst;
    for (UINT32 i = 0; i < f.length; ++i) {
      const UINT32 at = f.offset + i;
      bytes[IP4_HEADER_MIN + i] = f.fill != 0 ? f.fill : at < payload.size() ? payload[at] : UINT8(0xEE);
    }
    packet->Ip.Ip4 = header;
    PktBufShrink(packet, IP4_HEADER_MIN, NET_BUF_HEAD);
    IP4_RX_INFO *info = Ip4RxInfoOf(packet);
    *info = {};
    info->Cast = Ip4CastLocalHost;
    info->Start = f.offset;
    info->Length = f.length;
    info->End = f.offset + f.length;
    return packet;
  }

  // Feeds the fragments in order; the datagram the last one completed, or null.
  NET_BUFFER *Feed(const std::vector<Fragment> &fragments, const std::vector<UINT8> &payload) {
    NET_BUFFER *done = nullptr;
    for (const Fragment &f : fragments) {
      EXPECT_EQ(done, nullptr) << "completed before the fragment at " << f.offset;
      done = Ip4MergeFragment(&table, Make(f, payload), &drops);
    }
    return done;
  }

  static std::vector<UINT8> Data(NET_BUFFER *datagram) {
    std::vector<UINT8> bytes(datagram->TotalSize);
    PktBufCopyOut(datagram, 0, datagram->TotalSize, bytes.data());
    return bytes;
  }

  UINT32 Dropped(NET_DROP_REASON reason) const { return NetDropCount(&drops, reason); }

  static std::vector<Fragment> Split(UINT32 size, UINT32 step, UINT16 id = 7) {
    std::vector<Fragment> out;
    for (UINT32 at = 0; at < size; at += step) out.push_back({at, std::min(step, size - at), at + step < size, id});
    return out;
  }

  IP4_REASM_TABLE table;
  NET_DROP_COUNTERS drops = {};
};

TEST_F(ReassemblyTest, EveryArrivalOrderGivesTheDatagram) {
  const std::vector<UINT8> payload = Payload(4000);
  std::vector<Fragment> inOrder = Split(4000, 1480);
  std::vector<Fragment> reverse(inOrder.rbegin(), inOrder.rend());
  std::vector<Fragment> lastFirst = {inOrder[2], inOrder[0], inOrder[1]};
  std::vector<Fragment> shuffled = Split(4000, 64);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  for (const auto &[why, order] : {std::pair{"in order", inOrder}, std::pair{"reverse", reverse},
                                   std::pair{"last first", lastFirst}, std::pair{"shuffled", shuffled}}) {
    NET_BUFFER *datagram = Feed(order, payload);
    ASSERT_NE(datagram, nullptr) << why;
    EXPECT_EQ(Data(datagram), payload) << why;
    // The first piece's header and receive information describe the datagram.
    EXPECT_EQ(datagram->Ip.Ip4->Identification, 7) << why;
    EXPECT_EQ(datagram->Ip.Ip4->Fragmentation & IP4_OFFSET_MASK, 0) << why;
    EXPECT_EQ(Ip4RxInfoOf(datagram)->Start, 0) << why;
    EXPECT_EQ(Ip4RxInfoOf(datagram)->Cast, Ip4CastLocalHost) << why;
    EXPECT_EQ(table.EntryCount, 0u) << why;
    EXPECT_EQ(table.BytesHeld, 0u) << why;
    PktBufRelease(datagram);
  }
  EXPECT_EQ(NetDropTotal(&drops), 0u);
}

// Overlaps whose bytes agree are clipped to what they add; a piece that adds nothing goes.
TEST_F(ReassemblyTest, AgreeingOverlapsAreClippedAndDuplicatesDropped) {
  const std::vector<UINT8> payload = Payload(64);
  const struct {
    const char *why;
    std::vector<Fragment> fragments;
    UINT32 duplicates;
  } cases[] = {
      {"tail of the predecessor: clipped at the head", {{0, 24, true}, {16, 24, true}, {40, 24, false}}, 0},
      {"head of the successor: clipped at the tail", {{24, 16, true}, {0, 32, true}, {40, 24, false}}, 0},
      {"covers held pieces: they go", {{8, 8, true}, {24, 8, true}, {0, 40, true}, {40, 24, false}}, 0},
      {"a piece held already", {{0, 32, true}, {0, 32, true}, {32, 32, false}}, 1},
      {"inside an earlier piece", {{0, 40, true}, {8, 16, true}, {40, 24, false}}, 1},
      {"starts where its successor does, ends inside it", {{0, 8, true}, {8, 32, true}, {8, 16, true}, {40, 24, false}},
       1},
  };
  for (const auto &c : cases) {
    drops = {};
    NET_BUFFER *datagram = Feed(c.fragments, payload);
    ASSERT_NE(datagram, nullptr) << c.why;
    EXPECT_EQ(Data(datagram), payload) << c.why;
    EXPECT_EQ(Dropped(NET_DROP_REASON::FragmentDuplicate), c.duplicates) << c.why;
    EXPECT_EQ(NetDropTotal(&drops), c.duplicates) << c.why;
    PktBufRelease(datagram);
  }
}

// Different bytes where bytes are held: a rewrite of what is held, in either order of
// arrival (RFC 1858's overlapping fragments, teardrop's piece inside another).
TEST_F(ReassemblyTest, ConflictingOverlapsDropTheWholeDatagram) {
  const std::vector<UINT8> payload = Payload(64);
  const struct {
    const char *why;
    std::vector<Fragment> fragments;
  } cases[] = {
      {"a second first fragment rewrites the transport header", {{0, 8, true}, {0, 16, true, 7, 0x5A}}},
      {"the rewrite arrives first, the true header second", {{8, 24, true, 7, 0x5A}, {0, 16, true}}},
      {"teardrop: a piece inside an earlier one", {{0, 40, true}, {16, 8, false, 7, 0x33}}},
      {"covers a held piece with other bytes", {{16, 8, true}, {0, 40, true, 7, 0x44}}},
  };
  for (const auto &c : cases) {
    drops = {};
    EXPECT_EQ(Feed(c.fragments, payload), nullptr) << c.why;
    EXPECT_EQ(Dropped(NET_DROP_REASON::FragmentConflict), 1u) << c.why;
    EXPECT_EQ(table.EntryCount, 0u) << c.why;
    // The rest of the true datagram starts afresh and is not completed by what was dropped.
    EXPECT_EQ(Feed({{32, 32, false}}, payload), nullptr) << c.why;
    Ip4ReasmTableClean(&table);
  }
}

TEST_F(ReassemblyTest, DataPastTheEndDropsTheDatagram) {
  const std::vector<UINT8> payload = Payload(64);
  EXPECT_EQ(Feed({{40, 24, true}, {0, 40, false}}, payload), nullptr);
  EXPECT_EQ(Dropped(NET_DROP_REASON::FragmentPastEnd), 1u);
  EXPECT_EQ(table.EntryCount, 0u);
  EXPECT_EQ(table.BytesHeld, 0u);
}

TEST_F(ReassemblyTest, SeparateKeysReassembleApart) {
  const std::vector<UINT8> payload = Payload(32);
  EXPECT_EQ(Feed({{0, 16, true, 1}, {0, 16, true, 2}}, payload), nullptr);
  EXPECT_EQ(table.EntryCount, 2u);
  NET_BUFFER *two = Feed({{16, 16, false, 2}}, payload);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->Ip.Ip4->Identification, 2);
  PktBufRelease(two);
  EXPECT_EQ(table.EntryCount, 1u);
}

TEST_F(ReassemblyTest, AnIncompleteDatagramGoesAfter120Ticks) {
  const std::vector<UINT8> payload = Payload(32);
  Feed({{0, 16, true}}, payload);
  for (int tick = 1; tick < IP4_REASM_LIFE; ++tick) Ip4ReasmAge(&table, &drops);
  EXPECT_EQ(table.EntryCount, 1u) << "119 ticks";
  Ip4ReasmAge(&table, &drops);
  EXPECT_EQ(table.EntryCount, 0u);
  EXPECT_EQ(table.BytesHeld, 0u);
  EXPECT_EQ(Dropped(NET_DROP_REASON::ReassemblyTimeout), 1u);
  EXPECT_EQ(Feed({{16, 16, false}}, payload), nullptr) << "the late end starts a new datagram";
}

TEST_F(ReassemblyTest, Clip) {
  const std::vector<UINT8> payload = Payload(64);
  NET_BUFFER *packet = Make({16, 32, true}, payload);
  Ip4ClipFragment(packet, 24, 40);
  const IP4_RX_INFO *info = Ip4RxInfoOf(packet);
  EXPECT_EQ(info->Start, 24);
  EXPECT_EQ(info->End, 40);
  EXPECT_EQ(info->Length, 16);
  EXPECT_EQ(packet->TotalSize, 16u);
  EXPECT_EQ(Data(packet), std::vector<UINT8>(payload.begin() + 24, payload.begin() + 40));
  PktBufRelease(packet);
}

// The largest datagram in the smallest pieces, in random order, fits the bound.
TEST_F(ReassemblyTest, A65535ByteDatagramIn8BytePiecesFits) {
  const std::vector<UINT8> payload = Payload(IP4_DATAGRAM_MAX - IP4_HEADER_MIN);
  std::vector<Fragment> pieces = Split(UINT32(payload.size()), 8);
  std::shuffle(pieces.begin(), pieces.end(), std::mt19937(11));
  NET_BUFFER *datagram = nullptr;
  UINT64 most = 0;
  for (const Fragment &f : pieces) {
    ASSERT_EQ(datagram, nullptr);
    datagram = Ip4MergeFragment(&table, Make(f, payload), &drops);
    most = std::max(most, table.BytesHeld);
  }
  ASSERT_NE(datagram, nullptr);
  EXPECT_EQ(Data(datagram), payload);
  EXPECT_LT(most, IP4_REASM_MAX_BYTES / 2);
  EXPECT_EQ(NetDropTotal(&drops), 0u);
  PktBufRelease(datagram);
}

// A flood of fragments that never complete pushes out only its own kind: a datagram that is
// growing, interleaved with it, completes. Its first piece alone looks like the flood's, so
// its second must come within IP4_REASM_MAX_ENTRIES flood datagrams; after that any number
// may come between its pieces.
TEST_F(ReassemblyTest, ADatagramCompletesWhileAFloodRuns) {
  const std::vector<UINT8> payload = Payload(6000);
  const std::vector<Fragment> valid = Split(6000, 1480, 1);
  UINT16 floodId = 100;
  NET_BUFFER *datagram = nullptr;
  for (size_t i = 0; i < valid.size(); ++i) {
    const UINT32 flood = i == 1 ? IP4_REASM_MAX_ENTRIES - 1 : 3 * IP4_REASM_MAX_ENTRIES;
    for (UINT32 n = 0; n < flood; ++n)
      EXPECT_EQ(Ip4MergeFragment(&table, Make({0, 1480, true, floodId++}, payload), &drops), nullptr);
    EXPECT_LE(table.EntryCount, IP4_REASM_MAX_ENTRIES);
    EXPECT_LE(table.BytesHeld, IP4_REASM_MAX_BYTES);
    EXPECT_EQ(datagram, nullptr);
    datagram = Ip4MergeFragment(&table, Make(valid[i], payload), &drops);
  }
  ASSERT_NE(datagram, nullptr);
  EXPECT_EQ(Data(datagram), payload);
  PktBufRelease(datagram);
  EXPECT_GT(Dropped(NET_DROP_REASON::ReassemblyEvicted), 0u);
}

TEST_F(ReassemblyTest, BoundsOnEntriesAndBytes) {
  const std::vector<UINT8> payload = Payload(1480 * 44);
  // Two-piece datagrams take the protected list; one-piece datagrams fill the rest.
  for (UINT16 id = 1; id <= 4; ++id) Feed({{0, 8, true, id}, {8, 8, true, id}}, payload);
  for (UINT16 id = 10; id < 10 + IP4_REASM_MAX_ENTRIES; ++id) Feed({{0, 8, true, id}}, payload);
  EXPECT_EQ(table.EntryCount, IP4_REASM_MAX_ENTRIES);
  EXPECT_EQ(Dropped(NET_DROP_REASON::ReassemblyEvicted), 4u) << "only one-piece datagrams gave way";
  for (UINT16 id = 1; id <= 4; ++id) {
    NET_BUFFER *done = Feed({{16, 8, false, id}}, payload);
    ASSERT_NE(done, nullptr) << "two-piece datagram " << id;
    PktBufRelease(done);
  }

  // Large datagrams: the bytes bound gives way before the count does.
  Ip4ReasmTableClean(&table);
  drops = {};
  for (UINT16 id = 1; id <= 20; ++id) {
    std::vector<Fragment> most = Split(1480 * 44, 1480, id);
    most.pop_back();
    Feed(most, payload);
    EXPECT_LE(table.BytesHeld, IP4_REASM_MAX_BYTES);
  }
  EXPECT_LT(table.EntryCount, 20u);
  EXPECT_GT(Dropped(NET_DROP_REASON::ReassemblyEvicted), 0u);
}

TEST_F(ReassemblyTest, AllocationFailuresDropTheFragmentAndLeakNothing) {
  const std::vector<UINT8> payload = Payload(32);
  // The entry, the piece, then the fragment table and each record of the datagram.
  for (int nth = 1; nth <= 6; ++nth) {
    drops = {};
    NET_BUFFER *first = Make({0, 16, true}, payload);
    NET_BUFFER *second = Make({16, 16, false}, payload);
    fw.Allocations().FailNth(nth);
    NET_BUFFER *done = Ip4MergeFragment(&table, first, &drops);
    if (done == nullptr) {
      done = Ip4MergeFragment(&table, second, &drops);
    } else {
      PktBufRelease(second);
    }
    fw.Allocations().ClearFailures();
    if (done != nullptr) {
      EXPECT_EQ(Data(done), payload) << "failure " << nth;
      PktBufRelease(done);
    } else {
      EXPECT_EQ(Dropped(NET_DROP_REASON::NoMemory), 1u) << "failure " << nth;
    }
    Ip4ReasmTableClean(&table);
    EXPECT_TRUE(FirmwareClean()) << "failure " << nth;
  }
}

}  // namespace
