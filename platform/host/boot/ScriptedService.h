// A service binding on a controller whose children each carry one protocol table of type P:
// the part the scripted network services (DHCP4, MTFTP4) share. CreateChild installs a copy
// of the table on a new handle; DestroyChild uninstalls it, which fails while a consumer still
// holds the child BY_DRIVER. Members called with a table that is not a live child's are
// firmware faults.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/DriverBinding.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/host/Firmware.h"

namespace host {

template <typename P>
class ScriptedService {
 public:
  struct Child {
    P protocol;  // first: the table's address is the record's
    EFI_HANDLE handle = nullptr;
  };

  EFI_HANDLE Controller() const { return controller_; }
  size_t LiveChildren() const { return children_.size(); }
  size_t ChildrenCreated() const { return created_; }
  // The next CreateChild answers status and makes nothing.
  void FailCreateChild(EFI_STATUS status) { createFailure_ = status; }

 protected:
  ScriptedService(EFI_HANDLE controller, const EFI_GUID &binding, const EFI_GUID &protocol, const P &table,
                  Firmware &firmware)
      : firmware_(firmware), controller_(controller), bindingGuid_(binding), protocolGuid_(protocol), table_(table) {
    binding_.CreateChild = CreateChild;
    binding_.DestroyChild = DestroyChild;
    Instances().push_back(this);
    if (firmware_.Handles().Install(&controller_, &bindingGuid_, EFI_NATIVE_INTERFACE, &binding_) != EFI_SUCCESS)
      throw std::runtime_error("ScriptedService: the service binding cannot be installed");
  }
  virtual ~ScriptedService() {
    HandleDatabase &handles = firmware_.Handles();
    for (auto &child : children_)
      if (handles.IsHandle(child->handle)) handles.Uninstall(child->handle, &protocolGuid_, &child->protocol);
    if (handles.IsHandle(controller_)) handles.Uninstall(controller_, &bindingGuid_, &binding_);
    auto &instances = Instances();
    instances.erase(std::remove(instances.begin(), instances.end(), this), instances.end());
  }
  ScriptedService(const ScriptedService &) = delete;
  ScriptedService &operator=(const ScriptedService &) = delete;

  // Called once a child's table is uninstalled, before the child goes.
  virtual void ChildDestroyed(const P *protocol) {}

  // The service and child whose table This is, or null (a fault).
  template <typename S>
  static S *Owner(const P *This, Child **child, const char *member) {
    for (ScriptedService *service : Instances()) {
      for (auto &c : service->children_) {
        if (&c->protocol != This) continue;
        *child = c.get();
        return static_cast<S *>(service);
      }
    }
    Firmware::Current().Fault(std::string("ScriptedService.") + member + ": not a live child");
    return nullptr;
  }

  Firmware &firmware_;

 private:
  static std::vector<ScriptedService *> &Instances() {
    static std::vector<ScriptedService *> instances;
    return instances;
  }
  static ScriptedService *FromBinding(EFI_SERVICE_BINDING_PROTOCOL *This) {
    for (ScriptedService *service : Instances())
      if (&service->binding_ == This) return service;
    Firmware::Current().Fault("ScriptedService: not a service binding of ours");
    return nullptr;
  }
  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
    ScriptedService *service = FromBinding(This);
    if (service == nullptr || ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
    if (service->createFailure_ != EFI_SUCCESS) {
      const EFI_STATUS failure = service->createFailure_;
      service->createFailure_ = EFI_SUCCESS;
      return failure;
    }
    auto child = std::make_unique<Child>();
    child->protocol = service->table_;
    child->handle = *ChildHandle;
    EFI_STATUS status = service->firmware_.Handles().Install(&child->handle, &service->protocolGuid_,
                                                            EFI_NATIVE_INTERFACE, &child->protocol);
    if (EFI_ERROR(status)) return status;
    *ChildHandle = child->handle;
    service->children_.push_back(std::move(child));
    ++service->created_;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
    ScriptedService *service = FromBinding(This);
    if (service == nullptr) return EFI_INVALID_PARAMETER;
    auto &children = service->children_;
    auto it = std::find_if(children.begin(), children.end(), [&](const auto &c) { return c->handle == ChildHandle; });
    if (it == children.end()) return EFI_INVALID_PARAMETER;
    EFI_STATUS status =
        service->firmware_.Handles().Uninstall(ChildHandle, &service->protocolGuid_, &(*it)->protocol);
    if (EFI_ERROR(status)) return status;
    service->ChildDestroyed(&(*it)->protocol);
    children.erase(it);
    return EFI_SUCCESS;
  }

  EFI_HANDLE controller_;
  EFI_GUID bindingGuid_;
  EFI_GUID protocolGuid_;
  P table_;
  EFI_SERVICE_BINDING_PROTOCOL binding_{};
  std::vector<std::unique_ptr<Child>> children_;
  size_t created_ = 0;
  EFI_STATUS createFailure_ = EFI_SUCCESS;
};

}  // namespace host
