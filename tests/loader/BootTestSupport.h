// Fixtures of the boot tests (device tree, system memory, kernel start, timing report): device
// trees made and read back by Debian's dtc, HOB lists, kernel images with the arm64 header,
// memory-mapped device paths over test buffers, and a host firmware whose simulated memory is
// at QEMU virt's RAM base, 0x40000000 (under AddressSanitizer nothing can be mapped at
// 0x80000000: the placement rule is the same modulo 2 MiB).
#pragma once

#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <uefi/pi/Hob.h>
#include <uefi/protocol/DevicePathNodes.h>

#include "loader/Quarrow.h"
#include "loader/QuarrowFdt.h"
#include "platform/host/Processor.h"
#include "platform/host/TextConvert.h"
#include "tests/lib/devicepath/DevicePathBytes.h"
#include "tests/support/FirmwareTest.h"

namespace boottest {

using Bytes = std::vector<uint8_t>;

inline constexpr uint64_t kMemoryBase = 0x40000000;

// Runs a shell command; its standard output, or a test failure with its exit status.
inline std::string Run(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run: " << command;
    return out;
  }
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return out;
}

// A scratch file that is removed with the object.
class TempFile {
 public:
  explicit TempFile(const char *suffix) {
    path_ = testing::TempDir() + "boottest-XXXXXX" + suffix;
    const int fd = mkstemps(path_.data(), int(std::strlen(suffix)));
    if (fd >= 0) close(fd);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string &Path() const { return path_; }
  void Write(const void *data, size_t size) const {
    std::ofstream(path_, std::ios::binary).write(static_cast<const char *>(data), std::streamsize(size));
  }
  Bytes Read() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

// A blob compiled by dtc from source text.
inline Bytes DtbFromDts(const std::string &dts) {
  TempFile source(".dts");
  TempFile blob(".dtb");
  source.Write(dts.data(), dts.size());
  Run("dtc -q -I dts -O dtb -o " + blob.Path() + " " + source.Path());
  return blob.Read();
}

// A blob as dtc prints it back (its own reading, independent of ours).
inline std::string DtsFromDtb(const void *blob) {
  TempFile file(".dtb");
  file.Write(blob, fdt_totalsize(blob));
  return Run("dtc -q -I dtb -O dts " + file.Path());
}

// The text of the node at Path in dtc's output: from its line to its closing brace.
inline std::string DtsNode(const std::string &dts, const std::string &name) {
  const size_t start = dts.find("\t" + name + " {");
  if (start == std::string::npos) return "";
  const size_t end = dts.find("\n\t};", start);
  return dts.substr(start + 1, end - start - 1 + 4);
}

// The property of the node at Path as libfdt reads it, or "<none>".
inline std::string Property(const void *fdt, const char *path, const char *name) {
  const int node = fdt_path_offset(fdt, path);
  if (node < 0) return "<no node>";
  int length = 0;
  const auto *data = static_cast<const char *>(fdt_getprop(fdt, node, name, &length));
  if (data == nullptr) return "<none>";
  return std::string(data, size_t(length));
}

inline uint64_t PropertyU64(const void *fdt, const char *path, const char *name) {
  const std::string value = Property(fdt, path, name);
  if (value.size() != 8) {
    ADD_FAILURE() << path << " " << name << " is not 8 bytes: " << value.size();
    return 0;
  }
  uint64_t be;
  std::memcpy(&be, value.data(), 8);
  return __builtin_bswap64(be);
}

// The tree's reservation entries as (address, size) pairs, as libfdt reads them.
inline std::vector<std::pair<uint64_t, uint64_t>> Reservations(const void *fdt) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (int i = 0; i < fdt_num_mem_rsv(fdt); ++i) {
    uint64_t address = 0, size = 0;
    fdt_get_mem_rsv(fdt, i, &address, &size);
    out.emplace_back(address, size);
  }
  return out;
}

// A tree with two spin-table cores and one that starts by PSCI.
inline constexpr char kSpinTableTree[] = R"(/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	memory@40000000 { device_type = "memory"; reg = <0 0x40000000 0 0x10000000>; };
	cpus {
		#address-cells = <2>;
		#size-cells = <0>;
		cpu@0 { device_type = "cpu"; reg = <0 0>; enable-method = "spin-table"; };
		cpu@1 { device_type = "cpu"; reg = <0 1>; enable-method = "spin-table"; };
		cpu@2 { device_type = "cpu"; reg = <0 2>; enable-method = "psci"; };
	};
};
)";

// The platform's core table, its entries kept here.
struct CoreTable {
  explicit CoreTable(std::vector<CORE_INFO> entries) : cores(std::move(entries)) {
    table.CoreCount = cores.size();
    table.CoreInfo = cores.data();
  }
  // Published among the configuration tables of the current firmware.
  void Publish() { ASSERT_EQ(gBS->InstallConfigurationTable(&gCoreInfoTableGuid, &table), EFI_SUCCESS); }
  std::vector<CORE_INFO> cores;
  CORE_INFO_TABLE table = {};
};

// A HOB list: resource descriptors (system memory unless told otherwise), then the end.
class HobList {
 public:
  HobList &Resource(uint64_t start, uint64_t length, uint32_t type = EFI_RESOURCE_SYSTEM_MEMORY) {
    EFI_HOB_RESOURCE_DESCRIPTOR hob = {};
    hob.Header = {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(hob), 0};
    hob.ResourceType = type;
    hob.PhysicalStart = start;
    hob.ResourceLength = length;
    return Append(&hob, sizeof(hob));
  }
  // A HOB of another type, of Length bytes (header included).
  HobList &Other(uint16_t type, uint16_t length) {
    Bytes hob(length, 0);
    EFI_HOB_GENERIC_HEADER header = {type, length, 0};
    std::memcpy(hob.data(), &header, sizeof(header));
    return Append(hob.data(), hob.size());
  }
  // The list with its end HOB; 8-byte aligned storage, as a firmware keeps it.
  void *Data() {
    storage_.assign((bytes_.size() + sizeof(EFI_HOB_GENERIC_HEADER) + 7) / 8, 0);
    std::memcpy(storage_.data(), bytes_.data(), bytes_.size());
    EFI_HOB_GENERIC_HEADER end = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(end), 0};
    std::memcpy(reinterpret_cast<uint8_t *>(storage_.data()) + bytes_.size(), &end, sizeof(end));
    return storage_.data();
  }

 private:
  HobList &Append(const void *p, size_t n) {
    bytes_.insert(bytes_.end(), static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
    return *this;
  }
  Bytes bytes_;
  std::vector<uint64_t> storage_;
};

// An arm64 Image of FileSize bytes whose header claims ImageSize bytes of memory at TextOffset
// from a 2 MiB boundary, the rest a pattern that tells copies apart; Legacy puts a legacy
// image header in front.
inline Bytes KernelImage(size_t fileSize, uint64_t imageSize, bool legacy = false, uint64_t textOffset = 0x80000) {
  Bytes image(fileSize);
  for (size_t i = 0; i < fileSize; ++i) image[i] = uint8_t(i * 7 + 3);
  const size_t header = legacy ? 64 : 0;
  if (legacy) {
    std::memset(image.data(), 0, 64);
    const uint8_t magic[] = {0x27, 0x05, 0x19, 0x56};
    std::memcpy(image.data(), magic, 4);
  }
  std::memcpy(image.data() + header + 8, &textOffset, 8);
  std::memcpy(image.data() + header + 16, &imageSize, 8);
  std::memcpy(image.data() + header + 56, "ARM\x64", 4);
  return image;
}

// MemoryMapped(EfiBootServicesData, Start, Start + Size) over a test buffer.
inline Bytes MemoryMappedPath(const void *start, size_t size) {
  const uint64_t address = reinterpret_cast<uint64_t>(start);
  return dptest::Path({dptest::Node(1, HW_SUBTYPE_MEMORY_MAPPED).U32(EfiBootServicesData).U64(address).U64(address + size)});
}

// The firmware the boot tests run in, with a processor that records instead of jumping.
class BootTest : public FirmwareTest {
 protected:
  BootTest() : FirmwareTest(Config()) {}
  static host::FirmwareConfig Config() {
    host::FirmwareConfig config;
    config.memoryBase = kMemoryBase;
    config.memoryBytes = 256ull << 20;
    return config;
  }
  void TearDown() override {
    gLoaderHobList = nullptr;
    FirmwareTest::TearDown();
  }

  // Pages the test holds (as another user of memory would) at a fixed address.
  void Occupy(uint64_t address, size_t pages, EFI_MEMORY_TYPE type = EfiBootServicesData) {
    EFI_PHYSICAL_ADDRESS at = address;
    ASSERT_EQ(gBS->AllocatePages(AllocateAddress, type, pages, &at), EFI_SUCCESS) << std::hex << address;
    occupied.emplace_back(address, pages);
  }
  void ReleaseOccupied() {
    for (const auto &[address, pages] : occupied) gBS->FreePages(address, pages);
    occupied.clear();
  }
  // The allocation that holds Address, if any: (base, bytes).
  std::pair<uint64_t, uint64_t> Holder(uint64_t address) {
    for (const host::Allocation &a : fw.Pages().Outstanding())
      if (address >= a.address && address < a.address + a.size) return {a.address, a.size};
    return {0, 0};
  }

  host::Processor cpu;
  std::vector<std::pair<uint64_t, size_t>> occupied;
};

}  // namespace boottest
