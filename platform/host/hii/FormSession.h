// One SendForm of the host browser: a form of a registered package list drawn on the console
// output and driven by keys from the console input, until the user leaves it or the driver
// asks the browser to.
//
// Keys: Up and Down move the highlight over the questions shown; Enter or Space toggles a
// checkbox; Enter edits a string (printable keys type, Backspace deletes, Enter keeps the
// text, Esc drops it) or presses an action; F10 saves and leaves; Esc leaves without saving.
//
// The browser's copies of the stores: at the start every buffer store the form set's
// questions use is read from its driver through the routing service's ExtractConfig, one
// block per question, into a copy that BrowserCallback reads and changes. A change to a
// question with the callback flag goes to the driver's Callback: CHANGING with the value it
// would take, then CHANGED once it has it; an error from either (EFI_UNSUPPORTED aside) puts
// the question's old bytes back. Saving routes every question's bytes through RouteConfig.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/HiiConfigAccess.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/hii/IfrForm.h"

namespace host {

class Firmware;
class HiiServices;
class FormScreen;

class FormSession {
 public:
  // Where on the screen the browser draws: columns [left, left + columns), rows likewise.
  struct Place {
    int left;
    int top;
    int columns;
    int rows;
  };
  // The smallest place the browser draws in.
  static constexpr int kMinColumns = 60;
  static constexpr int kMinRows = 12;

  FormSession(Firmware &firmware, HiiServices &hii, IfrFormSet formSet, EFI_FORM_ID formId,
              EFI_HII_HANDLE hiiHandle, Place place);
  ~FormSession();
  FormSession(const FormSession &) = delete;
  FormSession &operator=(const FormSession &) = delete;

  // Reads the stores, then shows the form until it is left. *Request is what ended it:
  // EFI_BROWSER_ACTION_REQUEST_NONE when the user left (saving with F10 or not with Esc),
  // else the driver's request (SUBMIT, FORM_SUBMIT_EXIT once saved; EXIT, RESET,
  // FORM_DISCARD_EXIT, RECONNECT without saving). FORM_APPLY and QUESTION_APPLY save and stay,
  // FORM_DISCARD reads the stores again and stays.
  EFI_STATUS Run(EFI_BROWSER_ACTION_REQUEST *request);

 private:
  struct Store {
    const IfrVarstore *varstore;
    std::u16string name;
  };

  EFI_STATUS LoadStores();
  EFI_STATUS Submit();
  // Submits, telling the user when that fails; true when saved.
  bool Save();
  std::u16string StoreHeader(const Store &store) const;
  std::vector<uint8_t> *StoreBytes(EFI_VARSTORE_ID id);

  // ---- Questions
  bool Visible(const IfrStatement &s);
  bool Holds(const IfrCondition &condition);
  bool Checked(const IfrStatement &s);
  std::vector<uint8_t> QuestionBytes(const IfrStatement &s);
  std::u16string StringValue(const IfrStatement &s);
  static std::u16string StringOf(const std::vector<uint8_t> &bytes);
  // Gives the question NewBytes through the driver's callbacks; false when refused.
  bool Change(const IfrStatement &s, const std::vector<uint8_t> &newBytes);
  void Press(const IfrStatement &s);
  // Calls the driver's Callback; true unless it failed with other than EFI_UNSUPPORTED.
  // Bytes is the value handed over (none for an action).
  bool Callback(EFI_BROWSER_ACTION action, const IfrStatement &s, const std::vector<uint8_t> &bytes,
                EFI_BROWSER_ACTION_REQUEST *request);
  // Acts on a driver's request; true when the session ends.
  bool Follow(EFI_BROWSER_ACTION_REQUEST request);

  // ---- Keys
  EFI_STATUS ReadKey(EFI_INPUT_KEY *key);
  // False when the session ends.
  bool OnKey(const EFI_INPUT_KEY &key);
  void OnEditKey(const EFI_INPUT_KEY &key);
  void Move(int step);
  std::vector<size_t> Shown();

  void Draw();
  std::u16string Text(EFI_STRING_ID id) const;

  Firmware &firmware_;
  HiiServices &hii_;
  IfrFormSet formSet_;
  const IfrForm *form_ = nullptr;
  EFI_HII_HANDLE hiiHandle_;
  EFI_HANDLE driverHandle_ = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *access_ = nullptr;
  std::vector<uint8_t> driverPath_;
  std::string language_;
  std::vector<Store> stores_;
  std::unique_ptr<FormScreen> screen_;

  size_t selected_ = SIZE_MAX;  // index into form_->statements
  bool editing_ = false;
  std::u16string edit_;
  // The string each string question hands its callbacks, made on its first change.
  std::map<EFI_QUESTION_ID, EFI_STRING_ID> callbackStrings_;
  bool ended_ = false;
  EFI_BROWSER_ACTION_REQUEST request_ = EFI_BROWSER_ACTION_REQUEST_NONE;
};

}  // namespace host
