// A toy network driver's records, for the tests of the service- and driver-binding
// skeletons: a service over a parent protocol on its controller, children that carry a
// one-word protocol, and the class over them without hooks; each test adds its own.
#pragma once

#include "lib/base/Base.h"
#include "net/lib/NetDropStatistics.h"
#include "net/lib/NetServiceBinding.h"

namespace nettoy {

inline constexpr EFI_GUID kToyBinding = {0x7e57c0de, 0x10, 0x4010, {0x90, 0, 0, 0, 0, 0, 0, 0x10}};
inline constexpr EFI_GUID kToyProtocol = {0x7e57c0de, 0x11, 0x4011, {0x90, 0, 0, 0, 0, 0, 0, 0x11}};
inline constexpr EFI_GUID kToyParent = {0x7e57c0de, 0x12, 0x4012, {0x90, 0, 0, 0, 0, 0, 0, 0x12}};
inline constexpr UINT32 kServiceSignature = Signature32('T', 'O', 'Y', 'S');
inline constexpr UINT32 kChildSignature = Signature32('T', 'O', 'Y', 'C');

struct TOY_PROTOCOL {
  UINT64 Magic;
};
inline constexpr TOY_PROTOCOL kTemplate = {0x70797461};

struct TOY_SERVICE {
  UINT32 Signature;
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  EFI_HANDLE Controller;
  EFI_HANDLE Image;
  LIST_LINK Children;
  UINTN ChildCount;
  NET_DROP_COUNTERS Drops;
  NET_DROP_STATISTICS Statistics;
};

struct TOY_CHILD {
  UINT32 Signature;
  TOY_PROTOCOL Protocol;
  LIST_LINK Link;
  TOY_SERVICE *Service;
  EFI_HANDLE Handle;
  bool Destroying;
  int Initialised;
};

// Each child recorded under the controller, on the parent protocol.
constexpr NET_SERVICE_CLASS ToyLayout() {
  return {
      .Name = "TOY",
      .ServiceBindingGuid = &kToyBinding,
      .ServiceSignature = kServiceSignature,
      .BindingOffset = offsetof(TOY_SERVICE, Binding),
      .ChildrenOffset = offsetof(TOY_SERVICE, Children),
      .ChildCountOffset = offsetof(TOY_SERVICE, ChildCount),
      .DriverImageOffset = offsetof(TOY_SERVICE, Image),
      .ChildParentOffset = offsetof(TOY_SERVICE, Controller),
      .ParentProtocolGuid = &kToyParent,
      .DropsOffset = offsetof(TOY_SERVICE, Drops),
      .ChildSize = sizeof(TOY_CHILD),
      .ChildSignature = kChildSignature,
      .ChildProtocolOffset = offsetof(TOY_CHILD, Protocol),
      .ChildLinkOffset = offsetof(TOY_CHILD, Link),
      .ChildServiceOffset = offsetof(TOY_CHILD, Service),
      .ChildHandleOffset = offsetof(TOY_CHILD, Handle),
      .ChildDestroyingOffset = offsetof(TOY_CHILD, Destroying),
      .ChildProtocolGuid = &kToyProtocol,
      .ProtocolTemplate = &kTemplate,
      .ProtocolSize = sizeof(kTemplate),
      .ConsumedChildProtocolGuid = nullptr,
      .ChildInit = nullptr,
      .ChildTearDown = nullptr,
      .ServiceRelease = nullptr,
      .ChildDetach = nullptr,
      .BelowGuid = nullptr,
      .ServiceCreate = nullptr,
      .StatisticsOffset = 0,
      .Started = nullptr,
  };
}

}  // namespace nettoy
