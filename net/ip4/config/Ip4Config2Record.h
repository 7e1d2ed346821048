// The stored configuration: one non-volatile variable per controller, named by its
// hardware-address text, under the configuration protocol's GUID.
//
// The record, little-endian throughout, no padding:
//   Checksum (2), Count (2), Count entries of 12 bytes, then the items' data packed from the
//   record's end backwards: the first entry's data are the last bytes.
//   Entry: data offset from the record's start (2), reserved (2, zero), data size (4), data
//   type (4, the EFI_IP4_CONFIG2_DATA_TYPE).
// The checksum field holds the complement of the ones'-complement sum (RFC 1071) of the
// record taken with the field zero, so a sound record sums to 0xFFFF.
//
// Stored are the items that are not transient and hold a valid value, in index order, their
// bytes as held (network order). The default record, the DHCP policy alone, is 20 bytes.
//
// The record comes from the variable store, which anyone may write: the reader checks the
// checksum and that the header and entries lie inside it, and takes an entry only when its
// data do too.
#pragma once

#include "net/ip4/config/Ip4Config2Impl.h"

struct IP4_CFG_RECORD_HEADER {
  UINT16 Checksum;
  UINT16 Count;
};
static_assert(sizeof(IP4_CFG_RECORD_HEADER) == 4);

struct IP4_CFG_RECORD_ENTRY {
  UINT16 Offset;
  UINT16 Reserved;
  UINT32 DataSize;
  UINT32 DataType;
};
static_assert(sizeof(IP4_CFG_RECORD_ENTRY) == 12);
static_assert(offsetof(IP4_CFG_RECORD_ENTRY, DataSize) == 4);
static_assert(offsetof(IP4_CFG_RECORD_ENTRY, DataType) == 8);

inline constexpr UINT32 IP4_CFG_VARIABLE_ATTRIBUTES = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// Offsets are 16-bit: every data block starts below this.
inline constexpr UINTN IP4_CFG_RECORD_OFFSET_LIMIT = 0x10000;

// The record of Config's storable items as a pool buffer the caller frees.
// EFI_BAD_BUFFER_SIZE when a data offset would not fit 16 bits (nothing is built),
// EFI_OUT_OF_RESOURCES.
EFI_STATUS Ip4CfgRecordBuild(const IP4_CONFIG2_DATA *Config, UINT8 **Record, UINTN *Size);

// Takes the entries of a record into Config's items, whose set-up is fresh (Ip4CfgInitItems).
// FALSE, with nothing taken, when the record fails its checksum or its header and entries do
// not fit in it. Entries are skipped when their type is not a stored item's, their data reach
// outside the record, a fixed-size item's size differs, a policy is out of range, another
// item's data are empty, the item was taken from an earlier entry already, or no memory is
// left for the value.
bool Ip4CfgRecordRead(const UINT8 *Record, UINTN Size, IP4_CONFIG2_DATA *Config);

// Writes Config's record under Name: the firmware's status, or Ip4CfgRecordBuild's.
EFI_STATUS Ip4CfgSaveRecord(const CHAR16 *Name, const IP4_CONFIG2_DATA *Config);

// Reads the record under Name into Config's items. EFI_NOT_FOUND when there is none or it is
// not sound (an unsound one is deleted); EFI_OUT_OF_RESOURCES; or the firmware's error from
// asking for it.
EFI_STATUS Ip4CfgLoadRecord(const CHAR16 *Name, IP4_CONFIG2_DATA *Config);
