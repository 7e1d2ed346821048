// The boot sequence up to the jump, through the processor layer's record: where the kernel
// is placed and what memory is held for it, what initrd and tree it is handed, the order of
// the processor's steps and the hand-off registers, the spin table, and every failure with
// its message and the release of everything loaded.
#include <gtest/gtest.h>

#include <uefi/guid/DeviceTree.h>

#include <cstdlib>

#include "lib/base/Base.h"
#include "loader/AArch64/KernelImage.h"
#include "loader/AArch64/LinuxStarter.h"
#include "loader/AArch64/SpinTable.h"
#include "loader/QuarrowFdt.h"
#include "tests/loader/BootTestSupport.h"

namespace {

using boottest::Bytes;
using boottest::DtbFromDts;
using boottest::KernelImage;
using boottest::MemoryMappedPath;
using boottest::Property;
using boottest::PropertyU64;

constexpr uint64_t kBase = boottest::kMemoryBase;
constexpr uint64_t MiB = 0x100000;


class KernelStartTest : public boottest::BootTest {
 protected:
  struct Outcome {
    bool started = false;
    EFI_STATUS status = EFI_SUCCESS;
    std::string console;
  };

  void SetUp() override {
    kernel = KernelImage(MiB, 3 * MiB);
    tree = DtbFromDts(boottest::kSpinTableTree);
    cpu.AttachUart(kLoaderConfigDefault.TimingUartBase);
  }
  void TearDown() override {
    if (!fw.BootServicesEnded()) {
      gBS->InstallConfigurationTable(&gEfiDtbTableGuid, nullptr);
      gBS->InstallConfigurationTable(&gCoreInfoTableGuid, nullptr);
      ReleaseOccupied();
    }
    BootTest::TearDown();
  }

  static const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &bytes) {
    return bytes.empty() ? nullptr : reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(bytes.data());
  }

  // StartKernelWithFdt over memory-mapped paths to the test's buffers (an empty buffer: no
  // path), inside the recorder.
  Outcome Boot(const LOADER_CONFIG &config = kLoaderConfigDefault, const CHAR8 *commandLine = "console=ttyAMA0") {
    kernelPath = kernel.empty() ? Bytes{} : MemoryMappedPath(kernel.data(), kernel.size());
    initrdPath = initrd.empty() ? Bytes{} : MemoryMappedPath(initrd.data(), initrd.size());
    treePath = tree.empty() ? Bytes{} : MemoryMappedPath(tree.data(), tree.size());
    // A range of no bytes: a path that names nothing a source can load.
    if (initrdUnreadable) initrdPath = MemoryMappedPath(initrd.data(), 0);
    if (treeUnreadable) treePath = MemoryMappedPath(tree.data(), 0);
    fw.ConOut().ClearTranscript();
    firstRead = {};
    savedAllocatePages = fw.BootServices()->AllocatePages;
    fw.BootServices()->AllocatePages = RecordingAllocatePages;
    recording = this;
    Outcome outcome;
    EFI_STATUS status = EFI_SUCCESS;
    outcome.started = host::Processor::Current().RunUntilKernelStart([&] {
      status = StartKernelWithFdt(config, kBase, AsPath(kernelPath), AsPath(initrdPath), AsPath(treePath), commandLine);
    });
    fw.BootServices()->AllocatePages = savedAllocatePages;
    recording = nullptr;
    outcome.status = status;
    outcome.console = host::Utf8FromUtf16(fw.ConOut().Transcript());
    return outcome;
  }

  // The hand-off of the processor that ran the boot.
  static uint64_t Entry() { return host::Processor::Current().HandOff()->entry; }
  static const void *HandedTree() {
    return reinterpret_cast<const void *>(host::Processor::Current().HandOff()->x[0]);
  }
  bool HoldsAt(uint64_t address) { return Holder(address).second != 0; }
  // Whether the kernel file at Base lies in the pages its source read it into, all of them
  // still held: the boot's first page allocation, the file's size. A moved kernel lies
  // elsewhere.
  bool ReadWhereItLies(uint64_t base, size_t fileSize) {
    const uint64_t bytes = EFI_PAGES_TO_SIZE(EFI_SIZE_TO_PAGES(fileSize));
    return firstRead.first == base && firstRead.second == bytes && Holder(base) == std::make_pair(base, bytes);
  }
  bool BytesAt(uint64_t address, const Bytes &bytes) {
    return std::memcmp(reinterpret_cast<const void *>(address), bytes.data(), bytes.size()) == 0;
  }

 public:
  // What the boot loads, open to the failure cases' arrangements.
  Bytes kernel, initrd, tree;
  Bytes kernelPath, initrdPath, treePath;
  bool initrdUnreadable = false;
  bool treeUnreadable = false;
  std::pair<uint64_t, uint64_t> firstRead;  // the last boot's first pages obtained: address, bytes

 private:
  // The boot's page allocations pass through here to the firmware's.
  static EFI_STATUS EFIAPI RecordingAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                  EFI_PHYSICAL_ADDRESS *Memory) {
    const EFI_STATUS status = recording->savedAllocatePages(Type, MemoryType, Pages, Memory);
    if (!EFI_ERROR(status) && recording->firstRead.second == 0)
      recording->firstRead = {*Memory, EFI_PAGES_TO_SIZE(Pages)};
    return status;
  }
  EFI_ALLOCATE_PAGES savedAllocatePages = nullptr;
  static inline KernelStartTest *recording = nullptr;
};

// A kernel of before Linux 5.8 (text_offset 0x80000) lies at memory base + 0x80000, and the
// memory its header claims beyond the file is held for it.
TEST_F(KernelStartTest, AKernelAtTheRuleStaysAndHoldsItsMemory) {
  const Outcome outcome = Boot();
  ASSERT_TRUE(outcome.started) << outcome.console;
  EXPECT_EQ(Entry(), kBase + 0x80000);
  EXPECT_TRUE(BytesAt(Entry(), kernel));
  EXPECT_TRUE(HoldsAt(kBase + 0x80000 + 3 * MiB - 1));
  EXPECT_FALSE(HoldsAt(kBase + 0x80000 + 3 * MiB));
}

// Where the kernel lands when its first places are taken. Each case occupies pages first; the
// kernel file is 1 MiB, its memory 3 MiB. It is read first at base + 2 MiB (where a kernel of
// today stays), then at base + 0x80000, then below base + 128 MiB.
TEST_F(KernelStartTest, AKernelOffTheRuleMovesToIt) {
  constexpr uint64_t kModern = kBase + 2 * MiB;
  constexpr uint64_t kConfigured = kBase + 0x80000;
  struct Case {
    const char *name;
    uint64_t textOffset;
    std::vector<uint64_t> occupied;  // one page at each
    uint64_t entry;                  // 0: a fresh run, anywhere at the rule
  };
  const Case cases[] = {
      // The fallback below base + 128 MiB gets [0x47F00000, 0x48000000): moved to the next
      // 2 MiB boundary above plus 0x80000, into pages obtained before the copy.
      {"fallback moves up", 0x80000, {kModern, kConfigured}, 0x48080000},
      // The destination's memory is taken: a run of its own.
      {"destination taken", 0x80000, {kModern, kConfigured, 0x48080000 + 2 * MiB}, 0},
      // At the rule, but the memory past the file is taken: a run of its own.
      {"memory past the file taken", 0x80000, {kModern, kConfigured + 2 * MiB}, 0},
      // Read at base + 2 MiB, but base + 0x80000, where it goes, is taken.
      {"its place below the boundary taken", 0x80000, {kConfigured}, 0},
      // A kernel of today read at base + 2 MiB whose memory past the file is taken.
      {"today's kernel, memory past the file taken", 0, {kModern + 2 * MiB}, 0},
      // Read at base + 0x80000; the boundary above, where it goes, is taken.
      {"today's kernel, its boundary taken", 0, {kModern}, 0},
      // Read below base + 128 MiB: moved up to the next boundary.
      {"today's kernel by the fallback", 0, {kModern, kConfigured}, 0x48000000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RestartFirmware();
    kernel = KernelImage(MiB, 3 * MiB, /*legacy=*/false, c.textOffset);
    for (uint64_t page : c.occupied) Occupy(page, 1);
    const Outcome outcome = Boot();
    ASSERT_TRUE(outcome.started) << outcome.console;
    if (c.entry != 0) EXPECT_EQ(Entry(), c.entry);
    EXPECT_EQ(Entry() % 0x200000, c.textOffset);
    EXPECT_TRUE(BytesAt(Entry(), kernel));
    // All 3 MiB of the kernel's memory in allocations, none of them the test's.
    uint64_t covered = Entry();
    for (const host::Allocation &a : fw.Pages().Outstanding()) {
      if (a.address > covered || a.address + a.size <= covered) continue;
      for (uint64_t page : c.occupied) EXPECT_NE(a.address, page);
      covered = a.address + a.size;
    }
    EXPECT_GE(covered, Entry() + 3 * MiB) << std::hex << covered;
    // The pages the kernel was first loaded into are given back.
    if (c.entry == 0x48080000) EXPECT_FALSE(HoldsAt(0x47F00000));
    if (c.entry == 0x48000000) EXPECT_FALSE(HoldsAt(0x47F00000));
    occupied.clear();
  }
}

// The offset from a 2 MiB boundary comes from the kernel's own header when it gives one. A
// kernel of today (text_offset 0) is read at base + 2 MiB and stays there, never copied; the
// others are read there too and then moved to where they lie when read at base + 0x80000.
TEST_F(KernelStartTest, TheHeadersTextOffsetPlacesTheKernel) {
  struct Case {
    const char *name;
    uint64_t imageSize;
    uint64_t textOffset;
    uint64_t entry;
    bool moved;
  };
  const Case cases[] = {
      {"text_offset 0", 3 * MiB, 0, kBase + 2 * MiB, false},
      {"text_offset 0, no memory past the file", MiB, 0, kBase + 2 * MiB, false},
      {"text_offset 0x80000", 3 * MiB, 0x80000, kBase + 0x80000, true},
      {"text_offset 0x100000", 3 * MiB, 0x100000, kBase + 2 * MiB + 0x100000, true},
      // Before image_size there was no reliable text_offset: the configured offset.
      {"image_size 0", 0, 0, kBase + 0x80000, true},
      {"text_offset of 2 MiB", 3 * MiB, 2 * MiB, kBase + 0x80000, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RestartFirmware();
    kernel = KernelImage(MiB, c.imageSize, /*legacy=*/false, c.textOffset);
    const Outcome outcome = Boot();
    ASSERT_TRUE(outcome.started) << outcome.console;
    EXPECT_EQ(Entry(), c.entry);
    EXPECT_TRUE(BytesAt(Entry(), kernel));
    EXPECT_EQ(ReadWhereItLies(Entry(), kernel.size()), !c.moved);
    const uint64_t memory = c.imageSize > MiB ? c.imageSize : MiB;
    EXPECT_TRUE(HoldsAt(Entry() + memory - 1));
    EXPECT_FALSE(HoldsAt(Entry() + memory));
    // Of the 2 MiB below a kernel of today only what the boot placed there is held.
    if (!c.moved) EXPECT_FALSE(HoldsAt(kBase + 0x80000));
  }
}

TEST_F(KernelStartTest, LegacyHeadersAreSteppedOver) {
  // An initrd with the legacy header is handed on 64 bytes later and shorter; a 32-bit match
  // of the magic, or a file too short for the header, is not the header.
  struct Case {
    const char *name;
    Bytes head;
    size_t size;
    uint64_t skipped;
  };
  const Case cases[] = {
      {"legacy header", {0x27, 0x05, 0x19, 0x56, 0, 0, 0, 0}, 4096, 64},
      {"only the low word matches", {0x27, 0x05, 0x19, 0x56, 1, 0, 0, 0}, 4096, 0},
      {"shorter than the header", {0x27, 0x05, 0x19, 0x56, 0, 0, 0, 0}, 40, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RestartFirmware();
    initrd.assign(c.size, 0x5a);
    std::copy(c.head.begin(), c.head.end(), initrd.begin());
    const Outcome outcome = Boot();
    ASSERT_TRUE(outcome.started) << outcome.console;
    const uint64_t start = PropertyU64(HandedTree(), "/chosen", "linux,initrd-start");
    const uint64_t end = PropertyU64(HandedTree(), "/chosen", "linux,initrd-end");
    EXPECT_EQ(end - start, c.size - c.skipped);
    const auto [loaded, bytes] = Holder(start);
    EXPECT_EQ(start - loaded, c.skipped);
    EXPECT_LT(start, kBase + 0x08000000);
  }

  // A kernel with the legacy header is entered after it.
  RestartFirmware();
  initrd.clear();
  kernel = KernelImage(MiB, 3 * MiB, /*legacy=*/true);
  const Outcome outcome = Boot();
  ASSERT_TRUE(outcome.started) << outcome.console;
  EXPECT_EQ(Entry(), kBase + 0x80000 + 64);
  EXPECT_TRUE(HoldsAt(kBase + 0x80000 + 64 + 3 * MiB - 1));
}

// The processor's last steps in order, at the current level, after boot services; the jump
// with x0 = the prepared tree; the timing report on the UART, 21 bytes.
TEST_F(KernelStartTest, TheHandOffIsWhatTheBootProtocolWants) {
  for (unsigned level : {1u, 2u}) {
    SCOPED_TRACE("EL" + std::to_string(level));
    RestartFirmware();
    host::Processor processor;
    processor.exceptionLevel = level;
    processor.AttachUart(kLoaderConfigDefault.TimingUartBase);
    const Outcome outcome = Boot(kLoaderConfigDefault, "console=ttyAMA0 quiet");
    ASSERT_TRUE(outcome.started) << outcome.console;
    EXPECT_EQ(outcome.console, "");

    const host::KernelHandOff &handOff = *processor.HandOff();
    EXPECT_EQ(handOff.exceptionLevel, level);
    EXPECT_EQ(handOff.entry, kBase + 0x80000);
    EXPECT_EQ(handOff.x[1], 0u);
    EXPECT_EQ(handOff.x[2], 0u);
    EXPECT_EQ(handOff.x[3], 0u);
    EXPECT_TRUE(handOff.bootServicesEnded);
    EXPECT_TRUE(handOff.interruptsMasked);
    EXPECT_FALSE(handOff.mmuOn);
    EXPECT_FALSE(handOff.dataCacheOn);
    EXPECT_FALSE(handOff.instructionCacheOn);
    EXPECT_EQ(Property(HandedTree(), "/chosen", "bootargs"), std::string("console=ttyAMA0 quiet", 22));

    // The kernel's and the tree's ranges are cleaned by address (there is no initrd).
    const std::vector<std::string> steps = processor.Steps();
    ASSERT_EQ(steps.size(), 11u);
    EXPECT_EQ(steps[0], "write32 0xf6801f00 = 0x10e0000");  // every core but this one, SGI 0
    EXPECT_FALSE(processor.Events()[0].bootServicesEnded);
    for (size_t i = 1; i <= 2; ++i) EXPECT_EQ(steps[i].rfind("clean-dcache-range ", 0), 0u) << steps[i];
    EXPECT_EQ(std::vector<std::string>(steps.begin() + 3, steps.end()),
              (std::vector<std::string>{"disable-interrupts", "clean-dcache", "disable-dcache", "invalidate-dcache",
                                        "disable-icache", "invalidate-icache", "disable-mmu", "uart"}));
    EXPECT_TRUE(processor.Events()[1].bootServicesEnded);
    EXPECT_EQ(processor.UartText(), "Total Time = 0 ms\r\n\r\n");
    EXPECT_EQ(processor.UartText().size(), 21u);
  }
}

// The ranges cleaned by address are the kernel's memory, the initrd and the tree handed on.
TEST_F(KernelStartTest, WhatTheKernelReadsIsCleanedByAddress) {
  initrd.assign(8192, 0x11);
  const Outcome outcome = Boot();
  ASSERT_TRUE(outcome.started) << outcome.console;
  const uint64_t initrdStart = PropertyU64(HandedTree(), "/chosen", "linux,initrd-start");
  auto range = [](uint64_t base, uint64_t size) {
    char text[80];
    std::snprintf(text, sizeof text, "clean-dcache-range 0x%llx+0x%llx", static_cast<unsigned long long>(base),
                  static_cast<unsigned long long>(size));
    return std::string(text);
  };
  const std::vector<std::string> steps = cpu.Steps();
  EXPECT_EQ(steps[1], range(kBase + 0x80000, 3 * MiB));
  EXPECT_EQ(steps[2], range(initrdStart, 8192));
  EXPECT_EQ(steps[3], range(cpu.HandOff()->x[0], fdt_totalsize(HandedTree())));
}

// Without -d the firmware's tree is used, and its pages, which the loader did not obtain, are
// never released: neither after a boot nor after a refusal.
TEST_F(KernelStartTest, TheFirmwaresTreeIsNeverReleased) {
  for (bool valid : {true, false}) {
    SCOPED_TRACE(valid ? "boot" : "refused tree");
    RestartFirmware();
    EFI_PHYSICAL_ADDRESS table = 0;
    ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiACPIReclaimMemory, 1, &table), EFI_SUCCESS);
    std::memcpy(reinterpret_cast<void *>(table), tree.data(), tree.size());
    if (!valid) reinterpret_cast<uint8_t *>(table)[0] ^= 0xff;
    ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiDtbTableGuid, reinterpret_cast<void *>(table)), EFI_SUCCESS);
    const Bytes saved = tree;
    tree.clear();
    const Outcome outcome = Boot();
    tree = saved;
    EXPECT_EQ(outcome.started, valid) << outcome.console;
    EXPECT_EQ(Holder(table).first, table);
    if (!valid) {
      EXPECT_EQ(outcome.status, EFI_INVALID_PARAMETER);
      EXPECT_EQ(fw.Pages().Outstanding().size(), 1u);  // the table's page alone
      gBS->InstallConfigurationTable(&gEfiDtbTableGuid, nullptr);
      gBS->FreePages(table, 1);
    }
  }
}

// Every failure prints its message, returns its status and releases what was loaded before it;
// nothing reaches the processor.
TEST_F(KernelStartTest, FailuresReleaseEverythingLoaded) {
  struct Case {
    const char *name;
    void (*arrange)(KernelStartTest *);
    EFI_STATUS status;
    std::string console;
  };
  const Case cases[] = {
      {"no kernel path", [](KernelStartTest *t) { t->kernel.clear(); }, EFI_INVALID_PARAMETER,
       "ERROR: Did not find Linux kernel (Invalid Parameter).\r\n"},
      {"a kernel that claims more memory than there is",
       [](KernelStartTest *t) { t->kernel = KernelImage(MiB, 1ull << 40); }, EFI_OUT_OF_RESOURCES,
       "ERROR: Did not find Linux kernel (Out of Resources).\r\n"},
      {"no initrd at the path", [](KernelStartTest *t) { t->initrdUnreadable = true; }, EFI_INVALID_PARAMETER,
       "ERROR: Did not find initrd image (Invalid Parameter).\r\n"},
      {"no tree at the path", [](KernelStartTest *t) { t->treeUnreadable = true; }, EFI_INVALID_PARAMETER,
       "ERROR: Did not find Device Tree blob (Invalid Parameter).\r\n"},
      {"no path and no firmware tree", [](KernelStartTest *t) { t->tree.clear(); }, EFI_NOT_FOUND,
       "ERROR: Did not get the Device Tree blob (Not Found).\r\n"},
      {"a tree the preparation refuses", [](KernelStartTest *t) { t->tree[0] ^= 0xff; }, EFI_INVALID_PARAMETER,
       "ERROR: Device Tree header not valid (err:-9)\r\n"
       "ERROR: Can not load Linux kernel with Device Tree. Status=0x2\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    initrd.assign(4096, 0x22);
    initrdUnreadable = treeUnreadable = false;
    c.arrange(this);
    const Outcome outcome = Boot();
    EXPECT_FALSE(outcome.started);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.console, c.console);
    EXPECT_TRUE(cpu.Events().empty());
    ASSERT_TRUE(FirmwareClean());
  }
}

// Any allocation of the boot may fail: the boot then either still starts the kernel (a
// memory-map round of LeaveBootServices is repeated; an edit of the tree is skipped) or fails
// with its message having released everything.
TEST_F(KernelStartTest, EveryFailedAllocationStartsOrReleasesEverything) {
  initrd.assign(4096, 0x33);
  bool completed = false;
  int started = 0;
  for (uint64_t nth = 1; nth < 60 && !completed; ++nth) {
    SCOPED_TRACE("failing allocation " + std::to_string(nth));
    RestartFirmware();
    host::Processor processor;
    processor.AttachUart(kLoaderConfigDefault.TimingUartBase);
    const uint64_t injected = fw.Allocations().InjectedFailures();
    fw.Allocations().FailNth(nth);
    const Outcome outcome = Boot();
    completed = fw.Allocations().InjectedFailures() == injected;
    fw.Allocations().ClearFailures();
    if (outcome.started) {
      ++started;
      EXPECT_EQ(processor.UartText(), "Total Time = 0 ms\r\n\r\n");
      EXPECT_EQ(fdt_check_header(reinterpret_cast<const void *>(processor.HandOff()->x[0])), 0);
    } else {
      EXPECT_TRUE(EFI_ERROR(outcome.status));
      EXPECT_NE(outcome.console.find("ERROR: "), std::string::npos) << outcome.console;
      ASSERT_TRUE(FirmwareClean());
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GE(started, 3);  // at least: the tree's copy, the memory map's pages, a LeaveBootServices round
}

// The spin table: the trampoline at the 2 MiB boundary below the kernel, in runtime-services
// code that the tree reserves, a release slot per core after it, each mailbox pointed at the
// trampoline and each core's slot in its table entry and in its cpu node, all before the
// software interrupt.
TEST_F(KernelStartTest, TheSpinTableParksTheOtherCores) {
  boottest::CoreTable table({{0, 0, 0x0A000000, {}}, {0, 1, 0x0A000008, {}}});
  table.Publish();
  std::vector<CORE_INFO> &cores = table.cores;
  LOADER_CONFIG config = kLoaderConfigDefault;
  config.SpinTableEnabled = true;

  const Outcome outcome = Boot(config);
  ASSERT_TRUE(outcome.started) << outcome.console;
  const uint64_t trampoline = kBase;  // the kernel is at base + 0x80000
  const uint64_t slots = trampoline + 80;
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void *>(trampoline), SecondaryCoreTrampoline, 72), 0);
  EXPECT_EQ(ReadUnaligned64(reinterpret_cast<const void *>(trampoline + 72)), slots);
  EXPECT_EQ(ReadUnaligned64(reinterpret_cast<const void *>(slots)), 0u);
  EXPECT_EQ(ReadUnaligned64(reinterpret_cast<const void *>(slots + 8)), 0u);
  EXPECT_EQ(cores[0].MailboxAddress, slots);
  EXPECT_EQ(cores[1].MailboxAddress, slots + 8);

  const std::vector<std::string> steps = cpu.Steps();
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 4),
            (std::vector<std::string>{"write32 0xa000000 = 0x40000000", "write32 0xa000008 = 0x40000000",
                                      "clean-dcache", "write32 0xf6801f00 = 0x10e0000"}));
  // The boot core (MPIDR 0.0) keeps its status; the other is disabled until released.
  EXPECT_EQ(PropertyU64(HandedTree(), "/cpus/cpu@0", "cpu-release-addr"), slots);
  EXPECT_EQ(PropertyU64(HandedTree(), "/cpus/cpu@1", "cpu-release-addr"), slots + 8);
  EXPECT_EQ(Property(HandedTree(), "/cpus/cpu@1", "status"), std::string("disabled", 9));
  bool reserved = false;
  for (const auto &[address, size] : boottest::Reservations(HandedTree()))
    reserved = reserved || (address <= trampoline && trampoline + 96 <= address + size);
  EXPECT_TRUE(reserved);
}

// The trampoline's page may be taken: a warning, no mailbox written, the boot goes on. With
// the spin table off (its configured value) no page is obtained and no mailbox is written.
TEST_F(KernelStartTest, WithoutTheSpinTableNoMailboxIsWritten) {
  boottest::CoreTable table({{0, 0, 0x0A000000, {}}, {0, 1, 0x0A000008, {}}});
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "trampoline page taken" : "spin table off");
    RestartFirmware();
    table.Publish();
    host::Processor processor;
    if (enabled) Occupy(kBase, 1);
    LOADER_CONFIG config = kLoaderConfigDefault;
    config.SpinTableEnabled = enabled;
    const Outcome outcome = Boot(config);
    ASSERT_TRUE(outcome.started) << outcome.console;
    EXPECT_EQ(outcome.console,
              enabled ? "Warning: Failed to reserve the memory required for the secondary cores at 0x40000000, "
                        "Status = Not Found\r\n"
                      : "");
    EXPECT_EQ(processor.Steps()[0], "write32 0xf6801f00 = 0x10e0000");
    EXPECT_EQ(table.cores[0].MailboxAddress, 0x0A000000u);
    if (!enabled) EXPECT_FALSE(HoldsAt(kBase));
    occupied.clear();
  }
}

// The trampoline is the code its comment says, as the cross toolchain's disassembler reads it.
TEST(SecondaryCoreTrampolineTest, DisassemblesToTheParkingLoop) {
  boottest::TempFile code(".bin");
  code.Write(SecondaryCoreTrampoline, SECONDARY_CORE_TRAMPOLINE_SIZE);
  const std::string listing =
      boottest::Run("aarch64-linux-gnu-objdump -D -z -b binary -m aarch64 " + code.Path() + " | sed -n 's/^ *[0-9a-f]*:\\t[0-9a-f]* \\t//p'");
  EXPECT_EQ(listing,
            "mov\tx0, #0x0                   \t// #0\n"
            "mov\tx1, #0x0                   \t// #0\n"
            "mov\tx2, #0x0                   \t// #0\n"
            "mov\tx3, #0x0                   \t// #0\n"
            "mrs\tx4, mpidr_el1\n"
            "and\tx5, x4, #0xff\n"
            "ubfx\tx6, x4, #8, #8\n"
            "add\tx5, x5, x6, lsl #2\n"
            "ldr\tx6, 0x48\n"
            "add\tx6, x6, x5, lsl #3\n"
            "ldr\tx7, [x6]\n"
            "cbnz\tx7, 0x38\n"
            "wfe\n"
            "b\t0x28\n"
            "br\tx7\n"
            "nop\n"
            "nop\n"
            "nop\n"
            "udf\t#0\n"
            "udf\t#0\n");
}

TEST_F(KernelStartTest, AtagsAreRefusedTouchingNothing) {
  const Bytes path = MemoryMappedPath(kernel.data(), kernel.size());
  EXPECT_EQ(StartKernelWithAtags(kBase, AsPath(path), nullptr, "console=ttyAMA0", 2272), EFI_UNSUPPORTED);
  EXPECT_TRUE(cpu.Events().empty());
  EXPECT_TRUE(fw.Pages().Outstanding().empty());
}

}  // namespace
