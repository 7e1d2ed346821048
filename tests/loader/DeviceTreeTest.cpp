// Device tree preparation: every edit read back by libfdt and by dtc (not by our code), the
// two failures with their messages, and every way of giving up handing the kernel the input
// unedited without losing a page.
#include <gtest/gtest.h>

#include <memory>

#include "lib/base/Base.h"
#include "loader/LoaderConfig.h"
#include "loader/QuarrowFdt.h"
#include "tests/loader/BootTestSupport.h"

namespace {

using boottest::Bytes;
using boottest::DtbFromDts;
using boottest::DtsFromDtb;
using boottest::DtsNode;
using boottest::HobList;
using boottest::Property;
using boottest::PropertyU64;
using boottest::Reservations;

constexpr uint64_t kBase = boottest::kMemoryBase;

const char kMinimalTree[] = R"(/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	compatible = "linux,dummy-virt";
};
)";

class DeviceTreeTest : public boottest::BootTest {
 protected:
  struct Result {
    EFI_STATUS status;
    EFI_PHYSICAL_ADDRESS address;
    UINTN size;
    std::string console;
    const void *Fdt() const { return reinterpret_cast<const void *>(address); }
  };

  void SetUp() override {
    hobs.Resource(kBase, 0x10000000);
    gLoaderHobList = hobs.Data();
  }
  void TearDown() override {
    for (const auto &[address, pages] : held) gBS->FreePages(address, pages);
    ReleaseOccupied();
    BootTest::TearDown();
  }

  // The blob as the boot would have loaded it: in pages of its own, LoadedSize bytes of it
  // counted as loaded.
  EFI_PHYSICAL_ADDRESS Load(const Bytes &blob) {
    EFI_PHYSICAL_ADDRESS address = 0;
    const UINTN pages = EFI_SIZE_TO_PAGES(blob.size());
    EXPECT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesCode, pages, &address), EFI_SUCCESS);
    std::memcpy(reinterpret_cast<void *>(address), blob.data(), blob.size());
    held.emplace_back(address, pages);
    return address;
  }

  Result Prepare(const Bytes &blob, const CHAR8 *commandLine, uint64_t initrdBase = 0, UINTN initrdSize = 0,
                 const LOADER_CONFIG &config = kLoaderConfigDefault, UINTN loadedSize = 0) {
    Result r = {};
    r.address = Load(blob);
    r.size = loadedSize != 0 ? loadedSize : blob.size();
    const EFI_PHYSICAL_ADDRESS input = r.address;
    fw.ConOut().ClearTranscript();
    r.status = DeviceTreePrepare(config, kBase, commandLine, initrdBase, initrdSize, &r.address, &r.size);
    r.console = host::Utf8FromUtf16(fw.ConOut().Transcript());
    // The new tree's pages are the test's to release: the whole run that holds it.
    if (r.status == EFI_SUCCESS && r.address != input) {
      const auto [base, bytes] = Holder(r.address);
      EXPECT_NE(bytes, 0u) << "the tree lies in no allocation";
      held.emplace_back(base, bytes / EFI_PAGE_SIZE);
    }
    return r;
  }

  HobList hobs;
  std::vector<std::pair<uint64_t, size_t>> held;
};

// Everything the preparation writes, as dtc prints the result: the command line with its
// terminator, the initrd range as 64-bit cells, a memory node for the first system memory
// region, a reservation for each reserved type of the memory map and for no other.
TEST_F(DeviceTreeTest, EditsLandInAnAlignedCopyBelowTheWindow) {
  ASSERT_TRUE(fw.Pages().AddRange(EfiRuntimeServicesCode, 0x4FF00000, 4, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME));
  ASSERT_TRUE(fw.Pages().AddRange(EfiReservedMemoryType, 0x4FE00000, 1, EFI_MEMORY_WB));
  ASSERT_TRUE(fw.Pages().AddRange(EfiACPIMemoryNVS, 0x7F000000, 2, EFI_MEMORY_WB));
  ASSERT_TRUE(fw.Pages().AddRange(EfiMemoryMappedIO, 0x09000000, 1, EFI_MEMORY_UC));
  ASSERT_TRUE(fw.Pages().AddRange(EfiConventionalMemory, 0x60000000, 16, EFI_MEMORY_WB));
  ASSERT_TRUE(fw.Pages().AddRange(EfiPersistentMemory, 0x70000000, 16, EFI_MEMORY_WB));
  const Bytes input = DtbFromDts(kMinimalTree);

  const Result r = Prepare(input, "console=ttyAMA0 root=/dev/ram", 0x44000000, 0x123456);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(r.address % 0x200000, 0u);
  EXPECT_LT(r.address + r.size, kBase + 0x20000000);
  EXPECT_EQ(fdt_check_header(r.Fdt()), 0);
  EXPECT_EQ(r.size, fdt_totalsize(r.Fdt()));
  EXPECT_EQ(Holder(r.address).first != 0, true);

  // libfdt puts a new node or property first among its siblings, and dtc leaves out a
  // "name" property that repeats the node's name.
  EXPECT_EQ(DtsFromDtb(r.Fdt()),
            "/dts-v1/;\n"
            "\n"
            "/memreserve/\t0x000000004fe00000 0x0000000000001000;\n"
            "/memreserve/\t0x000000004ff00000 0x0000000000004000;\n"
            "/memreserve/\t0x000000007f000000 0x0000000000002000;\n"
            "/ {\n"
            "\t#address-cells = <0x02>;\n"
            "\t#size-cells = <0x02>;\n"
            "\tcompatible = \"linux,dummy-virt\";\n"
            "\n"
            "\tmemory {\n"
            "\t\treg = <0x00 0x40000000 0x00 0x10000000>;\n"
            "\t\tdevice_type = \"memory\";\n"
            "\t};\n"
            "\n"
            "\tchosen {\n"
            "\t\tlinux,initrd-end = <0x00 0x44123456>;\n"
            "\t\tlinux,initrd-start = <0x00 0x44000000>;\n"
            "\t\tbootargs = \"console=ttyAMA0 root=/dev/ram\";\n"
            "\t};\n"
            "};\n");
  EXPECT_EQ(Property(r.Fdt(), "/memory", "name"), std::string("memory", 7));
  // libfdt's reading of the same cells.
  EXPECT_EQ(PropertyU64(r.Fdt(), "/chosen", "linux,initrd-start"), 0x44000000u);
  EXPECT_EQ(PropertyU64(r.Fdt(), "/chosen", "linux,initrd-end"), 0x44123456u);
  EXPECT_EQ(Property(r.Fdt(), "/chosen", "bootargs"), std::string("console=ttyAMA0 root=/dev/ram", 30));

  // The input is left as it was, in the pages it was loaded into.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void *>(held[0].first), input.data(), input.size()), 0);
  EXPECT_EQ(Holder(held[0].first).first, held[0].first);
}

// An existing "bootargs" is replaced by a command line, kept without one or with an empty one.
TEST_F(DeviceTreeTest, BootargsAreReplacedOnlyByACommandLine) {
  const Bytes input = DtbFromDts(R"(/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	chosen { bootargs = "old"; };
	memory@40000000 { device_type = "memory"; reg = <0 0x40000000 0 0x10000000>; };
};
)");
  struct Case {
    const CHAR8 *commandLine;
    std::string bootargs;
  };
  const Case cases[] = {{"new one", std::string("new one", 8)}, {"", std::string("old", 4)}, {nullptr, std::string("old", 4)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.commandLine == nullptr ? "null" : c.commandLine);
    const Result r = Prepare(input, c.commandLine);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(Property(r.Fdt(), "/chosen", "bootargs"), c.bootargs);
    EXPECT_EQ(Property(r.Fdt(), "/chosen", "linux,initrd-start"), "<none>");
  }
}

// A tree with a memory node keeps it as it is, whatever the firmware says about memory.
TEST_F(DeviceTreeTest, AnExistingMemoryNodeIsLeftAlone) {
  const std::string memory = "memory@48000000 {\n\t\tdevice_type = \"memory\";\n\t\treg = <0x00 0x48000000 0x00 0x1000000>;\n\t};";
  const Bytes input = DtbFromDts("/dts-v1/;\n/ {\n\t#address-cells = <2>;\n\t#size-cells = <2>;\n\t" + memory + "\n};\n");
  const Result r = Prepare(input, "quiet");
  ASSERT_EQ(r.status, EFI_SUCCESS);
  const std::string dts = DtsFromDtb(r.Fdt());
  EXPECT_EQ(DtsNode(dts, "memory@48000000"), memory);
  EXPECT_EQ(dts.find("memory {"), std::string::npos);
}

// Without any system memory in a HOB list (U-Boot has no HOB list) the memory node describes
// the first region of RAM of the memory map.
TEST_F(DeviceTreeTest, WithoutHobsTheMemoryNodeComesFromTheMemoryMap) {
  gLoaderHobList = nullptr;
  const Result r = Prepare(DtbFromDts(kMinimalTree), nullptr);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(DtsNode(DtsFromDtb(r.Fdt()), "memory"),
            "memory {\n\t\treg = <0x00 0x40000000 0x00 0x10000000>;\n\t\tdevice_type = \"memory\";\n\t};");
}

// The cpu nodes: untouched without a core table; created in table order under a new "cpus"
// node when the tree has none; in an existing "cpus" node, spin-table cores get their release
// address and all but the boot core are disabled, when the spin table is on.
class CoreTableTest : public DeviceTreeTest {
 protected:
  void Publish(std::vector<CORE_INFO> entries) {
    cores = std::make_unique<boottest::CoreTable>(std::move(entries));
    cores->Publish();
  }
  void TearDown() override {
    gBS->InstallConfigurationTable(&gCoreInfoTableGuid, nullptr);
    DeviceTreeTest::TearDown();
  }
  std::unique_ptr<boottest::CoreTable> cores;
};


TEST_F(CoreTableTest, WithoutACoreTableCpuNodesAreUntouched) {
  LOADER_CONFIG config = kLoaderConfigDefault;
  config.SpinTableEnabled = true;
  const Bytes input = DtbFromDts(boottest::kSpinTableTree);
  const Result r = Prepare(input, nullptr, 0, 0, config);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(DtsNode(DtsFromDtb(r.Fdt()), "cpus"), DtsNode(DtsFromDtb(input.data()), "cpus"));
}

TEST_F(CoreTableTest, WithoutCpusOneNodeIsCreatedPerCoreInTableOrder) {
  Publish({{0, 0, 0x1000, {}}, {0, 1, 0x1008, {}}, {1, 2, 0x1010, {}}});
  const Result r = Prepare(DtbFromDts(kMinimalTree), nullptr);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  // Each node created lands first among its siblings, so the table's last core comes first.
  EXPECT_EQ(DtsNode(DtsFromDtb(r.Fdt()), "cpus"),
            "cpus {\n"
            "\t\t#size-cells = <0x00>;\n"
            "\t\t#address-cells = <0x02>;\n"
            "\n"
            "\t\tcpu@102 {\n\t\t\treg = <0x00 0x102>;\n\t\t\tdevice_type = \"cpu\";\n\t\t};\n"
            "\n"
            "\t\tcpu@1 {\n\t\t\treg = <0x00 0x01>;\n\t\t\tdevice_type = \"cpu\";\n\t\t};\n"
            "\n"
            "\t\tcpu@0 {\n\t\t\treg = <0x00 0x00>;\n\t\t\tdevice_type = \"cpu\";\n\t\t};\n"
            "\t};");
  EXPECT_EQ(Property(r.Fdt(), "/cpus", "name"), std::string("cpus", 5));
}

TEST_F(CoreTableTest, SpinTableCoresGetTheirReleaseAddress) {
  cpu.mpidr = 0x80000001;  // the boot core is cluster 0, core 1
  // Core 3 has no node and is skipped; cpu@2 starts by PSCI and is left alone.
  Publish({{0, 0, 0x4ff00050, {}}, {0, 1, 0x4ff00058, {}}, {0, 2, 0x4ff00060, {}}, {0, 3, 0x4ff00068, {}}});
  const Bytes input = DtbFromDts(boottest::kSpinTableTree);
  for (bool spinTable : {true, false}) {
    SCOPED_TRACE(spinTable ? "spin table on" : "spin table off");
    LOADER_CONFIG config = kLoaderConfigDefault;
    config.SpinTableEnabled = spinTable;
    const Result r = Prepare(input, nullptr, 0, 0, config);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    if (!spinTable) {
      EXPECT_EQ(DtsNode(DtsFromDtb(r.Fdt()), "cpus"), DtsNode(DtsFromDtb(input.data()), "cpus"));
      continue;
    }
    EXPECT_EQ(PropertyU64(r.Fdt(), "/cpus/cpu@0", "cpu-release-addr"), 0x4ff00050u);
    EXPECT_EQ(Property(r.Fdt(), "/cpus/cpu@0", "status"), std::string("disabled", 9));
    EXPECT_EQ(PropertyU64(r.Fdt(), "/cpus/cpu@1", "cpu-release-addr"), 0x4ff00058u);
    EXPECT_EQ(Property(r.Fdt(), "/cpus/cpu@1", "status"), "<none>");
    EXPECT_EQ(Property(r.Fdt(), "/cpus/cpu@2", "cpu-release-addr"), "<none>");
    EXPECT_EQ(Property(r.Fdt(), "/cpus/cpu@2", "status"), "<none>");
    EXPECT_EQ(fdt_path_offset(r.Fdt(), "/cpus/cpu@3"), -FDT_ERR_NOTFOUND);
  }
}

// The two failures: nothing is obtained, the console says why.
TEST_F(DeviceTreeTest, ABadHeaderOrAnIncompleteBlobIsRefused) {
  Bytes blob = DtbFromDts(kMinimalTree);
  const UINTN total = blob.size();

  Result r = Prepare(blob, nullptr, 0, 0, kLoaderConfigDefault, total - 1);
  EXPECT_EQ(r.status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.console, "ERROR: Incomplete FDT. Only " + std::to_string(total - 1) + "/" + std::to_string(total) +
                           " bytes have been loaded.\r\n");

  // Reservations that run on into the structure block pass libfdt's header check but not its
  // re-layout, which would copy with a negative size: refused with the header.
  Bytes unterminated = blob;
  const uint32_t reservations = fdt_off_mem_rsvmap(blob.data());
  const uint64_t entry[2] = {__builtin_bswap64(0x48000000), __builtin_bswap64(0x1000)};
  std::memcpy(unterminated.data() + reservations, entry, sizeof(entry));
  ASSERT_EQ(fdt_check_header(unterminated.data()), 0);
  r = Prepare(unterminated, nullptr);
  EXPECT_EQ(r.status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.console, "ERROR: Device Tree header not valid (err:" + std::to_string(-FDT_ERR_TRUNCATED) + ")\r\n");

  blob[0] ^= 0xff;
  r = Prepare(blob, nullptr);
  EXPECT_EQ(r.status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.console, "ERROR: Device Tree header not valid (err:" + std::to_string(-FDT_ERR_BADMAGIC) + ")\r\n");
  EXPECT_EQ(fw.Pages().Outstanding().size(), held.size());
}

// Every allocation of the preparation may fail: the result is then the complete edit or the
// input as it was, with its size set to the header's total size, and nothing is left held.
TEST_F(DeviceTreeTest, EveryFailedAllocationGivesTheInputOrTheWholeEdit) {
  ASSERT_TRUE(fw.Pages().AddRange(EfiRuntimeServicesData, 0x4FF00000, 1, EFI_MEMORY_WB));
  const Bytes input = DtbFromDts(kMinimalTree);
  bool completed = false;
  int unedited = 0;
  for (uint64_t nth = 1; nth < 20 && !completed; ++nth) {
    SCOPED_TRACE("failing allocation " + std::to_string(nth));
    const EFI_PHYSICAL_ADDRESS loaded = Load(input);
    UINTN size = input.size() + 100;  // more was loaded than the tree holds
    EFI_PHYSICAL_ADDRESS address = loaded;
    const uint64_t injected = fw.Allocations().InjectedFailures();
    fw.Allocations().FailNth(1 + nth - 1);
    ASSERT_EQ(DeviceTreePrepare(kBase, "quiet", 0x44000000, 0x1000, &address, &size), EFI_SUCCESS);
    completed = fw.Allocations().InjectedFailures() == injected;
    fw.Allocations().ClearFailures();
    if (address == loaded) {
      ++unedited;
      EXPECT_EQ(size, input.size());
      EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(address), input.data(), input.size()), 0);
    } else {
      // A memory node may lack "reg" when its region could not be allocated; every other
      // edit is there.
      const auto *fdt = reinterpret_cast<const void *>(address);
      EXPECT_EQ(Property(fdt, "/chosen", "bootargs"), std::string("quiet", 6));
      EXPECT_EQ(PropertyU64(fdt, "/chosen", "linux,initrd-end"), 0x44001000u);
      EXPECT_EQ(Reservations(fdt), (std::vector<std::pair<uint64_t, uint64_t>>{{0x4FF00000, 0x1000}}));
      const auto [base, bytes] = Holder(address);
      gBS->FreePages(base, bytes / EFI_PAGE_SIZE);
    }
    gBS->FreePages(held.back().first, held.back().second);
    held.pop_back();
    ASSERT_TRUE(FirmwareClean());
  }
  EXPECT_TRUE(completed);
  EXPECT_GE(unedited, 1);  // the memory map's pages
}

// A version-16 blob (libfdt finds the end of its structure block by walking the tags) whose
// last tag is not FDT_END passes the header check but not the re-layout: the kernel gets the
// input as it was, and the copy's pages go back.
TEST_F(DeviceTreeTest, WhenTheReLayoutFailsTheInputIsHandedOn) {
  Bytes input = DtbFromDts(kMinimalTree);
  const uint32_t structEnd = fdt_off_dt_struct(input.data()) + fdt_size_dt_struct(input.data());
  const uint32_t version = __builtin_bswap32(16), badTag = __builtin_bswap32(0x77);
  std::memcpy(input.data() + 20, &version, 4);
  std::memcpy(input.data() + structEnd - 4, &badTag, 4);
  ASSERT_EQ(fdt_check_header(input.data()), 0);
  const Result r = Prepare(input, "quiet");
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.address, held[0].first);
  EXPECT_EQ(r.size, input.size());
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(fw.Pages().Outstanding().size(), 1u);  // the input's pages alone
}

// No pages at all for the copy: the kernel gets the input.
TEST_F(DeviceTreeTest, WithoutPagesForTheCopyTheInputIsHandedOn) {
  const Bytes input = DtbFromDts(kMinimalTree);
  const EFI_PHYSICAL_ADDRESS loaded = Load(input);
  EFI_PHYSICAL_ADDRESS address = loaded;
  UINTN size = EFI_PAGE_SIZE;
  fw.Allocations().FailNth(1, true);
  EXPECT_EQ(DeviceTreePrepare(kBase, "quiet", 0, 0, &address, &size), EFI_SUCCESS);
  fw.Allocations().ClearFailures();
  EXPECT_EQ(address, loaded);
  EXPECT_EQ(size, input.size());
  EXPECT_EQ(Property(reinterpret_cast<const void *>(address), "/chosen", "bootargs"), "<no node>");
}

// Without room below the window the tree goes anywhere; without a window or an alignment it
// goes anywhere, unaligned.
TEST_F(DeviceTreeTest, TheWindowAndAlignmentAreHonouredOrLetGo) {
  struct Case {
    const char *name;
    UINT64 window;
    UINT64 alignment;
    UINT64 memoryBase;
  };
  const Case cases[] = {
      {"window below all memory", 0x1000, 0x200000, 0},
      {"no window, no alignment", 0, 0, kBase},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LOADER_CONFIG config = kLoaderConfigDefault;
    config.DeviceTreeWindow = c.window;
    config.DeviceTreeAlignment = c.alignment;
    EFI_PHYSICAL_ADDRESS address = Load(DtbFromDts(kMinimalTree));
    UINTN size = EFI_PAGE_SIZE;
    ASSERT_EQ(DeviceTreePrepare(config, c.memoryBase, "x", 0, 0, &address, &size), EFI_SUCCESS);
    EXPECT_NE(address, held.back().first);
    if (c.alignment != 0) EXPECT_EQ(address % c.alignment, 0u);
    EXPECT_EQ(Property(reinterpret_cast<const void *>(address), "/chosen", "bootargs"), std::string("x", 2));
    const auto [base, bytes] = Holder(address);
    held.emplace_back(base, bytes / EFI_PAGE_SIZE);
  }
}

// The tree grows only inside its own pages. The copy starts at the aligned address inside
// them, so the room it has is what lies from there to their end, not its nominal size: a
// command line longer than that room but within the nominal size is not set, and the blob
// loaded right after the pages is untouched.
TEST_F(DeviceTreeTest, TheTreeGrowsOnlyInsideItsPages) {
  const Bytes input = DtbFromDts(kMinimalTree);
  // The allocator hands out the highest free pages: the loaded blob takes the top page and
  // the copy's run ends right below it, at most an alignment short of its nominal room.
  const std::string longLine(0x200000 - 0x800, 'x');
  const Result r = Prepare(input, longLine.c_str(), 0x44000000, 0x1000);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  const auto [run, runBytes] = Holder(r.address);
  ASSERT_EQ(run + runBytes, held[0].first) << "the loaded blob does not follow the copy's pages";
  ASSERT_LT(run + runBytes - r.address, longLine.size()) << "the room is large enough for the line";
  EXPECT_EQ(fdt_check_header(r.Fdt()), 0);
  EXPECT_EQ(Property(r.Fdt(), "/chosen", "bootargs"), "<none>");
  EXPECT_EQ(PropertyU64(r.Fdt(), "/chosen", "linux,initrd-start"), 0x44000000u);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void *>(held[0].first), input.data(), input.size()), 0);
}

}  // namespace
