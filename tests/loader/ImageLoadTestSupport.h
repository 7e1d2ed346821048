// The fixture of the image-loading tests: the loader fixture, device paths written as text,
// host files in a directory of the test's own, a load that hands back the bytes it read (and
// releases the pages after checking their type), and a page allocator whose answers a test
// can script.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <uefi/protocol/DevicePathNodes.h>

#include "lib/devicepath/DevicePath.h"
#include "loader/BdsFilePath.h"
#include "tests/loader/LoaderTestSupport.h"

class ImageLoadTest : public LoaderTest {
 protected:
  ImageLoadTest() = default;
  explicit ImageLoadTest(const host::FirmwareConfig &config) : LoaderTest(config) {}
  void SetUp() override {
    LoaderTest::SetUp();
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = std::filesystem::path(::testing::TempDir()) /
           ("quarrow-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    savedAllocatePages = fw.BootServices()->AllocatePages;
    active = this;
  }
  void TearDown() override {
    fw.BootServices()->AllocatePages = savedAllocatePages;
    active = nullptr;
    gLoaderDxeServices = nullptr;
    std::filesystem::remove_all(root);
    LoaderTest::TearDown();
  }

  // A device path from its text form; the test fails when the text does not convert.
  std::vector<uint8_t> PathBytes(const std::u16string &text) {
    VOID *interface = nullptr;
    EXPECT_EQ(gBS->LocateProtocol(&gEfiDevicePathFromTextProtocolGuid, nullptr, &interface), EFI_SUCCESS);
    auto *fromText = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *>(interface);
    EFI_DEVICE_PATH_PROTOCOL *path = fromText->ConvertTextToDevicePath(text.c_str());
    EXPECT_NE(path, nullptr) << host::Utf8FromUtf16(text);
    if (path == nullptr) return {};
    const auto *bytes = reinterpret_cast<const uint8_t *>(path);
    std::vector<uint8_t> out(bytes, bytes + DevicePathSize(path));
    PoolFree(path);
    return out;
  }

  // Bytes that differ from one offset to the next, so a misplaced copy shows.
  static std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
    return bytes;
  }

  void WriteHostFile(const std::filesystem::path &relative, const std::vector<uint8_t> &bytes) {
    const std::filesystem::path path = root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  }

  // The memory type of the page at address, or EfiMaxMemoryType when it is free.
  EFI_MEMORY_TYPE PageType(EFI_PHYSICAL_ADDRESS address) {
    for (const EFI_MEMORY_DESCRIPTOR &d : fw.Pages().Map())
      if (address >= d.PhysicalStart && address < d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE)
        return EFI_MEMORY_TYPE(d.Type);
    return EfiMaxMemoryType;
  }

  struct Loaded {
    EFI_STATUS status;
    EFI_PHYSICAL_ADDRESS address;
    UINTN size;
    std::vector<uint8_t> bytes;  // what the pages held, on success
  };

  // ImageLoadFromDevicePath; on success the contents are copied out, the pages checked to be
  // EfiBootServicesCode and released.
  Loaded Load(const std::vector<uint8_t> &path, EFI_ALLOCATE_TYPE type = AllocateAnyPages,
              EFI_PHYSICAL_ADDRESS address = 0) {
    Loaded loaded{};
    loaded.address = address;
    loaded.status = ImageLoadFromDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data()), type,
                                            &loaded.address, &loaded.size);
    if (!EFI_ERROR(loaded.status)) TakePages(&loaded);
    return loaded;
  }

  void TakePages(Loaded *loaded) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(UINTN(loaded->address));
    loaded->bytes.assign(bytes, bytes + loaded->size);
    EXPECT_EQ(PageType(loaded->address), EfiBootServicesCode);
    EXPECT_EQ(gBS->FreePages(loaded->address, EFI_SIZE_TO_PAGES(loaded->size)), EFI_SUCCESS);
  }

  // The next page allocations answer these statuses without allocating (EFI_SUCCESS lets one
  // through to the firmware); every request is logged.
  void ScriptAllocatePages(std::vector<EFI_STATUS> answers) {
    pageAnswers.assign(answers.begin(), answers.end());
    fw.BootServices()->AllocatePages = ScriptedAllocatePages;
  }
  struct PageRequest {
    EFI_ALLOCATE_TYPE type;
    EFI_MEMORY_TYPE memoryType;
    UINTN pages;
    EFI_PHYSICAL_ADDRESS address;
  };

  std::filesystem::path root;
  std::deque<EFI_STATUS> pageAnswers;
  std::vector<PageRequest> pageRequests;

 private:
  static EFI_STATUS EFIAPI ScriptedAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                 EFI_PHYSICAL_ADDRESS *Memory) {
    active->pageRequests.push_back({Type, MemoryType, Pages, *Memory});
    if (!active->pageAnswers.empty()) {
      const EFI_STATUS answer = active->pageAnswers.front();
      active->pageAnswers.pop_front();
      if (answer != EFI_SUCCESS) return answer;
    }
    return active->savedAllocatePages(Type, MemoryType, Pages, Memory);
  }

  EFI_ALLOCATE_PAGES savedAllocatePages = nullptr;
  static inline ImageLoadTest *active = nullptr;
};
