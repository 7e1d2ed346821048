// The host form browser driven by scripted keys over a small form (a subtitle, a checkbox, a
// string hidden while the checkbox is clear, an action) of a test driver: what it draws, the
// callbacks and configuration strings the driver sees, and the forms it refuses to show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/TextConvert.h"
#include "platform/host/hii/ConfigString.h"
#include "platform/host/hii/FormScreen.h"
#include "platform/host/hii/HiiServices.h"
#include "tests/platform/host/hii/FormTestDriver.h"
#include "tests/platform/host/hii/HiiBytes.h"
#include "tests/support/FirmwareTest.h"

namespace {

using namespace hii_bytes;
using host::FormScreen;

constexpr EFI_GUID kSet = {0x6ad9e7c4, 0x2f40, 0x4a2e, {0x9c, 0x1d, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
constexpr EFI_QUESTION_ID kEnabled = 0x100, kName = 0x101, kApply = 0x102;
// The record is one byte for the checkbox at 0, one byte no question uses, and eight two-byte
// characters from 2: 18 bytes in all.
constexpr size_t kNameAt = 2, kNameChars = 8;

// String ids follow from the order, counting from 1: Gadget Setup is 1, the empty form title is 3
// and Options is 10. The forms below use these numbers, so a new string has to go after Options
// and before the end block.
const Bytes kStrings = StringPackage(
    "en-US", Cat({Ucs2Block(u"Gadget Setup"), Ucs2Block(u"Settings of the gadget."), Ucs2Block(u""),
                  Ucs2Block(u"Enabled"), Ucs2Block(u"Turns the gadget on."), Ucs2Block(u"Name"),
                  Ucs2Block(u"Enter a name of 2 to 8 characters.\r\n"), Ucs2Block(u"Apply"),
                  Ucs2Block(u"Applies the settings."), Ucs2Block(u"Options"), Block(EFI_HII_SIBT_END)}));

// Opcodes that open a scope need an End each, innermost first: the three here close the
// suppression, the form and the form set.
void GadgetForm(HII_IFR_WRITER &ifr) {
  ifr.FormSet(kSet, 1, 2, EFI_HII_PLATFORM_SETUP_FORMSET_GUID);
  ifr.Varstore(kSet, 1, UINT16(kNameAt + 2 * kNameChars), "GADGET_NV");
  ifr.Form(1, 3);
  ifr.Subtitle(10, 0, 0);
  ifr.Checkbox(Question(4, 5, kEnabled, 1, 0), 0);
  // While the checkbox is 0 the name is hidden. Only the opcodes up to the next End are covered,
  // so Apply stays in view.
  ifr.SuppressIf();
  ifr.EqIdVal(kEnabled, 0);
  ifr.String(Question(6, 7, kName, 1, kNameAt), 2, kNameChars, 0);
  ifr.End();
  ifr.Action(Question(8, 9, kApply, 0, EFI_IFR_NO_STORAGE_OFFSET), 0);
  ifr.End();
  ifr.End();
}

// Builds the bytes the form reads and writes: each character low byte first, the rest zero. The
// name may have at most kNameChars characters, as more would run past the vector; one of exactly
// eight has no terminator.
std::vector<uint8_t> Record(bool enabled, const std::u16string &name) {
  std::vector<uint8_t> record(kNameAt + 2 * kNameChars, 0);
  record[0] = enabled ? 1 : 0;
  for (size_t i = 0; i < name.size(); ++i) {
    record[kNameAt + 2 * i] = uint8_t(name[i]);
    record[kNameAt + 2 * i + 1] = uint8_t(name[i] >> 8);
  }
  return record;
}

// A body row as the browser lays it out on 80 columns: prompt at 1, value at 28, the help
// column's rule at 54 and its text at 56.
std::string BodyRow(const std::string &prompt, const std::string &value, const std::string &help) {
  std::string row = " " + prompt;
  // The padding counts bytes, which equals columns while the text is ASCII. The rule takes three
  // bytes in UTF-8, so after it byte positions and columns differ.
  row.resize(28, ' ');
  row += value;
  row.resize(54, ' ');
  row += "\u2502";
  if (!help.empty()) row += " " + help;
  return row;
}

class FormBrowserTest : public FirmwareTest {
 protected:
  void SetUp() override { ASSERT_EQ(driver.Register(Cat({kStrings, FormsPackage(GadgetForm)})), EFI_SUCCESS); }

  // SendForm runs until the keys end the form, so a test queues its whole script first. Callers
  // that do not care about the request get a local one, so the pointer passed on is never null.
  EFI_STATUS Show(EFI_BROWSER_ACTION_REQUEST *request = nullptr, const EFI_SCREEN_DESCRIPTOR *place = nullptr) {
    EFI_HII_HANDLE handle = driver.HiiHandle();
    EFI_BROWSER_ACTION_REQUEST unused = 0;
    return hii.Browser()->SendForm(hii.Browser(), &handle, 1, nullptr, 0, place, request ? request : &unused);
  }
  void Key(UINT16 scan, CHAR16 c = 0) { fw.ConIn().PushKey(scan, c); }
  void Enter() { Key(SCAN_NULL, CHAR_CARRIAGE_RETURN); }
  void Type(const std::u16string &text) { fw.ConIn().PushString(text); }

  // Each drawing is one screen, counted from 0. A number past the last gives no rows, which RowOf
  // turns into -1 just as for a prompt that is absent.
  std::vector<std::string> Screen(size_t n) const {
    const auto &screens = hii.BrowserScreens();
    return n < screens.size() ? screens[n].RowTexts() : std::vector<std::string>{};
  }
  // The row of Screen n whose prompt is Prompt, or -1.
  int RowOf(size_t n, const std::string &prompt) const {
    const std::vector<std::string> rows = Screen(n);
    // Rows 0 to 2 are above the body. The prompt must be followed by a blank or the end of the
    // row, so a longer prompt that begins the same does not match.
    for (size_t r = 3; r < rows.size(); ++r)
      if (rows[r].rfind(" " + prompt, 0) == 0 && (rows[r].size() == prompt.size() + 1 || rows[r][prompt.size() + 1] == ' '))
        return int(r);
    return -1;
  }
  std::u16string Header() const { return host::ConfigHeaderText(kSet, u"GADGET_NV", driver.PathBytes()); }
  // One block for each stored question, as a save sends them: byte 0, then the 16 bytes of the
  // name. Byte 1 of the record is left out, and the action stores nothing.
  std::u16string FullResponse(const std::vector<uint8_t> &record) const {
    return Header() + host::ConfigBlockText(0, record.data(), 1) +
           host::ConfigBlockText(kNameAt, record.data() + kNameAt, 2 * kNameChars);
  }

  host::HiiServices hii{fw};
  FormTestDriver driver{fw, hii, Record(true, u"abc"), 1, kSet, u"GADGET_NV"};
};

TEST_F(FormBrowserTest, ShowsPromptsValuesAndHelpFromTheDriversRecord) {
  Key(SCAN_ESC);
  EFI_BROWSER_ACTION_REQUEST request = 99;
  ASSERT_EQ(Show(&request), EFI_SUCCESS);
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_NONE);
  ASSERT_EQ(hii.BrowserScreens().size(), 1u);

  const std::vector<std::string> rows = Screen(0);
  // Titles are centred over 80 columns, rounding down: (80 - 12) / 2 = 34 for this one and (80 -
  // 23) / 2 = 28 for the one below.
  EXPECT_EQ(rows[0], std::string(34, ' ') + "Gadget Setup");
  EXPECT_EQ(rows[1], std::string(28, ' ') + "Settings of the gadget.");  // the form's own title is empty
  // The help is that of the highlighted question but starts at the top of the body, so the text
  // for Enabled stands beside Options.
  EXPECT_EQ(rows[3], BodyRow("Options", "", "Turns the gadget on."));
  EXPECT_EQ(rows[4], BodyRow("Enabled", "[X]", ""));
  EXPECT_EQ(rows[5], BodyRow("Name", "abc", ""));
  EXPECT_EQ(rows[6], BodyRow("Apply", "", ""));
  EXPECT_NE(rows[23].find("F10=Save and Exit"), std::string::npos);
  // The first question is highlighted; the subtitle cannot be.
  const host::ScreenModel &screen = hii.BrowserScreens()[0];
  EXPECT_EQ(screen.At(1, 4).attribute, FormScreen::kHighlightAttribute);
  EXPECT_EQ(screen.At(1, 3).attribute, FormScreen::kBodyAttribute);
  EXPECT_EQ(screen.At(1, 0).attribute, FormScreen::kTitleAttribute);

  // One request naming each question's storage; nothing routed back; the copy closed and the
  // screen left blank.
  EXPECT_EQ(driver.requests,
            std::vector<std::u16string>{Header() + u"&OFFSET=0000&WIDTH=0001&OFFSET=0002&WIDTH=0010"});
  EXPECT_TRUE(driver.configurations.empty());
  EXPECT_EQ(hii.BrowserStore(kSet, u"GADGET_NV"), nullptr);
  EXPECT_EQ(fw.ConOut().Render(), "");
}

TEST_F(FormBrowserTest, TheCheckboxShowsAndHidesTheQuestionItSuppresses) {
  driver.record = Record(false, u"abc");
  Key(SCAN_NULL, u' ');
  Key(SCAN_DOWN);  // to the name, now shown
  Key(SCAN_UP);
  Enter();  // Enter toggles too: the name goes again
  Key(SCAN_ESC);
  ASSERT_EQ(Show(), EFI_SUCCESS);
  // One drawing on opening and one after each key but Esc: 1 + 4 = 5. Screen 1 follows the space,
  // 2 the Down, 3 the Up and 4 the Enter.
  ASSERT_EQ(hii.BrowserScreens().size(), 5u);
  EXPECT_EQ(RowOf(0, "Name"), -1);
  EXPECT_EQ(Screen(0)[4], BodyRow("Enabled", "[ ]", ""));
  EXPECT_EQ(Screen(1)[4], BodyRow("Enabled", "[X]", ""));
  EXPECT_EQ(RowOf(1, "Name"), 5);
  EXPECT_EQ(hii.BrowserScreens()[2].At(1, 5).attribute, FormScreen::kHighlightAttribute);
  EXPECT_EQ(RowOf(4, "Name"), -1);
  EXPECT_EQ(RowOf(4, "Apply"), 5);

  // CHANGING sees the new value while the copy still holds the old; CHANGED once it holds it.
  ASSERT_EQ(driver.calls.size(), 4u);
  // Two calls for each toggle: 0 and 1 belong to the space, 2 and 3 to the Enter.
  EXPECT_EQ(driver.calls[0].action, EFI_BROWSER_ACTION_CHANGING);
  EXPECT_EQ(driver.calls[0].questionId, kEnabled);
  EXPECT_EQ(driver.calls[0].type, EFI_IFR_TYPE_BOOLEAN);
  EXPECT_EQ(driver.calls[0].value.b, TRUE);
  EXPECT_EQ(driver.calls[0].browserCopy[0], 0);
  EXPECT_EQ(driver.calls[1].action, EFI_BROWSER_ACTION_CHANGED);
  EXPECT_EQ(driver.calls[1].browserCopy[0], 1);
  EXPECT_EQ(driver.calls[3].value.b, FALSE);
  EXPECT_EQ(driver.calls[3].browserCopy[0], 0);
  // Esc discards: nothing routed, the driver's record as it was.
  EXPECT_TRUE(driver.configurations.empty());
  EXPECT_EQ(driver.record, Record(false, u"abc"));
}

TEST_F(FormBrowserTest, EditingAStringAndSavingRoutesEveryQuestion) {
  Key(SCAN_DOWN);
  Enter();
  for (int i = 0; i < 3; ++i) Key(SCAN_NULL, CHAR_BACKSPACE);
  Type(u"gizmo");
  Enter();
  Key(SCAN_F10);
  EFI_BROWSER_ACTION_REQUEST request = 99;
  ASSERT_EQ(Show(&request), EFI_SUCCESS);
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_NONE);

  // While typing, the field shows the text with a cursor in the edit colours.
  const size_t typing = hii.BrowserScreens().size() - 2;
  // The last screen follows the Enter that ends the edit, so the one before it shows the last key
  // typed. 36 characters take in the prompt and the eight columns from 28, and leave out the help
  // beside them.
  EXPECT_EQ(Screen(typing)[5].substr(0, 36), BodyRow("Name", "gizmo_", "").substr(0, 36));
  EXPECT_EQ(hii.BrowserScreens()[typing].At(28, 5).attribute, FormScreen::kEditAttribute);
  EXPECT_NE(Screen(typing)[23].find("Enter=Keep"), std::string::npos);
  // The help of the highlighted question, its CR LF dropped.
  EXPECT_EQ(Screen(typing)[3].substr(Screen(typing)[3].find("\u2502")), "\u2502 Enter a name of 2 to 8");
  EXPECT_EQ(Screen(typing)[4].substr(Screen(typing)[4].find("\u2502")), "\u2502 characters.");

  ASSERT_EQ(driver.calls.size(), 2u);
  EXPECT_EQ(driver.calls[1].action, EFI_BROWSER_ACTION_CHANGED);
  EXPECT_EQ(driver.calls[1].questionId, kName);
  EXPECT_EQ(driver.calls[1].type, EFI_IFR_TYPE_STRING);
  EXPECT_EQ(driver.calls[1].text, u"gizmo");
  EXPECT_EQ(driver.calls[0].text, u"gizmo");

  // The save is a single string with the checkbox in it too, though only the name was changed.
  EXPECT_EQ(driver.configurations, std::vector<std::u16string>{FullResponse(Record(true, u"gizmo"))});
  EXPECT_EQ(driver.record, Record(true, u"gizmo"));
}

TEST_F(FormBrowserTest, TypedTextIsBoundByTheQuestionsSizes) {
  Key(SCAN_DOWN);
  Enter();
  for (int i = 0; i < 3; ++i) Key(SCAN_NULL, CHAR_BACKSPACE);
  Type(u"x");
  Enter();  // one character is too few: a message, and the edit goes on
  Key(SCAN_NULL, u'k');  // the key that closes the message
  // The x is still in the field, so seven more characters fit: 0 to 6 are taken, and 7, 8 and 9
  // are dropped.
  Type(u"0123456789");
  Enter();
  Key(SCAN_F10);
  ASSERT_EQ(Show(), EFI_SUCCESS);
  EXPECT_NE(fw.ConOut().TranscriptUtf8().find("Enter 2 to 8 characters."), std::string::npos);
  EXPECT_EQ(driver.record, Record(true, u"x0123456"));  // the last keys did not fit
}

TEST_F(FormBrowserTest, ARefusedChangeIsUndone) {
  // The two questions are refused at different steps, so the test covers both a change stopped
  // before it is stored and one taken back afterwards.
  driver.onCallback = [](const FormTestDriver::Call &call, EFI_BROWSER_ACTION_REQUEST *) {
    if (call.questionId == kName && call.action == EFI_BROWSER_ACTION_CHANGED) return EFI_INVALID_PARAMETER;
    if (call.questionId == kEnabled && call.action == EFI_BROWSER_ACTION_CHANGING) return EFI_ACCESS_DENIED;
    return EFI_SUCCESS;
  };
  Key(SCAN_NULL, u' ');  // refused at CHANGING: no CHANGED
  Key(SCAN_DOWN);
  Enter();
  Type(u"de");
  Enter();  // refused at CHANGED: the old text comes back
  Key(SCAN_F10);
  ASSERT_EQ(Show(), EFI_SUCCESS);
  ASSERT_EQ(driver.calls.size(), 3u);
  EXPECT_EQ(driver.calls[0].action, EFI_BROWSER_ACTION_CHANGING);
  EXPECT_EQ(driver.calls[1].questionId, kName);
  // At CHANGED the copy already holds abcde, which is what the refusal has to undo.
  EXPECT_EQ(driver.calls[2].browserCopy, Record(true, u"abcde"));
  EXPECT_EQ(RowOf(hii.BrowserScreens().size() - 1, "Name"), 5);
  EXPECT_EQ(Screen(hii.BrowserScreens().size() - 1)[5], BodyRow("Name", "abc", ""));
  EXPECT_EQ(driver.configurations, std::vector<std::u16string>{FullResponse(Record(true, u"abc"))});
}

TEST_F(FormBrowserTest, AnActionsRequestIsFollowed) {
  struct Case {
    EFI_BROWSER_ACTION_REQUEST asked;
    bool saved;
    // Whether the request closes the form by itself; if not, the script has to end it with Esc.
    bool ends;
    // What SendForm hands back. A request that leaves the form open is not reported: the Esc that
    // follows gives NONE.
    EFI_BROWSER_ACTION_REQUEST reported;
  };
  const Case cases[] = {
      {EFI_BROWSER_ACTION_REQUEST_SUBMIT, true, true, EFI_BROWSER_ACTION_REQUEST_SUBMIT},
      {EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT, true, true, EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT},
      {EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT, false, true, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT},
      {EFI_BROWSER_ACTION_REQUEST_EXIT, false, true, EFI_BROWSER_ACTION_REQUEST_EXIT},
      {EFI_BROWSER_ACTION_REQUEST_RESET, false, true, EFI_BROWSER_ACTION_REQUEST_RESET},
      {EFI_BROWSER_ACTION_REQUEST_FORM_APPLY, true, false, EFI_BROWSER_ACTION_REQUEST_NONE},
      {EFI_BROWSER_ACTION_REQUEST_NONE, false, false, EFI_BROWSER_ACTION_REQUEST_NONE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asked);
    driver.record = Record(false, u"");
    driver.configurations.clear();
    driver.calls.clear();
    driver.onCallback = [&](const FormTestDriver::Call &call, EFI_BROWSER_ACTION_REQUEST *request) {
      if (call.questionId == kApply && call.action == EFI_BROWSER_ACTION_CHANGED) *request = c.asked;
      return EFI_SUCCESS;
    };
    Key(SCAN_NULL, u' ');
    // The tick brings the name into view, so it takes two steps down to reach Apply.
    Key(SCAN_DOWN);
    Key(SCAN_DOWN);
    Enter();
    if (!c.ends) Key(SCAN_ESC);
    EFI_BROWSER_ACTION_REQUEST reported = 99;
    ASSERT_EQ(Show(&reported), EFI_SUCCESS);
    // Closing too early would leave the Esc queued; staying open too long would run out of keys
    // and give EFI_ABORTED.
    EXPECT_EQ(fw.ConIn().QueuedKeys(), 0u);
    EXPECT_EQ(reported, c.reported);
    // Two calls for the checkbox and two for the action, the last being the CHANGED that carries
    // the request.
    ASSERT_EQ(driver.calls.size(), 4u);
    EXPECT_EQ(driver.calls[3].type, EFI_IFR_TYPE_ACTION);
    EXPECT_EQ(driver.configurations.size(), c.saved ? 1u : 0u);
    EXPECT_EQ(driver.record[0], c.saved ? 1 : 0);
  }

  // FORM_DISCARD reads the driver's record again: the tick is gone, and stays gone.
  driver.record = Record(false, u"");
  driver.onCallback = [&](const FormTestDriver::Call &call, EFI_BROWSER_ACTION_REQUEST *request) {
    if (call.questionId == kApply && call.action == EFI_BROWSER_ACTION_CHANGED)
      *request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD;
    return EFI_SUCCESS;
  };
  Key(SCAN_NULL, u' ');
  Key(SCAN_DOWN);
  Key(SCAN_DOWN);
  Enter();
  // F10 saves after the discard, so a tick left in the browser's copy would reach the driver here.
  Key(SCAN_F10);
  ASSERT_EQ(Show(), EFI_SUCCESS);
  EXPECT_EQ(Screen(hii.BrowserScreens().size() - 1)[4], BodyRow("Enabled", "[ ]", ""));
  EXPECT_EQ(driver.record, Record(false, u""));
}

TEST_F(FormBrowserTest, AFailedSaveIsToldAndTheFormStaysOpen) {
  driver.routeStatus = EFI_DEVICE_ERROR;
  Key(SCAN_F10);
  Key(SCAN_NULL, u'k');  // closes the message
  Key(SCAN_ESC);
  ASSERT_EQ(Show(), EFI_SUCCESS);
  EXPECT_NE(fw.ConOut().TranscriptUtf8().find("The changes could not be saved."), std::string::npos);
  EXPECT_EQ(hii.BrowserScreens().size(), 2u);
  // If the failed save had closed the form, the Esc would still be queued.
  EXPECT_EQ(fw.ConIn().QueuedKeys(), 0u);
}

TEST_F(FormBrowserTest, AFormBuiltWrongIsRefusedLoudly) {
  FormTestDriver broken{fw, hii, Record(true, u""), 2};
  ASSERT_EQ(broken.Register(Cat({kStrings, FormsPackage([](HII_IFR_WRITER &ifr) {
                                   ifr.FormSet(kSet, 1, 2, EFI_HII_PLATFORM_SETUP_FORMSET_GUID);
                                   ifr.Varstore(kSet, 1, 4, "BROKEN");
                                   ifr.Form(1, 3);
                                   ifr.Header(EFI_IFR_CHECKBOX_OP, 13, false);  // one byte short
                                   ifr.Put16(4);
                                   ifr.Put16(5);
                                   ifr.Put16(kEnabled);
                                   ifr.Put16(1);
                                   ifr.Put16(0);
                                   // The bytes written agree with the length declared: 2 for the
                                   // header, five times 2 and this 1 make 13. The fourteenth, the
                                   // checkbox's own flags, is left out, so the length alone is
                                   // wrong and the opcodes after it can still be found.
                                   ifr.Put8(0);
                                   ifr.End();
                                   ifr.End();
                                 })})),
            EFI_SUCCESS);
  EFI_HII_HANDLE handle = broken.HiiHandle();
  EFI_BROWSER_ACTION_REQUEST request = 0;
  EXPECT_EQ(hii.Browser()->SendForm(hii.Browser(), &handle, 1, nullptr, 0, nullptr, &request), EFI_INVALID_PARAMETER);
  const std::vector<std::string> faults = fw.TakeFaults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("EFI_IFR_CHECKBOX length 13, expected 14"), std::string::npos) << faults[0];
  // The form is checked before the driver is asked for its record.
  EXPECT_TRUE(broken.requests.empty());
}

TEST_F(FormBrowserTest, RefusedArgumentsAndAKeylessScript) {
  EFI_FORM_BROWSER2_PROTOCOL *browser = hii.Browser();
  EFI_HII_HANDLE handle = driver.HiiHandle();
  EFI_HII_HANDLE stale = reinterpret_cast<EFI_HII_HANDLE>(0x1234);
  EFI_GUID other = kSet;
  other.Data1 ^= 1;
  // The fields are left, right, top and bottom. 40 columns by 10 rows lie inside the screen but
  // are too few for a form; the next place is one column wider than the 80 there are.
  const EFI_SCREEN_DESCRIPTOR tiny = {0, 40, 0, 10};
  const EFI_SCREEN_DESCRIPTOR outside = {0, 81, 0, 25};
  EXPECT_EQ(browser->SendForm(browser, nullptr, 1, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(browser->SendForm(browser, &handle, 0, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(browser->SendForm(browser, &stale, 1, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(browser->SendForm(browser, &handle, 1, &other, 0, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(browser->SendForm(browser, &handle, 1, nullptr, 7, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(browser->SendForm(browser, &handle, 1, nullptr, 0, &tiny, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(browser->SendForm(browser, &handle, 1, nullptr, 0, &outside, nullptr), EFI_INVALID_PARAMETER);

  // With no key to come the wait can never end: the firmware says so and the form closes.
  EXPECT_EQ(Show(), EFI_ABORTED);
  // A single fault for the whole test: the refused calls above raised none, and did not get as far
  // as waiting for a key.
  EXPECT_EQ(fw.TakeFaults().size(), 1u);
  EXPECT_EQ(hii.BrowserStore(kSet, u"GADGET_NV"), nullptr);
}

TEST_F(FormBrowserTest, DrawsInsideTheScreenPlaceItIsGiven) {
  // Everything moves with the corner at column 10 and row 2: the title is on row 2, and Enabled,
  // on row 4 of a full screen, is on row 6 with its prompt at 10 + 1 = 11.
  const EFI_SCREEN_DESCRIPTOR place = {10, 70, 2, 20};
  Key(SCAN_ESC);
  ASSERT_EQ(Show(nullptr, &place), EFI_SUCCESS);
  const std::vector<std::string> rows = Screen(0);
  EXPECT_EQ(rows[0], "");
  EXPECT_EQ(rows[1], "");
  EXPECT_NE(rows[2].find("Gadget Setup"), std::string::npos);
  EXPECT_EQ(rows[6].rfind(std::string(11, ' ') + "Enabled", 0), 0u) << rows[6];
  EXPECT_EQ(rows[21], "");
  // Converted first because the rule is three bytes in UTF-8 but one column. A row may fill
  // columns 0 to 69.
  for (const std::string &row : rows) EXPECT_LE(host::Utf16FromUtf8(row).size(), 70u) << row;
}

// A form taller than the screen scrolls to keep the highlighted question shown.
TEST_F(FormBrowserTest, ATallFormScrolls) {
  FormTestDriver tall{fw, hii, std::vector<uint8_t>(40), 2, kSet, u"TALL"};
  ASSERT_EQ(tall.Register(Cat({kStrings, FormsPackage([](HII_IFR_WRITER &ifr) {
                                 ifr.FormSet(kSet, 1, 2, EFI_HII_PLATFORM_SETUP_FORMSET_GUID);
                                 ifr.Varstore(kSet, 1, 40, "TALL");
                                 ifr.Form(1, 3);
                                 // Thirty questions with ids from 0x200, each on its own byte of
                                 // the store. All share one prompt, so only the highlight tells
                                 // them apart on the screen.
                                 for (UINT16 i = 0; i < 30; ++i) ifr.Checkbox(Question(4, 5, UINT16(0x200 + i), 1, i), 0);
                                 ifr.End();
                                 ifr.End();
                               })})),
            EFI_SUCCESS);
  for (int i = 0; i < 29; ++i) Key(SCAN_DOWN);
  Key(SCAN_ESC);
  EFI_HII_HANDLE handle = tall.HiiHandle();
  ASSERT_EQ(hii.Browser()->SendForm(hii.Browser(), &handle, 1, nullptr, 0, nullptr, nullptr), EFI_SUCCESS);
  const host::ScreenModel &last = hii.BrowserScreens().back();
  // 19 body rows: the last question on the last of them, highlighted.
  EXPECT_EQ(last.At(1, 21).attribute, FormScreen::kHighlightAttribute);
  EXPECT_EQ(last.RowTexts()[21], BodyRow("Enabled", "[ ]", ""));
  // Rows 3 to 21 are the 19 of the body. With the thirtieth question on row 21, row 3 holds the
  // twelfth, drawn without the highlight.
  EXPECT_EQ(last.At(1, 3).attribute, FormScreen::kBodyAttribute);
}

}  // namespace
