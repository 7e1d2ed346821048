/*
 * Checks the runtime variable services and the store behind them. Set and Get wrap SetVariable and
 * GetVariable for one vendor GUID, turning failures of Get into a short text so results compare as
 * strings. Tests cover the rules for writing, appending, deleting and listing, then what survives
 * a restart, a save to file and ExitBootServices. Attributes decide that survival: non-volatile
 * variables outlast a restart, and runtime ones stay visible after boot services end.
 */
#include <cstdio>
#include <unistd.h>

#include <cstring>
#include <string>

#include "lib/base/Pool.h"
#include "tests/support/FirmwareTest.h"

namespace {

constexpr EFI_GUID kVendor = {0x7a7a7a7a, 0x1234, 0x4567, {0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67}};
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

class VariableTest : public FirmwareTest {
 protected:
  // The size excludes the string's NUL, so an empty string is a write of size zero, which deletes
  // the variable.
  EFI_STATUS Set(const CHAR16 *name, UINT32 attributes, const std::string &data) {
    return gRT->SetVariable(name, &kVendor, attributes, data.size(), data.data());
  }
  // The data, or "<status>" when GetVariable fails.
  std::string Get(const CHAR16 *name, UINT32 *attributes = nullptr) {
    char buffer[64];
    UINTN size = sizeof buffer;
    EFI_STATUS status = gRT->GetVariable(name, &kVendor, attributes, &size, buffer);
    // Dropping the error bit leaves the small code number, so EFI_NOT_FOUND reads as "<14>". Data
    // longer than the 64-byte buffer also ends up here, as a status rather than cut short.
    if (EFI_ERROR(status)) return "<" + std::to_string(status & ~EFI_ERROR_BIT) + ">";
    return std::string(buffer, size);
  }
};

TEST_F(VariableTest, SizeQueryThenReadWithAttributes) {
  ASSERT_EQ(Set(u"Config", kNvBs, "abcdef"), EFI_SUCCESS);
  UINTN size = 2;
  UINT32 attributes = 0;
  char small[2];
  // Even when the buffer is too small, the call reports the attributes and replaces the size 2
  // with the needed 6.
  EXPECT_EQ(gRT->GetVariable(u"Config", &kVendor, &attributes, &size, small), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(attributes, kNvBs);
  EXPECT_EQ(Get(u"Config"), "abcdef");
  EXPECT_EQ(Get(u"Missing"), "<14>");  // EFI_NOT_FOUND
  // Name and GUID identify a variable together, so the same name under another vendor is not
  // found.
  static constexpr EFI_GUID kOther = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  UINTN any = 8;
  EXPECT_EQ(gRT->GetVariable(u"Config", &kOther, nullptr, &any, small), EFI_NOT_FOUND);
}

TEST_F(VariableTest, SetVariableRules) {
  // Must exist beforehand for the row that tries to change its attributes by dropping the
  // non-volatile bit.
  ASSERT_EQ(Set(u"Existing", kNvBs, "x"), EFI_SUCCESS);
  struct Case {
    const char *name;
    const CHAR16 *variable;
    UINT32 attributes;
    std::string data;
    EFI_STATUS expected;
  } cases[] = {
      {"runtime access needs boot-service access", u"Rt", EFI_VARIABLE_RUNTIME_ACCESS, "x", EFI_INVALID_PARAMETER},
      {"attributes of an existing variable cannot change", u"Existing", EFI_VARIABLE_BOOTSERVICE_ACCESS, "y",
       EFI_INVALID_PARAMETER},
      {"deleting a missing variable", u"Nothing", kNvBs, "", EFI_NOT_FOUND},
      {"empty name", u"", kNvBs, "x", EFI_INVALID_PARAMETER},
      {"authenticated writes are not offered", u"Auth", kNvBs | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "x",
       EFI_UNSUPPORTED},
      {"too big", u"Huge", kNvBs, std::string(64 * 1024, 'z'), EFI_OUT_OF_RESOURCES},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Set(c.variable, c.attributes, c.data), c.expected);
  }
  // The refused write must leave the old value in place.
  EXPECT_EQ(Get(u"Existing"), "x");
}

TEST_F(VariableTest, DeleteBySizeZeroOrNoAttributesAndAppend) {
  ASSERT_EQ(Set(u"A", kNvBs, "one"), EFI_SUCCESS);
  // The append flag describes this write and is not kept as an attribute: the later delete passes
  // plain kNvBs and still matches.
  ASSERT_EQ(Set(u"A", kNvBs | EFI_VARIABLE_APPEND_WRITE, "+two"), EFI_SUCCESS);
  EXPECT_EQ(Get(u"A"), "one+two");
  ASSERT_EQ(Set(u"A", kNvBs, ""), EFI_SUCCESS);
  EXPECT_EQ(Get(u"A"), "<14>");
  ASSERT_EQ(Set(u"B", EFI_VARIABLE_BOOTSERVICE_ACCESS, "b"), EFI_SUCCESS);
  // Attributes of zero delete the variable even though data is supplied.
  ASSERT_EQ(Set(u"B", 0, "ignored"), EFI_SUCCESS);
  EXPECT_EQ(Get(u"B"), "<14>");
}

TEST_F(VariableTest, GetNextVariableNameWalksEveryVariableOnce) {
  for (const CHAR16 *name : {u"First", u"Second", u"Third"}) ASSERT_EQ(Set(name, kNvBs, "v"), EFI_SUCCESS);
  // An empty name asks for the first variable; after that, the name and GUID from one call are the
  // input to the next.
  CHAR16 name[32] = {0};
  EFI_GUID guid{};
  std::vector<std::u16string> seen;
  // The fourth call should end the walk; the bound stops a listing that never finishes.
  for (int guard = 0; guard < 10; ++guard) {
    // The call overwrites the size, so the full capacity has to be set again on every pass.
    UINTN size = sizeof name;
    EFI_STATUS status = gRT->GetNextVariableName(&size, name, &guid);
    if (status == EFI_NOT_FOUND) break;
    ASSERT_EQ(status, EFI_SUCCESS);
    EXPECT_TRUE(guid == kVendor);
    seen.push_back(name);
  }
  EXPECT_EQ(seen.size(), 3u);
  CHAR16 restart[32] = {0};
  UINTN tiny = 2;
  EXPECT_EQ(gRT->GetNextVariableName(&tiny, restart, &guid), EFI_BUFFER_TOO_SMALL);
  // The shortest stored names have five letters, which with the NUL take 6 * 2 = 12 bytes, so the
  // bound holds whichever variable comes first.
  EXPECT_GE(tiny, 12u);
  CHAR16 unknown[] = u"NotThere";
  UINTN size = sizeof unknown;
  // A name that is not stored gives the walk no place to continue from, which is an error and not
  // the end of the list.
  EXPECT_EQ(gRT->GetNextVariableName(&size, unknown, &guid), EFI_INVALID_PARAMETER);
}

TEST_F(VariableTest, QueryVariableInfoCountsWhatIsStored) {
  UINT64 max = 0, before = 0, after = 0, largest = 0;
  ASSERT_EQ(gRT->QueryVariableInfo(kNvBs, &max, &before, &largest), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Sized", kNvBs, "12345678"), EFI_SUCCESS);
  ASSERT_EQ(gRT->QueryVariableInfo(kNvBs, &max, &after, &largest), EFI_SUCCESS);
  // The name is charged along with the data, NUL included: 8 + 6 * 2 = 20 bytes.
  EXPECT_EQ(before - after, 8u + sizeof(u"Sized"));
  EXPECT_GE(max, before);
  EXPECT_EQ(gRT->QueryVariableInfo(EFI_VARIABLE_RUNTIME_ACCESS, &max, &after, &largest), EFI_INVALID_PARAMETER);
}

TEST_F(VariableTest, RestartKeepsOnlyNonVolatileVariables) {
  ASSERT_EQ(Set(u"Kept", kNvBs, "stays"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Dropped", EFI_VARIABLE_BOOTSERVICE_ACCESS, "goes"), EFI_SUCCESS);
  VOID *leftOver = PoolAlloc(32);  // a reboot wipes memory: no report
  (void)leftOver;
  RestartFirmware();
  EXPECT_EQ(Get(u"Kept"), "stays");
  EXPECT_EQ(Get(u"Dropped"), "<14>");
  EXPECT_TRUE(fw.OutstandingAllocations().empty());
}

TEST_F(VariableTest, StoreSurvivesAFileRoundTrip) {
  ASSERT_EQ(Set(u"Saved", kNvBs, "disk"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Volatile", EFI_VARIABLE_BOOTSERVICE_ACCESS, "ram"), EFI_SUCCESS);
  std::string path = ::testing::TempDir() + "host-variables.bin";
  ASSERT_TRUE(fw.Variables().Store().Save(path));
  host::VariableStore loaded;
  ASSERT_TRUE(loaded.Load(path));
  // The volatile variable was not written to the file.
  EXPECT_EQ(loaded.Count(), 1u);
  const host::VariableStore::Variable *v = loaded.Find(u"Saved", kVendor);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v->data.begin(), v->data.end()), "disk");
  // A truncated file is refused and changes nothing.
  std::FILE *f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  long length = std::ftell(f);
  std::fclose(f);
  // Cutting a single byte is the smallest possible damage, and the load must still notice it.
  ASSERT_EQ(truncate(path.c_str(), length - 1), 0);
  EXPECT_FALSE(loaded.Load(path));
  // The earlier contents remain, so a failed load does not leave the store empty or half filled.
  EXPECT_EQ(loaded.Count(), 1u);
  std::remove(path.c_str());
}

TEST_F(VariableTest, OnlyRuntimeVariablesAreVisibleAfterExitBootServices) {
  constexpr UINT32 kRuntime = kNvBs | EFI_VARIABLE_RUNTIME_ACCESS;
  ASSERT_EQ(Set(u"BootOnly", kNvBs, "b"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Runtime", kRuntime, "r"), EFI_SUCCESS);
  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  // Asks for the size alone; the call below then supplies the key. No boot-service allocation may
  // come between that call and ExitBootServices, or the key would be stale.
  gBS->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version);
  std::vector<uint8_t> map(size);
  ASSERT_EQ(gBS->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data()), &key, &descriptorSize,
                              &version),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->ExitBootServices(imageHandle, key), EFI_SUCCESS);
  EXPECT_EQ(Get(u"BootOnly"), "<14>");
  EXPECT_EQ(Get(u"Runtime"), "r");
  // A variable without runtime access can no longer be created once boot services have ended.
  EXPECT_EQ(Set(u"New", kNvBs, "n"), EFI_INVALID_PARAMETER);
}

}  // namespace
