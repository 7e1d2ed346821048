// Dhcp4Double: a DHCP4 service binding of the test's own on a controller, for what
// Tessaline's configuration does with EFI_DHCP4_PROTOCOL apart from the wire: a child that
// holds a lease when it is opened, an exchange that never ends or ends when the test says,
// the lease and the reply's options the test chose, and a record of every call.
//
//   Dhcp4Double dhcp;
//   dhcp.lease = {Ip(192, 0, 2, 50), Ip(255, 255, 255, 0), Ip(192, 0, 2, 1)};
//   dhcp.options = {6, 4, 192, 0, 2, 53};
//   dhcp.Install(Nic());       // the arrival watch of the configuration sees it
//   ...                        // an exchange starts
//   dhcp.Complete();           // the pending Start ends Bound with the lease
//
// Parse walks the reply's options with a parser of the double's own (pad, end, code, length),
// so the options may be any bytes the test wants Tessaline to see.
#pragma once

#include <uefi/protocol/Dhcp4.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace ip4test {

class Dhcp4Double {
 public:
  struct Lease {
    uint32_t address = 0;  // host order
    uint32_t mask = 0;
    uint32_t router = 0;
  };

  Dhcp4Double();
  ~Dhcp4Double();
  Dhcp4Double(const Dhcp4Double &) = delete;
  Dhcp4Double &operator=(const Dhcp4Double &) = delete;

  // The service binding on Controller; Uninstall takes it away (the children go first).
  EFI_STATUS Install(EFI_HANDLE controller);
  EFI_STATUS Uninstall();

  // Ends the exchange of the child that was started: Bound with the lease, or failed (Init).
  // False when no Start is pending.
  bool Complete(bool bound = true);

  // What the next children report and answer.
  EFI_DHCP4_STATE stateAtOpen = Dhcp4Init;  // Dhcp4Bound: the lease is held already
  Lease lease;
  std::vector<uint8_t> options;  // the reply's options after the magic cookie
  EFI_STATUS configureStatus = EFI_SUCCESS;
  EFI_STATUS startStatus = EFI_SUCCESS;

  // What was asked of it.
  int created = 0;
  int destroyed = 0;
  int configured = 0;  // with configuration data
  int reset = 0;       // Configure(NULL)
  int started = 0;
  int stopped = 0;
  std::vector<uint8_t> requestedOptions;  // the option list of the last Configure, flattened
  size_t Alive() const { return children_.size(); }

  struct Child;

 private:
  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);

  struct Binding {
    EFI_SERVICE_BINDING_PROTOCOL protocol;
    Dhcp4Double *owner;
  };
  Binding binding_;
  EFI_HANDLE controller_ = nullptr;
  std::vector<std::unique_ptr<Child>> children_;
};

}  // namespace ip4test
