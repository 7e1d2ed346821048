/*
 * Runs one form from loading to leaving. Run fills the browser's copies through LoadStores, then
 * repeats draw, read key and act until OnKey reports the end or reading a key fails. Questions
 * keep no value of their own: drawing, suppress conditions and edits look the bytes up in the
 * copies held by HiiServices, so a change shows at the next pass. Change and Press take a question
 * to the driver's callbacks, and Follow turns the driver's answer into a save, a reload or the end
 * of the session. The forms stay put for the session's life, since form_ and the stores point into
 * formSet_.
 */
#include "platform/host/hii/FormSession.h"

#include <uefi/guid/GlobalVariable.h>
#include <uefi/protocol/DevicePath.h>

#include <algorithm>

#include "platform/host/DevicePathWalk.h"
#include "platform/host/Firmware.h"
#include "platform/host/hii/ConfigString.h"
#include "platform/host/hii/FormScreen.h"
#include "platform/host/hii/HiiServices.h"

namespace host {

namespace {

// Turns each byte into one UTF-16 unit, which is right for ASCII only.
std::u16string Widen(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

bool IsCallback(const IfrStatement &s) { return (s.questionFlags & EFI_IFR_FLAG_CALLBACK) != 0; }

}  // namespace

FormSession::FormSession(Firmware &firmware, HiiServices &hii, IfrFormSet formSet, EFI_FORM_ID formId,
                         EFI_HII_HANDLE hiiHandle, Place place)
    : firmware_(firmware), hii_(hii), formSet_(std::move(formSet)), hiiHandle_(hiiHandle) {
  // Form id 0 takes the first form. When no id matches, form_ stays null and Run answers
  // EFI_NOT_FOUND.
  for (const IfrForm &form : formSet_.forms)
    if (formId == 0 || form.id == formId) {
      form_ = &form;
      break;
    }
  if (HiiPackageList *list = hii_.Find(hiiHandle_); list != nullptr) {
    driverHandle_ = list->driverHandle;
    // The platform's language when the list has it, else the list's first.
    if (!list->stringPackages.empty()) language_ = list->stringPackages.front().language;
    const VariableStore::Variable *platformLang = firmware_.Variables().Store().Find(u"PlatformLang", gEfiGlobalVariableGuid);
    if (platformLang != nullptr) {
      const std::vector<uint8_t> &data = platformLang->data;
      // The variable's data may or may not end in a NUL; the text stops at the first one or at the
      // end of the data.
      const std::string wanted(data.begin(), std::find(data.begin(), data.end(), 0));
      if (list->FindLanguage(wanted.c_str()) != nullptr) language_ = wanted;
    }
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = firmware_.SystemTable()->ConOut;
  screen_ = std::make_unique<FormScreen>(out, place.left, place.top, place.columns, place.rows);
}

FormSession::~FormSession() {
  // The varstore pointers lead into formSet_, which is still alive while the destructor's body
  // runs.
  for (const Store &store : stores_) hii_.BrowserStoreClose(store.varstore->guid, store.name);
  screen_->Close();
}

// ---- Stores ----------------------------------------------------------------------------------

std::u16string FormSession::StoreHeader(const Store &store) const {
  // The part that routes a request or response to its driver. LoadStores and Submit both build it
  // here, so what was read from a driver goes back to the same place.
  return ConfigHeaderText(store.varstore->guid, store.name, driverPath_);
}

// Null for a store that no question uses, as LoadStores opens no copy for it. The readers below
// take that as zero bytes, and Change then writes nothing.
std::vector<uint8_t> *FormSession::StoreBytes(EFI_VARSTORE_ID id) {
  for (const Store &store : stores_)
    if (store.varstore->id == id) return hii_.BrowserStore(store.varstore->guid, store.name);
  return nullptr;
}

EFI_STATUS FormSession::LoadStores() {
  HandleDatabase &handles = firmware_.Handles();
  if (const auto *path = handles.FindInterface(driverHandle_, gEfiDevicePathProtocolGuid); path != nullptr)
    driverPath_ = CopyDevicePath(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path->interface));
  // Without this protocol access_ stays null: changes then go straight into the copy and actions
  // do nothing.
  if (const auto *access = handles.FindInterface(driverHandle_, gEfiHiiConfigAccessProtocolGuid); access != nullptr)
    access_ = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(access->interface);

  for (const IfrVarstore &varstore : formSet_.varstores) {
    // Every question of the form set on this store, one block each.
    std::u16string blocks;
    // The blocks come from all forms, not just the one shown, because a suppress condition may
    // name a question on another form and Submit sends the whole set.
    for (const IfrForm &form : formSet_.forms)
      for (const IfrStatement &s : form.statements)
        if (s.IsQuestion() && s.varstoreId == varstore.id && s.StorageWidth() != 0)
          blocks += ConfigBlockName(s.varOffset, s.StorageWidth());
    // A form set with only texts and actions therefore runs even when its driver has no device
    // path.
    if (blocks.empty()) continue;
    if (driverPath_.empty()) return EFI_NOT_FOUND;  // nothing to route the request by

    Store store{&varstore, Widen(varstore.name)};
    const std::u16string request = StoreHeader(store) + blocks;
    EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = hii_.Routing();
    const CHAR16 *progress = nullptr;
    EFI_STRING results = nullptr;
    EFI_STATUS status = routing->ExtractConfig(routing, request.c_str(), &progress, &results);
    if (EFI_ERROR(status)) return status;

    // Starts as zeros, so bytes that no question covers stay zero in the copy.
    std::vector<uint8_t> bytes(varstore.size);
    const char16_t *answered = ConfigHeaderSkip(results);
    status = answered == nullptr ? EFI_INVALID_PARAMETER : ConfigBlocksApply(answered, bytes.data(), bytes.size()).status;
    // The results are ours to free, and this comes before the status check so that a failed parse
    // frees them too.
    firmware_.BootServices()->FreePool(results);
    if (EFI_ERROR(status)) return status;
    hii_.BrowserStoreOpen(varstore.guid, store.name, std::move(bytes));
    // Added only once the copy is open, so stores_ lists just the copies that must be closed, even
    // when a later store fails.
    stores_.push_back(store);
  }
  return EFI_SUCCESS;
}

// Sends one response per store, made of the header and then a block of current bytes for each
// question. The first failure stops the loop; stores before it have already been routed.
EFI_STATUS FormSession::Submit() {
  for (const Store &store : stores_) {
    const std::vector<uint8_t> *bytes = hii_.BrowserStore(store.varstore->guid, store.name);
    if (bytes == nullptr) return EFI_NOT_FOUND;
    std::u16string response = StoreHeader(store);
    for (const IfrForm &form : formSet_.forms)
      for (const IfrStatement &s : form.statements)
        if (s.IsQuestion() && s.varstoreId == store.varstore->id && s.StorageWidth() != 0)
          response += ConfigBlockText(s.varOffset, bytes->data() + s.varOffset, s.StorageWidth());
    EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = hii_.Routing();
    const CHAR16 *progress = nullptr;
    const EFI_STATUS status = routing->RouteConfig(routing, response.c_str(), &progress);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

// ---- Questions -------------------------------------------------------------------------------

bool FormSession::Checked(const IfrStatement &s) {
  const std::vector<uint8_t> *bytes = StoreBytes(s.varstoreId);
  return bytes != nullptr && (*bytes)[s.varOffset] != 0;
}

// Returns a copy of the bytes, so the result outlives any replacement of the store. A question at
// offset 4 with width 6 gets bytes 4 to 9.
std::vector<uint8_t> FormSession::QuestionBytes(const IfrStatement &s) {
  const std::vector<uint8_t> *bytes = StoreBytes(s.varstoreId);
  if (bytes == nullptr) return std::vector<uint8_t>(s.StorageWidth(), 0);
  return std::vector<uint8_t>(bytes->begin() + s.varOffset, bytes->begin() + s.varOffset + s.StorageWidth());
}

std::u16string FormSession::StringValue(const IfrStatement &s) { return StringOf(QuestionBytes(s)); }

std::u16string FormSession::StringOf(const std::vector<uint8_t> &bytes) {
  // A full field carries no terminator.
  std::u16string text;
  // Units are stored low byte first: 41 00 42 00 00 00 gives "AB". A lone last byte is left out.
  for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
    const char16_t c = char16_t(bytes[at] | bytes[at + 1] << 8);
    if (c == u'\0') break;
    text.push_back(c);
  }
  return text;
}

// Evaluates the condition as postfix terms on a stack. For TRUE, FALSE, NOT, AND the stack goes
// [T], [T F], [T T], [T], and the condition holds. The terms must leave a result on the stack for
// the last line to read.
bool FormSession::Holds(const IfrCondition &condition) {
  std::vector<bool> stack;
  for (const IfrCondition::Term &term : condition.terms) {
    switch (term.opcode) {
      case EFI_IFR_EQ_ID_VAL_OP: {
        const IfrStatement *q = formSet_.Question(term.questionId);
        // The question counts as 1 or 0 here, so a term value of 2 matches nothing. An unknown
        // question makes the term false, whichever value it is compared with.
        stack.push_back(q != nullptr && UINT16(Checked(*q) ? 1 : 0) == term.value);
        break;
      }
      case EFI_IFR_TRUE_OP: stack.push_back(true); break;
      case EFI_IFR_FALSE_OP: stack.push_back(false); break;
      case EFI_IFR_NOT_OP: stack.back() = !stack.back(); break;
      default: {  // AND, OR: the reader made sure two operands are there
        const bool right = stack.back();
        stack.pop_back();
        stack.back() = term.opcode == EFI_IFR_AND_OP ? (stack.back() && right) : (stack.back() || right);
        break;
      }
    }
  }
  return stack.back();
}

// One condition that holds is enough to hide the statement; with no conditions it is shown.
bool FormSession::Visible(const IfrStatement &s) {
  for (const IfrCondition &condition : s.suppressIf)
    if (Holds(condition)) return false;
  return true;
}

bool FormSession::Callback(EFI_BROWSER_ACTION action, const IfrStatement &s, const std::vector<uint8_t> &bytes,
                           EFI_BROWSER_ACTION_REQUEST *request) {
  EFI_IFR_TYPE_VALUE value{};
  UINT8 type = EFI_IFR_TYPE_ACTION;
  if (s.kind == IfrStatementKind::Checkbox) {
    type = EFI_IFR_TYPE_BOOLEAN;
    // A checkbox must come with at least one byte; Press passes an empty vector, but for actions
    // only.
    value.b = bytes[0] != 0;
  } else if (s.kind == IfrStatementKind::String) {
    // A string question's value is a string of the form's package list holding its text.
    type = EFI_IFR_TYPE_STRING;
    const std::u16string text = StringOf(bytes);
    EFI_HII_STRING_PROTOCOL *strings = hii_.Strings();
    // A first use creates the entry as 0, which asks for NewString. Later calls rewrite that same
    // string, so repeated edits don't add a string to the package list each time.
    EFI_STRING_ID &id = callbackStrings_[s.questionId];
    const auto *chars = reinterpret_cast<const CHAR16 *>(text.c_str());
    const EFI_STATUS status = id == 0
                                  ? strings->NewString(strings, hiiHandle_, &id, language_.c_str(), nullptr, chars, nullptr)
                                  : strings->SetString(strings, hiiHandle_, id, language_.c_str(), chars, nullptr);
    // Back to 0 after a failure, so the next callback makes a new string instead of writing to an
    // identifier that didn't work. The driver is called all the same, with string id 0.
    if (EFI_ERROR(status)) id = 0;
    value.string = id;
  }
  *request = EFI_BROWSER_ACTION_REQUEST_NONE;
  const EFI_STATUS status = access_->Callback(access_, action, s.questionId, type, &value, request);
  // EFI_UNSUPPORTED means the driver has no interest in this action, which is no refusal.
  return !EFI_ERROR(status) || status == EFI_UNSUPPORTED;
}

bool FormSession::Change(const IfrStatement &s, const std::vector<uint8_t> &newBytes) {
  // Taken before any callback runs, as this is what gets restored if CHANGED is refused.
  const std::vector<uint8_t> old = QuestionBytes(s);
  // The driver's callbacks may hand the browser a new copy, so it is looked up each time.
  auto put = [&](const std::vector<uint8_t> &value) {
    if (std::vector<uint8_t> *bytes = StoreBytes(s.varstoreId); bytes != nullptr)
      std::copy(value.begin(), value.end(), bytes->begin() + s.varOffset);
  };
  // Without a callback to ask, nobody can refuse, so the bytes are stored at once.
  if (!IsCallback(s) || access_ == nullptr) {
    put(newBytes);
    return true;
  }
  // CHANGING is told the value the question would take while the copy still holds the old
  // one; CHANGED comes once the copy holds the new one.
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // A refusal here needs no undoing, as the copy hasn't been touched yet.
  if (!Callback(EFI_BROWSER_ACTION_CHANGING, s, newBytes, &request)) return false;
  put(newBytes);
  if (!Callback(EFI_BROWSER_ACTION_CHANGED, s, newBytes, &request)) {
    put(old);
    return false;
  }
  // Callback resets the request on each call, so what is followed is the answer to CHANGED. This
  // comes last because Follow may close and reload the copies.
  if (Follow(request)) ended_ = true;
  return true;
}

// An action has no stored bytes: both calls hand over an empty value, and a refused CHANGING means
// CHANGED isn't sent.
void FormSession::Press(const IfrStatement &s) {
  if (!IsCallback(s) || access_ == nullptr) return;
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (!Callback(EFI_BROWSER_ACTION_CHANGING, s, {}, &request)) return;
  if (!Callback(EFI_BROWSER_ACTION_CHANGED, s, {}, &request)) return;
  if (Follow(request)) ended_ = true;
}

bool FormSession::Save() {
  if (!EFI_ERROR(Submit())) return true;
  screen_->Message({u"The changes could not be saved.", u"Press any key."});
  EFI_INPUT_KEY key;
  // Holds the message on screen until a key comes, since the main loop draws the form over it
  // next. The key itself is dropped.
  ReadKey(&key);
  return false;
}

bool FormSession::Follow(EFI_BROWSER_ACTION_REQUEST request) {
  switch (request) {
    case EFI_BROWSER_ACTION_REQUEST_NONE:
      return false;
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
    case EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY:
      // The session goes on whether or not this succeeds; Save has already told the user about a
      // failure.
      Save();
      return false;
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      // A failed save keeps the form open with the changes still in the copies, so the user can
      // try again or leave.
      if (!Save()) return false;
      request_ = request;
      return true;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
      // Back to what the driver holds.
      for (const Store &store : stores_) hii_.BrowserStoreClose(store.varstore->guid, store.name);
      // Must be emptied before the reload, because LoadStores appends and would otherwise list
      // each store twice.
      stores_.clear();
      // A failed reload ends the session, as some questions would be left without a copy to show
      // or change.
      return EFI_ERROR(LoadStores());
    default:  // EXIT, RESET, FORM_DISCARD_EXIT, RECONNECT: leave without saving, and tell the caller
      request_ = request;
      return true;
  }
}

// ---- Keys ------------------------------------------------------------------------------------

EFI_STATUS FormSession::ReadKey(EFI_INPUT_KEY *key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = firmware_.SystemTable()->ConIn;
  for (;;) {
    // Reading comes before waiting, so a key already queued is returned at once. After the wait
    // the loop reads again, because a signalled event doesn't guarantee a key; EFI_NOT_READY just
    // leads to another wait.
    const EFI_STATUS status = in->ReadKeyStroke(in, key);
    if (status != EFI_NOT_READY) return status;
    UINTN index = 0;
    EFI_EVENT wait = in->WaitForKey;
    const EFI_STATUS waited = firmware_.BootServices()->WaitForEvent(1, &wait, &index);
    if (EFI_ERROR(waited)) return waited;
  }
}

// Gives the indices in rising order, which the binary search in Move relies on.
std::vector<size_t> FormSession::Shown() {
  std::vector<size_t> shown;
  for (size_t i = 0; i < form_->statements.size(); ++i)
    if (Visible(form_->statements[i])) shown.push_back(i);
  return shown;
}

// Moves the highlight by Step among the visible questions, skipping plain texts. A step of 0 only
// checks that the highlighted question is still visible and picks another if not.
void FormSession::Move(int step) {
  std::vector<size_t> selectable;
  for (size_t i : Shown())
    if (form_->statements[i].IsQuestion()) selectable.push_back(i);
  if (selectable.empty()) {
    // SIZE_MAX stands for no highlight. OnKey and Draw test for it before using selected_ as an
    // index.
    selected_ = SIZE_MAX;
    return;
  }
  auto at = std::find(selectable.begin(), selectable.end(), selected_);
  if (at == selectable.end()) {
    // The highlighted question was hidden: the next one shown after it, else the last.
    at = std::lower_bound(selectable.begin(), selectable.end(), selected_ == SIZE_MAX ? 0 : selected_);
    if (at == selectable.end()) --at;
    selected_ = *at;
    return;
  }
  // Computed as signed, so a step of -1 from the first question gives -1 and is clamped to 0. At
  // either end the highlight stays where it is instead of wrapping round.
  const ptrdiff_t index = std::clamp<ptrdiff_t>((at - selectable.begin()) + step, 0, ptrdiff_t(selectable.size()) - 1);
  selected_ = selectable[size_t(index)];
}

// Works on edit_ alone, so the store sees nothing until Enter. It runs only while editing_ is set,
// which implies a highlighted question.
void FormSession::OnEditKey(const EFI_INPUT_KEY &key) {
  const IfrStatement &s = form_->statements[selected_];
  if (key.ScanCode == SCAN_ESC) {
    editing_ = false;
    return;
  }
  if (key.UnicodeChar == CHAR_BACKSPACE) {
    if (!edit_.empty()) edit_.pop_back();
    return;
  }
  if (key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
    // The minimum can be checked only here, as a text being typed has to pass through shorter
    // lengths. Editing goes on after the message with the text kept.
    if (edit_.size() < s.minSize) {
      screen_->Message({u"Enter " + Widen(std::to_string(s.minSize)) + u" to " + Widen(std::to_string(s.maxSize)) +
                        u" characters.", u"Press any key."});
      EFI_INPUT_KEY any;
      ReadKey(&any);
      return;
    }
    editing_ = false;
    // Zero-filled, so a text shorter than the field gets its terminator from the unused bytes and
    // no old characters remain behind it.
    std::vector<uint8_t> bytes(s.StorageWidth(), 0);
    for (size_t i = 0; i < edit_.size(); ++i) {
      bytes[2 * i] = uint8_t(edit_[i]);
      bytes[2 * i + 1] = uint8_t(edit_[i] >> 8);
    }
    Change(s, bytes);
    return;
  }
  // Keys with only a scan code carry character 0 and are dropped here along with control
  // characters. Once the maximum is reached, further typing is ignored.
  if (key.UnicodeChar >= u' ' && edit_.size() < s.maxSize) edit_.push_back(key.UnicodeChar);
}

bool FormSession::OnKey(const EFI_INPUT_KEY &key) {
  // While a text is edited, keys go to the editor alone: F10 doesn't save, and Esc drops the text
  // instead of leaving the form.
  if (editing_) {
    OnEditKey(key);
    return !ended_;
  }
  switch (key.ScanCode) {
    case SCAN_UP: Move(-1); return true;
    case SCAN_DOWN: Move(1); return true;
    case SCAN_ESC: return false;
    // Leaves only when the save succeeded.
    case SCAN_F10: return !Save();
    default: break;
  }
  if (selected_ == SIZE_MAX) return true;
  const IfrStatement &s = form_->statements[selected_];
  const bool enter = key.UnicodeChar == CHAR_CARRIAGE_RETURN;
  switch (s.kind) {
    case IfrStatementKind::Checkbox:
      // Toggles by value: a nonzero byte becomes 0, and 0 becomes 1.
      if (enter || key.UnicodeChar == u' ') Change(s, {uint8_t(Checked(s) ? 0 : 1)});
      break;
    case IfrStatementKind::String:
      if (enter) {
        editing_ = true;
        // Editing starts from the stored text, with new characters added at its end.
        edit_ = StringValue(s);
      }
      break;
    case IfrStatementKind::Action:
      if (enter) Press(s);
      break;
    default:
      break;
  }
  // Change and Press may have set ended_ through the driver's request.
  return !ended_;
}

// ---- Drawing ---------------------------------------------------------------------------------

std::u16string FormSession::Text(EFI_STRING_ID id) const {
  // Identifier 0 means no string. A string or language the list lacks also gives an empty text,
  // without trying another language.
  if (id == 0) return {};
  HiiPackageList *list = hii_.Find(hiiHandle_);
  HiiStringPackage *strings = list != nullptr ? list->FindLanguage(language_.c_str()) : nullptr;
  if (strings == nullptr) return {};
  auto it = strings->strings.find(id);
  return it == strings->strings.end() ? std::u16string() : it->second;
}

void FormSession::Draw() {
  std::vector<FormScreen::Item> items;
  for (size_t i : Shown()) {
    const IfrStatement &s = form_->statements[i];
    FormScreen::Item item;
    item.prompt = Text(s.prompt);
    item.highlighted = i == selected_;
    switch (s.kind) {
      case IfrStatementKind::Checkbox: item.value = Checked(s) ? u"[X]" : u"[ ]"; break;
      case IfrStatementKind::String:
        item.editing = editing_ && i == selected_;
        // The question being edited shows the unsaved text with an underscore as its cursor; the
        // others show what their store holds.
        item.value = item.editing ? edit_ + u"_" : StringValue(s);
        break;
      default: break;
    }
    items.push_back(std::move(item));
  }
  const std::u16string help = selected_ != SIZE_MAX ? Text(form_->statements[selected_].help) : std::u16string();
  const std::u16string title = Text(form_->title);
  const std::u16string hints = editing_ ? u"Enter=Keep  Esc=Drop  Backspace=Delete"
                                        : u"\u2191\u2193=Move  Enter=Select  Space=Toggle  F10=Save and Exit  Esc=Exit";
  // The form's title is the second line; a form without one shows the form set's help there.
  screen_->Draw(Text(formSet_.title), title.empty() ? Text(formSet_.help) : title, items, help, hints);
}

EFI_STATUS FormSession::Run(EFI_BROWSER_ACTION_REQUEST *request) {
  *request = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (form_ == nullptr) return EFI_NOT_FOUND;
  EFI_STATUS status = LoadStores();
  if (EFI_ERROR(status)) return status;
  // Has to follow LoadStores, because which questions are visible depends on the stored values. It
  // also sets the first highlight.
  Move(0);
  for (;;) {
    Draw();
    // Recorded before waiting, so the record matches what the user sees while the browser is idle.
    hii_.RecordBrowserScreen(firmware_.ConOut().Screen());
    EFI_INPUT_KEY key{};
    status = ReadKey(&key);
    // A console failure ends the session with the error, and the caller's request stays NONE.
    if (EFI_ERROR(status)) return status;
    if (!OnKey(key)) break;
    // A change may have hidden the highlighted question or shown others.
    if (!editing_) Move(0);
  }
  *request = request_;
  return EFI_SUCCESS;
}

}  // namespace host
