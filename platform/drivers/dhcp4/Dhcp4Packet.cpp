// DHCP packets: the messages the client sends, and the Build and Parse members.
#include "platform/drivers/dhcp4/Dhcp4Impl.h"

namespace {

// Turns the client's state into DHCP messages, and takes apart or rewrites packets that callers
// hand in. In each packet, Size is the room after the head and Length the bytes in use. Reading
// starts with Dhcp4PacketView, which checks the two against each other and gives a view whose
// options a cursor then walks. Writing goes through a wire writer over a zeroed pool packet:
// begin, fill the header, add options, end. A final length of 0 means there is no usable message,
// and the packet is freed.
constexpr UINTN kPacketHead = offsetof(EFI_DHCP4_PACKET, Dhcp4);

EFI_DHCP4_PACKET *AllocatePacket(UINT32 Size) {
  // Size leaves out the two UINT32 fields in front of Dhcp4, so asking for 300 bytes allocates
  // 308.
  auto *packet = static_cast<EFI_DHCP4_PACKET *>(PoolAllocZero(kPacketHead + Size));
  if (packet != nullptr) packet->Size = Size;
  return packet;
}

UINT8 *BytesOf(EFI_DHCP4_PACKET *Packet) { return reinterpret_cast<UINT8 *>(&Packet->Dhcp4); }

// Dereferences every list entry unchecked, relying on CheckConfig having refused null entries
// before the configuration was stored.
bool CallerGives(const EFI_DHCP4_CONFIG_DATA &Config, UINT8 Code) {
  for (UINT32 i = 0; i < Config.OptionCount; ++i)
    if (Config.OptionList[i]->OpCode == Code) return true;
  return false;
}

bool InList(const UINT8 *List, UINT32 Count, UINT8 Code) {
  for (UINT32 i = 0; i < Count; ++i)
    if (List[i] == Code) return true;
  return false;
}

}  // namespace

bool Dhcp4PacketView(const EFI_DHCP4_PACKET *Packet, DHCP_WIRE_VIEW *View) {
  // The length test comes before the parse, so a Length larger than the buffer the packet declares
  // is never followed.
  if (Packet == nullptr || Packet->Length > Packet->Size) return false;
  return DhcpWireParse(reinterpret_cast<const UINT8 *>(&Packet->Dhcp4), Packet->Length, View).Passed();
}

// Returns a pool packet, or null when memory runs out or the writer ends with length 0. What goes
// in depends on both Type and the client's current state, so build before changing that state.
EFI_DHCP4_PACKET *Dhcp4BuildMessage(DHCP4_SERVICE_DATA *Service, UINT8 Type) {
  EFI_DHCP4_PACKET *packet = AllocatePacket(DHCP4_MAX_MESSAGE);
  if (packet == nullptr) return nullptr;
  const DHCP4_CLIENT &client = Service->Client;
  DHCP_WIRE_WRITER writer;
  DhcpWireBegin(&writer, BytesOf(packet), DHCP4_MAX_MESSAGE);
  DHCP_HEADER *header = DhcpWireHeader(&writer);
  header->Op = DHCP_OP_REQUEST;
  header->HwType = DHCP_HTYPE_ETHERNET;
  header->HwLength = Service->MacLength;
  header->Xid.Set(client.Xid);
  header->Seconds.Set(Dhcp4ClientSeconds(&client, Service->Now));
  // The broadcast flag stays clear: replies to the offered address reach us (RFC 2131 4.1).
  CopyMem(header->ClientHw, Service->Mac.Addr, Service->MacLength);
  // A release is tested by Type because Dhcp4Release may build it while the state is still
  // Dhcp4Bound, which the two state tests miss.
  const bool leased = client.State == Dhcp4Renewing || client.State == Dhcp4Rebinding || Type == DHCP_RELEASE;
  if (leased) WriteBigEndian32(header->ClientAddress, client.Address);

  DhcpWireAddOption(&writer, DHCP_OPTION_MESSAGE_TYPE, 1, &Type);
  UINT8 address[4];
  // RFC 2131 table 5: the requested address in SELECTING and INIT-REBOOT, the server
  // identifier in SELECTING and in a release.
  if (Type == DHCP_REQUEST && (client.State == Dhcp4Requesting || client.State == Dhcp4Rebooting)) {
    WriteBigEndian32(address, client.Address);
    DhcpWireAddOption(&writer, DHCP_OPTION_REQUESTED_ADDRESS, 4, address);
  }
  // A request made while renewing or rebinding fails this test and the one above. It carries
  // neither option, and its address travels in ClientAddress instead.
  if ((Type == DHCP_REQUEST && client.State == Dhcp4Requesting) || Type == DHCP_RELEASE) {
    WriteBigEndian32(address, client.ServerId);
    DhcpWireAddOption(&writer, DHCP_OPTION_SERVER_ID, 4, address);
  }
  // A release ends with its message type and server identifier; no defaults or configured options
  // are added.
  if (Type != DHCP_RELEASE) {
    const EFI_DHCP4_CONFIG_DATA &config = Service->Config;
    // The defaults yield to the caller's own option of the same code. Without this check the loop
    // below would add that code a second time.
    if (!CallerGives(config, DHCP_OPTION_MAX_MESSAGE_SIZE)) {
      // High byte first, as the wire wants it: a limit of 576 (0x0240) would give the bytes 2 and
      // 64.
      const UINT8 size[2] = {UINT8(DHCP4_MAX_DATAGRAM >> 8), UINT8(DHCP4_MAX_DATAGRAM)};
      DhcpWireAddOption(&writer, DHCP_OPTION_MAX_MESSAGE_SIZE, 2, size);
    }
    if (!CallerGives(config, DHCP_OPTION_PARAMETER_LIST))
      DhcpWireAddOption(&writer, DHCP_OPTION_PARAMETER_LIST, sizeof(DHCP4_DEFAULT_PARAMETERS), DHCP4_DEFAULT_PARAMETERS);
    // The caller's options, but never those that say what this message is.
    for (UINT32 i = 0; i < config.OptionCount; ++i) {
      const EFI_DHCP4_PACKET_OPTION *option = config.OptionList[i];
      // Pad and end are single bytes without a length, so writing them as ordinary options would
      // garble or cut short the rest of the list.
      if (option->OpCode == DHCP_OPTION_MESSAGE_TYPE || option->OpCode == DHCP_OPTION_REQUESTED_ADDRESS ||
          option->OpCode == DHCP_OPTION_SERVER_ID || option->OpCode == DHCP_OPTION_PAD ||
          option->OpCode == DHCP_OPTION_END)
        continue;
      DhcpWireAddOption(&writer, option->OpCode, option->Length, option->Data);
    }
  }
  packet->Length = DhcpWireEnd(&writer);
  if (packet->Length == 0) {
    PoolFree(packet);
    return nullptr;
  }
  return packet;
}

// OptionCount is the list's capacity on entry and the number of options found on return. With room
// for 3 and 5 options in the packet, the first 3 entries are filled, the count becomes 5 and the
// result is EFI_BUFFER_TOO_SMALL. A count of 0 with a null list just asks for the number.
EFI_STATUS EFIAPI Dhcp4Parse(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet, UINT32 *OptionCount,
                             EFI_DHCP4_PACKET_OPTION *PacketOptionList[]) {
  if (This == nullptr || Packet == nullptr || OptionCount == nullptr) return EFI_INVALID_PARAMETER;
  if (*OptionCount != 0 && PacketOptionList == nullptr) return EFI_INVALID_PARAMETER;
  DHCP_WIRE_VIEW view;
  if (!Dhcp4PacketView(Packet, &view)) return EFI_INVALID_PARAMETER;
  DHCP_OPTION_CURSOR cursor = DhcpWireOptions(view);
  DHCP_OPTION_VIEW option;
  UINT32 count = 0;
  while (DhcpWireNextOption(&cursor, &option)) {
    // Counting goes on past the capacity so that the caller learns the full size. Entries are
    // record addresses rather than copies.
    if (count < *OptionCount)
      PacketOptionList[count] = reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(const_cast<UINT8 *>(option.Record));
    ++count;
  }
  const bool fits = count <= *OptionCount;
  *OptionCount = count;
  return fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

// Makes a new packet and leaves the seed as it is. Deletions apply to the seed's options only, and
// an appended option replaces every seed option of its code. A seed with options 53, 12 and 15,
// deleting 12 and appending 15, gives 53 and then the new 15. NewPacket is written only on
// success.
EFI_STATUS EFIAPI Dhcp4Build(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *SeedPacket, UINT32 DeleteCount,
                             UINT8 *DeleteList, UINT32 AppendCount, EFI_DHCP4_PACKET_OPTION *AppendList[],
                             EFI_DHCP4_PACKET **NewPacket) {
  if (This == nullptr || SeedPacket == nullptr || NewPacket == nullptr) return EFI_INVALID_PARAMETER;
  if ((DeleteCount != 0 && DeleteList == nullptr) || (AppendCount != 0 && AppendList == nullptr))
    return EFI_INVALID_PARAMETER;
  // An upper bound, since deleted and replaced options are not subtracted. A 300-byte seed and one
  // appended option with 4 data bytes need 300 + 1 + 6 = 307. The sum is 64 bits wide so that many
  // appended options cannot wrap it.
  UINT64 room = UINT64(SeedPacket->Length) + 1;
  for (UINT32 i = 0; i < AppendCount; ++i) {
    if (AppendList[i] == nullptr || AppendList[i]->OpCode == DHCP_OPTION_PAD || AppendList[i]->OpCode == DHCP_OPTION_END)
      return EFI_INVALID_PARAMETER;
    room += 2 + UINT64(AppendList[i]->Length);
  }
  DHCP_WIRE_VIEW view;
  if (!Dhcp4PacketView(SeedPacket, &view)) return EFI_INVALID_PARAMETER;
  // Options overloaded into file and sname move into the options field.
  if (view.Overload != 0) room += sizeof(DHCP_HEADER::BootFile) + sizeof(DHCP_HEADER::ServerName);
  if (room < DHCP_MIN_MESSAGE) room = DHCP_MIN_MESSAGE;
  if (room > 0xFFFF) return EFI_INVALID_PARAMETER;
  EFI_DHCP4_PACKET *packet = AllocatePacket(UINT32(room));
  if (packet == nullptr) return EFI_OUT_OF_RESOURCES;

  DHCP_WIRE_WRITER writer;
  DhcpWireBegin(&writer, BytesOf(packet), packet->Size);
  CopyMem(DhcpWireHeader(&writer), view.Header, DHCP_HEADER_SIZE);
  // Everything goes into the options field: fields that were overloaded are cleared.
  DHCP_HEADER *header = DhcpWireHeader(&writer);
  // The overload option is dropped below, so option bytes left here would be taken for a boot file
  // name.
  if (view.Overload & DHCP_OVERLOAD_FILE) ZeroMem(header->BootFile, sizeof(header->BootFile));
  if (view.Overload & DHCP_OVERLOAD_SNAME) ZeroMem(header->ServerName, sizeof(header->ServerName));
  DHCP_OPTION_CURSOR cursor = DhcpWireOptions(view);
  DHCP_OPTION_VIEW option;
  while (DhcpWireNextOption(&cursor, &option)) {
    if (option.Code == DHCP_OPTION_OVERLOAD || InList(DeleteList, DeleteCount, option.Code)) continue;
    bool replaced = false;
    for (UINT32 i = 0; i < AppendCount && !replaced; ++i) replaced = AppendList[i]->OpCode == option.Code;
    if (!replaced) DhcpWireAddOption(&writer, option.Code, option.Length, option.Data);
  }
  for (UINT32 i = 0; i < AppendCount; ++i)
    DhcpWireAddOption(&writer, AppendList[i]->OpCode, AppendList[i]->Length, AppendList[i]->Data);
  packet->Length = DhcpWireEnd(&writer);
  if (packet->Length == 0) {
    PoolFree(packet);
    return EFI_BUFFER_TOO_SMALL;
  }
  *NewPacket = packet;
  return EFI_SUCCESS;
}
