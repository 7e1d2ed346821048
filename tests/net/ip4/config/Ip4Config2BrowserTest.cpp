// The setup form of a started service in the host browser: its handle, device path and
// package list; what it shows for the configuration; a static configuration typed and saved;
// refusals; DNS lists longer than the field; configuration strings that are no good; and a
// firmware without configuration routing, as U-Boot is.
#include <uefi/protocol/DevicePathNodes.h>

#include <cstring>

#include "lib/hii/HiiLib.h"
#include "net/ip4/Ip4Driver.h"
#include "net/ip4/config/Ip4Config2Form.h"
#include "net/ip4/config/Ip4Config2FormAccess.h"
#include "tests/net/ip4/config/Ip4Config2Browsing.h"
#include "tests/net/ip4/config/Ip4Config2Fixture.h"

namespace ip4test {
namespace {

// Compared byte for byte with what the store holds after saving, so a change of layout or of item
// order fails the test even when reading the configuration back through Get would still agree.
const Bytes kStaticRecord = {0xca, 0x9f, 0x03, 0x00, 0x34, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00,
                             0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                             0x28, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xc0, 0xa8,
                             0x0a, 0x01, 0xc0, 0xa8, 0x0a, 0x0c, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint32_t kWorked = Ip(192, 168, 10, 12);

// The tests reach the form by two paths. One queues keys and lets Show run the browser over them;
// the other builds a configuration string with Submission and hands it straight to Route, which
// skips the browser's screens and keys. Both end in the same FormAccess of the service's record,
// and the outcome is read back through Get, Stored and the primary interface.
class Ip4Config2BrowserTest : public Ip4Config2Test {
 protected:
  // Looks the service up on each call and returns a reference into it, so neither the call nor a
  // kept reference may be used once the service has stopped.
  IP4_CONFIG2_DATA &Record() { return Service()->Config2; }
  // The keys have to be queued before this call: the browser consumes them while SendForm runs and
  // returns only when the form is left. Only this form's handle is passed, so other package lists
  // in the database play no part.
  EFI_STATUS Show() {
    EFI_HII_HANDLE handle = Record().FormHiiHandle;
    EFI_BROWSER_ACTION_REQUEST request = 0;
    return hii.Browser()->SendForm(hii.Browser(), &handle, 1, nullptr, 0, nullptr, &request);
  }
  void Key(UINT16 scan, CHAR16 c = 0) { FormKey(fw, scan, c); }
  void Enter() { FormEnter(fw); }
  void Type(const std::u16string &text) { FormType(fw, text); }
  std::vector<std::string> Body(size_t screen) const { return FormBody(hii, screen); }
  std::string LastScreenRow(size_t row) const { return hii.BrowserScreens().back().RowTexts().at(row); }
  std::string Transcript() { return fw.ConOut().TranscriptUtf8(); }
  // The configuration string of a whole record, as the browser submits it.
  std::u16string Submission(const IP4_CONFIG2_IFR_NVDATA &nv) {
    const CHAR16 *progress = nullptr;
    EFI_STRING results = nullptr;
    EXPECT_EQ(Ip4CfgNvBlockToConfig(nullptr, Record().FormChildHandle, &nv, &progress, &results), EFI_SUCCESS);
    std::u16string out(reinterpret_cast<const char16_t *>(results));
    // The encoder returns a pool buffer that the caller owns, so the text is copied out before the
    // buffer is freed.
    gBS->FreePool(results);
    return out;
  }
  // Calls the protocol as the browser would and keeps only the status. The string must be
  // terminated, which c_str() guarantees.
  EFI_STATUS Route(const std::u16string &configuration) {
    const CHAR16 *progress = nullptr;
    return Record().FormAccess.RouteConfig(&Record().FormAccess, reinterpret_cast<const CHAR16 *>(configuration.c_str()),
                                           &progress);
  }
  // Takes the field as an array reference so that N is its real length. Clearing first matters
  // when a short text replaces a long one, since the tail of the old text would otherwise follow
  // the new. A text of N or more characters fills the field and leaves no terminator.
  template <size_t N>
  static void Put(CHAR16 (&field)[N], const std::u16string &text) {
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, text.data(), std::min(text.size(), N) * sizeof(CHAR16));
  }
  static IP4_CONFIG2_IFR_NVDATA StaticRecord(const std::u16string &address, const std::u16string &mask,
                                             const std::u16string &gateway, const std::u16string &dns = u"") {
    // The zeroed record leaves DhcpBox at 0, and together with ConfiguredBox at 1 that is what
    // makes the submission a static one. An empty dns leaves its field all zeros.
    IP4_CONFIG2_IFR_NVDATA nv{};
    nv.ConfiguredBox = 1;
    Put(nv.LocalAddressText, address);
    Put(nv.LocalMaskText, mask);
    Put(nv.LocalGatewayText, gateway);
    Put(nv.LocalDnsText, dns);
    return nv;
  }

  // A member is constructed before SetUp runs, so the HII protocols are in place when the base
  // fixture starts the service, which is when the form is made.
  host::HiiServices hii{fw};
};

TEST_F(Ip4Config2BrowserTest, TheFormsHandleIsAChildOfTheController) {
  IP4_CONFIG2_DATA &record = Record();
  ASSERT_NE(record.FormChildHandle, nullptr);
  ASSERT_NE(record.FormHiiHandle, nullptr);
  // The controller's path and a vendor node of the form's GUID.
  EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(record.FormChildHandle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&path)),
            EFI_SUCCESS);
  // The controller's path ends in a 4-byte end node. The form's path puts its vendor node in that
  // place, so only the bytes before it are equal.
  const size_t nicPath = nic->DevicePathSize() - 4;
  ASSERT_EQ(std::memcmp(path, nic->DevicePath(), nicPath), 0);
  // Device paths have no alignment: read the node aside.
  DEVICE_NODE_VENDOR vendor;
  std::memcpy(&vendor, reinterpret_cast<const uint8_t *>(path) + nicPath, sizeof(vendor));
  EXPECT_EQ(vendor.Header.Type, HARDWARE_DEVICE_PATH);
  EXPECT_EQ(vendor.Header.SubType, HW_SUBTYPE_VENDOR);
  // A 4-byte node header and a 16-byte GUID make 20, and the end node checked below therefore
  // starts at nicPath + 20.
  EXPECT_EQ(vendor.Header.Length[0], 20);
  EXPECT_EQ(std::memcmp(&vendor.Guid, &Ip4SetupVendorPathGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(path)[nicPath + 20], END_DEVICE_PATH_TYPE);
  VOID *access = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(record.FormChildHandle, &gEfiHiiConfigAccessProtocolGuid, &access), EFI_SUCCESS);
  // HandleProtocol hands out the interface pointer itself, so equality shows that the structure
  // inside the record was installed and not a copy of it.
  EXPECT_EQ(access, &record.FormAccess);

  // Opened on the controller's managed-network service binding as its child.
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(gBS->OpenProtocolInformation(Nic(), &gEfiManagedNetworkServiceBindingProtocolGuid, &entries, &count),
            EFI_SUCCESS);
  bool child = false;
  // All three conditions must hold for one and the same entry: the form's handle as controller,
  // the by-child attribute and the driver's image as agent. Separate entries that each meet one of
  // them do not count.
  for (UINTN i = 0; i < count; ++i)
    child |= entries[i].ControllerHandle == record.FormChildHandle &&
             entries[i].Attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER && entries[i].AgentHandle == ip4Image;
  gBS->FreePool(entries);
  EXPECT_TRUE(child);

  // The form set's help and string 5 name the controller by its hardware address.
  host::HiiPackageList *list = hii.Find(record.FormHiiHandle);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->stringPackages.at(0).strings.at(IP4_CFG_STR_FORM_SET_HELP),
            u"Configure network parameters. (MAC:02005E100001)");
  EXPECT_EQ(list->stringPackages.at(0).strings.at(IP4_CFG_STR_MAC), u"MAC:02005E100001");

  // The service's going takes the form with it.
  const size_t lists = hii.PackageListCount();
  // Kept aside because the record goes away with the service, while the handle value is still
  // needed below to show that the protocol is no longer on it.
  const EFI_HANDLE handle = record.FormChildHandle;
  ASSERT_EQ(gBS->DisconnectController(Nic(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(hii.PackageListCount(), lists - 1);
  EXPECT_NE(gBS->HandleProtocol(handle, &gEfiHiiConfigAccessProtocolGuid, &access), EFI_SUCCESS);
}

TEST_F(Ip4Config2BrowserTest, WithoutAnAddressOnlyConfiguredShowsUnchecked) {
  // Leaves the form at once: the screen drawn on entry is all this test needs.
  Key(SCAN_ESC);
  ASSERT_EQ(Show(), EFI_SUCCESS);
  // The title is in row 1, above the part FormBody returns, which starts at row 3, so it is looked
  // up in the raw rows.
  EXPECT_NE(hii.BrowserScreens().at(0).RowTexts()[1].find("Configure network parameters. (MAC:02005E100001)"),
            std::string::npos);
  EXPECT_EQ(Body(0), (std::vector<std::string>{FormRow("Configured", "[ ]"), "", FormRow("Save Changes and Exit")}));
}

TEST_F(Ip4Config2BrowserTest, UnderDhcpBothBoxesAndNoAddressFields) {
  SetAddress();  // a lease
  Key(SCAN_ESC);
  ASSERT_EQ(Show(), EFI_SUCCESS);
  EXPECT_EQ(Body(0), (std::vector<std::string>{FormRow("Configured", "[X]"), FormRow("Enable DHCP", "[X]"), "",
                                               FormRow("Save Changes and Exit")}));
}

// What a user does: Enable DHCP off, the address, mask and gateway of the worked example, and
// two DNS servers; Save Changes and Exit.
TEST_F(Ip4Config2BrowserTest, TypingAStaticConfigurationAndSaving) {
  // The cursor starts on Configured, so the first Down reaches Enable DHCP. Clearing that box
  // brings up the four text fields, and the following Downs step through address, mask, gateway
  // and DNS servers to the save item. Adding or moving a question in the form shifts this whole
  // script.
  SetAddress();
  Key(SCAN_DOWN);
  Key(SCAN_NULL, u' ');  // Enable DHCP off
  Key(SCAN_DOWN);
  Type(u"192.168.10.12");
  Key(SCAN_DOWN);
  Type(u"255.255.255.0");
  Key(SCAN_DOWN);
  Type(u"192.168.10.1");
  Key(SCAN_DOWN);
  Type(u"192.168.10.8 192.168.10.9");
  Key(SCAN_DOWN);
  Enter();  // Save Changes and Exit
  ASSERT_EQ(Show(), EFI_SUCCESS);
  // A key left over would mean that the browser left the form before the script was through, for
  // instance because a step landed on another item.
  EXPECT_EQ(fw.ConIn().QueuedKeys(), 0u);
  EXPECT_EQ(Transcript().find("Invalid"), std::string::npos);

  EXPECT_EQ(Policy(), uint32_t(Ip4Config2PolicyStatic));
  EXPECT_EQ(Get(Ip4Config2DataTypeManualAddress), ManualAddress(kWorked, Ip(255, 255, 255, 0)));
  EXPECT_EQ(Get(Ip4Config2DataTypeGateway), AddressList({Ip(192, 168, 10, 1)}));
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), AddressList({Ip(192, 168, 10, 8), Ip(192, 168, 10, 9)}));
  EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, kWorked);
  EXPECT_EQ(Service()->ServiceState, ServiceReady);

  // And the form shows it so the next time.
  Key(SCAN_ESC);
  ASSERT_EQ(Show(), EFI_SUCCESS);
  // Screens pile up over both calls of Show, so the last one is taken; index 0 would still be the
  // DHCP screen from before the edit.
  EXPECT_EQ(Body(hii.BrowserScreens().size() - 1),
            (std::vector<std::string>{FormRow("Configured", "[X]"), FormRow("Enable DHCP", "[ ]"),
                                      FormRow("Local IP Address", "192.168.10.12"),
                                      FormRow("Local NetMask", "255.255.255.0"),
                                      FormRow("Local Gateway", "192.168.10.1"),
                                      FormRow("Local DNS Servers", "192.168.10.8 192.168.10.9"), "",
                                      FormRow("Save Changes and Exit")}));
}

TEST_F(Ip4Config2BrowserTest, TheWorkedStaticRecordIsWhatSavingStores) {
  SetAddress();
  Key(SCAN_DOWN);
  Key(SCAN_NULL, u' ');
  Key(SCAN_DOWN);
  Type(u"192.168.10.12");
  Key(SCAN_DOWN);
  Type(u"255.255.255.0");
  Key(SCAN_DOWN);
  Type(u"192.168.10.1");
  // Two Downs in a row step over the DNS field without editing it, so that no DNS server is part
  // of the record compared below.
  Key(SCAN_DOWN);
  Key(SCAN_DOWN);
  Enter();
  ASSERT_EQ(Show(), EFI_SUCCESS);
  EXPECT_EQ(Stored(), kStaticRecord);
  EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, kWorked);
}

TEST_F(Ip4Config2BrowserTest, EachInvalidFieldShowsItsPopUpAndAppliesNothing) {
  // Sets a valid static configuration first. It makes the text fields visible from the start, and
  // gives the checks below something that a wrongly applied field would change.
  SetStatic(kStation, kMask, kPeer);
  const Bytes stored = Stored();
  const struct {
    const char *refusal;
    int down;  // from "Configured" to the field
    std::u16string text;
  } cases[] = {
      {"Invalid IP address!", 2, u"192.168.1.0"},
      {"Invalid Subnet Mask!", 3, u"255.0.255.0"},
      {"Invalid Gateway!", 4, u"224.0.0.1"},
      {"Invalid Dns Server!", 5, u"192.168.10.8,192.168.10.9"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.refusal);
    fw.ConOut().ClearTranscript();
    for (int i = 0; i < c.down; ++i) Key(SCAN_DOWN);
    Type(c.text);
    // The order of these two keys matters. The pop-up takes the first key it gets, so the k must
    // come before the Escape, which is meant for the form.
    Key(SCAN_NULL, u'k');  // closes the pop-up
    Key(SCAN_ESC);         // leaves without saving
    ASSERT_EQ(Show(), EFI_SUCCESS);
    EXPECT_NE(Transcript().find(c.refusal), std::string::npos);
    EXPECT_EQ(Stored(), stored);
    EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, kStation);

    // The same record submitted whole is refused by the apply, with the same pop-up.
    IP4_CONFIG2_IFR_NVDATA nv = StaticRecord(u"192.0.2.1", u"255.255.255.0", u"192.0.2.9");
    // Indexed by down, which runs from 2 to 5 here; the two null entries stand for the two check
    // boxes and are not reached.
    CHAR16 *field[] = {nullptr, nullptr, nv.LocalAddressText, nv.LocalMaskText, nv.LocalGatewayText, nv.LocalDnsText};
    // Clears the old text before the new one goes in, as it may be longer. The size of the address
    // field is used for mask and gateway as well, so those two must not become shorter than it.
    std::memset(field[c.down], 0, c.down == 5 ? sizeof(nv.LocalDnsText) : sizeof(nv.LocalAddressText));
    std::memcpy(field[c.down], c.text.data(), c.text.size() * sizeof(CHAR16));
    fw.ConOut().ClearTranscript();
    // Queued in advance, because the apply waits for a key at its own pop-up while Route is still
    // running.
    Key(SCAN_NULL, u'k');
    // DNS servers that are no list are told and left out; the rest applies (here the
    // configuration as it is).
    EXPECT_EQ(Route(Submission(nv)), c.down == 5 ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
    EXPECT_NE(Transcript().find(c.refusal), std::string::npos);
    EXPECT_EQ(Stored(), stored) << "nothing changed";
  }
  // Every pass queues one k for the browser's pop-up and one for the apply's. An empty queue shows
  // that both were really waited on.
  EXPECT_EQ(fw.ConIn().QueuedKeys(), 0u);
}

TEST_F(Ip4Config2BrowserTest, UncheckingConfiguredChangesNothing) {
  SetStatic(kStation, kMask, kPeer);
  const Bytes stored = Stored();
  // With the store emptied, even a save of the very same configuration would be seen. The record
  // submitted holds another address too, so a change of the interface would also show.
  Unstore();
  IP4_CONFIG2_IFR_NVDATA nv = StaticRecord(u"10.0.0.5", u"255.0.0.0", u"10.0.0.1");
  nv.ConfiguredBox = 0;
  EXPECT_EQ(Route(Submission(nv)), EFI_SUCCESS);
  EXPECT_TRUE(Stored().empty()) << "no SetData at all";
  EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, kStation);
}

TEST_F(Ip4Config2BrowserTest, AStaticInterfaceWithoutGatewayShowsAndSavesAsOne) {
  SetStatic(kStation, kMask, 0);
  // Five Downs from Configured: Enable DHCP, address, mask, gateway, DNS servers.
  Key(SCAN_DOWN);
  Key(SCAN_DOWN);
  Key(SCAN_DOWN);
  Key(SCAN_DOWN);
  Key(SCAN_DOWN);
  Type(u"192.0.2.53");
  Key(SCAN_DOWN);
  Enter();
  ASSERT_EQ(Show(), EFI_SUCCESS);
  // Screen 0 was drawn before any key was handled, so the DNS row is still empty although a server
  // is typed later in the same run.
  EXPECT_EQ(Body(0), (std::vector<std::string>{FormRow("Configured", "[X]"), FormRow("Enable DHCP", "[ ]"),
                                               FormRow("Local IP Address", "192.0.2.1"),
                                               FormRow("Local NetMask", "255.255.255.0"),
                                               FormRow("Local Gateway", "0.0.0.0"), FormRow("Local DNS Servers"), "",
                                               FormRow("Save Changes and Exit")}));
  EXPECT_EQ(Transcript().find("Invalid"), std::string::npos);
  EFI_STATUS status;
  Get(Ip4Config2DataTypeGateway, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND) << "0.0.0.0 is no gateway";
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), AddressList({Ip(192, 0, 2, 53)})) << "and the rest is applied";
}

TEST_F(Ip4Config2BrowserTest, ADnsListLongerThanTheFieldIsKeptUnlessEdited) {
  SetStatic(kStation, kMask, kPeer);
  // Twenty servers of 15 characters: sixteen and their spaces fill the field's 255 exactly,
  // with no room for a terminator; the other four are not shown.
  Bytes many;
  std::string shown;
  for (uint32_t i = 0; i < 20; ++i) {
    const uint32_t address = Ip(192, 168, 100, 100 + i);
    const Bytes one = AddressList({address});
    many.insert(many.end(), one.begin(), one.end());
    // Sixteen addresses of 15 characters are 240, and the 15 spaces between them bring the text to
    // 255. The first address gets no space before it.
    if (i < 16) shown += (i == 0 ? "" : " ") + std::string("192.168.100.") + std::to_string(100 + i);
  }
  ASSERT_EQ(shown.size(), IP4_CFG_DNS_TEXT_LENGTH);
  ASSERT_EQ(Set(Ip4Config2DataTypeDnsServer, many), EFI_SUCCESS);

  // The bytes behind the record show whether filling the unterminated DNS field writes a
  // terminator past its end. Painting the whole structure and then zeroing only the record leaves
  // 0xA5 in them.
  struct {
    IP4_CONFIG2_IFR_NVDATA nv;
    uint8_t after[16];
  } guarded;
  std::memset(&guarded, 0xA5, sizeof(guarded));
  std::memset(&guarded.nv, 0, sizeof(guarded.nv));
  IP4_CONFIG2_IFR_NVDATA &nv = guarded.nv;
  ASSERT_EQ(Ip4CfgFillNvFromConfig(&Record(), &nv), EFI_SUCCESS);
  // Built from an explicit length, since this field has no terminator for a string constructor to
  // stop at.
  EXPECT_EQ(std::string(nv.LocalDnsText, nv.LocalDnsText + shown.size()), shown);
  for (uint8_t b : guarded.after) EXPECT_EQ(b, 0xA5) << "nothing past the field";

  // Saved as shown: all twenty stay.
  EXPECT_EQ(Route(Submission(nv)), EFI_SUCCESS);
  // The submitted text equals what the form would show for the stored list, and so counts as not
  // edited. Comparing it with the full list instead would cut twenty servers down to the sixteen
  // shown.
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), many);
  // Edited: what the field now says.
  Put(nv.LocalDnsText, u"192.0.2.53 192.0.2.54");
  EXPECT_EQ(Route(Submission(nv)), EFI_SUCCESS);
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), AddressList({Ip(192, 0, 2, 53), Ip(192, 0, 2, 54)}));
}

// The same rule as for the DNS list: the field has room for one gateway, so an unchanged field
// must not drop the second, while an edited one replaces them all.
TEST_F(Ip4Config2BrowserTest, SeveralGatewaysStayUnlessTheFieldIsEdited) {
  SetStatic(kStation, kMask, 0);
  const uint32_t second = Ip(192, 0, 2, 10);
  ASSERT_EQ(Set(Ip4Config2DataTypeGateway, AddressList({kPeer, second})), EFI_SUCCESS);
  IP4_CONFIG2_IFR_NVDATA nv{};
  ASSERT_EQ(Ip4CfgFillNvFromConfig(&Record(), &nv), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(nv.LocalGatewayText)), u"192.0.2.9") << "the first";
  EXPECT_EQ(Route(Submission(nv)), EFI_SUCCESS);
  EXPECT_EQ(Get(Ip4Config2DataTypeGateway), AddressList({kPeer, second}));
  Put(nv.LocalGatewayText, u"192.0.2.11");
  EXPECT_EQ(Route(Submission(nv)), EFI_SUCCESS);
  EXPECT_EQ(Get(Ip4Config2DataTypeGateway), AddressList({Ip(192, 0, 2, 11)}));
}

TEST_F(Ip4Config2BrowserTest, TheDhcpBoxSavedTurnsTheServiceToDhcp) {
  SetStatic(kStation, kMask, kPeer);
  IP4_CONFIG2_IFR_NVDATA nv{};
  // ConfiguredBox has to be set as well, since a record with it clear changes nothing. The address
  // fields stay empty, and under DHCP that is no reason to refuse.
  nv.ConfiguredBox = 1;
  nv.DhcpBox = 1;
  EXPECT_EQ(Route(Submission(nv)), EFI_SUCCESS);
  EXPECT_EQ(Policy(), uint32_t(Ip4Config2PolicyDhcp));
  // Down from the static record to the same 20 bytes that the DHCP tests find stored while a lease
  // is in use.
  EXPECT_EQ(Stored().size(), 20u);
}

TEST_F(Ip4Config2BrowserTest, ConfigurationStringsThatAreNoGoodWriteNothing) {
  SetStatic(kStation, kMask, kPeer);
  const Bytes stored = Stored();
  const std::u16string good = Submission(StaticRecord(u"10.0.0.5", u"255.0.0.0", u"10.0.0.1"));
  // Everything before the first offset, that is the GUID, NAME and PATH parts. The cases that need
  // a valid header put their own elements behind it.
  const std::u16string header = good.substr(0, good.find(u"&OFFSET"));
  // Numbers in these strings are hexadecimal. The record is 0x260 bytes, 608 in decimal, so offset
  // 0260 is the first byte past it and width 0261 from offset 0 is one byte too many. Cutting the
  // last digit off the header leaves the path with half a byte.
  const struct {
    const char *name;
    std::u16string text;
    EFI_STATUS status;
  } cases[] = {
      {"no header", u"OFFSET=0&WIDTH=1&VALUE=01", EFI_NOT_FOUND},
      {"another store's name", std::u16string(good).replace(good.find(u"NAME=") + 5, 4, u"0041"), EFI_NOT_FOUND},
      {"bad hex", header + u"&OFFSET=0&WIDTH=1&VALUE=0g", EFI_INVALID_PARAMETER},
      {"a path of odd length", header.substr(0, header.size() - 1) + u"&OFFSET=0&WIDTH=1&VALUE=01",
       EFI_INVALID_PARAMETER},
      {"past the record", header + u"&OFFSET=0260&WIDTH=0002&VALUE=0101", EFI_INVALID_PARAMETER},
      {"a width past the record", header + u"&OFFSET=0&WIDTH=0261&VALUE=01", EFI_INVALID_PARAMETER},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const EFI_STATUS status = Route(c.text);
    EXPECT_TRUE(EFI_ERROR(status));
    // Only the strings meant for another store are held to their exact status, since not found is
    // how a caller learns that the string was not for this form. For the others an error of some
    // kind is enough.
    if (c.status == EFI_NOT_FOUND) EXPECT_EQ(status, EFI_NOT_FOUND);
    EXPECT_EQ(Stored(), stored);
    EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, kStation);
  }
  const CHAR16 *progress = nullptr;
  EXPECT_EQ(Record().FormAccess.RouteConfig(&Record().FormAccess, nullptr, &progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Transcript().find("Invalid"), std::string::npos) << "no record reached the apply";
  // Comes last because it changes the address that the loop compares with kStation. It also shows
  // that the header shared by the bad strings is itself accepted.
  EXPECT_EQ(Route(good), EFI_SUCCESS) << "the good one, for contrast";
  EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, Ip(10, 0, 0, 5));
}

TEST_F(Ip4Config2BrowserTest, ExtractAnswersForTheFormsStoreOnly) {
  SetStatic(kStation, kMask, kPeer);
  EFI_HII_CONFIG_ACCESS_PROTOCOL *access = &Record().FormAccess;
  // Starts as a pointer that is not null, so that the null found afterwards must have been written
  // by the call.
  const CHAR16 *progress = reinterpret_cast<const CHAR16 *>(1);
  EFI_STRING results = nullptr;
  ASSERT_EQ(access->ExtractConfig(access, nullptr, &progress, &results), EFI_SUCCESS);
  EXPECT_EQ(progress, nullptr);
  const std::u16string whole(reinterpret_cast<const char16_t *>(results));
  gBS->FreePool(results);
  EXPECT_NE(whole.find(u"&OFFSET=0&WIDTH=0000000000000260&VALUE="), std::u16string::npos) << "the whole record";
  IP4_CONFIG2_IFR_NVDATA expected{};
  ASSERT_EQ(Ip4CfgFillNvFromConfig(&Record(), &expected), EFI_SUCCESS);
  // Both strings describe the same record, so what the form hands out has exactly the shape that
  // RouteConfig accepts in the other tests.
  EXPECT_EQ(whole, Submission(expected));

  const std::u16string other = u"GUID=00112233445566778899aabbccddeeff&NAME=0041&PATH=00";
  EXPECT_EQ(access->ExtractConfig(access, reinterpret_cast<const CHAR16 *>(other.c_str()), &progress, &results),
            EFI_NOT_FOUND);
  EXPECT_EQ(access->ExtractConfig(access, nullptr, nullptr, &results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(access->Callback(access, EFI_BROWSER_ACTION_CHANGING, IP4_CFG_QUESTION_LOCAL_ADDRESS, 0, nullptr, nullptr),
            EFI_UNSUPPORTED);
}

// Every allocation of a start with the form fails once in turn: the service does not start,
// and neither its form's handle nor its package list is left behind.
TEST_F(Ip4Config2BrowserTest, EveryFailedAllocationOfAStartWithTheFormUnwinds) {
  ASSERT_EQ(gIp4DriverBinding.Stop(&gIp4DriverBinding, Service()->MnpChild, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Service(), nullptr);
  ASSERT_EQ(hii.PackageListCount(), 0u);
  // Taken after the stop, so it counts only what lives on without the service; each failed start
  // has to come back to this number.
  const size_t stopped = fw.OutstandingAllocations().size();
  int failures = 0;
  for (int nth = 1; nth < 400; ++nth) {
    SCOPED_TRACE(nth);
    fw.Allocations().FailNth(nth);
    const EFI_STATUS status = gIp4DriverBinding.Start(&gIp4DriverBinding, Nic(), nullptr);
    // Switched off before the checks, since LocateHandleBuffer and other calls below may allocate
    // themselves.
    fw.Allocations().ClearFailures();
    // Once nth is greater than the number of allocations a start makes, nothing fails and the
    // start succeeds, which ends the loop. The bound of 400 only keeps it finite.
    if (!EFI_ERROR(status)) break;
    ++failures;
    EXPECT_EQ(Service(), nullptr);
    EXPECT_EQ(hii.PackageListCount(), 0u);
    UINTN count = 0;
    EFI_HANDLE *handles = nullptr;
    EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiHiiConfigAccessProtocolGuid, nullptr, &count, &handles),
              EFI_NOT_FOUND);
    EXPECT_EQ(fw.OutstandingAllocations().size(), stopped);
  }
  EXPECT_GT(failures, 5);
  ASSERT_NE(Service(), nullptr);
  // A start that ignored a failed allocation of the form and succeeded without it would have ended
  // the loop early; this check catches that.
  EXPECT_NE(Record().FormHiiHandle, nullptr);
  EXPECT_EQ(hii.PackageListCount(), 1u);
}

// U-Boot has the HII database and strings but no configuration routing: no browser can reach
// a form there, so the service starts without one.
class Ip4Config2NoRoutingTest : public Ip4Config2Test {
 protected:
  // The protocol has to go before the base SetUp, because that starts the service and the service
  // decides then whether it makes a form.
  void SetUp() override {
    ASSERT_EQ(gBS->UninstallProtocolInterface(hii.Handle(), &gEfiHiiConfigRoutingProtocolGuid, hii.Routing()),
              EFI_SUCCESS);
    Ip4Config2Test::SetUp();
  }
  void TearDown() override {
    Ip4Config2Test::TearDown();
    // InstallProtocolInterface takes the handle by address. A handle that is not null puts the
    // protocol back on that same handle instead of making a new one. This waits until the base has
    // torn down, so the protocol stays away for the whole test.
    EFI_HANDLE handle = hii.Handle();
    fw.BootServices()->InstallProtocolInterface(&handle, &gEfiHiiConfigRoutingProtocolGuid, EFI_NATIVE_INTERFACE,
                                                hii.Routing());
  }
  host::HiiServices hii{fw};
};

TEST_F(Ip4Config2NoRoutingTest, TheServiceStartsWithoutAForm) {
  IP4_SERVICE_DATA *service = Service();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->Config2.FormChildHandle, nullptr);
  EXPECT_EQ(service->Config2.FormHiiHandle, nullptr);
  EXPECT_EQ(hii.PackageListCount(), 0u);
  SetStatic(kStation, kMask, kPeer);
  EXPECT_EQ(service->PrimaryInterface->LocalAddress, kStation) << "and is configured all the same";
}

}  // namespace
}  // namespace ip4test
