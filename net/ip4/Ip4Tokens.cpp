// Receive, Cancel and Poll of a child.
#include "net/ip4/Ip4Tokens.h"

#include "net/ip4/Ip4Input.h"
#include "net/ip4/Ip4Instance.h"
#include "net/ip4/Ip4Transmit.h"
#include "net/lib/NetDpc.h"

namespace {

// Aborts the receive token Context (every one when null); a given token stops the walk with
// EFI_ABORTED once found.
EFI_STATUS EFIAPI AbortReceive(NET_TOKEN_MAP *Map, NET_TOKEN_MAP_ITEM *Item, VOID *Context) {
  if (Context != nullptr && Item->MapKey != Context) return EFI_SUCCESS;
  auto *token = static_cast<EFI_IP4_COMPLETION_TOKEN *>(TokenMapRemoveItem(Map, Item, nullptr));
  token->Status = EFI_ABORTED;
  token->Packet.RxData = nullptr;
  gBS->SignalEvent(token->Event);
  return Context != nullptr ? EFI_ABORTED : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI Ip4TokenInUse(NET_TOKEN_MAP *Map, NET_TOKEN_MAP_ITEM *Item, VOID *Context) {
  const auto *pending = static_cast<const EFI_IP4_COMPLETION_TOKEN *>(Item->MapKey);
  const auto *token = static_cast<const EFI_IP4_COMPLETION_TOKEN *>(Context);
  return pending == token || pending->Event == token->Event ? EFI_ACCESS_DENIED : EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Receive(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (This == nullptr || Token == nullptr || Token->Event == nullptr) return EFI_INVALID_PARAMETER;
  IP4_INSTANCE_DATA *instance = Ip4InstanceFromProtocol(This);
  TplScope level(TPL_CALLBACK);
  if (instance->Phase != Ip4InstanceConfigured) return EFI_NOT_STARTED;
  if (EFI_ERROR(TokenMapIterate(&instance->PendingReceives, Ip4TokenInUse, Token))) return EFI_ACCESS_DENIED;
  EFI_STATUS status = TokenMapInsertTail(&instance->PendingReceives, Token, nullptr);
  if (EFI_ERROR(status)) return status;

  status = Ip4DeliverToInstance(instance);
  // Delivery stops at the first datagram it cannot wrap, which is the oldest with this token
  // the only one waiting: the token goes again rather than being signalled after a failure.
  if (EFI_ERROR(status)) {
    if (NET_TOKEN_MAP_ITEM *item = TokenMapFindKey(&instance->PendingReceives, Token))
      TokenMapRemoveItem(&instance->PendingReceives, item, nullptr);
  }
  DpcDispatch();
  return status;
}

EFI_STATUS Ip4CancelTokens(IP4_INSTANCE_DATA *Instance, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (Token != nullptr) {
    if (Ip4CancelSends(Instance, Token)) return EFI_SUCCESS;
    const EFI_STATUS status = TokenMapIterate(&Instance->PendingReceives, AbortReceive, Token);
    DpcDispatch();
    return status == EFI_ABORTED ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  Ip4CancelSends(Instance, nullptr);
  TokenMapIterate(&Instance->PendingReceives, AbortReceive, nullptr);
  DpcDispatch();
  return TokenMapIsEmpty(&Instance->PendingSends) && TokenMapIsEmpty(&Instance->PendingReceives) ? EFI_SUCCESS
                                                                                                 : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI Ip4Cancel(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  IP4_INSTANCE_DATA *instance = Ip4InstanceFromProtocol(This);
  TplScope level(TPL_CALLBACK);
  if (instance->Phase != Ip4InstanceConfigured) return EFI_NOT_STARTED;
  if (Ip4InstanceWaitsForAddress(instance)) return EFI_NO_MAPPING;
  return Ip4CancelTokens(instance, Token);
}

// No change of task priority: a consumer polls from whatever level it waits at, and the
// managed network raises for its own work.
EFI_STATUS EFIAPI Ip4Poll(EFI_IP4_PROTOCOL *This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  IP4_INSTANCE_DATA *instance = Ip4InstanceFromProtocol(This);
  if (instance->Phase != Ip4InstanceConfigured) return EFI_NOT_STARTED;
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = instance->Service->MnpProtocol;
  return mnp->Poll(mnp);
}
