// Entry, driver binding and service binding of the managed network driver.
#include "platform/drivers/mnp/MnpDriver.h"

#include "lib/base/DriverModel.h"
#include "net/lib/NetController.h"
#include "net/lib/NetDpc.h"
#include "net/lib/NetDriverBinding.h"
#include "net/wire/EthernetWire.h"
#include "platform/drivers/common/DriverGlobals.h"
#include "platform/drivers/mnp/MnpImpl.h"

namespace {

// Ties the managed network protocol to a NIC's simple network protocol. The entry point installs
// one driver binding, built from a constant class descriptor whose offsets and callbacks let
// shared service-binding code create, find and tear down this driver's records. For a controller,
// the create callback opens SNP, vets its mode, brings it up and prepares the scratch buffer and
// poll timer, all recorded in one service record. A single free routine undoes that record, both
// after a failed create and at release, so each step must be recorded there as soon as it
// succeeds.
constexpr EFI_MANAGED_NETWORK_PROTOCOL kMnpProtocolTemplate = {
    MnpGetModeData, MnpConfigure, MnpMcastIpToMac, MnpGroups, MnpTransmit, MnpReceive, MnpCancel, MnpPoll};

// The largest frame payload we accept from an SNP's mode (a jumbo frame with room to spare).
constexpr UINT32 kMaxPacketSizeLimit = 16384;

// The SNP's mode comes from another driver: we build and parse headers as destination,
// source, type, so the mode must describe that layout with sane sizes.
bool ModeUsable(const EFI_SIMPLE_NETWORK_MODE *Mode) {
  if (Mode == nullptr) return false;
  // The address size is bounded before it is doubled below, so the header sum cannot wrap; the
  // bound also keeps copies and compares of that many bytes within an EFI_MAC_ADDRESS.
  if (Mode->HwAddressSize == 0 || Mode->HwAddressSize > sizeof(EFI_MAC_ADDRESS)) return false;
  // With 6-byte addresses the header must be 2 * 6 + 2 = 14 bytes.
  if (Mode->MediaHeaderSize != 2 * Mode->HwAddressSize + sizeof(UINT16)) return false;
  return Mode->MaxPacketSize != 0 && Mode->MaxPacketSize <= kMaxPacketSizeLimit;
}

// What the children are told of, and MNP sends by: the NIC's broadcast address and payload
// size, or Ethernet's where an Ethernet NIC's mode says less (U-Boot's).
VOID ReadEthernetMode(MNP_SERVICE_DATA *Service, const EFI_SIMPLE_NETWORK_MODE *Mode) {
  // The mode's own values go in first and stand for a NIC that is not Ethernet; the lines after
  // the return only override them.
  Service->BroadcastAddress = Mode->BroadcastAddress;
  Service->MaxPacketSize = Mode->MaxPacketSize;
  if (Mode->IfType != NET_IFTYPE_ETHERNET || Mode->HwAddressSize != ETHER_ADDRESS_SIZE) return;
  const EFI_MAC_ADDRESS zero = {};
  if (CompareMem(&Mode->BroadcastAddress, &zero, sizeof(zero)) == 0)
    CopyMem(Service->BroadcastAddress.Addr, ETHER_BROADCAST, ETHER_ADDRESS_SIZE);
  // A mode that says 1514 or 1522 is cut to 1500, while 1500 or less, or a jumbo 9000, stays as
  // reported.
  if (Mode->MaxPacketSize > ETHER_MTU && Mode->MaxPacketSize <= MNP_TAGGED_FRAME_SIZE) Service->MaxPacketSize = ETHER_MTU;
}

// Brings SNP to the initialised state, remembering which steps were ours to undo.
EFI_STATUS SnpBringUp(MNP_SERVICE_DATA *Service) {
  EFI_SIMPLE_NETWORK_PROTOCOL *snp = Service->Snp;
  // The state is read again after Start, so a stopped SNP passes through both blocks, a started
  // one only through the second, and an initialised one through neither, leaving both flags false.
  if (snp->Mode->State == EfiSimpleNetworkStopped) {
    EFI_STATUS status = snp->Start(snp);
    if (EFI_ERROR(status)) return status;
    // Set only after Start succeeds: if Initialize then fails, SnpBringDown calls Stop without
    // Shutdown.
    Service->SnpStartedHere = true;
  }
  if (snp->Mode->State == EfiSimpleNetworkStarted) {
    EFI_STATUS status = snp->Initialize(snp, 0, 0);
    if (EFI_ERROR(status)) return status;
    Service->SnpInitializedHere = true;
  }
  // Success from Start and Initialize is not enough: a mode that still shows another state fails
  // the bring-up.
  return snp->Mode->State == EfiSimpleNetworkInitialized ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Reverses SnpBringUp, Shutdown before Stop. An SNP that was already initialised when the service
// was created is left running, and clearing the flags makes a second call do nothing.
VOID SnpBringDown(MNP_SERVICE_DATA *Service) {
  EFI_SIMPLE_NETWORK_PROTOCOL *snp = Service->Snp;
  if (Service->SnpInitializedHere) snp->Shutdown(snp);
  if (Service->SnpStartedHere) snp->Stop(snp);
  Service->SnpInitializedHere = false;
  Service->SnpStartedHere = false;
}

// Undoes MnpServiceCreate in reverse, from whatever point it reached.
VOID MnpServiceFree(MNP_SERVICE_DATA *Service) {
  NetDropStatisticsUninstall(&Service->Statistics);
  // The timer goes before the buffers because its notification walks the children and receives
  // into those buffers. It is null when creation failed before the event existed.
  if (Service->PollTimer != nullptr) {
    gBS->SetTimer(Service->PollTimer, TimerCancel, 0);
    gBS->CloseEvent(Service->PollTimer);
  }
  MnpFreeBuffers(Service);
  MnpFreeGroups(Service);
  if (Service->Snp != nullptr) {
    // SNP is brought down while it is still open; closing the protocol first would give up the
    // interface these calls go through.
    SnpBringDown(Service);
    gBS->CloseProtocol(Service->Controller, &gEfiSimpleNetworkProtocolGuid, Service->DriverImage, Service->Controller);
  }
  Service->Signature = 0;
  PoolFree(Service);
}

EFI_STATUS MnpServiceCreate(EFI_HANDLE Controller, EFI_HANDLE DriverImage, VOID **Result) {
  auto *service = NetServiceRecordNew<MNP_SERVICE_DATA>(MNP_SERVICE_SIGNATURE, Controller, DriverImage);
  if (service == nullptr) return EFI_OUT_OF_RESOURCES;
  // The list heads must be valid before any path that ends in MnpServiceFree, which empties these
  // lists even when nothing was ever put on them.
  ListInitHead(&service->Groups);
  ListInitHead(&service->Delivered);
  ListInitHead(&service->SpareWraps);
  ListInitHead(&service->FreeRxBuffers);
  ListInitHead(&service->TxBuffers);

  EFI_SIMPLE_NETWORK_PROTOCOL *snp = nullptr;
  EFI_STATUS status = gBS->OpenProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, reinterpret_cast<VOID **>(&snp),
                                        DriverImage, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) {
    // Nothing but the record exists yet, so it is freed directly; once Snp is set, failures go
    // through MnpServiceFree, which also closes the protocol.
    PoolFree(service);
    return status;
  }
  service->Snp = snp;
  if (!ModeUsable(snp->Mode)) {
    MnpServiceFree(service);
    return EFI_UNSUPPORTED;
  }
  service->HwAddressSize = snp->Mode->HwAddressSize;
  service->MediaHeaderSize = snp->Mode->MediaHeaderSize;
  // Sized by the mode's own MaxPacketSize, not the value ReadEthernetMode may lower: a mode
  // reporting 1522 gives 14 + 1522 = 1536 bytes here, though children are told 1500. SNP may still
  // hand up frames of the larger size.
  service->BufferSize = snp->Mode->MediaHeaderSize + snp->Mode->MaxPacketSize;
  ReadEthernetMode(service, snp->Mode);

  status = SnpBringUp(service);
  if (!EFI_ERROR(status)) {
    // Allocated up front so that ReceiveFrames can still take frames off the NIC when no receive
    // buffer is to be had.
    service->Scratch = static_cast<UINT8 *>(PoolAlloc(service->BufferSize));
    if (service->Scratch == nullptr) status = EFI_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR(status)) {
    // Created but not armed; MnpApplyFilters arms it. TPL_CALLBACK is also the level at which the
    // protocol members work, so the notification cannot interrupt them halfway through a list.
    status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MnpPollTimerNotify, service,
                              &service->PollTimer);
    // MnpServiceFree closes any timer that is not null, so a failed create must leave null here.
    if (EFI_ERROR(status)) service->PollTimer = nullptr;
  }
  if (EFI_ERROR(status)) {
    MnpServiceFree(service);
    return status;
  }
  *Result = service;
  return EFI_SUCCESS;
}

// Readies the queue, the group memberships and the token map, which MnpResetInstance and
// MnpChildTearDown rely on even for a child that was never configured.
VOID MnpChildInit(VOID *Service, VOID *Child) {
  auto *instance = static_cast<MNP_INSTANCE_DATA *>(Child);
  ListInitHead(&instance->RxQueue);
  ListInitHead(&instance->Joins);
  TokenMapInit(&instance->RxTokens);
}

// Tokens aborted, frames and groups dropped; the child's filters no longer count.
VOID MnpChildTearDown(VOID *Service, VOID *Child) {
  auto *instance = static_cast<MNP_INSTANCE_DATA *>(Child);
  MnpResetInstance(instance);
  // Comes after the reset: the filters are the union over configured children, so this child must
  // be unconfigured before they are worked out again.
  MnpApplyFilters(static_cast<MNP_SERVICE_DATA *>(Service));
  // The map is cleaned last, once the reset has taken out and aborted the tokens in it.
  TokenMapClean(&instance->RxTokens);
}

// Meant to run with no children left, because MnpFreeBuffers takes back even the frames still lent
// to consumers.
VOID MnpServiceRelease(VOID *Service) { MnpServiceFree(static_cast<MNP_SERVICE_DATA *>(Service)); }

// Each child is recorded under the controller, on its simple network protocol, so that
// stopping the controller reaches it.
constexpr NET_SERVICE_CLASS kMnpClass = {
    .Name = "MNP",
    .ServiceBindingGuid = &gEfiManagedNetworkServiceBindingProtocolGuid,
    .ServiceSignature = MNP_SERVICE_SIGNATURE,
    .BindingOffset = offsetof(MNP_SERVICE_DATA, ServiceBinding),
    .ChildrenOffset = offsetof(MNP_SERVICE_DATA, Children),
    .ChildCountOffset = offsetof(MNP_SERVICE_DATA, ChildCount),
    .DriverImageOffset = offsetof(MNP_SERVICE_DATA, DriverImage),
    .ChildParentOffset = offsetof(MNP_SERVICE_DATA, Controller),
    .ParentProtocolGuid = &gEfiSimpleNetworkProtocolGuid,
    .DropsOffset = offsetof(MNP_SERVICE_DATA, Drops),
    .ChildSize = sizeof(MNP_INSTANCE_DATA),
    .ChildSignature = MNP_INSTANCE_SIGNATURE,
    .ChildProtocolOffset = offsetof(MNP_INSTANCE_DATA, Protocol),
    .ChildLinkOffset = offsetof(MNP_INSTANCE_DATA, Link),
    .ChildServiceOffset = offsetof(MNP_INSTANCE_DATA, Service),
    .ChildHandleOffset = offsetof(MNP_INSTANCE_DATA, Handle),
    .ChildDestroyingOffset = offsetof(MNP_INSTANCE_DATA, Destroying),
    .ChildProtocolGuid = &gEfiManagedNetworkProtocolGuid,
    .ProtocolTemplate = &kMnpProtocolTemplate,
    .ProtocolSize = sizeof(kMnpProtocolTemplate),
    .ConsumedChildProtocolGuid = nullptr,
    .ChildInit = MnpChildInit,
    .ChildTearDown = MnpChildTearDown,
    .ServiceRelease = MnpServiceRelease,
    .ChildDetach = nullptr,
    .BelowGuid = &gEfiSimpleNetworkProtocolGuid,
    .ServiceCreate = MnpServiceCreate,
    .StatisticsOffset = offsetof(MNP_SERVICE_DATA, Statistics),
    .Started = nullptr,
};

// The descriptor is a template argument, so all it holds must be a constant expression: offsets,
// sizes and addresses of globals or functions.
EFI_DRIVER_BINDING_PROTOCOL gMnpDriverBinding = NetDriverBindingOf<kMnpClass>(MNP_DRIVER_VERSION);

}  // namespace

const NET_DROP_COUNTERS *MnpServiceDrops(EFI_HANDLE Controller) { return NetServiceDrops(&kMnpClass, Controller); }

// The order matters: the globals come first because the rest of the driver calls through gBS, and
// the deferred-call library precedes the binding because Poll and Cancel dispatch deferred calls
// as soon as a controller is bound. A failure in either later step returns before the unload
// handler is set.
EFI_STATUS EFIAPI MnpDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DriverGlobalsInit(ImageHandle, SystemTable);
  EFI_STATUS status = DpcLibInit();
  if (EFI_ERROR(status)) return status;
  status = DriverModelInstall(ImageHandle, &gMnpDriverBinding, ImageHandle, nullptr, nullptr);
  if (EFI_ERROR(status)) return status;
  DriverSetUnload(ImageHandle, DefaultUnload);
  return EFI_SUCCESS;
}
