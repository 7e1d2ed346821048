// Boot options: ReadGlobalVariable's answers, the Boot#### name, and the parser staying inside
// the variable whatever its lengths say.
#include <gtest/gtest.h>

#include "loader/BdsBootOption.h"
#include "platform/host/boot/BootOptions.h"
#include "tests/lib/devicepath/DevicePathBytes.h"
#include "tests/loader/ImageLoadTestSupport.h"

namespace {

// Tests how a boot option gets from a firmware variable to a parsed view. Options are stored in
// the host firmware, either built field by field or as raw bytes with lengths that may not fit,
// then read back through ReadGlobalVariable or ReadBootOption. A successful read hands over a
// buffer or a view that the test releases itself, while the failure checks look at the status and,
// in most cases, for a null result. The fixture can also swap the firmware's GetVariable for one
// that fails halfway, and puts the saved service back before the base class tears down.
class BootOptionTest : public ImageLoadTest {
 protected:
  void TearDown() override {
    fw.RuntimeServices()->GetVariable = savedGetVariable;
    ImageLoadTest::TearDown();
  }

  // Makes the GetVariable call that reads the data (not the size query) fail.
  void FailDataReads() {
    // A lambda without captures is needed to convert to the plain function pointer stored here, so
    // it reaches the fixture through the static active. A size query passes null Data and still
    // gets the real answer.
    fw.RuntimeServices()->GetVariable = [](const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                           UINTN *DataSize, VOID *Data) -> EFI_STATUS {
      if (Data != nullptr) return EFI_DEVICE_ERROR;
      return active->savedGetVariable(Name, Guid, Attributes, DataSize, Data);
    };
    active = this;
  }

  const dptest::Bytes path = dptest::Path({dptest::Node(MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_FILE_PATH).Utf16(u"\\a")});
  // Initialised while the fixture is constructed, before a test body can install the failing hook,
  // so it holds the original service.
  EFI_GET_VARIABLE savedGetVariable = fw.RuntimeServices()->GetVariable;
  static inline BootOptionTest *active = nullptr;
};

TEST_F(BootOptionTest, ReadGlobalVariableAnswers) {
  // Both start with junk values, so the null check below proves that the failed read overwrote the
  // pointer.
  UINTN size = 7;
  VOID *value = this;
  EXPECT_EQ(ReadGlobalVariable(u"Boot0000", &size, &value), EFI_NOT_FOUND);
  EXPECT_EQ(value, nullptr);

  const std::vector<uint8_t> bytes = host::LoadOptionBytes(u"Linux", path, {1, 2, 3});
  ASSERT_EQ(host::SetBootOption(0, bytes), EFI_SUCCESS);
  ASSERT_EQ(ReadGlobalVariable(u"Boot0000", &size, &value), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(value), static_cast<uint8_t *>(value) + size), bytes);
  PoolFree(value);

  fw.Allocations().FailNth(1);
  EXPECT_EQ(ReadGlobalVariable(u"Boot0000", &size, &value), EFI_OUT_OF_RESOURCES);
  fw.Allocations().ClearFailures();

  // A read that fails after the size was learnt releases the buffer.
  FailDataReads();
  // The hook's EFI_DEVICE_ERROR is not passed through: the caller sees EFI_INVALID_PARAMETER.
  EXPECT_EQ(ReadGlobalVariable(u"Boot0000", &size, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(value, nullptr);
  EXPECT_TRUE(FirmwareClean());
}

TEST_F(BootOptionTest, TheVariableNameIsFourUpperCaseHexadecimalDigits) {
  ASSERT_EQ(host::SetBootOption(0xAB, host::LoadOptionBytes(u"x", path)), EFI_SUCCESS);
  BOOT_OPTION_VIEW *view = nullptr;
  ASSERT_EQ(ReadBootOption(0xAB, &view), EFI_SUCCESS);
  EXPECT_EQ(view->OptionNumber, 0xAB);
  BootOptionRelease(view);
  // Stored under a lower-case name, so a lookup of Boot00CD must miss it. The 12 bytes are 4 of
  // attributes, 2 of path length, 2 for the empty description's terminator and 4 for the end node.
  ASSERT_EQ(fw.Variables().Set(u"Boot00cd", &gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 12,
                               host::LoadOptionBytes(u"", dptest::kEnd).data()),
            EFI_SUCCESS);
  // The view still holds the pointer released above, so the null check shows that a failed read
  // clears it.
  EXPECT_EQ(ReadBootOption(0xCD, &view), EFI_NOT_FOUND);
  EXPECT_EQ(view, nullptr);
}

TEST_F(BootOptionTest, AWellFormedOptionIsViewedInPlace) {
  ASSERT_EQ(host::SetBootOption(3, host::LoadOptionBytes(u"Linux", path, {0xAA, 0xBB}, 0x9)), EFI_SUCCESS);
  BOOT_OPTION_VIEW *view = nullptr;
  ASSERT_EQ(ReadBootOption(3, &view), EFI_SUCCESS);
  const auto *data = static_cast<const uint8_t *>(view->Data);
  EXPECT_EQ(view->Attributes, 0x9u);
  EXPECT_EQ(view->FilePathListLength, path.size());
  EXPECT_EQ(host::Utf8FromUtf16(view->Description), "Linux");
  // The description follows 4 bytes of attributes and 2 of path length. "Linux" with its
  // terminator takes 6 * 2 = 12 bytes, which puts the path list at 18.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(view->Description), data + 6);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(view->FilePathList), data + 6 + 12);
  EXPECT_EQ(dptest::Bytes(data + 18, data + 18 + path.size()), path);
  ASSERT_EQ(view->OptionalDataSize, 2u);
  EXPECT_EQ(view->OptionalData, data + 18 + path.size());
  EXPECT_EQ(view->OptionalData[1], 0xBB);
  BootOptionRelease(view);
}

// Each record is stored as it comes, and the parser reads nothing past its end (the test
// build's address checks would see it).
TEST_F(BootOptionTest, LengthsThatDoNotFitTheVariableAreRefused) {
  // The length is written low byte first and is deliberately independent of the bytes that follow,
  // so a record can claim more than it holds.
  auto record = [](uint16_t pathLength, std::vector<uint8_t> rest) {
    std::vector<uint8_t> bytes = {1, 0, 0, 0, uint8_t(pathLength), uint8_t(pathLength >> 8)};
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
  };
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    EFI_STATUS status;
    UINTN optionalSize;
  };
  // Header, description and path list must fit the total: a length of 5 needs 6 + 2 + 5 = 13 bytes
  // where 12 exist. With length 0 the last 4 bytes become optional data, and with length 6 the two
  // bytes after the end node still belong to the path list.
  const Case cases[] = {
      {"the shortest option", record(4, {0, 0, 0x7f, 0xff, 4, 0}), EFI_SUCCESS, 0},
      {"eleven bytes", record(4, {0, 0, 0x7f, 0xff, 4}), EFI_BAD_BUFFER_SIZE, 0},
      {"an empty path list", record(0, {0, 0, 0x7f, 0xff, 4, 0}), EFI_SUCCESS, 4},
      {"a description without its terminator", record(4, {'a', 0, 'b', 0, 'c', 0, 'd', 0}), EFI_BAD_BUFFER_SIZE, 0},
      {"a description cut in a character", record(4, {'a', 0, 'b', 0, 'c', 0, 'd'}), EFI_BAD_BUFFER_SIZE, 0},
      {"a path list one byte too long", record(5, {0, 0, 0x7f, 0xff, 4, 0}), EFI_BAD_BUFFER_SIZE, 0},
      {"a path list of the largest length", record(0xFFFF, {0, 0, 0x7f, 0xff, 4, 0}), EFI_BAD_BUFFER_SIZE, 0},
      {"a path list to the last byte", record(6, {'z', 0, 0, 0, 0x7f, 0xff, 4, 0, 9, 9}), EFI_SUCCESS, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(host::SetBootOption(0, c.bytes), EFI_SUCCESS);
    BOOT_OPTION_VIEW *view = nullptr;
    ASSERT_EQ(ReadBootOption(0, &view), c.status);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(view->OptionalDataSize, c.optionalSize);
      // Without optional data the pointer must be null, not an address just past the record.
      EXPECT_EQ(view->OptionalData == nullptr, c.optionalSize == 0);
      BootOptionRelease(view);
    } else {
      EXPECT_EQ(view, nullptr);
    }
    // Checked in each round, so a leak is reported under the case that caused it.
    EXPECT_TRUE(FirmwareClean());
  }
}

}  // namespace
