// The runtime-services table: EFIAPI functions that reach the current firmware instance.
#include <string>

#include "platform/host/Firmware.h"

namespace host {

namespace {

// Like the other forwarding functions here, this holds no state and looks up the current firmware
// on each call, so one filled table follows whichever instance is current.
EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  return Firmware::Current().GetTime(Time, Capabilities);
}
// The services that answer EFI_UNSUPPORTED ignore their arguments. Output parameters keep what the
// caller put there, so a caller must check the status before reading them.
EFI_STATUS EFIAPI SetTime(EFI_TIME *Time) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN Enable, EFI_TIME *Time) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN MemoryMapSize, UINTN DescriptorSize, UINT32 DescriptorVersion,
                                       EFI_MEMORY_DESCRIPTOR *VirtualMap) {
  // The map is neither read nor applied, so addresses stay as they were before the call.
  return EFI_UNSUPPORTED;
}
// The pointer behind Address is left unconverted.
EFI_STATUS EFIAPI ConvertPointer(UINTN DebugDisposition, VOID **Address) { return EFI_UNSUPPORTED; }
// The four variable services pass their arguments on unchanged; null checks, size probes and
// visibility rules are all decided in VariableServices.
EFI_STATUS EFIAPI GetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                              UINTN *DataSize, VOID *Data) {
  return Firmware::Current().Variables().Get(VariableName, VendorGuid, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  return Firmware::Current().Variables().GetNextName(VariableNameSize, VariableName, VendorGuid);
}
EFI_STATUS EFIAPI SetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                              UINTN DataSize, const VOID *Data) {
  return Firmware::Current().Variables().Set(VariableName, VendorGuid, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *HighCount) {
  return Firmware::Current().NextHighMonotonicCount(HighCount);
}
// A reset cannot happen inside a test: it is recorded as a fault and the call returns.
VOID EFIAPI ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData) {
  // Only the reset type reaches the message; the status and the reset data are dropped. Code
  // placed after a reset does run here, so a caller must cope with the return.
  Firmware::Current().Fault("ResetSystem called (type " + std::to_string(unsigned(ResetType)) + ")");
}
EFI_STATUS EFIAPI UpdateCapsule(VOID **CapsuleHeaderArray, UINTN CapsuleCount, EFI_PHYSICAL_ADDRESS ScatterGatherList) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryCapsuleCapabilities(VOID **CapsuleHeaderArray, UINTN CapsuleCount, UINT64 *MaximumCapsuleSize,
                                           EFI_RESET_TYPE *ResetType) {
  // Neither the maximum size nor the reset type is written.
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                    UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize) {
  return Firmware::Current().Variables().QueryInfo(Attributes, MaximumVariableStorageSize,
                                                   RemainingVariableStorageSize, MaximumVariableSize);
}

}  // namespace

// Sets the function pointers only; the table's header and any other field are the caller's to
// fill. The functions above are local to this file, so a service added there is reachable only
// once it is assigned here.
void FillRuntimeServices(EFI_RUNTIME_SERVICES *t) {
  t->GetTime = GetTime;
  t->SetTime = SetTime;
  t->GetWakeupTime = GetWakeupTime;
  t->SetWakeupTime = SetWakeupTime;
  t->SetVirtualAddressMap = SetVirtualAddressMap;
  t->ConvertPointer = ConvertPointer;
  t->GetVariable = GetVariable;
  t->GetNextVariableName = GetNextVariableName;
  t->SetVariable = SetVariable;
  t->GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  t->ResetSystem = ResetSystem;
  t->UpdateCapsule = UpdateCapsule;
  t->QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  t->QueryVariableInfo = QueryVariableInfo;
}

}  // namespace host
