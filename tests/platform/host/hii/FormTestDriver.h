// A driver for browser and routing tests: a handle with a vendor device path of its own and
// an EFI_HII_CONFIG_ACCESS_PROTOCOL over a record, answering ExtractConfig and RouteConfig with
// the routing service's block conversions, and recording every call.
//
//   FormTestDriver driver(fw, hii, std::vector<uint8_t>(40), 1);
//   driver.Register(hii_bytes::Cat({strings, FormsPackage(build)}));   // its package list
//   driver.onCallback = [](const FormTestDriver::Call &call, EFI_BROWSER_ACTION_REQUEST *request) { ... };
//
// Also forms packages built at run time with HII_IFR_WRITER, for forms made wrong on purpose.
#pragma once

#include <gtest/gtest.h>

#include <uefi/Uefi.h>
#include <uefi/protocol/DevicePath.h>
#include <uefi/protocol/HiiConfigAccess.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/hii/HiiFormPackage.h"
#include "platform/host/hii/HiiServices.h"
#include "tests/platform/host/hii/HiiBytes.h"

// A forms package (its header included, without the length word of a build's array).
inline hii_bytes::Bytes FormsPackage(const std::function<void(HII_IFR_WRITER &)> &build) {
  hii_bytes::Bytes buffer(4096);
  HII_IFR_WRITER ifr(buffer.data(), buffer.size());
  build(ifr);
  ifr.Finish();
  EXPECT_FALSE(ifr.Failed());
  buffer.resize(ifr.Size());
  return hii_bytes::Bytes(buffer.begin() + sizeof(UINT32), buffer.end());
}

// A question header for the writer.
inline EFI_IFR_QUESTION_HEADER Question(EFI_STRING_ID prompt, EFI_STRING_ID help, EFI_QUESTION_ID id,
                                        EFI_VARSTORE_ID store, UINT16 offset, UINT8 flags = EFI_IFR_FLAG_CALLBACK) {
  return EFI_IFR_QUESTION_HEADER{{prompt, help}, id, store, offset, flags};
}

class FormTestDriver {
 public:
  struct Call {
    EFI_BROWSER_ACTION action;
    EFI_QUESTION_ID questionId;
    UINT8 type;
    EFI_IFR_TYPE_VALUE value;
    std::u16string text;  // a string question's value, looked up
    std::vector<uint8_t> browserCopy;  // the browser's copy of the store at the call
  };

  // Tag tells drivers' device paths apart.
  FormTestDriver(host::Firmware &fw, host::HiiServices &hii, std::vector<uint8_t> record, uint8_t tag,
                 const EFI_GUID &storeGuid = EFI_GUID{}, std::u16string storeName = u"")
      : record(std::move(record)), fw_(fw), hii_(hii), storeGuid_(storeGuid), storeName_(std::move(storeName)) {
    path_ = {1, 4, 20, 0};  // hardware, vendor, 20 bytes
    const EFI_GUID vendor = {0x5ca1ab1e, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, tag}};
    const auto *v = reinterpret_cast<const uint8_t *>(&vendor);
    path_.insert(path_.end(), v, v + sizeof(vendor));
    path_.insert(path_.end(), {0x7f, 0xff, 4, 0});
    binding_.owner = this;
    binding_.access = {ExtractConfig, RouteConfig, Callback};
    fw_.Handles().Install(&handle_, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, path_.data());
    fw_.Handles().Install(&handle_, &gEfiHiiConfigAccessProtocolGuid, EFI_NATIVE_INTERFACE, &binding_.access);
  }
  ~FormTestDriver() {
    if (hiiHandle_ != nullptr) hii_.Database()->RemovePackageList(hii_.Database(), hiiHandle_);
    fw_.Handles().Uninstall(handle_, &gEfiHiiConfigAccessProtocolGuid, &binding_.access);
    fw_.Handles().Uninstall(handle_, &gEfiDevicePathProtocolGuid, path_.data());
  }
  FormTestDriver(const FormTestDriver &) = delete;
  FormTestDriver &operator=(const FormTestDriver &) = delete;

  EFI_HANDLE Handle() const { return handle_; }
  EFI_HII_HANDLE HiiHandle() const { return hiiHandle_; }
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access() { return &binding_.access; }
  const std::vector<uint8_t> &PathBytes() const { return path_; }

  // Registers Packages (without the end package) as the driver's package list.
  EFI_STATUS Register(const hii_bytes::Bytes &packages, const EFI_GUID &listGuid = EFI_GUID{}) {
    const hii_bytes::Exact list(hii_bytes::List(listGuid, {packages, hii_bytes::EndPackage()}));
    return hii_.Database()->NewPackageList(hii_.Database(), list.List(), handle_, &hiiHandle_);
  }

  std::vector<uint8_t> record;
  std::vector<Call> calls;
  std::vector<std::u16string> requests;        // what ExtractConfig was given
  std::vector<std::u16string> configurations;  // what RouteConfig was given
  // Decides each callback; EFI_UNSUPPORTED when unset.
  std::function<EFI_STATUS(const Call &, EFI_BROWSER_ACTION_REQUEST *)> onCallback;
  EFI_STATUS routeStatus = EFI_SUCCESS;  // what RouteConfig answers once the record is written
  // Take the place of the record's conversions when set.
  std::function<EFI_STATUS(const CHAR16 *, const CHAR16 **, EFI_STRING *)> onExtract;
  std::function<EFI_STATUS(const CHAR16 *, const CHAR16 **)> onRoute;

 private:
  struct Binding {
    EFI_HII_CONFIG_ACCESS_PROTOCOL access;
    FormTestDriver *owner;
  };
  static FormTestDriver &From(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
    return *reinterpret_cast<const Binding *>(This)->owner;
  }

  static EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                         const CHAR16 **Progress, EFI_STRING *Results) {
    FormTestDriver &self = From(This);
    self.requests.emplace_back(Request != nullptr ? Request : u"<null>");
    if (self.onExtract) return self.onExtract(Request, Progress, Results);
    EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = self.hii_.Routing();
    return routing->BlockToConfig(routing, Request, self.record.data(), self.record.size(), Results, Progress);
  }
  static EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                       const CHAR16 **Progress) {
    FormTestDriver &self = From(This);
    self.configurations.emplace_back(Configuration);
    if (self.onRoute) return self.onRoute(Configuration, Progress);
    EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = self.hii_.Routing();
    UINTN size = self.record.size();
    const EFI_STATUS status = routing->ConfigToBlock(routing, Configuration, self.record.data(), &size, Progress);
    return EFI_ERROR(status) ? status : self.routeStatus;
  }
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                    EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
    FormTestDriver &self = From(This);
    Call call{Action, QuestionId, Type, *Value, u"", {}};
    if (Type == EFI_IFR_TYPE_STRING) {
      CHAR16 text[300] = {};
      UINTN size = sizeof(text);
      EFI_HII_STRING_PROTOCOL *strings = self.hii_.Strings();
      if (!EFI_ERROR(strings->GetString(strings, "en-US", self.hiiHandle_, Value->string, text, &size, nullptr)))
        call.text = text;
    }
    if (const std::vector<uint8_t> *copy = self.hii_.BrowserStore(self.storeGuid_, self.storeName_); copy != nullptr)
      call.browserCopy = *copy;
    self.calls.push_back(call);
    return self.onCallback ? self.onCallback(call, ActionRequest) : EFI_UNSUPPORTED;
  }

  host::Firmware &fw_;
  host::HiiServices &hii_;
  EFI_GUID storeGuid_;
  std::u16string storeName_;
  std::vector<uint8_t> path_;
  Binding binding_{};
  EFI_HANDLE handle_ = nullptr;
  EFI_HII_HANDLE hiiHandle_ = nullptr;
};
