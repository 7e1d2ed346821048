// The handle database: handles, the protocol interfaces on them, the open-protocol records
// (agent, controller, attributes, open count) and protocol-notify registrations.
//
// Handles are firmware records; EFI_HANDLE is their address, checked against the database
// before any use, so a stale or made-up handle is EFI_INVALID_PARAMETER and never a crash.
//
// The first handle is the firmware's own (a vendor device path of its own): the agent of the
// records HandleProtocol leaves, as on real firmware, where HandleProtocol is an OpenProtocol
// BY_HANDLE_PROTOCOL under a handle of the firmware's.
#pragma once

#include <uefi/Uefi.h>

#include <cstdarg>
#include <memory>
#include <unordered_map>
#include <vector>

namespace host {

class Firmware;

class HandleDatabase {
 public:
  struct OpenRecord {
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    UINT32 attributes;
    UINT32 openCount;
  };
  struct Interface {
    EFI_GUID protocol;
    VOID *interface;
    std::vector<OpenRecord> opens;
  };
  struct Handle {
    uint64_t order;  // creation order: the order every search reports
    std::vector<std::unique_ptr<Interface>> interfaces;
  };

  explicit HandleDatabase(Firmware &firmware);
  ~HandleDatabase();
  HandleDatabase(const HandleDatabase &) = delete;
  HandleDatabase &operator=(const HandleDatabase &) = delete;

  // ---- Boot services
  EFI_STATUS Install(EFI_HANDLE *handle, const EFI_GUID *protocol, EFI_INTERFACE_TYPE type, VOID *interface);
  EFI_STATUS Reinstall(EFI_HANDLE handle, const EFI_GUID *protocol, VOID *oldInterface, VOID *newInterface);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID *protocol, VOID *interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, VOID **interface);
  EFI_STATUS RegisterNotify(const EFI_GUID *protocol, EFI_EVENT event, VOID **registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *key, UINTN *bufferSize,
                          EFI_HANDLE *buffer);
  EFI_STATUS LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device);
  EFI_STATUS Open(EFI_HANDLE handle, const EFI_GUID *protocol, VOID **interface, EFI_HANDLE agent,
                  EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS Close(EFI_HANDLE handle, const EFI_GUID *protocol, EFI_HANDLE agent, EFI_HANDLE controller);
  EFI_STATUS OpenInformation(EFI_HANDLE handle, const EFI_GUID *protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries,
                             UINTN *count);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***protocols, UINTN *count);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *key, UINTN *count,
                                EFI_HANDLE **buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID *protocol, VOID *registration, VOID **interface);
  // The (GUID, interface) pairs of the multiple-interface services, ended by a null GUID.
  EFI_STATUS InstallMultiple(EFI_HANDLE *handle, va_list pairs);
  EFI_STATUS UninstallMultiple(EFI_HANDLE handle, va_list pairs);

  // ---- Host side
  bool IsHandle(EFI_HANDLE handle) const { return handles_.count(handle) != 0; }
  // The firmware's own handle, agent of HandleProtocol's records.
  EFI_HANDLE FirmwareHandle() const { return firmwareHandle_; }
  Handle *Find(EFI_HANDLE handle) const;
  Interface *FindInterface(EFI_HANDLE handle, const EFI_GUID &protocol) const;
  // Every handle, in creation order.
  std::vector<EFI_HANDLE> AllHandles() const;
  // Handles opened BY_CHILD_CONTROLLER on controller (by agent, or by anyone when null).
  std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE controller, EFI_HANDLE agent = nullptr) const;
  // Agents holding a protocol of controller BY_DRIVER, in the order they opened it.
  std::vector<EFI_HANDLE> DriversOf(EFI_HANDLE controller) const;
  // Closes every open-protocol record whose agent is agent (an image being unloaded).
  void CloseAllByAgent(EFI_HANDLE agent);
  // Drops protocol-notify registrations of an event being closed.
  void ForgetEvent(EFI_EVENT event);

 private:
  struct Registration {
    EFI_GUID protocol;
    EFI_EVENT event;
    // Installs not yet returned through this key: (handle, interface), oldest first.
    std::vector<std::pair<EFI_HANDLE, VOID *>> fresh;
  };

  EFI_HANDLE NewHandle();
  void DeleteHandleIfEmpty(EFI_HANDLE handle);
  void Notify(EFI_HANDLE handle, const Interface &interface);
  // Removes the interface once no driver holds it; keepHandle leaves an emptied handle alive
  // (the multiple-interface uninstall finishes its rollback first).
  EFI_STATUS RemoveInterface(EFI_HANDLE handle, const EFI_GUID &protocol, VOID *interface, bool keepHandle);
  // Runs the Stop of every driver holding the interface BY_DRIVER; false when one still does.
  bool DisconnectOpeners(EFI_HANDLE handle, Interface *interface);
  std::vector<EFI_HANDLE> Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *key,
                                 EFI_STATUS *status);

  Firmware &firmware_;
  EFI_HANDLE firmwareHandle_ = nullptr;
  std::unordered_map<EFI_HANDLE, std::unique_ptr<Handle>> handles_;
  std::vector<std::unique_ptr<Registration>> registrations_;
  uint64_t nextOrder_ = 1;
};

}  // namespace host
