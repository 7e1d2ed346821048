// Device tree preparation: the blob re-laid into a larger, aligned buffer of its own and
// edited there with libfdt. The steps run in the order the kernel's view is built: /chosen
// (command line, initrd), the memory node, the reservations, the cpu nodes, then the pack.
#include <libfdt.h>

#include <aarch64/Processor.h>

#include "lib/base/Base.h"
#include "lib/print/Print.h"
#include "loader/QuarrowFdt.h"

namespace {

// Room the edits may take beyond the input's own size.
constexpr UINTN kFdtEditRoom = 0x300;

// Memory types the kernel must keep its hands off: reserved, runtime code and data,
// unusable, ACPI reclaim and NVS.
constexpr UINT32 kReservedTypeMask = (1u << EfiReservedMemoryType) | (1u << EfiRuntimeServicesCode) |
                                     (1u << EfiRuntimeServicesData) | (1u << EfiUnusableMemory) |
                                     (1u << EfiACPIReclaimMemory) | (1u << EfiACPIMemoryNVS);
static_assert(kReservedTypeMask == 0x761);

// The new tree's pages: the whole run obtained, and the aligned start inside it.
struct FDT_BUFFER {
  EFI_PHYSICAL_ADDRESS Pages;
  UINTN PageCount;
  EFI_PHYSICAL_ADDRESS Tree;
  UINTN TreeRoom;  // from Tree to the end of the pages
};

// Step 3: pages below memory base + the window, else anywhere.
EFI_STATUS FdtBufferObtain(const LOADER_CONFIG &Config, EFI_PHYSICAL_ADDRESS MemoryBase, UINT64 NewSize,
                           FDT_BUFFER *Buffer) {
  const UINTN pages = EFI_SIZE_TO_PAGES(NewSize);
  EFI_PHYSICAL_ADDRESS address = 0;
  EFI_STATUS status = EFI_NOT_FOUND;
  if (Config.DeviceTreeWindow != 0) {
    address = LoaderWindowTop(MemoryBase, Config.DeviceTreeWindow);
    status = gBS->AllocatePages(AllocateMaxAddress, EfiBootServicesData, pages, &address);
    if (EFI_ERROR(status)) {
      DEBUG_PRINT(DEBUG_WARN,
                  "Warning: Failed to load FDT below address 0x%lX (%r). Will try again at a random address "
                  "anywhere.\n",
                  MemoryBase + Config.DeviceTreeWindow, status);
    }
  }
  if (EFI_ERROR(status)) {
    status = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, pages, &address);
    if (EFI_ERROR(status)) return status;
    DEBUG_PRINT(DEBUG_WARN,
                "WARNING: Loaded FDT at random address 0x%lX.\nWARNING: There is a risk of accidental overwriting "
                "by other code/data.\n",
                address);
  }
  Buffer->Pages = address;
  Buffer->PageCount = pages;
  Buffer->Tree = Config.DeviceTreeAlignment == 0 ? address : AlignUpU64(address, Config.DeviceTreeAlignment);
  // The growth of the tree stays inside the pages: libfdt is handed only the bytes from the
  // aligned start on, which are never fewer than the input's size plus the edit room.
  Buffer->TreeRoom = UINTN(address + EFI_PAGES_TO_SIZE(pages) - Buffer->Tree);
  return EFI_SUCCESS;
}

int SetPropertyU64(VOID *Fdt, int Node, const char *Name, UINT64 Value) {
  const fdt64_t cell = cpu_to_fdt64(Value);
  return fdt_setprop(Fdt, Node, Name, &cell, sizeof(cell));
}

int SetPropertyU32(VOID *Fdt, int Node, const char *Name, UINT32 Value) {
  const fdt32_t cell = cpu_to_fdt32(Value);
  return fdt_setprop(Fdt, Node, Name, &cell, sizeof(cell));
}

int SetPropertyString(VOID *Fdt, int Node, const char *Name, const CHAR8 *Value) {
  return fdt_setprop(Fdt, Node, Name, Value, int(AsciiStrSize(Value)));
}

// Steps 6 and 7: the command line and the initrd range in /chosen.
VOID ChosenEdit(VOID *Fdt, int Chosen, const CHAR8 *CommandLine, EFI_PHYSICAL_ADDRESS InitrdBase, UINTN InitrdSize) {
  if (CommandLine != nullptr && CommandLine[0] != '\0') {
    const int error = SetPropertyString(Fdt, Chosen, "bootargs", CommandLine);
    if (error != 0) DEBUG_PRINT(DEBUG_ERROR, "Fail to set new 'bootarg' (err:%d)\n", error);
  }
  if (InitrdSize != 0) {
    int error = SetPropertyU64(Fdt, Chosen, "linux,initrd-start", InitrdBase);
    if (error != 0) DEBUG_PRINT(DEBUG_ERROR, "Fail to set new 'linux,initrd-start' (err:%d)\n", error);
    error = SetPropertyU64(Fdt, Chosen, "linux,initrd-end", InitrdBase + InitrdSize);
    if (error != 0) DEBUG_PRINT(DEBUG_ERROR, "Fail to set new 'linux,initrd-end' (err:%d)\n", error);
  }
}

// Step 8: a memory node for the first system memory region, only when the tree has none.
// Without any known region the node is left without "reg" rather than given an invented one.
VOID MemoryNodeAdd(VOID *Fdt) {
  if (fdt_subnode_offset(Fdt, 0, "memory") >= 0) return;
  const int node = fdt_add_subnode(Fdt, 0, "memory");
  if (node < 0) return;
  SetPropertyString(Fdt, node, "name", "memory");
  SetPropertyString(Fdt, node, "device_type", "memory");

  LIST_LINK regions;
  CollectSystemMemory(&regions);
  if (IsListEmpty(&regions)) {
    DEBUG_PRINT(DEBUG_ERROR, "No system memory region known: the memory node has no 'reg'\n");
    return;
  }
  const auto *first = reinterpret_cast<const SYSTEM_MEMORY_REGION *>(ListFirst(&regions));
  fdt64_t reg[2] = {cpu_to_fdt64(first->PhysicalStart), cpu_to_fdt64(first->ResourceLength)};
  SystemMemoryRelease(&regions);
  const int error = fdt_setprop(Fdt, node, "reg", reg, sizeof(reg));
  if (error != 0) DEBUG_PRINT(DEBUG_ERROR, "Fail to set new 'memory region' (err:%d)\n", error);
}

// Step 9: one reservation entry per region of a reserved type. False when the map's pages
// cannot be obtained (the copy is then abandoned).
bool ReservationsAdd(VOID *Fdt) {
  UINTN mapSize = 0;
  UINTN mapKey = 0;
  UINTN descriptorSize = 0;
  UINT32 version = 0;
  gBS->GetMemoryMap(&mapSize, nullptr, &mapKey, &descriptorSize, &version);
  const UINTN pages = EFI_SIZE_TO_PAGES(mapSize) + 1;
  EFI_PHYSICAL_ADDRESS mapPages = 0;
  if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, pages, &mapPages))) return false;

  auto *map = reinterpret_cast<UINT8 *>(UINTN(mapPages));
  mapSize = EFI_PAGES_TO_SIZE(pages);
  const EFI_STATUS status =
      gBS->GetMemoryMap(&mapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map), &mapKey, &descriptorSize, &version);
  if (!EFI_ERROR(status) && descriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR)) {
    for (UINTN offset = 0; offset + descriptorSize <= mapSize; offset += descriptorSize) {
      const auto *descriptor = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(map + offset);
      if (descriptor->Type > EfiACPIMemoryNVS || (kReservedTypeMask & (1u << descriptor->Type)) == 0) continue;
      if (descriptor->NumberOfPages > (~UINT64(0) >> EFI_PAGE_SHIFT)) continue;
      const int error =
          fdt_add_mem_rsv(Fdt, descriptor->PhysicalStart, descriptor->NumberOfPages << EFI_PAGE_SHIFT);
      if (error != 0) ConsolePrint(u"Warning: Fail to add 'memreserve' (err:%d)\n", error);
    }
  }
  gBS->FreePages(mapPages, pages);
  return true;
}

// The property is present and holds exactly the string Value with its terminator.
bool PropertyIs(const VOID *Fdt, int Node, const char *Name, const char *Value) {
  int length = 0;
  const auto *data = static_cast<const CHAR8 *>(fdt_getprop(Fdt, Node, Name, &length));
  return data != nullptr && UINTN(length) == AsciiStrSize(Value) && CompareMem(data, Value, UINTN(length)) == 0;
}

// Step 10: the cpu nodes for the platform's core table. False when a cpu node cannot be
// created (the copy is then abandoned).
bool CoreNodesEdit(const LOADER_CONFIG &Config, VOID *Fdt) {
  VOID *table = nullptr;
  if (EFI_ERROR(ConfigTableLookup(&gCoreInfoTableGuid, &table)) || table == nullptr) return true;
  const auto *cores = static_cast<const CORE_INFO_TABLE *>(table);
  const UINT64 mpidr = ArmReadMpidr();
  const UINT32 bootCluster = UINT32((mpidr >> 8) & 0xFF);
  const UINT32 bootCore = UINT32(mpidr & 0xFF);

  int cpus = fdt_subnode_offset(Fdt, 0, "cpus");
  const bool created = cpus < 0;
  if (created) {
    cpus = fdt_add_subnode(Fdt, 0, "cpus");
    if (cpus < 0) {
      DEBUG_PRINT(DEBUG_ERROR, "Error on creating 'cpus' node\n");
      return false;
    }
    SetPropertyString(Fdt, cpus, "name", "cpus");
    SetPropertyU32(Fdt, cpus, "#address-cells", 2);
    SetPropertyU32(Fdt, cpus, "#size-cells", 0);
  }

  for (UINT64 index = 0; index < cores->CoreCount; ++index) {
    const CORE_INFO &core = cores->CoreInfo[index];
    const UINT64 coreId = UINT64(core.ClusterNumber) * 256 + core.CoreNumber;
    CHAR8 name[10];
    PrintAscii(name, sizeof(name), "cpu@%lx", coreId);

    int node;
    if (created) {
      node = fdt_add_subnode(Fdt, cpus, name);
      if (node < 0) {
        DEBUG_PRINT(DEBUG_ERROR, "Error on creating '%a' node\n", name);
        return false;
      }
      SetPropertyString(Fdt, node, "device_type", "cpu");
      SetPropertyU64(Fdt, node, "reg", coreId);
    } else {
      node = fdt_subnode_offset(Fdt, cpus, name);
      if (node < 0) continue;
    }

    if (Config.SpinTableEnabled && PropertyIs(Fdt, node, "enable-method", "spin-table")) {
      SetPropertyU64(Fdt, node, "cpu-release-addr", core.MailboxAddress);
      if (core.ClusterNumber != bootCluster || core.CoreNumber != bootCore)
        SetPropertyString(Fdt, node, "status", "disabled");
    }
  }
  return true;
}

// The reservation block ends with its (0, 0) entry inside the blob and before the structure
// block that follows it. libfdt's header check does not look at this, and its re-layout of a
// blob whose reservations run on into the next block copies with a size that has gone
// negative; such a blob is refused with the header.
bool ReservationBlockTerminated(const VOID *Fdt) {
  const UINT32 total = fdt_totalsize(Fdt);
  const UINT32 start = fdt_off_mem_rsvmap(Fdt);
  const UINT32 structure = fdt_off_dt_struct(Fdt);
  const UINT32 limit = structure > start ? structure : total;
  const auto *bytes = static_cast<const UINT8 *>(Fdt);
  for (UINT32 offset = start; offset <= limit && limit - offset >= sizeof(fdt_reserve_entry);
       offset += sizeof(fdt_reserve_entry)) {
    if (ReadUnaligned64(bytes + offset) == 0 && ReadUnaligned64(bytes + offset + 8) == 0) return true;
  }
  return false;
}

}  // namespace

EFI_STATUS DeviceTreePrepare(const LOADER_CONFIG &Config, EFI_PHYSICAL_ADDRESS MemoryBase, const CHAR8 *CommandLine,
                             EFI_PHYSICAL_ADDRESS InitrdBase, UINTN InitrdSize, EFI_PHYSICAL_ADDRESS *FdtBlobBase,
                             UINTN *FdtBlobSize) {
  const VOID *input = reinterpret_cast<const VOID *>(UINTN(*FdtBlobBase));
  int header = fdt_check_header(input);
  if (header == 0 && fdt_totalsize(input) <= *FdtBlobSize && !ReservationBlockTerminated(input))
    header = -FDT_ERR_TRUNCATED;
  if (header != 0) {
    ConsolePrint(u"ERROR: Device Tree header not valid (err:%d)\n", header);
    return EFI_INVALID_PARAMETER;
  }
  const UINTN size = fdt_totalsize(input);
  if (size > *FdtBlobSize) {
    ConsolePrint(u"ERROR: Incomplete FDT. Only %d/%d bytes have been loaded.\n", UINT32(*FdtBlobSize), UINT32(size));
    return EFI_INVALID_PARAMETER;
  }

  // From here every failure hands the kernel the input as it is.
  *FdtBlobSize = size;
  const UINT64 newSize = UINT64(size) + kFdtEditRoom + Config.DeviceTreeAlignment;
  FDT_BUFFER buffer = {};
  if (EFI_ERROR(FdtBufferObtain(Config, MemoryBase, newSize, &buffer))) return EFI_SUCCESS;
  VOID *fdt = reinterpret_cast<VOID *>(UINTN(buffer.Tree));

  // libfdt measures buffers in int.
  const int room = buffer.TreeRoom > UINTN(0x7fffffff) ? 0x7fffffff : int(buffer.TreeRoom);
  const int error = fdt_open_into(input, fdt, room);
  if (error != 0) {
    DEBUG_PRINT(DEBUG_ERROR, "fdt_open_into(): %a\n", fdt_strerror(error));
    gBS->FreePages(buffer.Pages, buffer.PageCount);
    return EFI_SUCCESS;
  }

  int chosen = fdt_subnode_offset(fdt, 0, "chosen");
  if (chosen < 0) chosen = fdt_add_subnode(fdt, 0, "chosen");
  if (chosen < 0) {
    DEBUG_PRINT(DEBUG_ERROR, "Error on finding 'chosen' node\n");
    gBS->FreePages(buffer.Pages, buffer.PageCount);
    return EFI_SUCCESS;
  }
  ChosenEdit(fdt, chosen, CommandLine, InitrdBase, InitrdSize);
  MemoryNodeAdd(fdt);
  if (!ReservationsAdd(fdt) || !CoreNodesEdit(Config, fdt)) {
    gBS->FreePages(buffer.Pages, buffer.PageCount);
    return EFI_SUCCESS;
  }

  fdt_pack(fdt);
  *FdtBlobBase = buffer.Tree;
  *FdtBlobSize = fdt_totalsize(fdt);
  return EFI_SUCCESS;
}

EFI_STATUS DeviceTreePrepare(EFI_PHYSICAL_ADDRESS MemoryBase, const CHAR8 *CommandLine, EFI_PHYSICAL_ADDRESS InitrdBase,
                             UINTN InitrdSize, EFI_PHYSICAL_ADDRESS *FdtBlobBase, UINTN *FdtBlobSize) {
  return DeviceTreePrepare(gLoaderConfig, MemoryBase, CommandLine, InitrdBase, InitrdSize, FdtBlobBase, FdtBlobSize);
}
