// The stored configuration record on its own: built from items byte for byte, read back into
// fresh items, and every way a record from the variable store can be wrong.
#include <uefi/protocol/Ip4Config2.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/Base.h"
#include "net/ip4/config/Ip4Config2Items.h"
#include "net/ip4/config/Ip4Config2Record.h"
#include "tests/support/FirmwareTest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The record of the DHCP policy alone.
const Bytes kDefaultRecord = {0xe8, 0xff, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x04, 0x00,
                              0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

// Static policy, 192.168.10.12/255.255.255.0, gateway 192.168.10.1.
const Bytes kStaticRecord = {
    0xca, 0x9f, 0x03, 0x00,                                                  // checksum, count
    0x34, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // policy at 52
    0x2c, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // manual address at 44
    0x28, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // gateway at 40
    0xc0, 0xa8, 0x0a, 0x01,                                                  // gateway
    0xc0, 0xa8, 0x0a, 0x0c, 0xff, 0xff, 0xff, 0x00,                          // address, mask
    0x00, 0x00, 0x00, 0x00,                                                  // policy static
};

// The address comes first and the mask after it, the same eight bytes that kStaticRecord holds at
// offset 44.
const Bytes kManual = {192, 168, 10, 12, 255, 255, 255, 0};
const Bytes kGateway = {192, 168, 10, 1};

// One entry as a test states it. In the record it takes 12 bytes: the offset at 0, the size at 4
// and the type at 8. The offset counts from the start of the record, not from the start of the
// data.
struct Entry {
  uint32_t offset;
  uint32_t size;
  uint32_t type;
};

// The low byte goes first, and bits above the sixteenth are dropped.
void Put16(Bytes &b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The test's own ones'-complement sum, so the builder is checked against an independent one.
uint16_t Sum(const Bytes &b) {
  // Adds up little-endian 16-bit words and folds the carries back in; a sound record gives 0xffff.
  // For kDefaultRecord: 0xffe8 + 1 + 0x10 + 4 + 1 + 1 = 0xffff. Even a record of 65536 bytes, the
  // largest summed here, cannot overflow the 32 bits.
  uint32_t s = 0;
  // An odd last byte counts as the low half of a word whose high half is 0.
  for (size_t i = 0; i < b.size(); i += 2) s += b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0);
  while (s > 0xffff) s = (s & 0xffff) + (s >> 16);
  return uint16_t(s);
}

// A record with the count and entries given, then data, checksummed so that only what the
// test got wrong on purpose is wrong.
Bytes Record(uint32_t count, const std::vector<Entry> &entries, const Bytes &data) {
  // The header takes 4 bytes and each entry 12, so data starts at 16 after one entry, at 28 after
  // two and at 40 after three. The offsets in the tests below are worked out from this.
  Bytes b(4 + 12 * entries.size());
  // The count is written as given and need not match the entries, which lets a test claim more
  // than there are.
  Put16(b, 2, count);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Only two bytes are written for the offset; the two after it stay zero, as in the stored
    // records above.
    Put16(b, 4 + 12 * i, entries[i].offset);
    Put32(b, 8 + 12 * i, entries[i].size);
    Put32(b, 12 + 12 * i, entries[i].type);
  }
  b.insert(b.end(), data.begin(), data.end());
  // This must come last and while the checksum field is still zero: the complement of the sum of
  // all the rest brings the whole record to 0xffff.
  Put16(b, 0, uint16_t(~Sum(b)));
  return b;
}

class Ip4Config2RecordTest : public FirmwareTest {
 protected:
  // The items inside guard bytes: reading a record must touch nothing around them.
  struct Guarded {
    uint8_t before[64];
    IP4_CONFIG2_DATA config;
    uint8_t after[64];
  };

  void SetUp() override {
    guarded_ = std::make_unique<Guarded>();
    // The whole block gets the guard value first, and only then are the items cleared for
    // Ip4CfgInitItems; the other way round would wipe them with 0xA5.
    std::memset(guarded_.get(), 0xA5, sizeof(Guarded));
    std::memset(&guarded_->config, 0, sizeof(IP4_CONFIG2_DATA));
    Ip4CfgInitItems(Config());
  }
  void TearDown() override {
    Ip4CfgFreeItems(Config());
    for (uint8_t b : guarded_->before) EXPECT_EQ(b, 0xA5);
    for (uint8_t b : guarded_->after) EXPECT_EQ(b, 0xA5);
    FirmwareTest::TearDown();
  }

  IP4_CONFIG2_DATA *Config() { return &guarded_->config; }
  IP4_CONFIG2_ITEM &Item(EFI_IP4_CONFIG2_DATA_TYPE type) { return Config()->DataItem[type]; }
  // Gives an item a value directly, without going through the protocol. A fixed-size item keeps
  // its storage and takes only a value of exactly its size. Otherwise the old value is freed and
  // replaced by a pool copy that belongs to the item from then on. Setting the status to success
  // is what makes the value count as valid for the builder.
  void Set(EFI_IP4_CONFIG2_DATA_TYPE type, const Bytes &value) {
    IP4_CONFIG2_ITEM &item = Item(type);
    if (item.Flags & ITEM_FLAG_FIXED_SIZE) {
      ASSERT_EQ(value.size(), item.ValueSize);
      std::memcpy(item.Value, value.data(), value.size());
    } else {
      PoolFree(item.Value);
      item.Value = PoolAllocCopy(value.size(), value.data());
      item.ValueSize = value.size();
    }
    item.Status = EFI_SUCCESS;
  }
  // An item without a valid value gives an empty vector, so look at its Status where the reason
  // matters.
  Bytes Value(EFI_IP4_CONFIG2_DATA_TYPE type) {
    IP4_CONFIG2_ITEM &item = Item(type);
    if (EFI_ERROR(item.Status)) return {};
    auto *p = static_cast<const uint8_t *>(item.Value);
    return Bytes(p, p + item.ValueSize);
  }
  // The builder hands over a pool block that the caller must free; it is copied out first so that
  // tests can compare plain vectors.
  Bytes Build() {
    UINT8 *record = nullptr;
    UINTN size = 0;
    EXPECT_EQ(Ip4CfgRecordBuild(Config(), &record, &size), EFI_SUCCESS);
    Bytes out(record, record + size);
    PoolFree(record);
    return out;
  }
  // Reads the record from a buffer of exactly its size, so a read past it is caught.
  bool Read(const Bytes &record) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[record.size() + (record.empty() ? 1 : 0)]);
    if (!record.empty()) std::memcpy(exact.get(), record.data(), record.size());
    return Ip4CfgRecordRead(exact.get(), record.size(), Config());
  }

  std::unique_ptr<Guarded> guarded_;
};

TEST_F(Ip4Config2RecordTest, TheDefaultRecordByteForByte) { EXPECT_EQ(Build(), kDefaultRecord); }

// Entries run from the front in order of type while their data is laid down from the end
// backwards: the policy at 52, the manual address at 44, the gateway at 40, right after the three
// entries.
TEST_F(Ip4Config2RecordTest, TheStaticRecordByteForByte) {
  Set(Ip4Config2DataTypePolicy, {0, 0, 0, 0});
  Set(Ip4Config2DataTypeManualAddress, kManual);
  Set(Ip4Config2DataTypeGateway, kGateway);
  const Bytes record = Build();
  EXPECT_EQ(record, kStaticRecord);
  EXPECT_EQ(Sum(record), 0xffff);
}

TEST_F(Ip4Config2RecordTest, OnlyValidItemsAreStoredAndTheInterfaceInfoNever) {
  Set(Ip4Config2DataTypePolicy, {0, 0, 0, 0});
  Set(Ip4Config2DataTypeManualAddress, kManual);
  Set(Ip4Config2DataTypeDnsServer, {192, 168, 10, 8, 192, 168, 10, 9});
  // Being applied is no valid value.
  Item(Ip4Config2DataTypeManualAddress).Status = EFI_NOT_READY;
  const Bytes record = Build();
  // Header, two entries, the policy's 4 bytes and two DNS servers: 40 bytes. Had the manual
  // address been stored, there would be 12 for its entry and 8 for its data on top.
  ASSERT_EQ(record.size(), 4u + 2 * 12 + 4 + 8);
  EXPECT_EQ(record[2], 2);
  // An entry's type lies at 12 + 12 * i, so bytes 12 and 24 are the low bytes of the two types.
  // The DNS data follows the entries at 28, with the policy's at 36.
  EXPECT_EQ(record[12], 1) << "the policy first";
  EXPECT_EQ(record[24], 4) << "then the DNS servers";
  EXPECT_EQ(Bytes(record.begin() + 28, record.begin() + 36), (Bytes{192, 168, 10, 8, 192, 168, 10, 9}));
}

TEST_F(Ip4Config2RecordTest, ARecordReadsBackIntoFreshItems) {
  ASSERT_TRUE(Read(kStaticRecord));
  EXPECT_EQ(Config()->CurrentPolicy, UINT32(Ip4Config2PolicyStatic));
  EXPECT_EQ(Value(Ip4Config2DataTypeManualAddress), kManual);
  EXPECT_EQ(Value(Ip4Config2DataTypeGateway), kGateway);
  EXPECT_EQ(Item(Ip4Config2DataTypeDnsServer).Status, EFI_NOT_FOUND);
  EXPECT_EQ(Build(), kStaticRecord) << "what is read is stored again the same";
}

TEST_F(Ip4Config2RecordTest, AnyFlippedBitMakesTheRecordUnsound) {
  // One flipped bit changes the sum by a power of two below 65536, which is never a multiple of
  // 0xffff, so the checksum catches each of them, also those in its own field. The same items
  // serve for the whole loop; anything taken on the way would show in the checks after it.
  for (size_t bit = 0; bit < kStaticRecord.size() * 8; ++bit) {
    Bytes flipped = kStaticRecord;
    flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
    EXPECT_FALSE(Read(flipped)) << "bit " << bit;
  }
  EXPECT_EQ(Config()->CurrentPolicy, UINT32(Ip4Config2PolicyDhcp)) << "nothing taken";
  EXPECT_EQ(Item(Ip4Config2DataTypeManualAddress).Status, EFI_NOT_FOUND);
}

TEST_F(Ip4Config2RecordTest, RecordsWhoseHeaderOrEntriesDoNotFitAreUnsound) {
  // Where the bytes sum to 0xffff, the checksum cannot be the reason for the refusal: "three
  // bytes" gives 0xfffe + 1 but has only half a count, and a count of 2 needs 28 bytes where the
  // record has 20.
  const struct {
    const char *name;
    Bytes record;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0xff}},
      // Sums to 0xFFFF, but there is no count.
      {"checksum alone", {0xff, 0xff}},
      {"three bytes", {0xfe, 0xff, 0x01}},
      {"a count past the entries", Record(2, {{16, 4, 1}}, {1, 0, 0, 0})},
      {"a count of 65535", Record(0xffff, {}, {})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Read(c.record));
    EXPECT_EQ(Config()->CurrentPolicy, UINT32(Ip4Config2PolicyDhcp));
  }
}

TEST_F(Ip4Config2RecordTest, EntriesThatCannotBeTakenAreSkippedAndTheRestTaken) {
  // Each record ends with a good gateway entry (its data the last four bytes) after the entry
  // under test, so a skip must not stop the walk.
  const uint32_t kBad = 0xFFFFFFFFu;
  // The records are 40 bytes long. Data of 8 bytes at 36 would end at 44. In "a size that wraps
  // the offset", 4 + 0xFFFFFFFF is 3 in 32 bits, so a bounds check that adds the two in that width
  // would let it through.
  const struct {
    const char *name;
    Entry entry;
  } cases[] = {
      {"type 5", {0, 4, 5}},
      {"type 0xFFFFFFFF", {0, 4, kBad}},
      {"the interface info", {0, 4, Ip4Config2DataTypeInterfaceInfo}},
      {"data starting past the record", {0xfff0, 4, Ip4Config2DataTypeDnsServer}},
      {"data running past the record", {36, 8, Ip4Config2DataTypeDnsServer}},
      {"a size that wraps the offset", {4, kBad, Ip4Config2DataTypeDnsServer}},
      {"a policy of 3 bytes", {36, 3, Ip4Config2DataTypePolicy}},
      {"a policy of 8 bytes", {32, 8, Ip4Config2DataTypePolicy}},
      {"an empty DNS list", {36, 0, Ip4Config2DataTypeDnsServer}},
      {"a DNS list of 6 bytes", {28, 6, Ip4Config2DataTypeDnsServer}},
      {"a gateway of 3 bytes", {28, 3, Ip4Config2DataTypeGateway}},
      {"a manual address of 4 bytes", {28, 4, Ip4Config2DataTypeManualAddress}},
      {"a manual address of 12 bytes", {24, 12, Ip4Config2DataTypeManualAddress}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh items for each case: a gateway left from the case before would satisfy the check below
    // even if the walk had stopped early.
    Ip4CfgFreeItems(Config());
    Ip4CfgInitItems(Config());
    const EFI_IP4_CONFIG2_INTERFACE_INFO before = Config()->IfInfo;
    // 4 + 2 entries = 28; data: 8 bytes of the entry's, then the gateway at 36.
    const Bytes record = Record(2, {c.entry, {36, 4, Ip4Config2DataTypeGateway}},
                                {0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef, 192, 168, 10, 1});
    // A skipped entry does not make the record unsound. Read still reports success, unlike for a
    // bad checksum or count.
    ASSERT_TRUE(Read(record));
    EXPECT_EQ(Value(Ip4Config2DataTypeGateway), kGateway);
    EXPECT_EQ(Item(Ip4Config2DataTypeDnsServer).Status, EFI_NOT_FOUND);
    EXPECT_EQ(Item(Ip4Config2DataTypeManualAddress).Status, EFI_NOT_FOUND);
    EXPECT_EQ(Config()->CurrentPolicy, UINT32(Ip4Config2PolicyDhcp));
    EXPECT_EQ(std::memcmp(&before, &Config()->IfInfo, sizeof(before)), 0);
  }
}

// The policies are 0 for static and 1 for DHCP, so 2 is the first value out of range, and the
// default stays.
TEST_F(Ip4Config2RecordTest, APolicyOutOfRangeIsSkipped) {
  ASSERT_TRUE(Read(Record(1, {{16, 4, Ip4Config2DataTypePolicy}}, {2, 0, 0, 0})));
  EXPECT_EQ(Config()->CurrentPolicy, UINT32(Ip4Config2PolicyDhcp));
}

TEST_F(Ip4Config2RecordTest, ASecondEntryForAnItemIsSkipped) {
  ASSERT_TRUE(Read(Record(2, {{32, 4, Ip4Config2DataTypeDnsServer}, {28, 4, Ip4Config2DataTypeDnsServer}},
                          {10, 0, 0, 2, 10, 0, 0, 1})));
  EXPECT_EQ(Value(Ip4Config2DataTypeDnsServer), (Bytes{10, 0, 0, 1})) << "the first one holds";
}

TEST_F(Ip4Config2RecordTest, EntriesMayShareAndOverlapTheirData) {
  // Nothing says blocks are apart; each is read within the record, that is enough.
  ASSERT_TRUE(Read(Record(2, {{28, 8, Ip4Config2DataTypeDnsServer}, {32, 4, Ip4Config2DataTypeGateway}},
                          {10, 0, 0, 1, 10, 0, 0, 2})));
  // The gateway at 32 is also the second of the DNS servers at 28 to 35; both items get the full
  // value.
  EXPECT_EQ(Value(Ip4Config2DataTypeDnsServer), (Bytes{10, 0, 0, 1, 10, 0, 0, 2}));
  EXPECT_EQ(Value(Ip4Config2DataTypeGateway), (Bytes{10, 0, 0, 2}));
}

TEST_F(Ip4Config2RecordTest, ASaveWhoseOffsetsWouldNotFitIsRefused) {
  Set(Ip4Config2DataTypePolicy, {0, 0, 0, 0});
  Set(Ip4Config2DataTypeManualAddress, kManual);
  // Header and three entries are 40 bytes; the policy's 4 end the record, after the DNS list
  // and the manual address: the policy's is the highest offset there is.
  Set(Ip4Config2DataTypeDnsServer, Bytes(65536 - 40 - 8 - 4, 10));
  // 40 + 65484 + 8 + 4 = 65536 bytes, with the policy's data at 65532.
  Bytes record = Build();
  ASSERT_EQ(record.size(), 65536u);
  EXPECT_EQ(record[4] | record[5] << 8, 65532) << "the last offset that fits";
  ASSERT_TRUE(Read(record));

  // One more DNS server moves the policy's data to 65536, which no longer fits a 16-bit offset.
  // Both outputs start out non-zero to show that the refusal clears them.
  Set(Ip4Config2DataTypeDnsServer, Bytes(65536 - 40 - 8, 10));
  UINT8 *built = reinterpret_cast<UINT8 *>(1);
  UINTN size = 1;
  EXPECT_EQ(Ip4CfgRecordBuild(Config(), &built, &size), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(built, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(Ip4Config2RecordTest, EveryFailedAllocationOfABuildOrReadLeavesNothing) {
  Set(Ip4Config2DataTypeDnsServer, {10, 0, 0, 1});
  fw.Allocations().FailNth(1);
  UINT8 *built = nullptr;
  UINTN size = 0;
  EXPECT_EQ(Ip4CfgRecordBuild(Config(), &built, &size), EFI_OUT_OF_RESOURCES);
  // A value that cannot be had is skipped; the rest is taken.
  Ip4CfgFreeItems(Config());
  Ip4CfgInitItems(Config());
  // The first allocation of the read is the one for the manual address, the second entry. The
  // policy before it is taken without any, and the gateway after it gets its own.
  fw.Allocations().FailNth(1);
  ASSERT_TRUE(Read(kStaticRecord));
  EXPECT_EQ(Item(Ip4Config2DataTypeManualAddress).Status, EFI_NOT_FOUND);
  EXPECT_EQ(Value(Ip4Config2DataTypeGateway), kGateway);
  EXPECT_EQ(Config()->CurrentPolicy, UINT32(Ip4Config2PolicyStatic));
}

// ---- The variable that holds it

class Ip4Config2VariableTest : public Ip4Config2RecordTest {
 protected:
  static constexpr const CHAR16 *kName = u"02005E100001";
  // Asking with a size of 0 yields EFI_BUFFER_TOO_SMALL and the size needed if the variable
  // exists. Any other answer gives an empty vector, which the tests take to mean that nothing is
  // stored.
  Bytes Stored(UINT32 *attributes = nullptr) {
    UINTN size = 0;
    if (gRT->GetVariable(const_cast<CHAR16 *>(kName), &gEfiIp4Config2ProtocolGuid, nullptr, &size, nullptr) !=
        EFI_BUFFER_TOO_SMALL)
      return {};
    Bytes out(size);
    EXPECT_EQ(gRT->GetVariable(const_cast<CHAR16 *>(kName), &gEfiIp4Config2ProtocolGuid, attributes, &size, out.data()),
              EFI_SUCCESS);
    return out;
  }
  void Store(const Bytes &record) {
    // The 3 is non-volatile plus boot service access, the same attributes the save is expected to
    // use.
    ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(kName), &gEfiIp4Config2ProtocolGuid, 3, record.size(),
                               const_cast<uint8_t *>(record.data())),
              EFI_SUCCESS);
  }
};

TEST_F(Ip4Config2VariableTest, SavedNonVolatileUnderTheProtocolsGuid) {
  Set(Ip4Config2DataTypePolicy, {0, 0, 0, 0});
  Set(Ip4Config2DataTypeManualAddress, kManual);
  Set(Ip4Config2DataTypeGateway, kGateway);
  ASSERT_EQ(Ip4CfgSaveRecord(kName, Config()), EFI_SUCCESS);
  UINT32 attributes = 0;
  EXPECT_EQ(Stored(&attributes), kStaticRecord);
  // Compared for equality, so an added runtime access bit would fail too.
  EXPECT_EQ(attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
}

TEST_F(Ip4Config2VariableTest, LoadTakesASoundRecordAndDeletesAnUnsoundOne) {
  EXPECT_EQ(Ip4CfgLoadRecord(kName, Config()), EFI_NOT_FOUND) << "none stored";
  Store(kStaticRecord);
  ASSERT_EQ(Ip4CfgLoadRecord(kName, Config()), EFI_SUCCESS);
  EXPECT_EQ(Value(Ip4Config2DataTypeGateway), kGateway);

  // The load above left the static policy in the items; without a fresh start the DHCP check in
  // the loop would fail.
  Ip4CfgFreeItems(Config());
  Ip4CfgInitItems(Config());
  for (const Bytes &bad : {Bytes{0xff, 0xff}, Record(3, {}, {})}) {
    Bytes flipped = kStaticRecord;
    // Byte 41 is the gateway's second, so 168 becomes 184. The structure stays intact and only the
    // checksum gives it away.
    flipped[41] ^= 0x10;
    for (const Bytes &record : {bad, flipped}) {
      // Each round has to store its record again, since the load deletes it. The status is the
      // same as for no variable at all, so only the empty Stored() shows the deletion.
      Store(record);
      EXPECT_EQ(Ip4CfgLoadRecord(kName, Config()), EFI_NOT_FOUND);
      EXPECT_TRUE(Stored().empty()) << "an unsound record is deleted";
      EXPECT_EQ(Config()->CurrentPolicy, UINT32(Ip4Config2PolicyDhcp));
    }
  }
}

TEST_F(Ip4Config2VariableTest, ASaveThatCannotBeBuiltLeavesTheStoredRecord) {
  Store(kDefaultRecord);
  Set(Ip4Config2DataTypePolicy, {0, 0, 0, 0});
  // With this much DNS data before it, the policy's offset would be 28 + 65536. The build fails,
  // and the save must give up before it touches the variable.
  Set(Ip4Config2DataTypeDnsServer, Bytes(65536, 10));
  EXPECT_EQ(Ip4CfgSaveRecord(kName, Config()), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Stored(), kDefaultRecord) << "no truncated record";
}

}  // namespace
