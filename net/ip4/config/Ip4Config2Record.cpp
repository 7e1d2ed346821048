// The stored configuration record: building it from the items, reading it back, and the
// variable that holds it.
#include "net/ip4/config/Ip4Config2Record.h"

#include "lib/base/Base.h"
#include "net/lib/NetChecksum.h"

namespace {

bool Stored(const IP4_CONFIG2_ITEM &Item) { return (Item.Flags & ITEM_FLAG_TRANSIENT) == 0 && !EFI_ERROR(Item.Status); }

bool ChecksumSound(const UINT8 *Record, UINTN Size) {
  return Size <= 0xFFFFFFFFu && InetSumBlock(Record, UINT32(Size)) == 0xFFFF;
}

// The entry's data lie inside the record: Offset + DataSize <= Size, without overflow.
bool DataInside(const IP4_CFG_RECORD_ENTRY &Entry, UINTN Size) {
  return Entry.Offset <= Size && Entry.DataSize <= Size - Entry.Offset;
}

// The size of one element of a list item: a list whose size is no multiple of it is no value
// SetData would have taken, and readers of the item rely on whole elements.
UINTN ElementSizeOf(UINT32 DataType) {
  return DataType == Ip4Config2DataTypeManualAddress ? sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS)
                                                     : sizeof(EFI_IPv4_ADDRESS);
}

// Takes one entry into its item; FALSE when it is skipped.
bool TakeEntry(const IP4_CFG_RECORD_ENTRY &Entry, const UINT8 *Record, UINTN Size, IP4_CONFIG2_DATA *Config,
               bool *Taken) {
  if (Entry.DataType >= Ip4Config2DataTypeMaximum || !DataInside(Entry, Size)) return false;
  IP4_CONFIG2_ITEM *item = &Config->DataItem[Entry.DataType];
  // The interface info describes the controller as it is now, never what a record says.
  if ((item->Flags & ITEM_FLAG_TRANSIENT) != 0 || Taken[Entry.DataType]) return false;
  const UINT8 *data = Record + Entry.Offset;
  if ((item->Flags & ITEM_FLAG_FIXED_SIZE) != 0) {
    if (Entry.DataSize != item->ValueSize) return false;
    if (Entry.DataType == Ip4Config2DataTypePolicy && ReadUnaligned32(data) >= Ip4Config2PolicyMax) return false;
    CopyMem(item->Value, data, Entry.DataSize);
  } else {
    // An empty list or address is no value, nor is a part of an element.
    if (Entry.DataSize == 0 || Entry.DataSize % ElementSizeOf(Entry.DataType) != 0) return false;
    VOID *value = PoolAllocCopy(Entry.DataSize, data);
    if (value == nullptr) return false;
    PoolFree(item->Value);
    item->Value = value;
  }
  item->Status = EFI_SUCCESS;
  item->ValueSize = Entry.DataSize;
  Taken[Entry.DataType] = true;
  return true;
}

}  // namespace

EFI_STATUS Ip4CfgRecordBuild(const IP4_CONFIG2_DATA *Config, UINT8 **Record, UINTN *Size) {
  *Record = nullptr;
  *Size = 0;
  UINTN size = sizeof(IP4_CFG_RECORD_HEADER);
  UINT16 count = 0;
  for (const IP4_CONFIG2_ITEM &item : Config->DataItem) {
    if (!Stored(item)) continue;
    size += sizeof(IP4_CFG_RECORD_ENTRY) + item.ValueSize;
    ++count;
  }
  // The first item's data end the record, so theirs is the highest offset.
  for (const IP4_CONFIG2_ITEM &item : Config->DataItem) {
    if (!Stored(item)) continue;
    if (size - item.ValueSize >= IP4_CFG_RECORD_OFFSET_LIMIT) return EFI_BAD_BUFFER_SIZE;
    break;
  }

  auto *record = static_cast<UINT8 *>(PoolAllocZero(size));
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN dataEnd = size;
  UINTN entryAt = sizeof(IP4_CFG_RECORD_HEADER);
  for (UINTN type = 0; type < Ip4Config2DataTypeMaximum; ++type) {
    const IP4_CONFIG2_ITEM &item = Config->DataItem[type];
    if (!Stored(item)) continue;
    dataEnd -= item.ValueSize;
    CopyMem(record + dataEnd, item.Value, item.ValueSize);
    const IP4_CFG_RECORD_ENTRY entry = {UINT16(dataEnd), 0, UINT32(item.ValueSize), UINT32(type)};
    CopyMem(record + entryAt, &entry, sizeof(entry));
    entryAt += sizeof(entry);
  }
  const IP4_CFG_RECORD_HEADER header = {0, count};
  CopyMem(record, &header, sizeof(header));
  WriteUnaligned16(record, UINT16(~InetSumBlock(record, UINT32(size))));
  *Record = record;
  *Size = size;
  return EFI_SUCCESS;
}

bool Ip4CfgRecordRead(const UINT8 *Record, UINTN Size, IP4_CONFIG2_DATA *Config) {
  if (Size < sizeof(IP4_CFG_RECORD_HEADER) || !ChecksumSound(Record, Size)) return false;
  IP4_CFG_RECORD_HEADER header;
  CopyMem(&header, Record, sizeof(header));
  if (header.Count > (Size - sizeof(header)) / sizeof(IP4_CFG_RECORD_ENTRY)) return false;

  bool taken[Ip4Config2DataTypeMaximum] = {};
  for (UINTN i = 0; i < header.Count; ++i) {
    IP4_CFG_RECORD_ENTRY entry;
    CopyMem(&entry, Record + sizeof(header) + i * sizeof(entry), sizeof(entry));
    if (!TakeEntry(entry, Record, Size, Config, taken))
      DEBUG_PRINT(DEBUG_INFO, "IPv4 config: stored entry %u skipped (type %u, offset %u, size %u of %u)\n", UINT32(i),
                 entry.DataType, UINT32(entry.Offset), entry.DataSize, UINT32(Size));
  }
  return true;
}

EFI_STATUS Ip4CfgSaveRecord(const CHAR16 *Name, const IP4_CONFIG2_DATA *Config) {
  UINT8 *record = nullptr;
  UINTN size = 0;
  EFI_STATUS status = Ip4CfgRecordBuild(Config, &record, &size);
  if (EFI_ERROR(status)) return status;
  status = gRT->SetVariable(const_cast<CHAR16 *>(Name), &gEfiIp4Config2ProtocolGuid, IP4_CFG_VARIABLE_ATTRIBUTES,
                            size, record);
  PoolFree(record);
  return status;
}

EFI_STATUS Ip4CfgLoadRecord(const CHAR16 *Name, IP4_CONFIG2_DATA *Config) {
  CHAR16 *name = const_cast<CHAR16 *>(Name);
  UINTN size = 0;
  EFI_STATUS status = gRT->GetVariable(name, &gEfiIp4Config2ProtocolGuid, nullptr, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  auto *record = static_cast<UINT8 *>(PoolAlloc(size));
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT32 attributes = 0;
  status = gRT->GetVariable(name, &gEfiIp4Config2ProtocolGuid, &attributes, &size, record);
  const bool sound = !EFI_ERROR(status) && Ip4CfgRecordRead(record, size, Config);
  PoolFree(record);
  if (!sound) {
    DEBUG_PRINT(DEBUG_INFO, "IPv4 config: stored record unreadable (%r, %u bytes), replaced by the defaults\n", status,
               UINT32(size));
    gRT->SetVariable(name, &gEfiIp4Config2ProtocolGuid, IP4_CFG_VARIABLE_ATTRIBUTES, 0, nullptr);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}
