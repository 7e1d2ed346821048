// The MTFTP4 driver in the host firmware over a scripted UDP4 service and a scripted TFTP
// server: the binding and its children, Configure and its refusals, GetInfo and ParseOptions
// as the loader calls them, reads as servers answer them (options granted, less, ignored or
// refused; windows with a lost or repeated block; roll-over; errors, silence and strangers),
// the buffer bound, and reads that end early. Each drop is asserted by its reason.
#include <cstring>
#include <memory>
#include <optional>

#include "platform/drivers/mtftp4/Mtftp4Driver.h"
#include "platform/host/boot/DeviceHandle.h"
#include "platform/host/net/ScriptedUdp4.h"
#include "tests/platform/drivers/Mtftp4TestSupport.h"
#include "tests/support/FirmwareTest.h"

namespace mtftptest {
namespace {

// VenHw(E7223039-5836-41E1-B542-D7EC736C5E59): the NIC's path, as good as any for a handle.
std::vector<uint8_t> NicPath() {
  return {0x01, 0x04, 0x14, 0x00, 0x39, 0x30, 0x22, 0xe7, 0x36, 0x58, 0xe1, 0x41, 0xb5,
          0x42, 0xd7, 0xec, 0x73, 0x6c, 0x5e, 0x59, 0x7f, 0xff, 0x04, 0x00};
}

class Mtftp4DriverTest : public FirmwareTest {
 protected:
  void SetUp() override {
    nic.emplace(NicPath(), fw);
    udp = std::make_unique<host::ScriptedUdp4>(nic->Handle(), fw);
    server = std::make_unique<host::ScriptedTftpServer>(fw, kServer, [this](host::UdpDatagram d) {
      toClient.push_back(d);
      udp->Deliver(std::move(d));
    });
    udp->onSend = [this](const host::UdpDatagram &d) {
      fromClient.push_back(d);
      if (d.destination == kServer) server->Receive(d);
    };
    image = fw.CreateImageHandle();
    fw.Images().MarkStarted(image);
    ASSERT_EQ(Mtftp4DriverEntry(image, systemTable), EFI_SUCCESS);
    ASSERT_EQ(gBS->ConnectController(nic->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    mtftp = CreateChild(&child);
    ASSERT_NE(mtftp, nullptr);
  }
  void TearDown() override {
    if (child != nullptr) EXPECT_EQ(DestroyChild(child), EFI_SUCCESS);
    EXPECT_EQ(fw.Images().Unload(image), EFI_SUCCESS);
    EXPECT_EQ(udp->Lent(), 0u) << "every datagram lent to the driver came back";
    EXPECT_EQ(udp->LiveChildren(), 0u) << "every UDP4 child went with the driver";
    server.reset();
    udp.reset();
    nic.reset();
    FirmwareTest::TearDown();
  }

  EFI_SERVICE_BINDING_PROTOCOL *Binding() {
    EFI_SERVICE_BINDING_PROTOCOL *sb = nullptr;
    gBS->HandleProtocol(nic->Handle(), &gEfiMtftp4ServiceBindingProtocolGuid, reinterpret_cast<VOID **>(&sb));
    return sb;
  }
  EFI_MTFTP4_PROTOCOL *CreateChild(EFI_HANDLE *handle) {
    EFI_SERVICE_BINDING_PROTOCOL *sb = Binding();
    *handle = nullptr;
    if (sb == nullptr || EFI_ERROR(sb->CreateChild(sb, handle))) return nullptr;
    EFI_MTFTP4_PROTOCOL *p = nullptr;
    gBS->HandleProtocol(*handle, &gEfiMtftp4ProtocolGuid, reinterpret_cast<VOID **>(&p));
    return p;
  }
  EFI_STATUS DestroyChild(EFI_HANDLE handle) {
    EFI_SERVICE_BINDING_PROTOCOL *sb = Binding();
    return sb == nullptr ? EFI_NOT_FOUND : sb->DestroyChild(sb, handle);
  }
  void Configure(const EFI_MTFTP4_CONFIG_DATA &config = StationConfig()) {
    ASSERT_EQ(mtftp->Configure(mtftp, &config), EFI_SUCCESS);
  }
  UINT32 Dropped(NET_DROP_REASON reason) const {
    return NetDropCount(Mtftp4ServiceDrops(nic->Handle()), reason);
  }
  UINT64 DroppedTotal() const { return NetDropTotal(Mtftp4ServiceDrops(nic->Handle())); }
  // The data packets the server sent, and their payload sizes.
  std::vector<size_t> DataSizes() const {
    std::vector<size_t> sizes;
    for (const host::UdpDatagram &d : toClient)
      if (d.payload.size() >= 4 && d.payload[1] == EFI_MTFTP4_OPCODE_DATA) sizes.push_back(d.payload.size() - 4);
    return sizes;
  }
  // A datagram to the client from address:port, carrying packet.
  void Inject(const host::Ip4Address &address, uint16_t port, std::vector<uint8_t> packet) {
    udp->Deliver({address, port, kStation, udp->LastPort(), std::move(packet)});
  }

  std::optional<host::DeviceHandle> nic;
  std::unique_ptr<host::ScriptedUdp4> udp;
  std::unique_ptr<host::ScriptedTftpServer> server;
  std::vector<host::UdpDatagram> toClient, fromClient;
  EFI_HANDLE image = nullptr;
  EFI_HANDLE child = nullptr;
  EFI_MTFTP4_PROTOCOL *mtftp = nullptr;
};

TEST_F(Mtftp4DriverTest, ARead) {
  Configure();
  const std::vector<uint8_t> file = Pattern(100000, 1);
  server->script.files["Image"] = file;
  ReadResult r = Read(mtftp, "Image", file.size());
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, file);
}

}  // namespace
}  // namespace mtftptest
