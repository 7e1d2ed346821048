// One DHCP exchange through a child of the controller's DHCP4 service.
#include "net/ip4/config/Ip4Config2Dhcp.h"

#include "net/ip4/config/Ip4Config2Address.h"
#include "net/ip4/config/Ip4Config2Hooks.h"
#include "net/ip4/config/Ip4Config2Items.h"
#include "net/lib/NetDpc.h"
#include "net/lib/NetServiceChild.h"

namespace {

// Option 55, the parameter request list (RFC 2132 9.8): subnet mask, router, DNS servers.
UINT8 gRequestOption[] = {55, 3, 1, 3, IP4_CFG_DHCP_OPTION_DNS};
// The option list handed to Configure, pointed at gRequestOption before each use (the
// protocol's list is not const, and a driver may keep it while the child lives).
EFI_DHCP4_PACKET_OPTION *gRequestList[1];

// Arms the watch for a DHCP4 service binding and lets it look once at once, so a service
// installed meanwhile is not missed.
EFI_STATUS ArmServiceWatch(IP4_CONFIG2_DATA *Config) {
  EFI_STATUS status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ip4CfgOnDhcpServiceArrival, Config, &Config->Dhcp4ServiceWatch);
  if (EFI_ERROR(status)) {
    Config->Dhcp4ServiceWatch = nullptr;
    return status;
  }
  status = gBS->RegisterProtocolNotify(&gEfiDhcp4ServiceBindingProtocolGuid, Config->Dhcp4ServiceWatch,
                                       &Config->Dhcp4ServiceWatchKey);
  if (EFI_ERROR(status)) {
    gBS->CloseEvent(Config->Dhcp4ServiceWatch);
    Config->Dhcp4ServiceWatch = nullptr;
    Config->Dhcp4ServiceWatchKey = nullptr;
    return status;
  }
  gBS->SignalEvent(Config->Dhcp4ServiceWatch);
  return EFI_SUCCESS;
}

// The DNS servers of the reply, when it carries a list of whole addresses.
VOID StoreLeaseDns(IP4_CONFIG2_DATA *Config, EFI_DHCP4_PACKET *Reply) {
  EFI_DHCP4_PROTOCOL *dhcp4 = Config->Dhcp4;
  UINT32 count = 0;
  if (dhcp4->Parse(dhcp4, Reply, &count, nullptr) != EFI_BUFFER_TOO_SMALL) return;
  auto **options = static_cast<EFI_DHCP4_PACKET_OPTION **>(PoolAllocZero(UINTN(count) * sizeof(VOID *)));
  if (options == nullptr) return;
  if (!EFI_ERROR(dhcp4->Parse(dhcp4, Reply, &count, options))) {
    for (UINT32 i = 0; i < count; ++i) {
      const EFI_DHCP4_PACKET_OPTION *option = options[i];
      if (option == nullptr || option->OpCode != IP4_CFG_DHCP_OPTION_DNS) continue;
      if (option->Length != 0 && option->Length % sizeof(EFI_IPv4_ADDRESS) == 0)
        Ip4CfgStoreDnsList(Config, option->Length, option->Data);
      break;
    }
  }
  PoolFree(options);
}

// The lease of a bound child: address, mask and router, then the DNS servers.
VOID ApplyLease(IP4_CONFIG2_DATA *Config) {
  EFI_DHCP4_MODE_DATA mode;
  if (EFI_ERROR(Config->Dhcp4->GetModeData(Config->Dhcp4, &mode)) || mode.State != Dhcp4Bound) return;
  EFI_STATUS status = Ip4CfgApplyLeaseAddress(Config, ReadBigEndian32(mode.ClientAddress.Addr),
                                              ReadBigEndian32(mode.SubnetMask.Addr),
                                              ReadBigEndian32(mode.RouterAddress.Addr));
  if (EFI_ERROR(status)) {
    DEBUG_PRINT(DEBUG_NET, "IPv4 config: lease not applied: %r\n", status);
    return;
  }
  if (mode.ReplyPacket != nullptr) StoreLeaseDns(Config, mode.ReplyPacket);
}

}  // namespace

EFI_STATUS Ip4CfgStartDhcp(IP4_CONFIG2_DATA *Config) {
  IP4_SERVICE_DATA *service = Ip4CfgServiceOf(Config);
  if (service->ServiceState != ServiceIdle || Config->Dhcp4ChildHandle != nullptr) return EFI_SUCCESS;

  EFI_HANDLE child = nullptr;
  EFI_STATUS status =
      ServiceChildCreate(service->NicController, service->DriverImage, &gEfiDhcp4ServiceBindingProtocolGuid, &child);
  if (status == EFI_UNSUPPORTED && Config->Dhcp4ServiceWatch == nullptr) ArmServiceWatch(Config);
  if (EFI_ERROR(status)) return status;
  Config->Dhcp4ChildHandle = child;
  if (Config->Dhcp4ServiceWatchKey != nullptr) {
    gBS->CloseEvent(Config->Dhcp4ServiceWatch);
    Config->Dhcp4ServiceWatchKey = nullptr;
  }

  status = gBS->OpenProtocol(child, &gEfiDhcp4ProtocolGuid, reinterpret_cast<VOID **>(&Config->Dhcp4),
                             service->DriverImage, service->NicController, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) {
    // Nothing could stop a child we cannot reach: it goes at once.
    Config->Dhcp4 = nullptr;
    ServiceChildDestroy(service->NicController, service->DriverImage, &gEfiDhcp4ServiceBindingProtocolGuid, child);
    Config->Dhcp4ChildHandle = nullptr;
    return status;
  }

  EFI_DHCP4_MODE_DATA mode;
  status = Config->Dhcp4->GetModeData(Config->Dhcp4, &mode);
  if (EFI_ERROR(status)) return status;
  if (mode.State == Dhcp4Bound) {
    Ip4CfgOnDhcpDone(nullptr, Config);
    return EFI_SUCCESS;
  }
  gRequestList[0] = reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(gRequestOption);
  EFI_DHCP4_CONFIG_DATA settings = mode.ConfigData;
  settings.OptionCount = 1;
  settings.OptionList = gRequestList;
  status = Config->Dhcp4->Configure(Config->Dhcp4, &settings);
  if (EFI_ERROR(status)) return status;

  // The real completion takes the place of the placeholder made at initialisation.
  if (Config->Dhcp4DoneEvent != nullptr) gBS->CloseEvent(Config->Dhcp4DoneEvent);
  status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ip4CfgOnDhcpDone, Config, &Config->Dhcp4DoneEvent);
  if (EFI_ERROR(status)) {
    Config->Dhcp4DoneEvent = nullptr;
    return status;
  }
  status = Config->Dhcp4->Start(Config->Dhcp4, Config->Dhcp4DoneEvent);
  if (EFI_ERROR(status)) return status;
  service->ServiceState = ServiceAcquiring;
  DpcDispatch();
  return EFI_SUCCESS;
}

VOID EFIAPI Ip4CfgOnDhcpDone(EFI_EVENT Event, VOID *Context) {
  auto *config = static_cast<IP4_CONFIG2_DATA *>(Context);
  if (config->Dhcp4 != nullptr) ApplyLease(config);
  Ip4CfgReleaseDhcp(config);
  DpcDispatch();
}

VOID EFIAPI Ip4CfgOnDhcpServiceArrival(EFI_EVENT Event, VOID *Context) {
  auto *config = static_cast<IP4_CONFIG2_DATA *>(Context);
  if (config->Dhcp4ChildHandle != nullptr || config->CurrentPolicy != Ip4Config2PolicyDhcp) return;
  Ip4CfgStartDhcp(config);
}

VOID Ip4CfgReleaseDhcp(IP4_CONFIG2_DATA *Config) {
  IP4_SERVICE_DATA *service = Ip4CfgServiceOf(Config);
  if (Config->Dhcp4 != nullptr) {
    Config->Dhcp4->Stop(Config->Dhcp4);
    gBS->CloseProtocol(Config->Dhcp4ChildHandle, &gEfiDhcp4ProtocolGuid, service->DriverImage, service->NicController);
    Config->Dhcp4 = nullptr;
  }
  if (Config->Dhcp4ChildHandle != nullptr) {
    ServiceChildDestroy(service->NicController, service->DriverImage, &gEfiDhcp4ServiceBindingProtocolGuid,
                        Config->Dhcp4ChildHandle);
    Config->Dhcp4ChildHandle = nullptr;
  }
  if (Config->Dhcp4DoneEvent != nullptr) {
    gBS->CloseEvent(Config->Dhcp4DoneEvent);
    Config->Dhcp4DoneEvent = nullptr;
  }
}

EFI_STATUS Ip4CfgStopDhcp(IP4_CONFIG2_DATA *Config) {
  if (Config->Dhcp4 == nullptr) return EFI_SUCCESS;
  IP4_SERVICE_DATA *service = Ip4CfgServiceOf(Config);
  // Stop signals the exchange's completion; from below TPL_CALLBACK (a disconnect) it would run
  // inside the call and release the child under our feet. Held back, it finds nothing left.
  TplScope level(TPL_CALLBACK);
  Config->Dhcp4->Stop(Config->Dhcp4);
  Config->Dhcp4->Configure(Config->Dhcp4, nullptr);
  Config->Dhcp4 = nullptr;
  EFI_STATUS status = gBS->CloseProtocol(Config->Dhcp4ChildHandle, &gEfiDhcp4ProtocolGuid, service->DriverImage,
                                         service->NicController);
  if (EFI_ERROR(status)) return status;
  ServiceChildDestroy(service->NicController, service->DriverImage, &gEfiDhcp4ServiceBindingProtocolGuid,
                      Config->Dhcp4ChildHandle);
  Config->Dhcp4ChildHandle = nullptr;
  return EFI_SUCCESS;
}
