// The boot-services table: EFIAPI functions that reach the current firmware instance.
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/host/Crc32.h"
#include "platform/host/Firmware.h"

namespace host {

namespace {

// Every boot service goes through here: once boot services have ended, a call is a caller
// bug the firmware records (and still serves, so the test sees the fault, not a crash).
Firmware &Enter(const char *service) {
  // The services carry no context argument, so the instance is looked up afresh on each call. The
  // name passed in ends up in the fault text, for example "Stall called after ExitBootServices".
  Firmware &fw = Firmware::Current();
  if (fw.BootServicesEnded()) fw.Fault(std::string(service) + " called after ExitBootServices");
  return fw;
}

EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl) {
  Firmware &fw = Enter("RaiseTPL");
  // Counted on entry, before the event code sees the level, so the tally is of calls made and not
  // of calls that had an effect.
  fw.Calls().raiseTpl++;
  return fw.Events().Raise(NewTpl);
}

// OldTpl should be the value the matching RaiseTPL returned. Lowering the level is also the point
// where notifications held back by it get to run, so a caller must have its data consistent before
// this call.
VOID EFIAPI RestoreTPL(EFI_TPL OldTpl) {
  Firmware &fw = Enter("RestoreTPL");
  fw.Calls().restoreTpl++;
  fw.Events().Restore(OldTpl);
}

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Memory) {
  // Page calls are not tallied in Calls() here, unlike the pool calls below; the page allocator
  // gets the arguments unchanged.
  return Enter("AllocatePages").Pages().Allocate(Type, MemoryType, Pages, Memory);
}

EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  return Enter("FreePages").Pages().Free(Memory, Pages);
}

// By UEFI convention a caller asks for the size first, allocates a buffer, then calls again. That
// allocation moves the map key, so only the key from the last call, with no allocation or free
// after it, is good for ExitBootServices.
EFI_STATUS EFIAPI GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                               UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  return Enter("GetMemoryMap").Pages().GetMemoryMap(MemoryMapSize, MemoryMap, MapKey, DescriptorSize, DescriptorVersion);
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  Firmware &fw = Enter("AllocatePool");
  // Counts requests, so one that the pool refuses or that fault injection fails is included. A
  // test that balances allocatePool against freePool has to allow for those.
  fw.Calls().allocatePool++;
  return fw.Pool().Allocate(PoolType, Size, Buffer);
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  Firmware &fw = Enter("FreePool");
  // Counted whatever Free returns, so a rejected pointer still adds one.
  fw.Calls().freePool++;
  return fw.Pool().Free(Buffer);
}

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                              EFI_EVENT *Event) {
  Firmware &fw = Enter("CreateEvent");
  fw.Calls().createEvent++;
  // The null argument is the event group: this form creates an event that belongs to none.
  // Otherwise it takes the same path as CreateEventEx.
  return fw.Events().Create(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  Firmware &fw = Enter("CreateEventEx");
  // Shares its counter with CreateEvent, so createEvent covers both forms and can be compared with
  // closeEvent.
  fw.Calls().createEvent++;
  return fw.Events().Create(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}

// TriggerTime is in 100 ns units, as UEFI defines it, the same unit Stall converts to: one second
// is 10,000,000.
EFI_STATUS EFIAPI SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  return Enter("SetTimer").Events().SetTimer(Event, Type, TriggerTime);
}

// Time here is virtual: waiting is what moves the clock on to scheduled work, such as keys queued
// with ConsoleInput::ScheduleKeys, so a test does not sleep.
EFI_STATUS EFIAPI WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  return Enter("WaitForEvent").Events().Wait(NumberOfEvents, Event, Index);
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
  Firmware &fw = Enter("SignalEvent");
  fw.Calls().signalEvent++;
  return fw.Events().Signal(Event);
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
  Firmware &fw = Enter("CloseEvent");
  fw.Calls().closeEvent++;
  return fw.Events().Close(Event);
}

// Polls a single event without blocking. For a wait-type event such as the console's WaitForKey,
// the check is what gives its notify function the chance to signal it.
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT Event) { return Enter("CheckEvent").Events().Check(Event); }

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                           EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  Firmware &fw = Enter("InstallProtocolInterface");
  // Protocol notifications run once the install is complete, as with the multiple form.
  EFI_TPL saved = fw.Events().RaiseToAtLeast(TPL_NOTIFY);
  // Events signalled by the install stay pending at this raised level; the Restore below lets them
  // run, when the handle database is already complete. The status is held in a local so that
  // Restore runs on failure too.
  EFI_STATUS status = fw.Handles().Install(Handle, Protocol, InterfaceType, Interface);
  fw.Events().Restore(saved);
  return status;
}

EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                             VOID *NewInterface) {
  return Enter("ReinstallProtocolInterface").Handles().Reinstall(Handle, Protocol, OldInterface, NewInterface);
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  return Enter("UninstallProtocolInterface").Handles().Uninstall(Handle, Protocol, Interface);
}

// The older lookup, which names no agent or controller; OpenProtocol below takes both, along with
// the attributes of the open.
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  return Enter("HandleProtocol").Handles().HandleProtocol(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  return Enter("RegisterProtocolNotify").Handles().RegisterNotify(Protocol, Event, Registration);
}

// The caller supplies the buffer, and BufferSize is in bytes, not handles: three handles on a
// 64-bit target need 24. LocateHandleBuffer is the form that allocates the buffer itself.
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                               UINTN *BufferSize, EFI_HANDLE *Buffer) {
  return Enter("LocateHandle").Handles().LocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer);
}

// DevicePath is in and out: under UEFI a successful call advances it to the part of the path that
// the found device did not match, so callers pass a copy of their pointer.
EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device) {
  return Enter("LocateDevicePath").Handles().LocateDevicePath(Protocol, DevicePath, Device);
}

EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  // A null Table deletes the entry; see ConfigTables::Install.
  return Enter("InstallConfigurationTable").ConfigTables().Install(Guid, Table);
}

EFI_STATUS EFIAPI LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                            VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  // UEFI takes the image from SourceBuffer when that is given and otherwise finds it through
  // DevicePath. Loading only prepares the image; StartImage runs it.
  return Enter("LoadImage").Images().Load(BootPolicy, ParentImageHandle, DevicePath, SourceBuffer, SourceSize,
                                          ImageHandle);
}

EFI_STATUS EFIAPI StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  return Enter("StartImage").Images().Start(ImageHandle, ExitDataSize, ExitData);
}

// In UEFI a started image that exits successfully does not return to the line after this call;
// control resumes in whoever called StartImage. The returned status therefore matters to a caller
// whose request was refused.
EFI_STATUS EFIAPI Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData) {
  return Enter("Exit").Images().Exit(ImageHandle, ExitStatus, ExitDataSize, ExitData);
}

EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE ImageHandle) {
  return Enter("UnloadImage").Images().Unload(ImageHandle);
}

EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  // Enter tests the ended state before this call can change it, so the call that ends boot
  // services is not itself a fault, while a repeat after success is recorded as one.
  return Enter("ExitBootServices").ExitBootServices(ImageHandle, MapKey);
}

EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *Count) {
  return Enter("GetNextMonotonicCount").NextMonotonicCount(Count);
}

EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
  Firmware &fw = Enter("Stall");
  // Converts microseconds to 100 ns units, so 50 becomes 500. Above UINT64_MAX / 10 the product
  // would wrap to a short delay, so it is pinned to the largest value instead.
  uint64_t units = Microseconds > UINT64_MAX / 10 ? UINT64_MAX : uint64_t(Microseconds) * 10;
  // Moves the virtual clock and returns at once in real time.
  fw.AdvanceTime(units);
  return EFI_SUCCESS;
}

// Accepts every request and arms nothing, so a test cannot be reset by a timeout and cannot
// observe one. Only the check for ended boot services applies.
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData) {
  Enter("SetWatchdogTimer");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                    EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  return Enter("ConnectController").Drivers().Connect(ControllerHandle, DriverImageHandle, RemainingDevicePath,
                                                      Recursive != 0);
}

EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                       EFI_HANDLE ChildHandle) {
  return Enter("DisconnectController").Drivers().Disconnect(ControllerHandle, DriverImageHandle, ChildHandle);
}

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle,
                               EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  return Enter("OpenProtocol").Handles().Open(Handle, Protocol, Interface, AgentHandle, ControllerHandle, Attributes);
}

EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                EFI_HANDLE ControllerHandle) {
  return Enter("CloseProtocol").Handles().Close(Handle, Protocol, AgentHandle, ControllerHandle);
}

// The entry array comes from pool, by UEFI rule, and the caller releases it with FreePool. The
// same holds for the buffers of ProtocolsPerHandle and LocateHandleBuffer.
EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount) {
  return Enter("OpenProtocolInformation").Handles().OpenInformation(Handle, Protocol, EntryBuffer, EntryCount);
}

EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount) {
  return Enter("ProtocolsPerHandle").Handles().ProtocolsPerHandle(Handle, ProtocolBuffer, ProtocolBufferCount);
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                     UINTN *NoHandles, EFI_HANDLE **Buffer) {
  return Enter("LocateHandleBuffer").Handles().LocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
}

// Returns an interface without saying which handle carries it, so it suits protocols that exist
// once. With a null Registration, UEFI searches all handles.
EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return Enter("LocateProtocol").Handles().LocateProtocol(Protocol, Registration, Interface);
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  Firmware &fw = Enter("InstallMultipleProtocolInterfaces");
  va_list pairs;
  va_start(pairs, Handle);
  // The variable arguments are GUID and interface pairs, ended by a null GUID. Without that
  // terminator the walk would read past the arguments.
  EFI_STATUS status = fw.Handles().InstallMultiple(Handle, pairs);
  // va_end has to run in the function that called va_start, hence the local status instead of a
  // direct return.
  va_end(pairs);
  return status;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  Firmware &fw = Enter("UninstallMultipleProtocolInterfaces");
  va_list pairs;
  va_start(pairs, Handle);
  // Takes the same null-terminated pairs as the install form, but the handle by value, since
  // uninstalling never has to hand a new handle back.
  EFI_STATUS status = fw.Handles().UninstallMultiple(Handle, pairs);
  va_end(pairs);
  return status;
}

EFI_STATUS EFIAPI CalculateCrc32(const VOID *Data, UINTN DataSize, UINT32 *Crc32Out) {
  Enter("CalculateCrc32");
  // A zero length is an error here, not an empty checksum, and Crc32Out stays untouched on each
  // failure.
  if (Data == nullptr || DataSize == 0 || Crc32Out == nullptr) return EFI_INVALID_PARAMETER;
  *Crc32Out = Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMemService(VOID *Destination, const VOID *Source, UINTN Length) {
  Enter("CopyMem");
  // memmove because UEFI allows the two ranges to overlap. Length 0 is skipped because the C
  // library calls may not be given null pointers even for no bytes.
  if (Length != 0) std::memmove(Destination, Source, Length);
}

VOID EFIAPI SetMemService(VOID *Buffer, UINTN Size, UINT8 Value) {
  Enter("SetMem");
  // The service takes size then value, while memset takes value then size.
  if (Size != 0) std::memset(Buffer, Value, Size);
}

}  // namespace

// Sets the service pointers only; the table's header, with its signature and CRC, is not touched
// here. A service added above can be reached through the table only once it is assigned in this
// function.
void FillBootServices(EFI_BOOT_SERVICES *t) {
  t->RaiseTPL = RaiseTPL;
  t->RestoreTPL = RestoreTPL;
  t->AllocatePages = AllocatePages;
  t->FreePages = FreePages;
  t->GetMemoryMap = GetMemoryMap;
  t->AllocatePool = AllocatePool;
  t->FreePool = FreePool;
  t->CreateEvent = CreateEvent;
  t->SetTimer = SetTimer;
  t->WaitForEvent = WaitForEvent;
  t->SignalEvent = SignalEvent;
  t->CloseEvent = CloseEvent;
  t->CheckEvent = CheckEvent;
  t->InstallProtocolInterface = InstallProtocolInterface;
  t->ReinstallProtocolInterface = ReinstallProtocolInterface;
  t->UninstallProtocolInterface = UninstallProtocolInterface;
  t->HandleProtocol = HandleProtocol;
  t->Reserved = nullptr;
  t->RegisterProtocolNotify = RegisterProtocolNotify;
  t->LocateHandle = LocateHandle;
  t->LocateDevicePath = LocateDevicePath;
  t->InstallConfigurationTable = InstallConfigurationTable;
  t->LoadImage = LoadImage;
  t->StartImage = StartImage;
  t->Exit = Exit;
  t->UnloadImage = UnloadImage;
  t->ExitBootServices = ExitBootServices;
  t->GetNextMonotonicCount = GetNextMonotonicCount;
  t->Stall = Stall;
  t->SetWatchdogTimer = SetWatchdogTimer;
  t->ConnectController = ConnectController;
  t->DisconnectController = DisconnectController;
  t->OpenProtocol = OpenProtocol;
  t->CloseProtocol = CloseProtocol;
  t->OpenProtocolInformation = OpenProtocolInformation;
  t->ProtocolsPerHandle = ProtocolsPerHandle;
  t->LocateHandleBuffer = LocateHandleBuffer;
  t->LocateProtocol = LocateProtocol;
  t->InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  t->UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  t->CalculateCrc32 = CalculateCrc32;
  t->CopyMem = CopyMemService;
  t->SetMem = SetMemService;
  t->CreateEventEx = CreateEventEx;
}

}  // namespace host
