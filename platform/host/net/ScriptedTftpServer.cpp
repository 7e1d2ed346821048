/*
 * Serves file reads over TFTP to whatever client the sender reaches. Receive sorts datagrams by
 * destination port: those to the server port start a transfer in Request, the others go to Packet
 * when port and client fit an entry of transfers_. Both answer through SendOack or SendWindow,
 * which arm a time-out before they send. The sender may deliver the client's reply before it
 * returns, so a transfer can advance or vanish during a send; SendWindow and the time-outs
 * therefore find it again by port.
 */
#include "platform/host/net/ScriptedTftpServer.h"

#include <algorithm>

#include "net/wire/TftpWire.h"
#include "platform/host/Firmware.h"

namespace host {

struct ScriptedTftpServer::Transfer {
  uint16_t port = 0;
  Ip4Address client{};
  uint16_t clientPort = 0;
  // Points into script.files without a copy, so that entry has to stay unchanged while the
  // transfer runs.
  const std::vector<uint8_t> *file = nullptr;
  uint32_t blockSize = TFTP_DEFAULT_BLOCK_SIZE;
  uint32_t windowSize = 1;
  uint64_t blocks = 0;  // the last one is short, or empty
  uint64_t acked = 0;   // the block last acknowledged
  bool oackPending = false;
  // What the OACK grants.
  bool grantBlockSize = false, grantWindowSize = false, grantSize = false;
  uint32_t grantTimeout = 0;
  uint64_t generation = 0;  // moves with each acknowledgement: older time-outs do nothing
  int retransmitsLeft = 0;
};

ScriptedTftpServer::ScriptedTftpServer(Firmware &firmware, const Ip4Address &address, Sender sender)
    : firmware_(firmware), address_(address), sender_(std::move(sender)) {}

// Pending time-outs hold a share of this flag and read it before they touch the server.
ScriptedTftpServer::~ScriptedTftpServer() { *alive_ = false; }

void ScriptedTftpServer::Receive(const UdpDatagram &datagram) {
  if (datagram.destinationPort == TFTP_SERVER_PORT) return Request(datagram);
  auto it = transfers_.find(datagram.destinationPort);
  if (it == transfers_.end() || it->second->client != datagram.source ||
      it->second->clientPort != datagram.sourcePort) {
    // Error packets are not answered (RFC 1350).
    if (datagram.payload.size() >= 2 && datagram.payload[1] == EFI_MTFTP4_OPCODE_ERROR && datagram.payload[0] == 0)
      return;
    // The error leaves from the port the stray datagram was sent to; a transfer on that port goes
    // on undisturbed.
    SendError(datagram.destinationPort, datagram.source, datagram.sourcePort, EFI_MTFTP4_ERRORCODE_UNKNOWN_TRANSFER_ID,
              "Unknown transfer ID");
    return;
  }
  Packet(*it->second, datagram);
}

void ScriptedTftpServer::Request(const UdpDatagram &datagram) {
  TFTP_WIRE_VIEW view{};
  if (!TftpWireParse(datagram.payload.data(), uint32_t(datagram.payload.size()), &view).Passed() ||
      view.OpCode != EFI_MTFTP4_OPCODE_RRQ)
    return;
  // Builds the line for stats.requests, such as "Image octet blksize=1468 windowsize=4".
  std::string text = std::string(view.FileName) + " " + view.Mode;
  bool anyOption = false;
  UINT32 offset = 0;
  for (;;) {
    TFTP_OPTION option{};
    bool found = false;
    TftpWireNextOption(view.Options, view.OptionsLength, &offset, &option, &found);
    if (!found) break;
    anyOption = true;
    text += " " + std::string(option.Name, option.NameLength) + "=" + std::string(option.Value, option.ValueLength);
  }
  // Recorded before neverAnswer is looked at, so a test sees unanswered requests too.
  stats.requests.push_back(text);
  if (script.neverAnswer) return;

  auto transfer = std::make_unique<Transfer>();
  // Refused requests use up a port as well, since their error is sent from it. They never enter
  // transfers_, so later datagrams to that port get the unknown transfer error.
  transfer->port = nextPort_++;
  transfer->client = datagram.source;
  transfer->clientPort = datagram.sourcePort;
  transfer->retransmitsLeft = script.retransmits;
  lastPort_ = transfer->port;
  lastClientPort_ = datagram.sourcePort;
  // Comes before the file lookup, so a scripted error needs no matching file.
  if (script.error) return SendError(transfer->port, datagram.source, datagram.sourcePort, script.error->first,
                                     script.error->second);
  auto file = script.files.find(view.FileName);
  if (file == script.files.end())
    return SendError(transfer->port, datagram.source, datagram.sourcePort, EFI_MTFTP4_ERRORCODE_FILE_NOT_FOUND,
                     "File not found");
  transfer->file = &file->second;
  TFTP_OPTION_VALUES asked{};
  // A malformed option list is refused even when the script ignores options.
  if (!TftpWireReadOptions(view.Options, view.OptionsLength, &asked).Passed())
    return SendError(transfer->port, datagram.source, datagram.sourcePort, EFI_MTFTP4_ERRORCODE_REQUEST_DENIED,
                     "Bad options");
  if (anyOption && script.options == Options::Refuse)
    return SendError(transfer->port, datagram.source, datagram.sourcePort, EFI_MTFTP4_ERRORCODE_REQUEST_DENIED,
                     "Options refused");
  if (script.options == Options::Grant) {
    transfer->grantBlockSize = asked.HasBlockSize;
    transfer->grantWindowSize = asked.HasWindowSize && script.maxWindowSize != 0;
    transfer->grantSize = asked.HasTransferSize && script.grantSize;
    // The timeout is only echoed in the OACK; resending keeps to script.retransmitAfter.
    transfer->grantTimeout = asked.HasTimeout ? asked.Timeout : 0;
    // A request for 8192 with maxBlockSize 1468 gets 1468. Without a grant the defaults of
    // Transfer stand.
    if (transfer->grantBlockSize) transfer->blockSize = std::min(asked.BlockSize, script.maxBlockSize);
    if (transfer->grantWindowSize) transfer->windowSize = std::min(asked.WindowSize, script.maxWindowSize);
    transfer->oackPending =
        transfer->grantBlockSize || transfer->grantWindowSize || transfer->grantSize || transfer->grantTimeout != 0;
  }
  // The transfer ends with a block shorter than blockSize. At 512 bytes, a file of 1000 takes 2
  // blocks, one of 1024 takes 3 with the last empty, and an empty file takes 1.
  transfer->blocks = transfer->file->size() / transfer->blockSize + 1;
  Transfer &t = *transfer;
  // Stored before the first send, because the reply may come back through Receive during it. The
  // move leaves the Transfer where it is on the heap, so t stays valid.
  transfers_[t.port] = std::move(transfer);
  if (t.oackPending) {
    SendOack(t);
  } else {
    SendWindow(t);
  }
}

void ScriptedTftpServer::Packet(Transfer &transfer, const UdpDatagram &datagram) {
  TFTP_WIRE_VIEW view{};
  if (!TftpWireParse(datagram.payload.data(), uint32_t(datagram.payload.size()), &view).Passed()) return;
  if (view.OpCode == EFI_MTFTP4_OPCODE_ERROR) {
    stats.errorsReceived.push_back(view.ErrorCode);
    transfers_.erase(transfer.port);
    return;
  }
  if (view.OpCode != EFI_MTFTP4_OPCODE_ACK) return;
  stats.acks++;
  if (transfer.oackPending) {
    // Until the OACK is acknowledged with block 0, no data goes out and other ACKs have no effect.
    if (view.Block != 0) return;
    if (script.dropFirstOackAck) {
      script.dropFirstOackAck = false;
      return SendOack(transfer);
    }
    transfer.oackPending = false;
    transfer.generation++;
    return SendWindow(transfer);
  }
  // The block acknowledged, among those sent and not yet acknowledged.
  const uint16_t delta = uint16_t(view.Block - uint16_t(transfer.acked));
  const uint64_t sentTo = std::min(transfer.acked + transfer.windowSize, transfer.blocks);
  // With acked 10, a window of 4 and 20 blocks, sentTo is 14: an ACK of 12 gives 2 and is taken,
  // while an old ACK of 9 gives 65535 and only counts as a duplicate.
  if (delta == 0 || transfer.acked + delta > sentTo) {
    stats.duplicateAcks++;
    return;
  }
  transfer.acked += delta;
  transfer.generation++;
  transfer.retransmitsLeft = script.retransmits;
  if (transfer.acked == transfer.blocks) {
    stats.finished++;
    transfers_.erase(transfer.port);
    return;
  }
  SendWindow(transfer);
}

void ScriptedTftpServer::SendWindow(Transfer &transfer) {
  // The client may answer before a send returns, and its answer may end the transfer.
  ArmRetransmit(transfer);
  // Copied because the reference may dangle after the first send.
  const uint16_t port = transfer.port;
  const uint64_t first = transfer.acked + 1, last = std::min(transfer.acked + transfer.windowSize, transfer.blocks);
  for (uint64_t block = first; block <= last; ++block) {
    auto it = transfers_.find(port);
    // Stops when an answer to an earlier block has ended the transfer or already acknowledged this
    // one.
    if (it == transfers_.end() || it->second->acked >= block) return;
    SendBlock(*it->second, block);
  }
}

void ScriptedTftpServer::SendBlock(Transfer &transfer, uint64_t block) {
  // The erase both tests and uses up the entry, so the block's next sending goes through. The set
  // is shared by all transfers.
  if (script.dropOnce.erase(block) != 0) return;
  const size_t offset = size_t((block - 1) * transfer.blockSize);
  const size_t length = std::min<size_t>(transfer.blockSize, transfer.file->size() - offset);
  std::vector<uint8_t> packet(TFTP_HEADER_SIZE + length);
  std::copy_n(transfer.file->begin() + ptrdiff_t(offset), length, packet.begin() + TFTP_HEADER_SIZE);
  // Only the low 16 bits go on the wire: block 65536 is sent as 0.
  TftpWireEmitData(packet.data(), uint32_t(packet.size()), uint16_t(block), uint32_t(length));
  const int copies = script.duplicate.erase(block) != 0 ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    stats.dataSent++;
    Send(transfer.port, transfer.client, transfer.clientPort, packet);
  }
}

void ScriptedTftpServer::SendOack(Transfer &transfer) {
  std::vector<std::pair<std::string, std::string>> values;
  if (transfer.grantBlockSize) values.push_back({"blksize", std::to_string(transfer.blockSize)});
  if (transfer.grantWindowSize) values.push_back({"windowsize", std::to_string(transfer.windowSize)});
  if (transfer.grantSize)
    values.push_back({"tsize", std::to_string(script.announcedSize.value_or(transfer.file->size()))});
  if (transfer.grantTimeout != 0) values.push_back({"timeout", std::to_string(transfer.grantTimeout)});
  std::vector<TFTP_OPTION_TEXT> texts;
  // The texts point into the strings of values, which must not change until the packet is written.
  for (const auto &v : values) texts.push_back({v.first.c_str(), v.second.c_str()});
  std::vector<uint8_t> packet(TFTP_REQUEST_MAX);
  packet.resize(TftpWireEmitOack(packet.data(), uint32_t(packet.size()), texts.data(), uint32_t(texts.size())));
  // Armed first, so that an ACK arriving during Send moves the generation and makes this time-out
  // stale.
  ArmRetransmit(transfer);
  Send(transfer.port, transfer.client, transfer.clientPort, packet);
}

void ScriptedTftpServer::SendError(uint16_t fromPort, const Ip4Address &to, uint16_t toPort, uint16_t code,
                                   const std::string &text) {
  // The extra byte holds the text's terminating null.
  std::vector<uint8_t> packet(TFTP_HEADER_SIZE + text.size() + 1);
  TftpWireEmitError(packet.data(), uint32_t(packet.size()), code, text.c_str());
  stats.errorsSent.push_back(code);
  Send(fromPort, to, toPort, packet);
}

void ScriptedTftpServer::Send(uint16_t fromPort, const Ip4Address &to, uint16_t toPort, std::vector<uint8_t> payload) {
  sender_(UdpDatagram{address_, fromPort, to, toPort, std::move(payload)});
}

void ScriptedTftpServer::ArmRetransmit(Transfer &transfer) {
  const uint16_t port = transfer.port;
  const uint64_t generation = transfer.generation;
  std::shared_ptr<bool> alive = alive_;
  // Captures port and generation by value, since the transfer may be gone when the time comes.
  firmware_.Events().At(firmware_.Events().Now() + script.retransmitAfter, [this, alive, port, generation] {
    if (!*alive) return;
    auto it = transfers_.find(port);
    if (it == transfers_.end() || it->second->generation != generation) return;
    Transfer &t = *it->second;
    // With 5 retransmits, five time-outs send again and the sixth drops the transfer without
    // telling the client. Each resend arms the next time-out.
    if (t.retransmitsLeft-- <= 0) {
      transfers_.erase(it);
      return;
    }
    stats.retransmitted++;
    if (t.oackPending)
      SendOack(t);
    else
      SendWindow(t);
  });
}

}  // namespace host
