// Device-path utilities: validity, size, copy, append, node creation, instances.
//
// Every path handed in may come from outside (a variable, a boot option, a peer driver), so
// each routine that walks one checks it first: a node shorter than its header, or an end
// node whose length is not 4, makes the path invalid. Results are pool memory owned by the
// caller.
#pragma once

#include <uefi/Uefi.h>

// True when Path walks to an end-of-whole-path node of length 4 through nodes of at least
// 4 bytes. A non-zero MaxSize also bounds the walk: the nodes read so far plus the 4 bytes of
// an end node must fit in MaxSize bytes, so nothing past MaxSize is ever read. A null path is
// invalid.
bool DevicePathIsValid(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize);

// Bytes of all nodes including the end node; 0 for a null or invalid path.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);

// A pool copy of the path, or null (null or invalid path, no memory).
EFI_DEVICE_PATH_PROTOCOL *DevicePathCopy(const EFI_DEVICE_PATH_PROTOCOL *Path);

// First without its end node followed by all of Second, in one pool buffer. A null First
// gives a copy of Second (of the end node when both are null); a null Second gives a copy of
// First. Null when either path is invalid or memory runs out.
EFI_DEVICE_PATH_PROTOCOL *DevicePathAppend(const EFI_DEVICE_PATH_PROTOCOL *First,
                                           const EFI_DEVICE_PATH_PROTOCOL *Second);

// Path followed by the single node Node and an end node; as DevicePathAppend for null
// arguments. Null when Path is invalid, Node is shorter than 4 bytes or memory runs out.
EFI_DEVICE_PATH_PROTOCOL *DevicePathAppendNode(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                               const EFI_DEVICE_PATH_PROTOCOL *Node);

// A zero-filled pool node of Length bytes with its header set, or null when Length is below
// 4 or memory runs out.
EFI_DEVICE_PATH_PROTOCOL *DevicePathNodeCreate(UINT8 Type, UINT8 SubType, UINT16 Length);

// Device (null for none) followed by a media file-path node holding FileName and its
// terminator. Null when FileName is null or too long for one node, Device is invalid or
// memory runs out.
EFI_DEVICE_PATH_PROTOCOL *DevicePathFromFileName(const EFI_DEVICE_PATH_PROTOCOL *Device,
                                                 const CHAR16 *FileName);

// Multi-instance paths: returns a pool copy of the instance at *Path, ended by an
// end-of-whole-path node, and stores its size (end node included) in *Size when Size is not
// null. *Path advances to the next instance, or becomes null after the last one. Returns null
// (Size 0) when *Path is null or invalid (then *Path becomes null too) or memory runs out (then
// *Path is left as it was).
EFI_DEVICE_PATH_PROTOCOL *DevicePathInstanceNext(const EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size);
