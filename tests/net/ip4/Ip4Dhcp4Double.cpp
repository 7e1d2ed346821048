/*
 * Plays a DHCP4 driver without any network: children are made through a service binding, and their
 * protocol functions read the answers the test set on the owning Dhcp4Double and count the calls
 * there. Configure and Start move a child to Init and then Selecting, where it stays until
 * Complete ends the exchange and signals the event given to Start. A child that becomes Bound, at
 * creation or through Complete, first gets a reply packet built from the owner's lease and
 * options. Functions get from the This pointer back to their object by a cast, which works because
 * the protocol is the first member of Child and of Binding.
 */
#include "tests/net/ip4/Ip4Dhcp4Double.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "lib/base/Globals.h"

namespace ip4test {

struct Dhcp4Double::Child {
  EFI_DHCP4_PROTOCOL protocol;  // first: members reach the child from their This
  Dhcp4Double *owner;
  EFI_HANDLE handle = nullptr;
  EFI_DHCP4_STATE state = Dhcp4Stopped;
  EFI_DHCP4_CONFIG_DATA config{};
  EFI_EVENT pending = nullptr;  // the completion of a running Start
  // Set while the protocol is being uninstalled, so that a nested DestroyChild for the same child
  // returns at once.
  bool destroying = false;
  std::vector<uint8_t> reply;   // an EFI_DHCP4_PACKET

  static Child *Of(EFI_DHCP4_PROTOCOL *This) { return reinterpret_cast<Child *>(This); }
  void BuildReply();
};

namespace {

void PutAddress(EFI_IPv4_ADDRESS *to, uint32_t address) {
  for (int i = 0; i < 4; ++i) to->Addr[i] = uint8_t(address >> (24 - 8 * i));
}

// Lease fields and the reply are filled in for a Bound child and stay zero otherwise. The
// addresses come from the owner's lease at the time of the call, while the reply keeps what
// BuildReply wrote. ReplyPacket points into the child's own buffer, so it must not be used after
// the child is gone.
EFI_STATUS EFIAPI GetModeData(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Mode) {
  if (This == nullptr || Mode == nullptr) return EFI_INVALID_PARAMETER;
  Dhcp4Double::Child *child = Dhcp4Double::Child::Of(This);
  *Mode = {};
  Mode->State = child->state;
  Mode->ConfigData = child->config;
  if (child->state == Dhcp4Bound) {
    const Dhcp4Double::Lease &lease = child->owner->lease;
    PutAddress(&Mode->ClientAddress, lease.address);
    PutAddress(&Mode->SubnetMask, lease.mask);
    PutAddress(&Mode->RouterAddress, lease.router);
    Mode->LeaseTime = 600;
    Mode->ReplyPacket = reinterpret_cast<EFI_DHCP4_PACKET *>(child->reply.data());
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Configure(EFI_DHCP4_PROTOCOL *This, const EFI_DHCP4_CONFIG_DATA *Config) {
  Dhcp4Double::Child *child = Dhcp4Double::Child::Of(This);
  Dhcp4Double *owner = child->owner;
  if (Config == nullptr) {
    owner->reset++;
    child->state = Dhcp4Stopped;
    child->config = {};
    return EFI_SUCCESS;
  }
  // Counted before the status check, so a refused Configure shows up here too but leaves the
  // child's state and the recorded options as they were.
  owner->configured++;
  if (EFI_ERROR(owner->configureStatus)) return owner->configureStatus;
  owner->requestedOptions.clear();
  for (UINT32 i = 0; i < Config->OptionCount; ++i) {
    const EFI_DHCP4_PACKET_OPTION *option = Config->OptionList[i];
    // Each option is stored as code, length and data: code 55 with the two bytes 1 and 3 adds 55,
    // 2, 1, 3.
    owner->requestedOptions.insert(owner->requestedOptions.end(), {option->OpCode, option->Length});
    owner->requestedOptions.insert(owner->requestedOptions.end(), option->Data, option->Data + option->Length);
  }
  child->config = *Config;
  // The option list is the caller's memory and may be gone after this call, so the stored copy
  // must not refer to it.
  child->config.OptionCount = 0;
  child->config.OptionList = nullptr;
  child->state = Dhcp4Init;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DHCP4_PROTOCOL *This, EFI_EVENT Done) {
  Dhcp4Double::Child *child = Dhcp4Double::Child::Of(This);
  child->owner->started++;
  if (EFI_ERROR(child->owner->startStatus)) return child->owner->startStatus;
  child->state = Dhcp4Selecting;
  child->pending = Done;
  return EFI_SUCCESS;
}

// Forgets the pending event without signalling it, so a later Complete passes this child over. A
// Bound child keeps its state and so still reports its lease.
EFI_STATUS EFIAPI Stop(EFI_DHCP4_PROTOCOL *This) {
  Dhcp4Double::Child *child = Dhcp4Double::Child::Of(This);
  child->owner->stopped++;
  child->pending = nullptr;
  if (child->state != Dhcp4Bound) child->state = Dhcp4Stopped;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unused() { return EFI_UNSUPPORTED; }

// The double's own walk of the options: pad (0) skipped, end (255) stops, an option running
// past the packet stops.
EFI_STATUS EFIAPI Parse(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet, UINT32 *Count,
                        EFI_DHCP4_PACKET_OPTION *List[]) {
  if (This == nullptr || Packet == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  // Packet->Length counts from the Dhcp4 member, so the option offset is taken from there too and
  // not from the start of the packet.
  const size_t fixed = offsetof(EFI_DHCP4_PACKET, Dhcp4.Option) - offsetof(EFI_DHCP4_PACKET, Dhcp4);
  auto *base = reinterpret_cast<uint8_t *>(&Packet->Dhcp4);
  std::vector<EFI_DHCP4_PACKET_OPTION *> found;
  for (size_t at = fixed; at < Packet->Length;) {
    const uint8_t code = base[at];
    if (code == 0) {
      ++at;
      continue;
    }
    // The order matters: the length byte at at + 1 is read only once at + 2 is known to lie within
    // the packet.
    if (code == 255 || at + 2 > Packet->Length || at + 2 + base[at + 1] > Packet->Length) break;
    found.push_back(reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(base + at));
    at += 2 + base[at + 1];
  }
  // Count is the room in List on entry and the number of options found on return. It is saved
  // before being overwritten, so a caller can ask with 0, get EFI_BUFFER_TOO_SMALL and the size
  // needed, and call again.
  const UINT32 room = *Count;
  *Count = UINT32(found.size());
  if (room < found.size() || List == nullptr) return found.empty() ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
  std::copy(found.begin(), found.end(), List);
  return EFI_SUCCESS;
}

}  // namespace

void Dhcp4Double::Child::BuildReply() {
  const size_t fixed = offsetof(EFI_DHCP4_PACKET, Dhcp4.Option);
  const std::vector<uint8_t> &opts = owner->options;
  // One byte more than the options, for the end mark written last: six option bytes take fixed +
  // 7.
  reply.assign(fixed + opts.size() + 1, 0);
  auto *packet = reinterpret_cast<EFI_DHCP4_PACKET *>(reply.data());
  packet->Size = UINT32(reply.size());
  packet->Length = UINT32(reply.size() - offsetof(EFI_DHCP4_PACKET, Dhcp4));
  packet->Dhcp4.Header.OpCode = 2;
  PutAddress(&packet->Dhcp4.Header.YourAddr, owner->lease.address);
  // Little-endian storage lays this out as the bytes 63 82 53 63, the DHCP magic cookie.
  packet->Dhcp4.Magik = 0x63538263;
  std::copy(opts.begin(), opts.end(), reply.begin() + fixed);
  reply.back() = 255;
}

Dhcp4Double::Dhcp4Double() : binding_{{CreateChild, DestroyChild}, this} {}

Dhcp4Double::~Dhcp4Double() {
  if (controller_ != nullptr) Uninstall();
}

EFI_STATUS Dhcp4Double::Install(EFI_HANDLE controller) {
  EFI_STATUS status =
      gBS->InstallProtocolInterface(&controller, &gEfiDhcp4ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE, &binding_);
  if (!EFI_ERROR(status)) controller_ = controller;
  return status;
}

// Children go before the binding they came from. Clearing controller_ keeps the destructor from
// uninstalling a second time.
EFI_STATUS Dhcp4Double::Uninstall() {
  while (!children_.empty()) DestroyChild(&binding_.protocol, children_.back()->handle);
  EFI_STATUS status = gBS->UninstallProtocolInterface(controller_, &gEfiDhcp4ServiceBindingProtocolGuid, &binding_);
  controller_ = nullptr;
  return status;
}

// Ends one exchange per call, that of the earliest created child with a pending Start. State and
// reply are in place before the signal, because the event's notification may run inside
// SignalEvent and ask for them or start again. Returning right after it avoids walking on through
// a children_ list the notification may have changed.
bool Dhcp4Double::Complete(bool bound) {
  for (auto &child : children_) {
    if (child->pending == nullptr) continue;
    EFI_EVENT done = child->pending;
    child->pending = nullptr;
    child->state = bound ? Dhcp4Bound : Dhcp4Init;
    if (bound) child->BuildReply();
    gBS->SignalEvent(done);
    return true;
  }
  return false;
}

EFI_STATUS EFIAPI Dhcp4Double::CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  Dhcp4Double *self = reinterpret_cast<Binding *>(This)->owner;
  auto child = std::make_unique<Child>();
  child->protocol = {GetModeData,
                     Configure,
                     Start,
                     reinterpret_cast<EFI_DHCP4_RENEW_REBIND>(Unused),
                     reinterpret_cast<EFI_DHCP4_RELEASE>(Unused),
                     Stop,
                     reinterpret_cast<EFI_DHCP4_BUILD>(Unused),
                     reinterpret_cast<EFI_DHCP4_TRANSMIT_RECEIVE>(Unused),
                     Parse};
  child->owner = self;
  child->state = self->stateAtOpen;
  if (child->state == Dhcp4Bound) child->BuildReply();
  // A null handle makes the firmware create a new one for the child.
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status =
      gBS->InstallProtocolInterface(&handle, &gEfiDhcp4ProtocolGuid, EFI_NATIVE_INTERFACE, &child->protocol);
  // The child is still held by the local unique_ptr, so a failed install frees it and leaves the
  // counters and the list untouched.
  if (EFI_ERROR(status)) return status;
  child->handle = handle;
  *ChildHandle = handle;
  self->created++;
  self->children_.push_back(std::move(child));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dhcp4Double::DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  Dhcp4Double *self = reinterpret_cast<Binding *>(This)->owner;
  auto it = std::find_if(self->children_.begin(), self->children_.end(),
                         [&](const auto &c) { return c->handle == ChildHandle; });
  if (it == self->children_.end()) return EFI_INVALID_PARAMETER;
  Child *child = it->get();
  // The opener's Stop, run by the uninstall below, may destroy the child itself.
  if (child->destroying) return EFI_SUCCESS;
  child->destroying = true;
  EFI_STATUS status = gBS->UninstallProtocolInterface(ChildHandle, &gEfiDhcp4ProtocolGuid, &child->protocol);
  if (EFI_ERROR(status)) {
    // The child stays alive and listed, so a later attempt must be able to get past the flag.
    child->destroying = false;
    return status;
  }
  self->destroyed++;
  // Looked up again because code run by the uninstall may have added or removed children, which
  // invalidates the earlier iterator.
  it = std::find_if(self->children_.begin(), self->children_.end(),
                    [&](const auto &c) { return c->handle == ChildHandle; });
  if (it != self->children_.end()) self->children_.erase(it);
  return EFI_SUCCESS;
}

}  // namespace ip4test
