// The EFI_DHCP4_PROTOCOL members that run the exchange: mode data, configuration, start,
// renewal, release and stop.
#include "net/lib/NetAddress.h"
#include "platform/drivers/dhcp4/Dhcp4Impl.h"

namespace {

// Carries out the protocol's calls on one DHCP client that several instances can share.
// Service->Active names the instance whose configuration is in force, and the calls that change
// anything check it first. Configure stores a private copy of the settings, Start and RenewRebind
// ask the client for a first decision and pass it to RunExchange, and Release and Stop drop the
// lease through ForgetLease. Shared state is touched at TPL_CALLBACK, while a caller without an
// event waits at its own level. After Stop, Configure has to come before the next Start.
UINT32 HostAddress(const EFI_IPv4_ADDRESS &Address) { return ReadBigEndian32(Address.Addr); }

// In the states left out an exchange is under way, and a new configuration would replace its
// options and timeouts midway. Dhcp4Bound is allowed: the lease stays and only the settings
// change.
bool MayReconfigure(EFI_DHCP4_STATE State) {
  return State == Dhcp4Stopped || State == Dhcp4Init || State == Dhcp4InitReboot || State == Dhcp4Bound;
}

// Establishes what CopyConfig and Dhcp4BuildMessage take for granted: a nonzero count comes with
// an array, and no option pointer is null. A zero count may come with a null array.
EFI_STATUS CheckConfig(const EFI_DHCP4_CONFIG_DATA &Config) {
  if (Config.DiscoverTryCount != 0 && Config.DiscoverTimeout == nullptr) return EFI_INVALID_PARAMETER;
  if (Config.RequestTryCount != 0 && Config.RequestTimeout == nullptr) return EFI_INVALID_PARAMETER;
  if (Config.OptionCount != 0 && Config.OptionList == nullptr) return EFI_INVALID_PARAMETER;
  for (UINT32 i = 0; i < Config.OptionCount; ++i)
    if (Config.OptionList[i] == nullptr) return EFI_INVALID_PARAMETER;
  const UINT32 client = HostAddress(Config.ClientAddress);
  // Zero means that no particular address is asked for, so it skips the unicast test. The mask
  // passed is 0, as none is known yet.
  if (client != 0 && !IsUnicastAddress(client, 0)) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// A deep copy of Config in one block: the timeouts, the option pointers, the options.
EFI_STATUS CopyConfig(const EFI_DHCP4_CONFIG_DATA &Config, EFI_DHCP4_CONFIG_DATA *Copy, VOID **Block) {
  // Added up in 64 bits so that large counts cannot wrap. With 3 tries in total and one option of
  // 4 data bytes, 64-bit pointers give 12 + 8 + 6 = 26 bytes.
  UINT64 size = (UINT64(Config.DiscoverTryCount) + Config.RequestTryCount) * sizeof(UINT32) +
                UINT64(Config.OptionCount) * sizeof(EFI_DHCP4_PACKET_OPTION *);
  for (UINT32 i = 0; i < Config.OptionCount; ++i) size += 2 + UINT64(Config.OptionList[i]->Length);
  // The limit of 1 MiB also keeps the 32-bit products below, such as DiscoverTryCount * 4, from
  // overflowing.
  if (size > 0x100000) return EFI_INVALID_PARAMETER;
  // The extra 8 bytes keep the request above zero when the configuration has no timeouts and no
  // options.
  auto *block = static_cast<UINT8 *>(PoolAlloc(UINTN(size) + sizeof(UINT64)));
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  *Copy = Config;
  // Strictest alignment first: pointers, then the UINT32 timeouts, then the options, whose odd
  // lengths would misalign anything after them.
  auto *pointers = reinterpret_cast<EFI_DHCP4_PACKET_OPTION **>(block);
  UINT8 *at = block + UINTN(Config.OptionCount) * sizeof(*pointers);
  // Copies one piece to the running position and returns where it landed; the order of the calls
  // is therefore the layout of the block.
  auto place = [&at](const VOID *From, UINTN Size) {
    UINT8 *to = at;
    CopyMem(to, From, Size);
    at += Size;
    return to;
  };
  Copy->DiscoverTimeout = Config.DiscoverTryCount != 0 ? reinterpret_cast<UINT32 *>(place(
                                                             Config.DiscoverTimeout, Config.DiscoverTryCount * 4))
                                                       : nullptr;
  Copy->RequestTimeout = Config.RequestTryCount != 0
                             ? reinterpret_cast<UINT32 *>(place(Config.RequestTimeout, Config.RequestTryCount * 4))
                             : nullptr;
  for (UINT32 i = 0; i < Config.OptionCount; ++i)
    pointers[i] = reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(place(Config.OptionList[i], 2 + Config.OptionList[i]->Length));
  Copy->OptionList = Config.OptionCount != 0 ? pointers : nullptr;
  *Block = block;
  return EFI_SUCCESS;
}

// Runs Decision, the first step of an exchange, for a caller who waits with Event or,
// without one, here.
EFI_STATUS RunExchange(DHCP4_SERVICE_DATA *Service, EFI_EVENT Event, const DHCP4_DECISION &Decision) {
  // Lives in this stack frame, so the service may use the pointer to it only until this function
  // returns.
  DHCP4_WAITER waiter = {false, EFI_NOT_READY};
  {
    TplScope level(TPL_CALLBACK);
    // The event or the waiter is set before the decision is applied, so that the exchange has its
    // way of reporting from its first step.
    Service->CompletionEvent = Event;
    if (Event == nullptr) Service->Waiter = &waiter;
    Dhcp4Apply(Service, Decision, nullptr);
    // Success here means only that the exchange was set going; its outcome is not known yet.
    if (Event != nullptr) return EFI_SUCCESS;
  }
  // Waits after the scope has ended. At TPL_CALLBACK, event notifications of that level could not
  // run during the wait.
  return Dhcp4Wait(Service, &waiter);
}

// The exchange and the lease go; the configuration stays.
VOID ForgetLease(DHCP4_SERVICE_DATA *Service, EFI_DHCP4_STATE State) {
  Dhcp4Finish(Service, EFI_ABORTED);
  Dhcp4ClientReset(&Service->Client, State);
  if (Service->Offer != nullptr) PoolFree(Service->Offer);
  if (Service->Reply != nullptr) PoolFree(Service->Reply);
  Service->Offer = Service->Reply = nullptr;
  Service->SubnetMask = Service->Router = 0;
}

}  // namespace

// Beyond forgetting the lease, this gives up the configuration and the ownership, so another
// instance may configure next. The exchange ends before the block is freed because the client was
// started with pointers to the timeouts in it. Config is zeroed for the same reason: its pointers
// lead into that block.
VOID Dhcp4ResetService(DHCP4_SERVICE_DATA *Service) {
  ForgetLease(Service, Dhcp4Stopped);
  if (Service->ConfigBlock != nullptr) PoolFree(Service->ConfigBlock);
  Service->ConfigBlock = nullptr;
  ZeroMem(&Service->Config, sizeof(Service->Config));
  Service->Active = nullptr;
  Dhcp4ReleaseUdp(Service);
}

// Works for any instance, not just the active one. The pointers in ConfigData and ReplyPacket lead
// to the service's own memory: the first last until the next successful Configure or a reset, the
// second no longer than the lease.
EFI_STATUS EFIAPI Dhcp4GetModeData(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Dhcp4ModeData) {
  if (This == nullptr || Dhcp4ModeData == nullptr) return EFI_INVALID_PARAMETER;
  DHCP4_SERVICE_DATA *service = Dhcp4InstanceFromProtocol(This)->Service;
  TplScope level(TPL_CALLBACK);
  const DHCP4_CLIENT &client = service->Client;
  EFI_DHCP4_MODE_DATA &mode = *Dhcp4ModeData;
  ZeroMem(&mode, sizeof(mode));
  mode.State = client.State;
  mode.ConfigData = service->Config;
  CopyMem(&mode.ClientMacAddress, &service->Mac, sizeof(mode.ClientMacAddress));
  // Before a lease is held, the client's address may be merely offered or asked for, so the
  // address fields stay zero.
  const bool leased = client.State == Dhcp4Bound || client.State == Dhcp4Renewing || client.State == Dhcp4Rebinding;
  if (leased) {
    WriteBigEndian32(mode.ClientAddress.Addr, client.Address);
    WriteBigEndian32(mode.ServerAddress.Addr, client.ServerId);
    WriteBigEndian32(mode.RouterAddress.Addr, service->Router);
    WriteBigEndian32(mode.SubnetMask.Addr, service->SubnetMask);
    mode.LeaseTime = client.LeaseTime;
    mode.ReplyPacket = service->Reply;
  }
  return EFI_SUCCESS;
}

// A null configuration resets the service if this instance owns it, and otherwise succeeds without
// doing anything. When a new configuration is refused or cannot be copied, the old one stays in
// force.
EFI_STATUS EFIAPI Dhcp4Configure(EFI_DHCP4_PROTOCOL *This, const EFI_DHCP4_CONFIG_DATA *Dhcp4CfgData) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  DHCP4_INSTANCE_DATA *instance = Dhcp4InstanceFromProtocol(This);
  DHCP4_SERVICE_DATA *service = instance->Service;
  TplScope level(TPL_CALLBACK);
  if (Dhcp4CfgData == nullptr) {
    if (service->Active != instance) return EFI_SUCCESS;
    if (!MayReconfigure(service->Client.State)) return EFI_ACCESS_DENIED;
    Dhcp4ResetService(service);
    return EFI_SUCCESS;
  }
  EFI_STATUS status = CheckConfig(*Dhcp4CfgData);
  if (EFI_ERROR(status)) return status;
  if (service->Active != nullptr && service->Active != instance) return EFI_ACCESS_DENIED;
  if (!MayReconfigure(service->Client.State)) return EFI_ACCESS_DENIED;
  // The copy first: the caller may hand back the mode data's pointers into the old one.
  EFI_DHCP4_CONFIG_DATA copy;
  VOID *block = nullptr;
  status = CopyConfig(*Dhcp4CfgData, &copy, &block);
  if (EFI_ERROR(status)) return status;
  if (service->ConfigBlock != nullptr) PoolFree(service->ConfigBlock);
  service->ConfigBlock = block;
  service->Config = copy;
  service->Active = instance;
  // A bound client keeps its state and lease. Otherwise a nonzero ClientAddress leads to
  // Dhcp4InitReboot, where that address is asked for again, and zero to Dhcp4Init.
  if (service->Client.State != Dhcp4Bound)
    service->Client.State = HostAddress(copy.ClientAddress) != 0 ? Dhcp4InitReboot : Dhcp4Init;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dhcp4Start(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  DHCP4_INSTANCE_DATA *instance = Dhcp4InstanceFromProtocol(This);
  DHCP4_SERVICE_DATA *service = instance->Service;
  DHCP4_DECISION first;
  {
    TplScope level(TPL_CALLBACK);
    if (service->Active != instance || service->Client.State == Dhcp4Stopped) return EFI_NOT_STARTED;
    if (service->Client.State != Dhcp4Init && service->Client.State != Dhcp4InitReboot) return EFI_ALREADY_STARTED;
    // Address and mask are 0 because the client has no lease to send from. A failure returns
    // before the client is started, so Start can be tried again.
    EFI_STATUS status = Dhcp4UseStation(service, 0, 0);
    if (EFI_ERROR(status)) return status;
    const EFI_DHCP4_CONFIG_DATA &config = service->Config;
    first = Dhcp4ClientStart(&service->Client, Dhcp4Input(service), {config.DiscoverTryCount, config.DiscoverTimeout},
                             {config.RequestTryCount, config.RequestTimeout}, HostAddress(config.ClientAddress));
  }
  // RunExchange raises the level itself and has to wait at the caller's, so the scope above closes
  // first.
  return RunExchange(service, CompletionEvent, first);
}

EFI_STATUS EFIAPI Dhcp4RenewRebind(EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest, EFI_EVENT CompletionEvent) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  DHCP4_INSTANCE_DATA *instance = Dhcp4InstanceFromProtocol(This);
  DHCP4_SERVICE_DATA *service = instance->Service;
  DHCP4_DECISION first;
  {
    TplScope level(TPL_CALLBACK);
    if (service->Active != instance || service->Client.State == Dhcp4Stopped) return EFI_NOT_STARTED;
    // Once a renewal or rebinding is running the state is no longer Dhcp4Bound, so a second
    // request is refused.
    if (service->Client.State != Dhcp4Bound) return EFI_ACCESS_DENIED;
    first = Dhcp4ClientRenew(&service->Client, Dhcp4Input(service), RebindRequest != FALSE);
  }
  return RunExchange(service, CompletionEvent, first);
}

EFI_STATUS EFIAPI Dhcp4Release(EFI_DHCP4_PROTOCOL *This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  DHCP4_INSTANCE_DATA *instance = Dhcp4InstanceFromProtocol(This);
  DHCP4_SERVICE_DATA *service = instance->Service;
  TplScope level(TPL_CALLBACK);
  if (service->Active != instance) return EFI_ACCESS_DENIED;
  const EFI_DHCP4_STATE state = service->Client.State;
  // Nothing is leased yet. Only the remembered address is dropped, so that the next Start passes 0
  // and looks for a new one.
  if (state == Dhcp4InitReboot) {
    ZeroMem(&service->Config.ClientAddress, sizeof(service->Config.ClientAddress));
    service->Client.State = Dhcp4Init;
    return EFI_SUCCESS;
  }
  if (state != Dhcp4Bound && state != Dhcp4Renewing && state != Dhcp4Rebinding) return EFI_ACCESS_DENIED;
  // RFC 2131 4.4.6: unicast to the server, from the address given back.
  if (!EFI_ERROR(Dhcp4UseStation(service, service->Client.Address, service->SubnetMask))) {
    EFI_DHCP4_PACKET *release = Dhcp4BuildMessage(service, DHCP_RELEASE);
    if (release != nullptr) Dhcp4Send(service, release, false);
  }
  ForgetLease(service, Dhcp4Init);
  return EFI_SUCCESS;
}

// Unlike Dhcp4ResetService this leaves Active and the configuration block in place. Start still
// answers EFI_NOT_STARTED in Dhcp4Stopped, until Configure moves the state on.
EFI_STATUS EFIAPI Dhcp4Stop(EFI_DHCP4_PROTOCOL *This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  DHCP4_INSTANCE_DATA *instance = Dhcp4InstanceFromProtocol(This);
  DHCP4_SERVICE_DATA *service = instance->Service;
  TplScope level(TPL_CALLBACK);
  if (service->Active != instance) return EFI_SUCCESS;
  // The lease is not given back (no RELEASE); the configuration stays for Configure.
  ForgetLease(service, Dhcp4Stopped);
  Dhcp4ReleaseUdp(service);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dhcp4TransmitReceive(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token) {
  if (This == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;
}
