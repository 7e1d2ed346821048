// DevicePathConnect: the walk down a path with the dispatcher's help, and the short forms
// (hard drive, USB class, USB WWID) expanded into the paths of the devices they name.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/host/boot/DeviceHandle.h"
#include "platform/host/boot/Disk.h"
#include "platform/host/boot/DxeServices.h"
#include "platform/host/boot/FileSystem.h"
#include "platform/host/boot/UsbDevice.h"
#include "tests/lib/devicepath/DevicePathBytes.h"
#include "tests/loader/ImageLoadTestSupport.h"

namespace {

const std::u16string kController = u"VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)";
const std::u16string kUsbPort = u"PciRoot(0x0)/Pci(0x1,0x0)/USB(0x1,0x0)";
const char16_t kGuid1[] = u"0FC63DAF-8483-4772-8E79-3D69D8477DE4";
const char16_t kGuid2[] = u"1B2D3C4E-5F60-4172-8394-A5B6C7D8E9F0";

std::array<uint8_t, 16> GuidBytes(const EFI_GUID &guid) {
  std::array<uint8_t, 16> bytes;
  std::memcpy(bytes.data(), &guid, 16);
  return bytes;
}
constexpr EFI_GUID kPartition1 = {0x0fc63daf, 0x8483, 0x4772, {0x8e, 0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4}};
constexpr EFI_GUID kPartition2 = {0x1b2d3c4e, 0x5f60, 0x4172, {0x83, 0x94, 0xa5, 0xb6, 0xc7, 0xd8, 0xe9, 0xf0}};

std::u16string HardDrive(int number, const char16_t *guid) {
  return u"HD(" + host::Utf16FromUtf8(std::to_string(number)) + u",GPT," + guid + u",0x800,0x1000)";
}

// A disk of two GPT partitions, each with a file system over a directory of its own.
struct TwoPartitionDisk {
  TwoPartitionDisk(ImageLoadTest &test, const std::vector<uint8_t> &controllerPath, const std::filesystem::path &root)
      : controller(controllerPath), disk(controller.Handle(), std::vector<uint8_t>(0x3000 * 512), 512) {
    first = disk.AddPartition({.number = 1, .startLba = 0x800, .sizeLba = 0x1000, .signature = GuidBytes(kPartition1)});
    second = disk.AddPartition({.number = 2, .startLba = 0x1800, .sizeLba = 0x1000, .signature = GuidBytes(kPartition2)});
    std::filesystem::create_directories(root / "p1");
    std::filesystem::create_directories(root / "p2");
    fs1.emplace(root / "p1", first);
    fs2.emplace(root / "p2", second);
  }
  host::DeviceHandle controller;
  host::Disk disk;
  EFI_HANDLE first = nullptr;
  EFI_HANDLE second = nullptr;
  std::optional<host::FileSystem> fs1, fs2;
};

class ConnectTest : public ImageLoadTest {
 protected:
  void SetUp() override {
    ImageLoadTest::SetUp();
    WriteHostFile("p1/Image", one);
    WriteHostFile("p2/Image", two);
  }
  void TearDown() override {
    disk.reset();
    dxe.reset();
    ImageLoadTest::TearDown();
  }
  void StartDxe() {
    dxe.emplace();
    ASSERT_EQ(ConfigTableLookup(&gEfiDxeServicesTableGuid, &gLoaderDxeServices), EFI_SUCCESS);
  }
  void MakeDisk(const std::u16string &controllerPath = kController) {
    disk = std::make_unique<TwoPartitionDisk>(*this, PathBytes(controllerPath), root);
  }

  struct Connected {
    EFI_STATUS status;
    EFI_HANDLE handle;
    std::vector<uint8_t> path;       // the path after the call (expanded or not)
    std::vector<uint8_t> remaining;  // from the remaining node to the end
  };
  Connected Connect(const std::vector<uint8_t> &path) {
    const auto *original = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data());
    const EFI_DEVICE_PATH_PROTOCOL *current = original;
    const EFI_DEVICE_PATH_PROTOCOL *remaining = nullptr;
    Connected out{};
    out.status = DevicePathConnect(&current, &out.handle, &remaining);
    auto bytes = [](const EFI_DEVICE_PATH_PROTOCOL *p) {
      const auto *b = reinterpret_cast<const uint8_t *>(p);
      return std::vector<uint8_t>(b, b + DevicePathSize(p));
    };
    out.path = bytes(current);
    if (remaining != nullptr) out.remaining = bytes(remaining);
    if (current != original) PoolFree(const_cast<EFI_DEVICE_PATH_PROTOCOL *>(current));
    return out;
  }

  const std::vector<uint8_t> one = Pattern(1000, 1);
  const std::vector<uint8_t> two = Pattern(2000, 2);
  std::unique_ptr<TwoPartitionDisk> disk;
  std::optional<host::DxeServices> dxe;
};

TEST_F(ConnectTest, AFullPathReachesItsPartitionWithTheFileNodeLeft) {
  MakeDisk();
  Connected c = Connect(PathBytes(kController + u"/" + HardDrive(2, kGuid2) + u"/\\Image"));
  ASSERT_EQ(c.status, EFI_SUCCESS);
  EXPECT_EQ(c.handle, disk->second);
  EXPECT_EQ(c.remaining, PathBytes(u"\\Image"));
}

TEST_F(ConnectTest, AHardDriveShortFormLoadsFromTheMatchingPartition) {
  MakeDisk();
  const std::vector<uint8_t> shortForm = PathBytes(HardDrive(2, kGuid2) + u"/\\Image");
  Connected c = Connect(shortForm);
  ASSERT_EQ(c.status, EFI_SUCCESS);
  EXPECT_EQ(c.handle, disk->second);
  // The partition's own node, with its real start, replaces the short form's.
  EXPECT_EQ(c.path, PathBytes(kController + u"/HD(2,GPT," + kGuid2 + u",0x1800,0x1000)/\\Image"));
  EXPECT_EQ(c.remaining, PathBytes(u"\\Image"));

  Loaded loaded = Load(shortForm);
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, two);
}

TEST_F(ConnectTest, AHardDriveShortFormMatchesNumberSignatureAndItsKind) {
  MakeDisk();
  const host::Disk::Partition asOnDisk = {.number = 1, .startLba = 0x800, .sizeLba = 0x1000,
                                          .signature = GuidBytes(kPartition1)};
  struct Case {
    const char *what;
    host::Disk::Partition node;
    EFI_STATUS status;
  };
  std::vector<Case> cases = {{"as on the disk", asOnDisk, EFI_SUCCESS}};
  cases.push_back({"other partition number", asOnDisk, EFI_NOT_FOUND});
  cases.back().node.number = 2;
  cases.push_back({"other signature", asOnDisk, EFI_NOT_FOUND});
  cases.back().node.signature[15] ^= 1;
  // The same 16 bytes under another signature type are another signature.
  cases.push_back({"other signature type", asOnDisk, EFI_NOT_FOUND});
  cases.back().node.signatureType = 1;
  // Start, size and partition format take no part in the match.
  cases.push_back({"other start, size and format", asOnDisk, EFI_SUCCESS});
  cases.back().node.startLba = 1;
  cases.back().node.sizeLba = 2;
  cases.back().node.mbrType = 1;
  const dptest::Bytes file = dptest::Node(MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_FILE_PATH).Utf16(u"\\Image");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Loaded loaded = Load(dptest::Path({host::Disk::HardDriveNode(c.node), file}));
    ASSERT_EQ(loaded.status, c.status);
    if (c.status == EFI_SUCCESS) EXPECT_EQ(loaded.bytes, one);
  }
}

// With no partition that matches, every handle is connected and the dispatcher run until it
// has nothing left; then the expander gives up.
TEST_F(ConnectTest, AShortFormNothingMatchesEndsNotFound) {
  StartDxe();
  EXPECT_EQ(Load(PathBytes(HardDrive(1, kGuid1) + u"/\\Image")).status, EFI_NOT_FOUND);
  EXPECT_EQ(dxe->DispatchCalls(), 1);
  MakeDisk();
  EXPECT_EQ(Load(PathBytes(HardDrive(3, kGuid1) + u"/\\Image")).status, EFI_NOT_FOUND);
  EXPECT_EQ(dxe->DispatchCalls(), 2);
}

TEST_F(ConnectTest, AShortFormWhoseDiskOnlyTheDispatcherBringsIsFoundOnTheSecondTry) {
  StartDxe();
  dxe->QueueRound([this] { MakeDisk(); });
  Loaded loaded = Load(PathBytes(HardDrive(1, kGuid1) + u"/\\Image"));
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, one);
  // One round that brought the disk, one that found nothing left.
  EXPECT_EQ(dxe->DispatchCalls(), 2);
}

// A path that names the partition's own node once more after it expands into itself; the
// chain of expansions is cut instead of recursing without end.
TEST_F(ConnectTest, AShortFormThatExpandsIntoItselfIsCut) {
  MakeDisk();
  EXPECT_EQ(Load(PathBytes(HardDrive(1, kGuid1) + u"/" + HardDrive(1, kGuid1) + u"/\\Image")).status, EFI_NOT_FOUND);
}

// A driver that starts on one controller every time it is asked, and publishes nothing.
struct StartingDriver {
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE controller,
                                     EFI_DEVICE_PATH_PROTOCOL *) {
    return controller == target ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
    ++starts;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) {
    return EFI_SUCCESS;
  }
  static inline EFI_HANDLE target = nullptr;
  static inline int starts = 0;
};

// A driver that starts on the controller but publishes nothing new until the dispatcher
// brings the disk: the repeated handle makes the walk ask the dispatcher, and when it has
// nothing left the walk ends.
TEST_F(ConnectTest, ARepeatedHandleRunsTheDispatcherUntilItHasNothingLeft) {
  EFI_HANDLE image = fw.CreateImageHandle();
  EFI_DRIVER_BINDING_PROTOCOL binding = {StartingDriver::Supported, StartingDriver::Start, StartingDriver::Stop, 0x10, image, image};
  ASSERT_EQ(gBS->InstallProtocolInterface(&image, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &binding),
            EFI_SUCCESS);
  StartDxe();
  host::DeviceHandle controller(PathBytes(kController));
  StartingDriver::target = controller.Handle();
  StartingDriver::starts = 0;

  // The dispatcher brings the partition beneath the controller.
  std::optional<host::Disk> lateDisk;
  std::optional<host::FileSystem> lateFs;
  dxe->QueueRound([&] {
    lateDisk.emplace(controller.Handle(), std::vector<uint8_t>(0x3000 * 512), 512);
    EFI_HANDLE part = lateDisk->AddPartition({.number = 1, .startLba = 0x800, .sizeLba = 0x1000,
                                              .signature = GuidBytes(kPartition1)});
    lateFs.emplace(root / "p1", part);
  });
  const std::vector<uint8_t> path = PathBytes(kController + u"/" + HardDrive(1, kGuid1) + u"/\\Image");
  Loaded loaded = Load(path);
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, one);
  EXPECT_EQ(dxe->DispatchCalls(), 1);
  EXPECT_EQ(StartingDriver::starts, 2);

  // The partition is gone and the dispatcher has nothing left: the walk stops at the
  // controller and the hard-drive node finds nothing either.
  lateFs.reset();
  lateDisk.reset();
  EXPECT_EQ(Load(path).status, EFI_NOT_FOUND);
  EXPECT_GE(dxe->DispatchCalls(), 2);
  gBS->UninstallProtocolInterface(image, &gEfiDriverBindingProtocolGuid, &binding);
  fw.Images().Unload(image);
}

// ---- USB -------------------------------------------------------------------------------------

class UsbShortFormTest : public ConnectTest {
 protected:
  // A USB mass-storage stick: its interface handle carries USB I/O and the disk, whose first
  // partition holds a file system.
  void Plug(host::UsbDevice::Identity identity, const std::u16string &port = kUsbPort) {
    MakeDisk(port);
    usb.emplace(disk->controller.Handle(), std::move(identity));
  }
  void TearDown() override {
    usb.reset();
    ConnectTest::TearDown();
  }

  static host::UsbDevice::Identity Stick() {
    return {.vendorId = 0x0781, .productId = 0x5581, .interfaceClass = 0x08, .interfaceSubClass = 0x06,
            .interfaceProtocol = 0x50, .serial = u"4C530001"};
  }

  std::optional<host::UsbDevice> usb;
};

TEST_F(UsbShortFormTest, AClassShortFormExpandsIntoTheDevicesPath) {
  Plug(Stick());
  const std::vector<uint8_t> shortForm = PathBytes(u"UsbClass(0xFFFF,0xFFFF,0x08,0x06,0x50)/" + HardDrive(1, kGuid1) +
                                                   u"/\\Image");
  Connected c = Connect(shortForm);
  ASSERT_EQ(c.status, EFI_SUCCESS);
  EXPECT_EQ(c.handle, disk->first);
  EXPECT_EQ(c.path, PathBytes(kUsbPort + u"/" + HardDrive(1, kGuid1) + u"/\\Image"));
  Loaded loaded = Load(shortForm);
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, one);
}

TEST_F(UsbShortFormTest, EachClassFieldMatchesExactlyOrAsAWildcard) {
  struct Case {
    const char *what;
    host::UsbDevice::Identity device;
    const char16_t *node;
    EFI_STATUS status;
  };
  host::UsbDevice::Identity classAtDevice = Stick();
  classAtDevice.deviceClass = 0x08;
  classAtDevice.deviceSubClass = 0x06;
  classAtDevice.deviceProtocol = 0x50;
  classAtDevice.interfaceClass = 0x03;
  const Case cases[] = {
      {"exact", Stick(), u"UsbClass(0x0781,0x5581,0x08,0x06,0x50)", EFI_SUCCESS},
      {"any vendor", Stick(), u"UsbClass(0xFFFF,0x5581,0x08,0x06,0x50)", EFI_SUCCESS},
      {"any class", Stick(), u"UsbClass(0x0781,0x5581,0xFF,0xFF,0xFF)", EFI_SUCCESS},
      {"other vendor", Stick(), u"UsbClass(0x0782,0xFFFF,0xFF,0xFF,0xFF)", EFI_NOT_FOUND},
      {"other product", Stick(), u"UsbClass(0xFFFF,0x5582,0xFF,0xFF,0xFF)", EFI_NOT_FOUND},
      {"other class", Stick(), u"UsbClass(0xFFFF,0xFFFF,0x03,0xFF,0xFF)", EFI_NOT_FOUND},
      {"other subclass", Stick(), u"UsbClass(0xFFFF,0xFFFF,0x08,0x05,0xFF)", EFI_NOT_FOUND},
      {"other protocol", Stick(), u"UsbClass(0xFFFF,0xFFFF,0x08,0x06,0x62)", EFI_NOT_FOUND},
      // A device that names its class itself is matched by that, not by its interface's.
      {"class of the device", classAtDevice, u"UsbClass(0xFFFF,0xFFFF,0x08,0x06,0x50)", EFI_SUCCESS},
      {"interface of a classed device", classAtDevice, u"UsbClass(0xFFFF,0xFFFF,0x03,0xFF,0xFF)", EFI_NOT_FOUND},
      {"mass storage shortcut", Stick(), u"UsbMassStorage(0xFFFF,0xFFFF,0x06,0x50)", EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    usb.reset();
    disk.reset();
    Plug(c.device);
    Loaded loaded = Load(PathBytes(std::u16string(c.node) + u"/" + HardDrive(1, kGuid1) + u"/\\Image"));
    EXPECT_EQ(loaded.status, c.status);
  }
}

TEST_F(UsbShortFormTest, AWwidShortFormNamesOneDeviceByItsSerialNumber) {
  Plug(Stick());
  struct Case {
    const char *what;
    dptest::Bytes node;
    EFI_STATUS status;
  };
  auto wwid = [](uint16_t vendor, uint16_t product, const char16_t *serial, bool terminate) {
    return dptest::Bytes(dptest::Node(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_USB_WWID)
                             .U16(0)
                             .U16(vendor)
                             .U16(product)
                             .Utf16(serial, terminate));
  };
  const Case cases[] = {
      {"same serial", wwid(0x0781, 0x5581, u"4C530001", false), EFI_SUCCESS},
      {"same serial, terminated", wwid(0x0781, 0x5581, u"4C530001", true), EFI_SUCCESS},
      {"other serial", wwid(0x0781, 0x5581, u"4C530002", false), EFI_NOT_FOUND},
      {"serial prefix", wwid(0x0781, 0x5581, u"4C53", false), EFI_NOT_FOUND},
      {"longer serial", wwid(0x0781, 0x5581, u"4C5300012", false), EFI_NOT_FOUND},
      {"other vendor", wwid(0x0782, 0x5581, u"4C530001", false), EFI_NOT_FOUND},
      {"other product", wwid(0x0781, 0x5580, u"4C530001", false), EFI_NOT_FOUND},
  };
  const std::vector<uint8_t> rest = PathBytes(HardDrive(1, kGuid1) + u"/\\Image");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> path = c.node;
    path.insert(path.end(), rest.begin(), rest.end());
    Loaded loaded = Load(path);
    EXPECT_EQ(loaded.status, c.status);
    if (c.status == EFI_SUCCESS) EXPECT_EQ(loaded.bytes, one);
  }
}

// Some firmware publishes the short-form node in the device's own path; such a node matches
// by its fields, whatever the descriptors say.
TEST_F(UsbShortFormTest, AShortFormNodeInTheDevicesOwnPathMatchesByItsFields) {
  host::UsbDevice::Identity silent{};  // descriptors that match nothing
  Plug(silent, kUsbPort + u"/UsbClass(0x1234,0x5678,0x08,0x06,0x50)");
  Loaded loaded = Load(PathBytes(u"UsbClass(0x1234,0xFFFF,0x08,0xFF,0x50)/" + HardDrive(1, kGuid1) + u"/\\Image"));
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, one);
  EXPECT_EQ(Load(PathBytes(u"UsbClass(0x1235,0xFFFF,0xFF,0xFF,0xFF)/" + HardDrive(1, kGuid1) + u"/\\Image")).status,
            EFI_NOT_FOUND);
}

TEST_F(UsbShortFormTest, ShortFormNodesTooShortForTheirFieldsAreNotExpanded) {
  Plug(Stick());
  // A USB class node cut before its protocol byte, a hard-drive node cut before its
  // signature type: neither is read as a short form, and nothing else resolves the path.
  const dptest::Bytes usbClass = dptest::Node(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_USB_CLASS).U16(0xFFFF).U16(0xFFFF).U8(8).U8(6);
  const dptest::Bytes hardDrive = dptest::Node(MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_HARD_DRIVE).U32(1).U64(0x800).U64(0x1000).Guid(kPartition1).U8(2);
  const dptest::Bytes file = dptest::Node(MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_FILE_PATH).Utf16(u"\\Image");
  EXPECT_EQ(Load(dptest::Path({usbClass, file})).status, EFI_UNSUPPORTED);
  EXPECT_EQ(Load(dptest::Path({hardDrive, file})).status, EFI_UNSUPPORTED);
}

}  // namespace
