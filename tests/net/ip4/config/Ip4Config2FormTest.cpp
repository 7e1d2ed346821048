// The setup form's packages, byte for byte, and the form as the host browser shows and drives
// it over a configuration access protocol made of the record's conversions and checks.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/Base.h"
#include "lib/hii/HiiLib.h"
#include "net/ip4/config/Ip4Config2Form.h"
#include "net/ip4/config/Ip4Config2Nv.h"
#include "platform/host/hii/HiiServices.h"
#include "platform/host/hii/IfrForm.h"
#include "tests/net/ip4/config/Ip4Config2Browsing.h"
#include "tests/platform/host/hii/FormTestDriver.h"
#include "tests/support/FirmwareTest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Taking ints lets callers pass computed values, such as the loop's extension number, without
// narrowing errors inside the braces.
void Add(Bytes &out, std::initializer_list<int> bytes) {
  for (int b : bytes) out.push_back(uint8_t(b));
}
// Copies the GUID as it lies in memory, so the first three fields come out low byte first on a
// little-endian host, as the package stores them.
void AddGuid(Bytes &out, const EFI_GUID &g) {
  const auto *p = reinterpret_cast<const uint8_t *>(&g);
  out.insert(out.end(), p, p + sizeof(g));
}

// The forms package as the form lays it out, written out by hand.
Bytes ExpectedForms() {
  // In each opcode the second byte is the length, with 0x80 added when it opens a scope: 0xA7 is
  // 39 bytes plus a scope. Every scope opened needs its own END, and adding or resizing an opcode
  // changes both lengths at the top. The array's length counts its own four bytes, so 300 is 4 +
  // 296.
  Bytes b;
  Add(b, {0x2C, 0x01, 0x00, 0x00});  // the array's length, 300
  Add(b, {0x28, 0x01, 0x00, 0x02});  // a forms package of 296 bytes
  Add(b, {0x0E, 0xA7});              // FORM_SET, 39 bytes, opens a scope
  AddGuid(b, {0x9b942747, 0x154e, 0x4d29, {0xa4, 0x36, 0xbf, 0x71, 0x00, 0xc8, 0xb5, 0x3b}});
  Add(b, {0x02, 0x00, 0x03, 0x00, 0x01});  // title 2, help 3, one class GUID
  AddGuid(b, {0x93039971, 0x8545, 0x4b04, {0xb4, 0x5e, 0x32, 0xeb, 0x83, 0x26, 0x04, 0x0e}});
  for (int extension : {3, 4}) {
    Add(b, {0x5F, 0x15});  // GUID, 21 bytes
    AddGuid(b, {0x0f0b1735, 0x87a0, 0x4193, {0xb2, 0x66, 0x53, 0x8c, 0x38, 0xaf, 0x48, 0xce}});
    Add(b, {extension, extension == 3 ? 0x04 : 0x03, 0x00});  // class: network device; subclass: single use
  }
  Add(b, {0x5C, 0x06, 0x00, 0x00, 0x00, 0x00});  // DEFAULTSTORE, name 0, standard
  Add(b, {0x5C, 0x06, 0x00, 0x00, 0x01, 0x00});  // DEFAULTSTORE, name 0, manufacturing
  // 2 bytes of opcode header, 16 of GUID, 2 of id, 2 of size and 23 of name with its terminator
  // make 45.
  Add(b, {0x24, 0x2D});                          // VARSTORE, 45 bytes
  AddGuid(b, {0x9b942747, 0x154e, 0x4d29, {0xa4, 0x36, 0xbf, 0x71, 0x00, 0xc8, 0xb5, 0x3b}});
  Add(b, {0x01, 0x00, 0x60, 0x02});  // id 1, 608 bytes
  for (char c : std::string("IP4_CONFIG2_IFR_NVDATA")) b.push_back(uint8_t(c));
  b.push_back(0);
  Add(b, {0x01, 0x86, 0x01, 0x00, 0x04, 0x00});  // FORM 1, title 4, opens a scope
  // CHECKBOX 256: prompt 6, help 6, varstore 1 offset 0, callback; no checkbox flags.
  Add(b, {0x06, 0x0E, 0x06, 0x00, 0x06, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00});
  // The first condition hides the DHCP box while question 256, the Configured box, is 0.
  Add(b, {0x0A, 0x82});                          // SUPPRESS_IF
  Add(b, {0x12, 0x06, 0x00, 0x01, 0x00, 0x00});  //   EQ_ID_VAL 256 == 0
  Add(b, {0x06, 0x0E, 0x07, 0x00, 0x07, 0x00, 0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x04, 0x00});  // CHECKBOX 257
  Add(b, {0x29, 0x02});                          // END
  // The second hides all four address fields when DHCP is on or Configured is off. The operands
  // come before the OR, and the inner END closes the expression's scope, while the END after the
  // strings closes the SUPPRESS_IF.
  Add(b, {0x0A, 0x82});                          // SUPPRESS_IF
  Add(b, {0x12, 0x86, 0x01, 0x01, 0x01, 0x00});  //   EQ_ID_VAL 257 == 1, opening a scope
  Add(b, {0x12, 0x06, 0x00, 0x01, 0x00, 0x00});  //     EQ_ID_VAL 256 == 0
  Add(b, {0x16, 0x02});                          //     OR
  Add(b, {0x29, 0x02});                          //   END
  // STRING 258..261: prompt, help, varstore 1 at 2, 34, 66, 98; callback; 7 to 15 (255) characters.
  Add(b, {0x1C, 0x10, 0x08, 0x00, 0x09, 0x00, 0x02, 0x01, 0x01, 0x00, 0x02, 0x00, 0x04, 0x07, 0x0F, 0x00});
  // Each address field takes 32 bytes, 16 characters with the terminator, so the offsets step 2,
  // 34, 66, 98. The DNS field fills the rest of the record: 98 + 2 * 255 = 608.
  Add(b, {0x1C, 0x10, 0x0A, 0x00, 0x0B, 0x00, 0x03, 0x01, 0x01, 0x00, 0x22, 0x00, 0x04, 0x07, 0x0F, 0x00});
  Add(b, {0x1C, 0x10, 0x0C, 0x00, 0x0D, 0x00, 0x04, 0x01, 0x01, 0x00, 0x42, 0x00, 0x04, 0x07, 0x0F, 0x00});
  Add(b, {0x1C, 0x10, 0x0E, 0x00, 0x0F, 0x00, 0x05, 0x01, 0x01, 0x00, 0x62, 0x00, 0x04, 0x07, 0xFF, 0x00});
  Add(b, {0x29, 0x02});                                // END
  Add(b, {0x02, 0x07, 0x11, 0x00, 0x00, 0x00, 0x00});  // SUBTITLE 17, help 0, flags 0
  // ACTION 262: prompt and help 16, no storage (varstore 0, offset 0xFFFF), callback; config string 0.
  Add(b, {0x0C, 0x0F, 0x10, 0x00, 0x10, 0x00, 0x06, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x04, 0x00, 0x00});
  Add(b, {0x29, 0x02, 0x29, 0x02});  // END form, END form set
  return b;
}

TEST(Ip4Config2FormPackagesTest, TheFormsPackageByteForByte) {
  // Compares the whole array, its four-byte length in front included.
  const Bytes actual(Ip4SetupForms.Bytes, Ip4SetupForms.Bytes + Ip4SetupForms.Size);
  EXPECT_EQ(actual, ExpectedForms());
}

TEST(Ip4Config2FormPackagesTest, TheFormReadsAsItsQuestions) {
  // The parser wants the package itself, so the array's four-byte length is skipped.
  const host::IfrParseResult parsed = host::IfrParse(Ip4SetupForms.Bytes + 4, Ip4SetupForms.Size - 4);
  ASSERT_EQ(parsed.error, "");
  const host::IfrFormSet &set = parsed.formSets.at(0);
  ASSERT_EQ(set.varstores.size(), 1u);
  EXPECT_EQ(set.varstores[0].size, sizeof(IP4_CONFIG2_IFR_NVDATA));
  EXPECT_EQ(set.defaultStores, (std::vector<EFI_DEFAULT_ID>{0, 1}));
  const std::vector<host::IfrStatement> &s = set.forms.at(0).statements;
  // Six questions, the subtitle and the save action; the suppressing opcodes are not statements
  // but appear in each statement's suppressIf.
  ASSERT_EQ(s.size(), 8u);
  const EFI_QUESTION_ID ids[] = {256, 257, 258, 259, 260, 261};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(s[i].questionId, ids[i]);
    EXPECT_EQ(s[i].questionFlags, EFI_IFR_FLAG_CALLBACK);
    // Only the Configured box shows unconditionally. The DHCP box and the four strings each sit
    // under one SUPPRESS_IF, even where its expression has two terms.
    EXPECT_EQ(s[i].suppressIf.size(), i == 0 ? 0u : 1u);
  }
  // 255 characters of two bytes each.
  EXPECT_EQ(s[5].StorageWidth(), 510u);
  EXPECT_EQ(s[6].kind, host::IfrStatementKind::Subtitle);
  EXPECT_EQ(s[7].questionId, IP4_CFG_QUESTION_SAVE);
}

class Ip4Config2FormTest : public FirmwareTest {
 protected:
  void SetUp() override {
    HiiServicesLocate();
    // Each test has its own HiiServices, so a browser pointer from an earlier test must not carry
    // over.
    FormBrowserApi = nullptr;
    // Both arrays start with a four-byte length that is not part of the package, so it is dropped
    // before the two are joined for registration.
    const Bytes strings(Ip4SetupStrings.Bytes + 4, Ip4SetupStrings.Bytes + Ip4SetupStrings.Size);
    const Bytes forms(Ip4SetupForms.Bytes + 4, Ip4SetupForms.Bytes + Ip4SetupForms.Size);
    ASSERT_EQ(form.Register(hii_bytes::Cat({strings, forms}), Ip4SetupFormSetGuid), EFI_SUCCESS);
    // A configuration access protocol built from the record's own conversions and checks.
    form.onExtract = [this](const CHAR16 *request, const CHAR16 **progress, EFI_STRING *results) {
      return Ip4CfgNvBlockToConfig(request, form.Handle(), Nv(), progress, results);
    };
    form.onRoute = [this](const CHAR16 *configuration, const CHAR16 **progress) {
      // The conversion fills a zeroed copy, and the record is replaced only on success, so a
      // refused configuration leaves it as it was. Bytes the configuration does not name become
      // zero.
      IP4_CONFIG2_IFR_NVDATA incoming{};
      const EFI_STATUS status = Ip4CfgNvConfigToBlock(configuration, &incoming, progress);
      if (!EFI_ERROR(status)) *Nv() = incoming;
      return status;
    };
    form.onCallback = [](const FormTestDriver::Call &call, EFI_BROWSER_ACTION_REQUEST *request) {
      // Only a changed value is checked; the browser's other actions are answered as unsupported.
      if (call.action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
      // The check needs what the user has typed so far. That is held by the browser until it
      // submits, while Nv() still has the old record, so the data is fetched from the browser.
      IP4_CONFIG2_IFR_NVDATA current{};
      if (!HiiBrowserDataFetch(&Ip4SetupFormSetGuid, IP4_CFG_NVDATA_NAME, sizeof(current), reinterpret_cast<UINT8 *>(&current)))
        return EFI_NOT_FOUND;
      // Asking for a submit makes the browser route its data, which reaches the record through
      // onRoute.
      if (call.questionId == IP4_CFG_QUESTION_SAVE) {
        *request = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
        return EFI_SUCCESS;
      }
      const CHAR16 *refusal = nullptr;
      const EFI_STATUS status = Ip4CfgCheckQuestion(&current, call.questionId, &refusal);
      // The pop-up waits for a key, so a test that provokes a refusal must queue one for it. The
      // status returned afterwards makes the browser undo the value.
      if (refusal != nullptr) Ip4CfgShowRefusal(refusal);
      return status;
    };
  }

  // A view into the driver's record bytes, not a copy; the vector is made the size of the
  // structure when the form is constructed.
  IP4_CONFIG2_IFR_NVDATA *Nv() { return reinterpret_cast<IP4_CONFIG2_IFR_NVDATA *>(form.record.data()); }
  // Clears the field first so no old text remains behind a shorter one. A text of N or more
  // characters fills the field and leaves no terminator.
  template <size_t N>
  static void Put(CHAR16 (&field)[N], const std::u16string &text) {
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, text.data(), std::min(text.size(), N) * sizeof(CHAR16));
  }
  // The length is bounded by the field because a full one has no terminator.
  template <size_t N>
  static std::u16string Text(const CHAR16 (&field)[N]) {
    return std::u16string(field, StrLenBounded(field, N));
  }

  // Runs the browser to its end on the keys already queued, so a test queues all its keys, the
  // closing one included, before calling this.
  EFI_STATUS Show() {
    EFI_HII_HANDLE handle = form.HiiHandle();
    EFI_BROWSER_ACTION_REQUEST request = 0;
    return hii.Browser()->SendForm(hii.Browser(), &handle, 1, nullptr, 0, nullptr, &request);
  }
  void Key(UINT16 scan, CHAR16 c = 0) { ip4test::FormKey(fw, scan, c); }
  void Enter() { ip4test::FormEnter(fw); }
  void Type(const std::u16string &text) { ip4test::FormType(fw, text); }
  // The prompts shown in the body, top to bottom, with their values.
  std::vector<std::string> Body(size_t screen) const { return ip4test::FormBody(hii, screen); }
  static std::string Row(const std::string &prompt, const std::string &value = "") {
    return ip4test::FormRow(prompt, value);
  }

  // The services come first because the form is built from them, and members are destroyed in
  // reverse order.
  host::HiiServices hii{fw};
  FormTestDriver form{fw, hii, std::vector<uint8_t>(sizeof(IP4_CONFIG2_IFR_NVDATA)), 4, Ip4SetupFormSetGuid,
                      IP4_CFG_NVDATA_NAME};
};

TEST_F(Ip4Config2FormTest, TheStringsAsRegistered) {
  const std::u16string expected[] = {
      u"English", u"IPv4 Network Configuration", u"Configure network parameters.", u"", u"", u"Configured",
      u"Enable DHCP", u"Local IP Address", u"Enter IP address in dotted-decimal notation. Example: 192.168.10.12\r\n",
      u"Local NetMask", u"Enter NetMask in dotted-decimal notation. Example: 255.255.255.0\r\n", u"Local Gateway",
      u"Enter Gateway in dotted-decimal notation. Example: 192.168.10.1\r\n", u"Local DNS Servers",
      u"Enter DNS Servers in dotted-decimal notation. Example: 192.168.10.8 192.168.10.9\r\n",
      u"Save Changes and Exit", u""};
  host::HiiPackageList *list = hii.Find(form.HiiHandle());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->stringPackages.size(), 1u);
  const host::HiiStringPackage &package = list->stringPackages[0];
  EXPECT_EQ(package.language, "en-US");
  EXPECT_EQ(package.languageName, IP4_CFG_STR_LANGUAGE_NAME);
  // The ids are the ones the forms package uses: prompt 8 and help 9 for the address, 16 for the
  // save action, 17 for the blank subtitle. An inserted string would shift every later id.
  EXPECT_EQ(package.lastId, 17);
  for (EFI_STRING_ID id = 1; id <= 17; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(package.strings.at(id), expected[id - 1]);
  }
}

// A zeroed record has Configured off, which meets both suppress conditions, so the DHCP box and
// the address fields disappear. The empty row is the subtitle.
TEST_F(Ip4Config2FormTest, WithoutAnAddressOnlyConfiguredShows) {
  Key(SCAN_ESC);
  ASSERT_EQ(Show(), EFI_SUCCESS);
  const std::vector<std::string> rows = hii.BrowserScreens().at(0).RowTexts();
  EXPECT_NE(rows[0].find("IPv4 Network Configuration"), std::string::npos);
  EXPECT_NE(rows[1].find("Configure network parameters."), std::string::npos);
  EXPECT_EQ(Body(0), (std::vector<std::string>{Row("Configured", "[ ]"), "", Row("Save Changes and Exit")}));
  // The request names every question's storage.
  ASSERT_EQ(form.requests.size(), 1u);
  // Offset 0x62 is 98 and width 0x1fe is 510, the DNS field: it is requested although the question
  // is hidden.
  EXPECT_NE(form.requests[0].find(u"&OFFSET=0062&WIDTH=01fe"), std::u16string::npos);
}

// With Configured on the first condition no longer holds, but DHCP on keeps the second one true.
TEST_F(Ip4Config2FormTest, UnderDhcpBothBoxesAndNoAddressFields) {
  Nv()->ConfiguredBox = 1;
  Nv()->DhcpBox = 1;
  Key(SCAN_ESC);
  ASSERT_EQ(Show(), EFI_SUCCESS);
  EXPECT_EQ(Body(0), (std::vector<std::string>{Row("Configured", "[X]"), Row("Enable DHCP", "[X]"), "",
                                               Row("Save Changes and Exit")}));
}

TEST_F(Ip4Config2FormTest, StaticSettingsShowWithTheirHelp) {
  Nv()->ConfiguredBox = 1;
  Put(Nv()->LocalAddressText, u"192.168.10.12");
  Put(Nv()->LocalMaskText, u"255.255.255.0");
  Put(Nv()->LocalGatewayText, u"192.168.10.1");
  Put(Nv()->LocalDnsText, u"192.168.10.8 192.168.10.9");
  // Five steps from the Configured box: DHCP, address, mask, gateway, DNS servers.
  for (int i = 0; i < 5; ++i) Key(SCAN_DOWN);
  Key(SCAN_ESC);
  ASSERT_EQ(Show(), EFI_SUCCESS);
  EXPECT_EQ(Body(0), (std::vector<std::string>{Row("Configured", "[X]"), Row("Enable DHCP", "[ ]"),
                                               Row("Local IP Address", "192.168.10.12"),
                                               Row("Local NetMask", "255.255.255.0"),
                                               Row("Local Gateway", "192.168.10.1"),
                                               Row("Local DNS Servers", "192.168.10.8 192.168.10.9"), "",
                                               Row("Save Changes and Exit")}));
  // The highlighted DNS servers' help, in the help column.
  const std::vector<std::string> rows = hii.BrowserScreens().at(5).RowTexts();
  // The help wraps in its column, so this row holds only the first piece of the string.
  EXPECT_EQ(rows[3].substr(rows[3].find("\u2502")), "\u2502 Enter DNS Servers in");
}

// Unchecking "Enable DHCP" shows the address fields; a bad address is refused with the
// form's pop-up and undone; "Save Changes and Exit" submits the record as typed.
TEST_F(Ip4Config2FormTest, TypingAStaticConfigurationAndSaving) {
  Nv()->ConfiguredBox = 1;
  Nv()->DhcpBox = 1;
  Key(SCAN_DOWN);
  Key(SCAN_NULL, u' ');  // DHCP off
  Key(SCAN_DOWN);
  Type(u"192.168.1.0");
  // Without this key the pop-up would swallow the first character of the next text.
  Key(SCAN_NULL, u'k');  // closes "Invalid IP address!"
  Type(u"192.168.10.12");
  Key(SCAN_DOWN);
  // Refused because the mask's one bits are not contiguous.
  Type(u"255.0.255.0");
  Key(SCAN_NULL, u'k');  // closes "Invalid Subnet Mask!"
  Type(u"255.255.255.0");
  Key(SCAN_DOWN);
  Type(u"192.168.10.1");
  Key(SCAN_DOWN);
  // A comma does not separate servers; the next attempt shows that spaces do, even doubled or
  // trailing.
  Type(u"192.168.10.8,192.168.10.9");
  Key(SCAN_NULL, u'k');  // closes "Invalid Dns Server!"
  Type(u"192.168.10.8  192.168.10.9 ");
  // One step is enough, as the subtitle between the two cannot be highlighted.
  Key(SCAN_DOWN);
  Enter();  // Save Changes and Exit
  ASSERT_EQ(Show(), EFI_SUCCESS);
  // No key left over means that every pop-up came where expected and the save ended the browser.
  EXPECT_EQ(fw.ConIn().QueuedKeys(), 0u);

  const std::string transcript = fw.ConOut().TranscriptUtf8();
  for (const char *refusal : {"Invalid IP address!", "Invalid Subnet Mask!", "Invalid Dns Server!"})
    EXPECT_NE(transcript.find(refusal), std::string::npos) << refusal;
  // The gateway was accepted at the first attempt, so its refusal must not appear.
  EXPECT_EQ(transcript.find("Invalid Gateway!"), std::string::npos);

  // One routing in all: neither the edits nor the refusals submitted anything.
  ASSERT_EQ(form.configurations.size(), 1u);
  EXPECT_EQ(Nv()->ConfiguredBox, 1);
  EXPECT_EQ(Nv()->DhcpBox, 0);
  EXPECT_EQ(Text(Nv()->LocalAddressText), u"192.168.10.12");
  EXPECT_EQ(Text(Nv()->LocalMaskText), u"255.255.255.0");
  EXPECT_EQ(Text(Nv()->LocalGatewayText), u"192.168.10.1");
  // The text is stored as typed, double and trailing spaces kept.
  EXPECT_EQ(Text(Nv()->LocalDnsText), u"192.168.10.8  192.168.10.9 ");
}

}  // namespace
