// The per-controller IPv4 service.
#include "net/ip4/Ip4Service.h"

#include "net/ip4/Ip4Igmp.h"
#include "net/ip4/Ip4Input.h"
#include "net/ip4/Ip4Instance.h"
#include "net/ip4/Ip4Link.h"
#include "net/lib/NetController.h"
#include "net/lib/NetDpc.h"
#include "net/lib/NetServiceChild.h"
#include "net/wire/EthernetWire.h"

namespace {

// The managed network's settings for IPv4: frames of type 0x0800 to the station, its groups
// and broadcast, queued without time-outs, polled in the background.
constexpr EFI_MANAGED_NETWORK_CONFIG_DATA kMnpSettings = {
    0, 0, ETHER_TYPE_IPV4, TRUE, TRUE, TRUE, FALSE, TRUE, FALSE, FALSE};

// The NIC's interface type for Ethernet in the simple network mode.
constexpr UINT8 kIfTypeEthernet = 1;

VOID ChildInit(VOID *Service, VOID *Child) {
  Ip4InstanceInit(static_cast<IP4_SERVICE_DATA *>(Service), static_cast<IP4_INSTANCE_DATA *>(Child));
}

// The phase changes before the reset because Ip4TxWrapRelease reads it: a send record released
// while the instance is being destroyed is then freed instead of being parked in SpareSend of an
// instance about to go away.
VOID ChildTearDown(VOID *Service, VOID *Child) {
  auto *instance = static_cast<IP4_INSTANCE_DATA *>(Child);
  instance->Phase = Ip4InstanceDestroying;
  Ip4InstanceReset(instance);
}

// The sense is inverted on the way through: Detach TRUE asks the instance not to hold ARP, FALSE
// asks it to hold it again.
VOID ChildDetach(VOID *Service, VOID *Child, BOOLEAN Detach) {
  Ip4InstanceHoldArp(static_cast<IP4_INSTANCE_DATA *>(Child), !Detach);
}

// Ip4ServiceRelease leaves the record itself allocated, so it is freed here, with the signature
// cleared first so that the memory no longer passes for a live service.
VOID ServiceRelease(VOID *Service) {
  auto *service = static_cast<IP4_SERVICE_DATA *>(Service);
  Ip4ServiceRelease(service);
  service->Signature = 0;
  PoolFree(service);
}

// The largest payload one frame carries: the NIC's packet size less the header and a VLAN
// tag. An Ethernet NIC carries 1500 bytes after its header, whatever its mode says (U-Boot's
// says 1522, the frame with a tag and its check sequence).
UINT32 PayloadMaxOf(IP4_SERVICE_DATA *IpSb) {
  UINT32 packet = IpSb->NicMode.MaxPacketSize;
  // The clamp comes before the subtractions. An Ethernet mode of 1522 becomes 1500, which leaves
  // 1480 after the 20-byte header, or 1476 with a VLAN tag. Both subtractions are guarded because
  // an unsigned result below zero would wrap to a huge payload.
  if (IpSb->NicMode.IfType == kIfTypeEthernet && packet > ETHER_MTU) packet = ETHER_MTU;
  UINT32 payload = packet > IP4_HEADER_MIN ? packet - IP4_HEADER_MIN : 0;
  if (VlanIdOf(IpSb->NicController) != 0) payload = payload > 4 ? payload - 4 : 0;
  return payload;
}

// A NIC that cannot tell whether its cable is in is taken as connected.
bool MediaPresent(const EFI_SIMPLE_NETWORK_MODE &Mode) { return !Mode.MediaPresentSupported || Mode.MediaPresent; }

// Runs the restart as a deferred call queued by Ip4ServiceOnLinkUp; its status is dropped, as a
// deferred call has nobody to return it to.
VOID EFIAPI RestartConfigDpc(VOID *Context) { Ip4ServiceRestartConfig(static_cast<IP4_SERVICE_DATA *>(Context)); }

}  // namespace

// The generic service-binding code reaches the fields of both records through these offsets and
// checks them by signature, so a field may move within its record, but one that changes type or
// meaning must still suit that code.
const NET_SERVICE_CLASS gIp4ServiceClass = {
    .Name = "IPv4",
    .ServiceBindingGuid = &gEfiIp4ServiceBindingProtocolGuid,
    .ServiceSignature = IP4_SERVICE_SIGNATURE,
    .BindingOffset = offsetof(IP4_SERVICE_DATA, Binding),
    .ChildrenOffset = offsetof(IP4_SERVICE_DATA, ChildList),
    .ChildCountOffset = offsetof(IP4_SERVICE_DATA, ChildCount),
    .DriverImageOffset = offsetof(IP4_SERVICE_DATA, DriverImage),
    .ChildParentOffset = offsetof(IP4_SERVICE_DATA, MnpChild),
    .ParentProtocolGuid = &gEfiManagedNetworkProtocolGuid,
    .DropsOffset = offsetof(IP4_SERVICE_DATA, Drops),
    .ChildSize = sizeof(IP4_INSTANCE_DATA),
    .ChildSignature = IP4_INSTANCE_SIGNATURE,
    .ChildProtocolOffset = offsetof(IP4_INSTANCE_DATA, ProtocolTable),
    .ChildLinkOffset = offsetof(IP4_INSTANCE_DATA, ChildLink),
    .ChildServiceOffset = offsetof(IP4_INSTANCE_DATA, Service),
    .ChildHandleOffset = offsetof(IP4_INSTANCE_DATA, ChildHandle),
    .ChildDestroyingOffset = offsetof(IP4_INSTANCE_DATA, Destroying),
    .ChildProtocolGuid = &gEfiIp4ProtocolGuid,
    .ProtocolTemplate = &gIp4InstanceProtocol,
    .ProtocolSize = sizeof(EFI_IP4_PROTOCOL),
    .ConsumedChildProtocolGuid = &gEfiManagedNetworkProtocolGuid,
    .ChildInit = ChildInit,
    .ChildTearDown = ChildTearDown,
    .ServiceRelease = ServiceRelease,
    .ChildDetach = ChildDetach,
    // The driver binding is Ip4Driver's own: it needs two services below and keeps a service
    // per controller whose interfaces come and go.
    .BelowGuid = nullptr,
    .ServiceCreate = nullptr,
    .StatisticsOffset = 0,
    .Started = nullptr,
};

EFI_STATUS EFIAPI Ip4CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  return NetServiceCreateChild(&gIp4ServiceClass, This, ChildHandle);
}

EFI_STATUS EFIAPI Ip4DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  return NetServiceDestroyChild(&gIp4ServiceClass, This, ChildHandle);
}

const NET_DROP_COUNTERS *Ip4ServiceDrops(EFI_HANDLE Controller) {
  return NetServiceDrops(&gIp4ServiceClass, Controller);
}

// Each step runs only while status is still a success, and a failed step leaves its pointer null.
// Ip4ServiceRelease tests those pointers, so one cleanup path serves a failure at whichever step;
// a new step must keep to the same pattern. *Service is written only on success.
EFI_STATUS Ip4ServiceCreate(EFI_HANDLE Controller, EFI_HANDLE DriverImage, IP4_SERVICE_DATA **Service) {
  auto *service = PoolNewZero<IP4_SERVICE_DATA>();
  if (service == nullptr) return EFI_OUT_OF_RESOURCES;
  service->Signature = IP4_SERVICE_SIGNATURE;
  service->Binding = {Ip4CreateChild, Ip4DestroyChild};
  service->ServiceState = ServiceIdle;
  ListInitHead(&service->ChildList);
  ListInitHead(&service->InterfaceList);
  // Ip4ServiceRelease cleans the reassembly table and the IGMP state whichever step failed, so
  // both are set up before the first step that can fail.
  Ip4ReasmTableInit(&service->Reassembly);
  ListInitHead(&service->IgmpState.Memberships);
  service->DriverImage = DriverImage;
  service->NicController = Controller;
  service->MnpSettings = kMnpSettings;
  // Starting as present means that a first tick which finds the cable in sees no change and
  // signals nothing; only a loss followed by a return counts as link up.
  service->LinkPresent = TRUE;

  EFI_STATUS status = EFI_SUCCESS;
  service->PrimaryRoutes = Ip4RouteSetCreate();
  if (service->PrimaryRoutes == nullptr) status = EFI_OUT_OF_RESOURCES;
  if (!EFI_ERROR(status)) {
    // The event is created but no timer is set on it here. Ip4ServiceTick uses MnpProtocol without
    // a null check, so the timer must not be started before the steps below have succeeded.
    status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ip4ServiceTick, service,
                              &service->TickEvent);
    if (EFI_ERROR(status)) service->TickEvent = nullptr;
  }
  if (!EFI_ERROR(status)) {
    status = ServiceChildCreate(Controller, DriverImage, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                &service->MnpChild);
    if (EFI_ERROR(status)) service->MnpChild = nullptr;
  }
  if (!EFI_ERROR(status)) {
    status = gBS->OpenProtocol(service->MnpChild, &gEfiManagedNetworkProtocolGuid,
                               reinterpret_cast<VOID **>(&service->MnpProtocol), DriverImage, Controller,
                               EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(status)) service->MnpProtocol = nullptr;
  }
  // Force is needed for the first configuration: with no interface listed yet, an unforced call
  // would find promiscuous reception neither needed nor set and return without configuring the
  // child.
  if (!EFI_ERROR(status)) status = Ip4ServiceApplyMnpSettings(service, TRUE);
  if (!EFI_ERROR(status)) {
    status = service->MnpProtocol->GetModeData(service->MnpProtocol, nullptr, &service->NicMode);
    // A child that reports itself not started is no failure here, since only the NIC's mode is
    // wanted; Ip4ServiceTick accepts the same status.
    if (status == EFI_NOT_STARTED) status = EFI_SUCCESS;
  }
  if (!EFI_ERROR(status)) status = Ip4IgmpStart(service);
  if (!EFI_ERROR(status)) {
    status = MacTextOf(Controller, DriverImage, &service->MacText);
    if (EFI_ERROR(status)) service->MacText = nullptr;
  }
  if (!EFI_ERROR(status)) {
    service->PrimaryInterface = Ip4LinkCreate(service->MnpProtocol, Controller, DriverImage);
    if (service->PrimaryInterface == nullptr) status = EFI_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR(status)) {
    ListInsertHead(&service->InterfaceList, &service->PrimaryInterface->ServiceLink);
    ZeroMem(&service->Config2, sizeof(service->Config2));
    status = Ip4CfgInitData(&service->Config2);
  }
  if (EFI_ERROR(status)) {
    Ip4ServiceRelease(service);
    service->Signature = 0;
    PoolFree(service);
    return status;
  }
  // Computed only now because it needs NicMode, filled in above. PayloadMax is the limit that the
  // transmit planning checks datagrams against.
  service->PayloadMax = PayloadMaxOf(service);
  service->PayloadMaxBase = service->PayloadMax;
  *Service = service;
  return EFI_SUCCESS;
}

// The primary interface goes first because its release is the one step whose failure is reported,
// and returning there leaves the rest intact. Pointers are nulled as their objects go, so the
// function copes with a half-built service and with a second call.
EFI_STATUS Ip4ServiceRelease(IP4_SERVICE_DATA *IpSb) {
  // The tick is notified at TPL_CALLBACK, so it cannot run in the middle of the release and meet a
  // null MnpProtocol; its event is closed before the level drops again.
  TplScope level(TPL_CALLBACK);
  if (IpSb->PrimaryInterface != nullptr) {
    EFI_STATUS status = Ip4LinkRelease(IpSb->PrimaryInterface, nullptr);
    if (EFI_ERROR(status)) return status;
    IpSb->PrimaryInterface = nullptr;
  }
  NetDropStatisticsUninstall(&IpSb->Statistics);
  if (IpSb->PrimaryRoutes != nullptr) {
    Ip4RouteSetRelease(IpSb->PrimaryRoutes);
    IpSb->PrimaryRoutes = nullptr;
  }
  Ip4ReasmTableClean(&IpSb->Reassembly);
  Ip4IgmpClean(IpSb);
  if (IpSb->MnpChild != nullptr) {
    if (IpSb->MnpProtocol != nullptr) {
      // The protocol is closed with the same agent and controller that opened it, and before the
      // child is destroyed, because a BY_DRIVER open still in place can keep the child's protocol
      // from being uninstalled.
      gBS->CloseProtocol(IpSb->MnpChild, &gEfiManagedNetworkProtocolGuid, IpSb->DriverImage, IpSb->NicController);
      IpSb->MnpProtocol = nullptr;
    }
    ServiceChildDestroy(IpSb->NicController, IpSb->DriverImage, &gEfiManagedNetworkServiceBindingProtocolGuid,
                        IpSb->MnpChild);
    IpSb->MnpChild = nullptr;
  }
  if (IpSb->TickEvent != nullptr) {
    gBS->SetTimer(IpSb->TickEvent, TimerCancel, 0);
    gBS->CloseEvent(IpSb->TickEvent);
    IpSb->TickEvent = nullptr;
  }
  if (IpSb->LinkUpEvent != nullptr) {
    gBS->CloseEvent(IpSb->LinkUpEvent);
    IpSb->LinkUpEvent = nullptr;
  }
  IpSb->RebuildPending = FALSE;
  PoolFree(IpSb->MacText);
  IpSb->MacText = nullptr;
  Ip4CfgCleanData(&IpSb->Config2);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4ServiceApplyMnpSettings(IP4_SERVICE_DATA *IpSb, BOOLEAN Force) {
  const BOOLEAN previous = IpSb->MnpSettings.EnablePromiscuousReceive;
  bool changed = false;
  if (!Force) {
    BOOLEAN need = FALSE;
    // The walk does not stop at the first promiscuous instance, because PromiscuousActive has to
    // be recomputed for each interface. One such instance on one interface is enough to switch the
    // shared managed-network child.
    for (IP4_LINK_IF *interface : IP4_INTERFACES(IpSb)) {
      interface->PromiscuousActive = FALSE;
      for (IP4_INSTANCE_DATA *instance : IP4_BOUND_INSTANCES(interface)) {
        if (!instance->ConfigData.AcceptPromiscuous) continue;
        interface->PromiscuousActive = TRUE;
        need = TRUE;
      }
    }
    if (need == previous) return EFI_SUCCESS;
    IpSb->MnpSettings.EnablePromiscuousReceive = need;
    changed = true;
  }
  EFI_STATUS status = IpSb->MnpProtocol->Configure(IpSb->MnpProtocol, &IpSb->MnpSettings);
  // Restoring the old value keeps the record equal to what was last applied. If turning it on
  // fails, the field returns to FALSE, so the next call again sees a difference and retries
  // instead of returning early.
  if (EFI_ERROR(status) && changed) IpSb->MnpSettings.EnablePromiscuousReceive = previous;
  return status;
}

VOID EFIAPI Ip4ServiceTick(EFI_EVENT Event, VOID *Context) {
  auto *service = static_cast<IP4_SERVICE_DATA *>(Context);
  const BOOLEAN wasPresent = service->LinkPresent;
  for (IP4_LINK_IF *interface : IP4_INTERFACES(service)) Ip4LinkReapLost(interface);
  Ip4AgePackets(service);
  Ip4IgmpTick(service);

  EFI_SIMPLE_NETWORK_MODE mode;
  EFI_STATUS status = service->MnpProtocol->GetModeData(service->MnpProtocol, nullptr, &mode);
  // On other errors LinkPresent keeps its last value, so a failed query is not mistaken for a
  // pulled cable and the next good one does not look like a link coming up.
  if (!EFI_ERROR(status) || status == EFI_NOT_STARTED) service->LinkPresent = MediaPresent(mode);
  // Only the change from absent to present signals; a cable that stays in does not restart the
  // configuration at every tick.
  if (!wasPresent && service->LinkPresent && service->LinkUpEvent != nullptr) {
    gBS->SignalEvent(service->LinkUpEvent);
    DpcDispatch();
  }
}

VOID EFIAPI Ip4ServiceOnLinkUp(EFI_EVENT Event, VOID *Context) { DpcQueue(TPL_CALLBACK, RestartConfigDpc, Context); }

EFI_STATUS Ip4ServiceRestartConfig(IP4_SERVICE_DATA *IpSb) {
  // A lease would replace the static address while the policy still says static.
  if (Ip4CfgHoldsStaticAddress(&IpSb->Config2)) return EFI_SUCCESS;
  // States above idle fall back to it so that configuration starts over, while a state ordered
  // below idle is left alone.
  if (IpSb->ServiceState > ServiceIdle) IpSb->ServiceState = ServiceIdle;
  // The flag is set before DHCP starts and stays set if the start fails; Ip4ServiceRelease clears
  // it.
  IpSb->RebuildPending = TRUE;
  return Ip4CfgStartDhcp(&IpSb->Config2);
}
