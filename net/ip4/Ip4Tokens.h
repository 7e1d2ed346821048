// Receive, Cancel and Poll of a child, and the token-map walks they share with Transmit.
//
// A receive token waits in PendingReceives until input has a datagram for it (oldest token,
// oldest datagram first); the datagram is then in the consumer's hands until it signals the
// RecycleSignal of the EFI_IP4_RECEIVE_DATA it got. Cancelling aborts tokens with
// EFI_ABORTED: waiting receive tokens at once, transmit tokens once their frames let go of
// the caller's storage. A token is never signalled when the member that took it failed.
#pragma once

#include "net/ip4/Ip4Impl.h"

EFI_STATUS EFIAPI Ip4Receive(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
EFI_STATUS EFIAPI Ip4Cancel(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
EFI_STATUS EFIAPI Ip4Poll(EFI_IP4_PROTOCOL *This);

// Cancels Token, or every token when it is null. One token: EFI_SUCCESS, or EFI_NOT_FOUND
// when it is pending in neither map. Every token: EFI_SUCCESS when both maps are empty
// afterwards, EFI_DEVICE_ERROR when a send could not be stopped at once.
EFI_STATUS Ip4CancelTokens(IP4_INSTANCE_DATA *Instance, EFI_IP4_COMPLETION_TOKEN *Token);

// A token-map visitor: EFI_ACCESS_DENIED when the item is the token Context, or another with
// its event.
EFI_STATUS EFIAPI Ip4TokenInUse(NET_TOKEN_MAP *Map, NET_TOKEN_MAP_ITEM *Item, VOID *Context);
