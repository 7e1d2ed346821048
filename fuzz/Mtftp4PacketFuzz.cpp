// What a TFTP server (or anyone else) sends an MTFTP4 read: the driver over a scripted UDP4
// service, one read or size query per input, the datagrams from the input delivered on the
// virtual clock while the read waits for them. The input's first byte sets the read up (see
// the setup byte below); then records of a control byte (who sends, how long after the
// last), a 16-bit length and the datagram's bytes.
//
// Checked: the read ends (its tries bound it) with the status its token says; on success
// the buffer holds exactly the data CheckPacket was shown, in order, and nothing was written
// past the room given; a buffer too small reports more than its room; CheckPacket sees only
// well-formed OACK, DATA and ERROR packets; the driver sends only well-formed requests,
// acknowledgements and errors, and nothing to a host that is not the server; a query's
// answer is a well-formed packet; nothing lent by UDP4, allocated or left open outlives the
// input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz/FuzzWorld.h"
#include "lib/base/Base.h"
#include "net/wire/TftpWire.h"
#include "platform/drivers/mtftp4/Mtftp4Driver.h"
#include "platform/host/boot/DeviceHandle.h"
#include "platform/host/net/ScriptedUdp4.h"

namespace {

// The setup byte.
enum : uint8_t {
  kRoomMask = 0x03,     // the buffer: none, 600 bytes, 4 KiB, 64 KiB
  kQuery = 0x04,        // a size query (GetInfo with tsize) instead of a read
  kCallerBlock = 0x08,  // the caller asks for blksize 16 and windowsize 3
  kPieces = 0x10,       // datagrams arrive in pieces of 7 bytes
  kAbort = 0x20,        // CheckPacket refuses the fifth block
  kToTheEnd = 0x40,     // no error packet after the records: a read still going ends by its tries
};
// The control byte of a record.
enum : uint8_t {
  kFromMask = 0x03,   // the server's transfer port, another port of the server, port 69, a stranger
  kDelayShift = 2,    // then up to 63 ticks of 10 ms before it comes
};

constexpr host::Ip4Address kServer = {192, 0, 2, 1};
constexpr host::Ip4Address kStation = {192, 0, 2, 100};
constexpr host::Ip4Address kStranger = {192, 0, 2, 66};
constexpr uint16_t kTransferPort = 40000;
constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0x5A;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool WellFormed(const uint8_t *packet, size_t length, TFTP_WIRE_VIEW *view) {
  return length <= 0xFFFF && TftpWireParse(packet, uint32_t(length), view).Passed();
}

struct World {
  std::optional<host::DeviceHandle> nic;
  std::unique_ptr<host::ScriptedUdp4> udp;
  EFI_HANDLE image = nullptr;
  EFI_MTFTP4_PROTOCOL *mtftp = nullptr;
  std::vector<host::UdpDatagram> sent;
};

World &TheWorld() {
  static World *world = [] {
    host::Firmware &fw = fuzz::Firmware();
    auto *w = new World;
    w->nic.emplace(std::vector<uint8_t>{0x01, 0x04, 0x14, 0x00, 0x39, 0x30, 0x22, 0xe7, 0x36, 0x58, 0xe1, 0x41,
                                        0xb5, 0x42, 0xd7, 0xec, 0x73, 0x6c, 0x5e, 0x59, 0x7f, 0xff, 0x04, 0x00},
                   fw);
    w->udp = std::make_unique<host::ScriptedUdp4>(w->nic->Handle(), fw);
    w->udp->onSend = [w](const host::UdpDatagram &d) { w->sent.push_back(d); };
    w->image = fw.CreateImageHandle();
    fw.Images().MarkStarted(w->image);
    Require(Mtftp4DriverEntry(w->image, fw.SystemTable()) == EFI_SUCCESS);
    Require(gBS->ConnectController(w->nic->Handle(), nullptr, nullptr, TRUE) == EFI_SUCCESS);
    EFI_SERVICE_BINDING_PROTOCOL *sb = nullptr;
    Require(gBS->HandleProtocol(w->nic->Handle(), &gEfiMtftp4ServiceBindingProtocolGuid,
                                reinterpret_cast<VOID **>(&sb)) == EFI_SUCCESS);
    EFI_HANDLE child = nullptr;
    Require(sb->CreateChild(sb, &child) == EFI_SUCCESS);
    Require(gBS->HandleProtocol(child, &gEfiMtftp4ProtocolGuid, reinterpret_cast<VOID **>(&w->mtftp)) == EFI_SUCCESS);
    return w;
  }();
  return *world;
}

// What CheckPacket was shown.
struct Shown {
  std::vector<uint8_t> data;
  int blocks = 0;
  bool abortFifth = false;
};

EFI_STATUS EFIAPI Check(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token, UINT16 Length, EFI_MTFTP4_PACKET *Packet) {
  auto *shown = static_cast<Shown *>(Token->Context);
  TFTP_WIRE_VIEW view{};
  Require(WellFormed(reinterpret_cast<const uint8_t *>(Packet), Length, &view));
  Require(view.OpCode == EFI_MTFTP4_OPCODE_OACK || view.OpCode == EFI_MTFTP4_OPCODE_DATA ||
          view.OpCode == EFI_MTFTP4_OPCODE_ERROR);
  if (view.OpCode != EFI_MTFTP4_OPCODE_DATA) return EFI_SUCCESS;
  shown->data.insert(shown->data.end(), view.Data, view.Data + view.DataLength);
  return ++shown->blocks == 5 && shown->abortFifth ? EFI_ABORTED : EFI_SUCCESS;
}

EFI_MTFTP4_CONFIG_DATA Config() {
  EFI_MTFTP4_CONFIG_DATA config{};
  std::memcpy(config.StationIp.Addr, kStation.data(), 4);
  std::memcpy(config.SubnetMask.Addr, "\xff\xff\xff\x00", 4);
  std::memcpy(config.ServerIp.Addr, kServer.data(), 4);
  config.TryCount = 2;
  config.TimeoutValue = 1;
  return config;
}

// The records of the input, each delivered at its time on the virtual clock; then, unless
// the read is to run to its end, an error packet from the transfer port that ends it.
void ScheduleRecords(World &world, const uint8_t *data, size_t size, bool toTheEnd) {
  host::Firmware &fw = fuzz::Firmware();
  uint64_t at = fw.Events().Now();
  for (size_t i = 0; i + 3 <= size;) {
    const uint8_t control = data[i];
    const size_t length = std::min<size_t>(size - i - 3, size_t(data[i + 1]) << 8 | data[i + 2]);
    host::UdpDatagram d;
    switch (control & kFromMask) {
      case 0: d.source = kServer, d.sourcePort = kTransferPort; break;
      case 1: d.source = kServer, d.sourcePort = kTransferPort + 1; break;
      case 2: d.source = kServer, d.sourcePort = 69; break;
      default: d.source = kStranger, d.sourcePort = kTransferPort; break;
    }
    d.destination = kStation;
    d.payload.assign(data + i + 3, data + i + 3 + length);
    i += 3 + length;
    at += uint64_t(control >> kDelayShift) * 100000;
    fw.Events().At(at, [&world, d]() mutable {
      d.destinationPort = world.udp->LastPort();
      world.udp->Deliver(std::move(d));
    });
  }
  if (toTheEnd) return;
  host::UdpDatagram end{kServer, kTransferPort, kStation, 0, {0, EFI_MTFTP4_OPCODE_ERROR, 0, 0, 0}};
  fw.Events().At(at + 100000, [&world, end]() mutable {
    end.destinationPort = world.udp->LastPort();
    world.udp->Deliver(std::move(end));
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  World &world = TheWorld();
  host::Firmware &fw = fuzz::Firmware();
  const uint8_t setup = data[0];
  world.sent.clear();
  world.udp->options.pieceSize = (setup & kPieces) != 0 ? 7 : 0;
  {
    fuzz::InputScope scope;
    EFI_MTFTP4_PROTOCOL *mtftp = world.mtftp;
    const EFI_MTFTP4_CONFIG_DATA config = Config();
    Require(mtftp->Configure(mtftp, &config) == EFI_SUCCESS);
    ScheduleRecords(world, data + 1, size - 1, (setup & kToTheEnd) != 0);

    UINT8 name[] = "Image", blksize[] = "blksize", sixteen[] = "16", windowsize[] = "windowsize", three[] = "3",
          tsize[] = "tsize", zero[] = "0";
    EFI_MTFTP4_OPTION callers[] = {{blksize, sixteen}, {windowsize, three}};
    if ((setup & kQuery) != 0) {
      EFI_MTFTP4_OPTION query = {tsize, zero};
      UINT32 length = 0;
      EFI_MTFTP4_PACKET *packet = nullptr;
      const EFI_STATUS status = mtftp->GetInfo(mtftp, nullptr, name, nullptr, 1, &query, &length, &packet);
      Require((status == EFI_SUCCESS || status == EFI_TFTP_ERROR) == (packet != nullptr));
      if (packet != nullptr) {
        TFTP_WIRE_VIEW view{};
        Require(WellFormed(reinterpret_cast<const uint8_t *>(packet), length, &view));
        UINT32 count = 0;
        EFI_MTFTP4_OPTION *options = nullptr;
        if (mtftp->ParseOptions(mtftp, length, packet, &count, &options) == EFI_SUCCESS) gBS->FreePool(options);
        gBS->FreePool(packet);
      }
    } else {
      static constexpr size_t kRooms[] = {0, 600, 4096, 65536};
      const size_t room = kRooms[setup & kRoomMask];
      std::vector<uint8_t> buffer(room + kGuard, kGuardByte);
      Shown shown;
      shown.abortFifth = (setup & kAbort) != 0;
      EFI_MTFTP4_TOKEN token{};
      token.Filename = name;
      if ((setup & kCallerBlock) != 0) {
        token.OptionCount = 2;
        token.OptionList = callers;
      }
      token.BufferSize = room;
      token.Buffer = room != 0 ? buffer.data() : nullptr;
      token.Context = &shown;
      token.CheckPacket = Check;
      const EFI_STATUS status = mtftp->ReadFile(mtftp, &token);
      Require(token.Status == status && status != EFI_NOT_READY);
      for (size_t i = room; i < buffer.size(); ++i) Require(buffer[i] == kGuardByte);
      if (status == EFI_SUCCESS) {
        Require(token.BufferSize == shown.data.size());
        Require(room == 0 || token.BufferSize <= room);
        if (room != 0 && !shown.data.empty())
          Require(std::memcmp(buffer.data(), shown.data.data(), shown.data.size()) == 0);
      }
      if (status == EFI_BUFFER_TOO_SMALL) Require(room != 0 && token.BufferSize > room);
    }
    // The rest of the input's datagrams find a child with no operation; then it is reset.
    fw.AdvanceTime(64 * 100000 * (size / 3 + 2));
    Require(mtftp->Configure(mtftp, nullptr) == EFI_SUCCESS);
    Require(world.udp->Lent() == 0);
  }
  for (const host::UdpDatagram &d : world.sent) {
    TFTP_WIRE_VIEW view{};
    Require(WellFormed(d.payload.data(), d.payload.size(), &view));
    Require(view.OpCode == EFI_MTFTP4_OPCODE_RRQ || view.OpCode == EFI_MTFTP4_OPCODE_ACK ||
            view.OpCode == EFI_MTFTP4_OPCODE_ERROR);
    Require(d.destination == kServer);
  }
  return 0;
}
