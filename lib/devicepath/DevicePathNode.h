// Accessors of one device-path node and the constant end node.
//
// A node is a 4-byte header (type, subtype, 16-bit little-endian length of the whole node)
// and Length - 4 bytes of data. Nodes carry no alignment, so the length is read and written
// byte by byte and nothing here touches a multi-byte field in place.
#pragma once

#include <uefi/Uefi.h>

#include "lib/base/Debug.h"

// The end of a whole path (7F FF 04 00), used wherever an empty path is needed.
inline constexpr EFI_DEVICE_PATH_PROTOCOL gDevicePathEnd = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};

inline UINT8 DevicePathNodeType(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->Type; }
inline UINT8 DevicePathNodeSubType(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->SubType; }
inline UINTN DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return UINTN(Node->Length[0]) | (UINTN(Node->Length[1]) << 8);
}

// The node's data, just past its header.
inline const UINT8 *DevicePathNodeData(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
}
inline UINT8 *DevicePathNodeData(EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

// The node after this one: the node's address plus its length. The caller has checked that
// the length is at least 4 (DevicePathIsValid), or the walk would not advance.
inline const EFI_DEVICE_PATH_PROTOCOL *DevicePathNextNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) +
                                                            DevicePathNodeLength(Node));
}
inline EFI_DEVICE_PATH_PROTOCOL *DevicePathNextNode(EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(Node) + DevicePathNodeLength(Node));
}

// An end node of either kind.
inline bool DevicePathIsEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->Type == END_DEVICE_PATH_TYPE; }
// The end of the whole path.
inline bool DevicePathIsEndEntire(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathIsEnd(Node) && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
// The end of one instance; another instance follows.
inline bool DevicePathIsEndInstance(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathIsEnd(Node) && Node->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE;
}

inline void DevicePathNodeSetLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length) {
  DEBUG_ASSERT(Length >= sizeof(EFI_DEVICE_PATH_PROTOCOL) && Length <= 0xffff);
  Node->Length[0] = UINT8(Length);
  Node->Length[1] = UINT8(Length >> 8);
}

// Writes an end-of-whole-path node (4 bytes) at Node.
inline void DevicePathSetEnd(EFI_DEVICE_PATH_PROTOCOL *Node) {
  Node->Type = END_DEVICE_PATH_TYPE;
  Node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  DevicePathNodeSetLength(Node, END_DEVICE_PATH_LENGTH);
}
