// Service-child helpers, controller questions and the default unload routine, over handles
// the tests build themselves.
#include <uefi/protocol/ManagedNetwork.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/Globals.h"
#include "lib/base/Pool.h"
#include "net/lib/NetController.h"
#include "net/lib/NetServiceChild.h"
#include "tests/support/FirmwareTest.h"

namespace {

// Two private GUIDs let a test tell "has the service" from "has some other protocol". Only the
// first test installs kTestService over a real binding; elsewhere it sits on the address of
// `marker`, so nothing may call through it there.
constexpr EFI_GUID kTestService = {0x7e57c0de, 0x1, 0x4001, {0x90, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kTestProtocol = {0x7e57c0de, 0x2, 0x4002, {0x90, 0, 0, 0, 0, 0, 0, 2}};
constexpr UINT8 kMac[6] = {0x00, 0x0c, 0x29, 0xab, 0xcd, 0xef};

// The NIC's path: its MAC node, then one VLAN node for each identifier.
std::vector<uint8_t> NicPath(const std::vector<int> &vlans) {
  // The node length 37 is the 4-byte header, a 32-byte address field and the interface type byte.
  // The header and the lengths pushed below must stay in step, because a path walk moves from node
  // to node by these lengths.
  std::vector<uint8_t> path = {MESSAGING_DEVICE_PATH, 0x0b, 37, 0};
  path.insert(path.end(), kMac, kMac + 6);
  // The address field is 32 bytes wide whatever the hardware uses, so the 6 bytes of kMac are
  // followed by 26 zeros.
  path.resize(path.size() + 26);
  path.push_back(1);  // interface type
  // Each VLAN node is 6 bytes: the header, then the identifier with its low byte first, so 0xABC
  // is stored as BC 0A.
  for (int vlan : vlans) path.insert(path.end(), {MESSAGING_DEVICE_PATH, 0x14, 6, 0, uint8_t(vlan), uint8_t(vlan >> 8)});
  path.insert(path.end(), {0x7f, 0xff, 4, 0});
  return path;
}
// A negative number means no VLAN node at all, which differs from 0: that still adds a node,
// carrying identifier 0.
std::vector<uint8_t> NicPath(int vlan) { return NicPath(vlan >= 0 ? std::vector<int>{vlan} : std::vector<int>{}); }

// A child's path: the NIC's path with one more node before the end.
std::vector<uint8_t> ChildPath(const std::vector<uint8_t> &nic) {
  // Drops the 4-byte end node so that the new node extends the path; left in place, it would end
  // the path before the child's part.
  std::vector<uint8_t> path(nic.begin(), nic.end() - 4);
  path.insert(path.end(), {MESSAGING_DEVICE_PATH, 0x0c, 27, 0});  // an IPv4 node, zero-filled
  // 23 zero bytes and the 4-byte header make up the declared length of 27.
  path.resize(path.size() + 23);
  path.insert(path.end(), {0x7f, 0xff, 4, 0});
  return path;
}

// A service binding that makes children carrying kTestProtocol and counts its calls.
struct FakeService {
  // Must stay the first member: From casts the binding's address straight back to the whole
  // struct.
  EFI_SERVICE_BINDING_PROTOCOL binding{Create, Destroy};
  int created = 0;
  int destroyed = 0;
  // Only the address is used, as the interface pointer that Create installs and Destroy must name
  // again. All children of one service share it.
  int childInterface = 0;

  static FakeService *From(EFI_SERVICE_BINDING_PROTOCOL *b) { return reinterpret_cast<FakeService *>(b); }
  static EFI_STATUS EFIAPI Create(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *Child) {
    FakeService *s = From(This);
    ++s->created;
    // With a null *Child the firmware makes a new handle and stores it there.
    return gBS->InstallProtocolInterface(Child, &kTestProtocol, EFI_NATIVE_INTERFACE, &s->childInterface);
  }
  static EFI_STATUS EFIAPI Destroy(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Child) {
    FakeService *s = From(This);
    ++s->destroyed;
    // This is the one protocol Create put on the child, so removing it also ends a handle that
    // Create made.
    return gBS->UninstallProtocolInterface(Child, &kTestProtocol, &s->childInterface);
  }
};

// A managed-network service binding whose children report a fixed mode, unconfigured.
struct FakeMnp {
  // First member for the same reason as in FakeService: From depends on it.
  EFI_SERVICE_BINDING_PROTOCOL binding{Create, Destroy};
  EFI_MANAGED_NETWORK_PROTOCOL protocol{};
  // Counts live children, up in Create and down in Destroy, so a test can see that a temporary
  // child was given back.
  int children = 0;

  static FakeMnp *From(EFI_SERVICE_BINDING_PROTOCOL *b) { return reinterpret_cast<FakeMnp *>(b); }
  static EFI_STATUS EFIAPI GetModeData(EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_CONFIG_DATA *,
                                       EFI_SIMPLE_NETWORK_MODE *Mode) {
    std::memset(Mode, 0, sizeof(*Mode));
    Mode->HwAddressSize = 6;
    std::memcpy(Mode->CurrentAddress.Addr, kMac, 6);
    // The mode is filled in although the status is an error, as an unconfigured managed-network
    // instance answers. A caller that gave up on any error status would miss the address.
    return EFI_NOT_STARTED;
  }
  static EFI_STATUS EFIAPI Create(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *Child) {
    FakeMnp *m = From(This);
    // Only GetModeData is set; the other entries of the protocol stay null, so code under test
    // that configures or polls the child would call through a null pointer.
    m->protocol.GetModeData = GetModeData;
    ++m->children;
    return gBS->InstallProtocolInterface(Child, &gEfiManagedNetworkProtocolGuid, EFI_NATIVE_INTERFACE, &m->protocol);
  }
  static EFI_STATUS EFIAPI Destroy(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Child) {
    FakeMnp *m = From(This);
    --m->children;
    return gBS->UninstallProtocolInterface(Child, &gEfiManagedNetworkProtocolGuid, &m->protocol);
  }
};

class NetControllerTest : public FirmwareTest {
 protected:
  // A NIC handle with a simple network protocol (mode only) and its device path.
  EFI_HANDLE MakeNic(int vlan) { return MakeNic(vlan >= 0 ? std::vector<int>{vlan} : std::vector<int>{}); }
  // The firmware keeps the pointers installed here, and nicPath, mode and snp are single members.
  // A test therefore has one NIC at a time and uninstalls it before making the next, since
  // assigning nicPath again may move its bytes.
  EFI_HANDLE MakeNic(const std::vector<int> &vlans) {
    nicPath = NicPath(vlans);
    mode.HwAddressSize = 6;
    std::memcpy(mode.CurrentAddress.Addr, kMac, 6);
    // Everything in snp except Mode stays null, so the code under test may read the mode but not
    // call the interface.
    snp.Mode = &mode;
    EFI_HANDLE h = nullptr;
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&h, &gEfiSimpleNetworkProtocolGuid, &snp,
                                                     &gEfiDevicePathProtocolGuid, nicPath.data(), nullptr),
              EFI_SUCCESS);
    return h;
  }
  EFI_HANDLE MakeHandle(const EFI_GUID &guid, VOID *interface) {
    EFI_HANDLE h = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&h, &guid, EFI_NATIVE_INTERFACE, interface), EFI_SUCCESS);
    return h;
  }
  std::u16string MacText(EFI_HANDLE h) {
    CHAR16 *text = nullptr;
    EXPECT_EQ(MacTextOf(h, imageHandle, &text), EFI_SUCCESS);
    // Copied before the pool string is freed; a null text becomes an empty string, so a failure
    // shows up as a mismatch and not a crash.
    std::u16string s = text != nullptr ? std::u16string(text) : u"";
    PoolFree(text);
    return s;
  }

  EFI_SIMPLE_NETWORK_MODE mode{};
  EFI_SIMPLE_NETWORK_PROTOCOL snp{};
  std::vector<uint8_t> nicPath;
  std::vector<uint8_t> childPath;
  // Its address stands in as an interface where only the presence of a protocol matters, and it
  // can back several handles at once.
  int marker = 0;
};

TEST_F(NetControllerTest, ServiceChildCreateAndDestroyGoThroughTheBinding) {
  FakeService service;
  EFI_HANDLE controller = MakeHandle(kTestService, &service.binding);
  EFI_HANDLE child = nullptr;
  ASSERT_EQ(ServiceChildCreate(controller, imageHandle, &kTestService, &child), EFI_SUCCESS);
  EXPECT_EQ(service.created, 1);
  VOID *i = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(child, &kTestProtocol, &i), EFI_SUCCESS);
  // Destroy goes back through the same controller and service GUID as the create, because the
  // binding is looked up again on each call.
  EXPECT_EQ(ServiceChildDestroy(controller, imageHandle, &kTestService, child), EFI_SUCCESS);
  EXPECT_EQ(service.destroyed, 1);

  // A controller without the binding: the lookup's failure, and the binding is never called.
  EFI_HANDLE other = MakeHandle(kTestProtocol, &marker);
  EXPECT_EQ(ServiceChildCreate(other, imageHandle, &kTestService, &child), EFI_UNSUPPORTED);
  // `child` no longer names a live child here, but the missing binding ends the call before the
  // handle matters.
  EXPECT_EQ(ServiceChildDestroy(other, imageHandle, &kTestService, child), EFI_UNSUPPORTED);
  EXPECT_EQ(service.created, 1);
  // Interfaces are removed before the test returns, since they point into locals and fixture
  // members that are about to go away.
  gBS->UninstallProtocolInterface(other, &kTestProtocol, &marker);
  gBS->UninstallProtocolInterface(controller, &kTestService, &service.binding);
}

// A driver's own children: recorded under the parent by child controller, and nothing left
// behind when the record cannot be made.
TEST_F(NetControllerTest, ServiceChildInstallRecordsTheChildUnderItsParent) {
  EFI_HANDLE parent = MakeHandle(kTestService, &marker);
  EFI_HANDLE child = nullptr;
  int childInterface = 0;
  // Starts from a null handle, so the install has to make the child and then open the parent's
  // protocol on its behalf.
  ASSERT_EQ(ServiceChildInstall(&child, &kTestProtocol, &childInterface, parent, &kTestService, imageHandle),
            EFI_SUCCESS);
  ASSERT_NE(child, nullptr);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(gBS->OpenProtocolInformation(parent, &kTestService, &entries, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  // In a by-child-controller open the controller field holds the child, which is how the firmware
  // can list a parent's children.
  EXPECT_EQ(entries[0].ControllerHandle, child);
  EXPECT_EQ(entries[0].Attributes, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  PoolFree(entries);

  ASSERT_EQ(ServiceChildUninstall(child, &kTestProtocol, &childInterface, parent, &kTestService, imageHandle),
            EFI_SUCCESS);
  // The parent still has the protocol, so the query succeeds with a count of 0; a record left open
  // would still be listed.
  ASSERT_EQ(gBS->OpenProtocolInformation(parent, &kTestService, &entries, &count), EFI_SUCCESS);
  EXPECT_EQ(count, 0u);
  PoolFree(entries);

  // A parent without the protocol: the install is undone and the caller's handle untouched.
  EFI_HANDLE lonely = MakeHandle(kTestProtocol, &marker);
  EFI_HANDLE none = nullptr;
  EXPECT_EQ(ServiceChildInstall(&none, &kTestProtocol, &childInterface, lonely, &kTestService, imageHandle),
            EFI_UNSUPPORTED);
  EXPECT_EQ(none, nullptr);
  UINTN handles = 0;
  // A zero-sized buffer makes LocateHandle report the bytes it needs. A child left behind by the
  // failed install would double the expected size of one handle.
  EXPECT_EQ(gBS->LocateHandle(ByProtocol, &kTestProtocol, nullptr, &handles, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(handles, sizeof(EFI_HANDLE));  // only `lonely` carries it
  gBS->UninstallProtocolInterface(lonely, &kTestProtocol, &marker);
  gBS->UninstallProtocolInterface(parent, &kTestService, &marker);
}

TEST_F(NetControllerTest, NicFromChildNamesTheByDriverOpenersController) {
  EFI_HANDLE nic = MakeHandle(kTestService, &marker);
  EFI_HANDLE child = MakeHandle(kTestProtocol, &marker);
  EFI_HANDLE agent = fw.CreateImageHandle();
  EXPECT_EQ(NicFromChild(child, &kTestProtocol), nullptr);  // nobody opened it

  VOID *i = nullptr;
  // This open has the same agent and controller as the by-driver one below, so only the attribute
  // can explain the different answers.
  ASSERT_EQ(gBS->OpenProtocol(child, &kTestProtocol, &i, agent, nic, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  EXPECT_EQ(NicFromChild(child, &kTestProtocol), nullptr);  // not by driver
  ASSERT_EQ(gBS->OpenProtocol(child, &kTestProtocol, &i, agent, nic, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  EXPECT_EQ(NicFromChild(child, &kTestProtocol), nic);
  EXPECT_EQ(NicFromChild(child, &kTestService), nullptr);  // protocol absent

  // The by-driver open is closed first, so that the protocol beneath it can be uninstalled without
  // a driver still holding it.
  gBS->CloseProtocol(child, &kTestProtocol, agent, nic);
  gBS->UninstallProtocolInterface(child, &kTestProtocol, &marker);
  gBS->UninstallProtocolInterface(nic, &kTestService, &marker);
  fw.Images().Unload(agent);
}

TEST_F(NetControllerTest, SnpHandleIsFoundOnTheHandleOrAlongItsDevicePath) {
  EFI_HANDLE nic = MakeNic(-1);
  EFI_SIMPLE_NETWORK_PROTOCOL *found = nullptr;
  // The handle carries the protocol itself, so it is its own answer and no path has to be walked.
  EXPECT_EQ(SnpHandleOf(nic, &found), nic);
  EXPECT_EQ(found, &snp);

  childPath = ChildPath(nicPath);
  // This handle has a device path but no simple network protocol. Its path begins with the NIC's
  // whole path, and that shared prefix leads back to the NIC.
  EFI_HANDLE child = MakeHandle(gEfiDevicePathProtocolGuid, childPath.data());
  EXPECT_EQ(SnpHandleOf(child, &found), nic);
  EXPECT_EQ(found, &snp);

  EFI_HANDLE lonely = MakeHandle(kTestProtocol, &marker);
  EXPECT_EQ(SnpHandleOf(lonely, &found), nullptr);
  // `found` still held &snp from the call before, so this shows that a failed search clears the
  // output.
  EXPECT_EQ(found, nullptr);

  gBS->UninstallProtocolInterface(lonely, &kTestProtocol, &marker);
  gBS->UninstallProtocolInterface(child, &gEfiDevicePathProtocolGuid, childPath.data());
  gBS->UninstallMultipleProtocolInterfaces(nic, &gEfiSimpleNetworkProtocolGuid, &snp, &gEfiDevicePathProtocolGuid,
                                           nicPath.data(), nullptr);
}

TEST_F(NetControllerTest, VlanAndMacTextWithAndWithoutVlan) {
  // The suffix is a backslash and the identifier as four uppercase hex digits, zero-padded: 100 is
  // 0x64 and gives \0064, while 0xABC gives \0ABC.
  struct Case {
    int vlan;
    UINT16 id;
    std::u16string text;
  } cases[] = {
      {-1, 0, u"000C29ABCDEF"},
      {100, 100, u"000C29ABCDEF\\0064"},
      {0xABC, 0xABC, u"000C29ABCDEF\\0ABC"},
      {0, 0, u"000C29ABCDEF"},  // a VLAN node with identifier 0 adds nothing
  };
  for (const Case &c : cases) {
    EFI_HANDLE nic = MakeNic(c.vlan);
    EXPECT_EQ(VlanIdOf(nic), c.id) << c.vlan;
    EXPECT_EQ(MacText(nic), c.text) << c.vlan;
    // Uninstalled within the loop because the next MakeNic rewrites nicPath, which this handle
    // still points to.
    gBS->UninstallMultipleProtocolInterfaces(nic, &gEfiSimpleNetworkProtocolGuid, &snp, &gEfiDevicePathProtocolGuid,
                                             nicPath.data(), nullptr);
  }
}

TEST_F(NetControllerTest, TheFirstOfTwoVlanNodesIsTheControllersVlan) {
  // 200 would read as \00C8, so both checks tell the first node from the last.
  EFI_HANDLE nic = MakeNic(std::vector<int>{100, 200});
  EXPECT_EQ(VlanIdOf(nic), 100);
  EXPECT_EQ(MacText(nic), u"000C29ABCDEF\\0064");
  gBS->UninstallMultipleProtocolInterfaces(nic, &gEfiSimpleNetworkProtocolGuid, &snp, &gEfiDevicePathProtocolGuid,
                                           nicPath.data(), nullptr);
}

TEST_F(NetControllerTest, VlanOfAMalformedOrMissingPathIsZero) {
  EFI_HANDLE none = MakeHandle(kTestProtocol, &marker);
  EXPECT_EQ(VlanIdOf(none), 0);
  // A node claiming 2 bytes would stall a walk; the path is refused whole.
  std::vector<uint8_t> bad = {MESSAGING_DEVICE_PATH, 0x14, 2, 0, 0x64, 0, 0x7f, 0xff, 4, 0};
  // The bytes after the bad header spell 0x0064, so a reader that ignored the length would answer
  // 100 and not 0.
  EFI_HANDLE broken = MakeHandle(gEfiDevicePathProtocolGuid, bad.data());
  EXPECT_EQ(VlanIdOf(broken), 0);
  gBS->UninstallProtocolInterface(broken, &gEfiDevicePathProtocolGuid, bad.data());
  gBS->UninstallProtocolInterface(none, &kTestProtocol, &marker);
}

TEST_F(NetControllerTest, MacAddressWithoutSnpAsksATemporaryManagedNetworkChild) {
  FakeMnp mnp;
  EFI_HANDLE service = MakeHandle(gEfiManagedNetworkServiceBindingProtocolGuid, &mnp.binding);
  EFI_MAC_ADDRESS mac;
  UINTN size = 0;
  // The handle has neither a simple network protocol nor a device path, so the address can only
  // come from a child of the service binding, whose mode arrives with EFI_NOT_STARTED.
  ASSERT_EQ(MacAddressOf(service, &mac, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::memcmp(mac.Addr, kMac, 6), 0);
  EXPECT_EQ(mnp.children, 0);  // the temporary child is gone
  // No device path also means no VLAN, so the text is the bare address.
  EXPECT_EQ(MacText(service), u"000C29ABCDEF");

  // Neither SNP nor MNP: the binding lookup's failure.
  EFI_HANDLE lonely = MakeHandle(kTestProtocol, &marker);
  EXPECT_EQ(MacAddressOf(lonely, &mac, &size), EFI_UNSUPPORTED);
  // Starts as a non-null pointer that is never read through, to prove that MacTextOf sets the
  // output to null when it fails.
  CHAR16 *text = reinterpret_cast<CHAR16 *>(&marker);
  EXPECT_EQ(MacTextOf(lonely, imageHandle, &text), EFI_UNSUPPORTED);
  EXPECT_EQ(text, nullptr);
  gBS->UninstallProtocolInterface(lonely, &kTestProtocol, &marker);
  gBS->UninstallProtocolInterface(service, &gEfiManagedNetworkServiceBindingProtocolGuid, &mnp.binding);
}

TEST_F(NetControllerTest, MacTextFailsCleanlyWithoutMemoryAndOnAnOversizedAddress) {
  EFI_HANDLE nic = MakeNic(100);
  // Armed only after MakeNic, so that the failure falls on MacTextOf's own allocation and not on
  // setting up the NIC.
  fw.Allocations().FailNth(1);
  CHAR16 *text = nullptr;
  EXPECT_EQ(MacTextOf(nic, imageHandle, &text), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(text, nullptr);
  // One more than the 32 bytes an EFI_MAC_ADDRESS holds. The installed protocol points at this
  // same `mode`, so the change is seen without a reinstall.
  mode.HwAddressSize = 33;  // another driver's bad mode is never copied from
  EXPECT_EQ(MacTextOf(nic, imageHandle, &text), EFI_DEVICE_ERROR);
  gBS->UninstallMultipleProtocolInterfaces(nic, &gEfiSimpleNetworkProtocolGuid, &snp, &gEfiDevicePathProtocolGuid,
                                           nicPath.data(), nullptr);
}

// ---- DefaultUnload ----------------------------------------------------------------------------

struct UnloadDriver {
  // First member, as From requires. The two null handles are the image and the driver binding
  // handle, and the test must fill them in before connecting, because the opens below use the
  // latter as their agent.
  EFI_DRIVER_BINDING_PROTOCOL binding{Supported, Start, Stop, 0x10, nullptr, nullptr};
  EFI_COMPONENT_NAME_PROTOCOL name{};
  int stops = 0;

  static UnloadDriver *From(EFI_DRIVER_BINDING_PROTOCOL *b) { return reinterpret_cast<UnloadDriver *>(b); }
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, EFI_DEVICE_PATH_PROTOCOL *) {
    // A test-only open needs no interface pointer and leaves no record, so asking does not claim
    // the controller.
    return gBS->OpenProtocol(C, &kTestProtocol, nullptr, This->DriverBindingHandle, C, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, EFI_DEVICE_PATH_PROTOCOL *) {
    VOID *i = nullptr;
    // The by-driver open is what marks the controller as managed by this driver; disconnecting
    // relies on that record to know whom to stop.
    return gBS->OpenProtocol(C, &kTestProtocol, &i, This->DriverBindingHandle, C, EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, UINTN, EFI_HANDLE *) {
    ++From(This)->stops;
    // Must name the same agent and controller as the open in Start, or the record would not be
    // found.
    return gBS->CloseProtocol(C, &kTestProtocol, This->DriverBindingHandle, C);
  }
};

TEST_F(NetControllerTest, DefaultUnloadDisconnectsAndRemovesOnlyTheImagesBindings) {
  EFI_HANDLE controller = MakeHandle(kTestProtocol, &marker);
  UnloadDriver mine, theirs;
  EFI_HANDLE image = fw.CreateImageHandle();
  EFI_HANDLE other = fw.CreateImageHandle();
  // The image handle doubles as the driver binding handle, and each binding names its own image,
  // which is what tells mine from theirs during the unload.
  mine.binding.ImageHandle = mine.binding.DriverBindingHandle = image;
  theirs.binding.ImageHandle = theirs.binding.DriverBindingHandle = other;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&image, &gEfiDriverBindingProtocolGuid, &mine.binding,
                                                   &gEfiComponentName2ProtocolGuid, &mine.name, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallProtocolInterface(&other, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &theirs.binding),
            EFI_SUCCESS);
  // The null entry ends the list, which puts this image's driver first in line for the controller.
  EFI_HANDLE drivers[] = {image, nullptr};
  ASSERT_EQ(gBS->ConnectController(controller, drivers, nullptr, FALSE), EFI_SUCCESS);

  EXPECT_EQ(DefaultUnload(image), EFI_SUCCESS);
  // One stop shows that the controller was disconnected through the driver before its binding was
  // removed.
  EXPECT_EQ(mine.stops, 1);
  EXPECT_EQ(theirs.stops, 0);
  VOID *i = nullptr;
  // EFI_UNSUPPORTED means the handle is still valid but has lost the protocol: the unload strips
  // the image's bindings and names, not the image handle itself.
  EXPECT_EQ(gBS->HandleProtocol(image, &gEfiDriverBindingProtocolGuid, &i), EFI_UNSUPPORTED);
  EXPECT_EQ(gBS->HandleProtocol(image, &gEfiComponentName2ProtocolGuid, &i), EFI_UNSUPPORTED);
  EXPECT_EQ(gBS->HandleProtocol(other, &gEfiDriverBindingProtocolGuid, &i), EFI_SUCCESS);

  // Only theirs is removed by hand, as DefaultUnload already took mine; the image handles go last
  // because they carried the bindings.
  gBS->UninstallProtocolInterface(other, &gEfiDriverBindingProtocolGuid, &theirs.binding);
  gBS->UninstallProtocolInterface(controller, &kTestProtocol, &marker);
  fw.Images().Unload(image);
  fw.Images().Unload(other);
}

}  // namespace
