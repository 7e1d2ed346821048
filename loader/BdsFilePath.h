// Image loading by device path: the whole contents of the file a device path names, in fresh
// pages. The firmware's drivers are connected along the path first (short-form USB and
// hard-drive paths expanded on the way), then the first image source of an ordered table that
// can read from the handle found reads the file.
//
// Every path may come from a command line or a boot option, so each is checked before it is
// walked, and each node is checked to be long enough for the fields read from it.
#pragma once

#include <uefi/Uefi.h>

// ---- BdsFilePath.cpp: the entry and the source table

// Loads the file DevicePath names. AllocationType and the address in *ImageAddress are those
// of the firmware's page allocator (the wanted address for AllocateAddress, the highest
// acceptable one for AllocateMaxAddress). On success *ImageAddress is the first byte of the
// contents and *ImageSize their size; the pages (EfiBootServicesCode, the size rounded up to
// whole pages) belong to the caller. EFI_INVALID_PARAMETER for a null or malformed path,
// EFI_UNSUPPORTED when no source can read from what the path reaches.
EFI_STATUS ImageLoadFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_ALLOCATE_TYPE AllocationType,
                                   EFI_PHYSICAL_ADDRESS *ImageAddress, UINTN *ImageSize);

// One entry of the source table. Supported looks only at the path and the handle; Load reads
// the file. DevicePath is the whole path, Handle the one the connection reached (null when
// none did) and RemainingDevicePath the part of the path past that handle's own path.
struct IMAGE_SOURCE {
  bool (*Supported)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE Handle,
                    const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  EFI_STATUS (*Load)(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE Handle,
                     const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, EFI_ALLOCATE_TYPE AllocationType,
                     EFI_PHYSICAL_ADDRESS *ImageAddress, UINTN *ImageSize);
};

// The sources in the order they are asked; the first that answers Supported reads the file.
extern const IMAGE_SOURCE ImageSources[];
extern const UINTN ImageSourceCount;

// The allocation rule of the file-system, firmware-volume and memory-range sources: pages of
// EfiBootServicesCode for Size bytes; when the allocator answers EFI_OUT_OF_RESOURCES for a
// fixed or bounded request, once more at any address. *ImageAddress as for AllocatePages.
EFI_STATUS ImagePagesAllocate(EFI_ALLOCATE_TYPE AllocationType, UINTN Size, EFI_PHYSICAL_ADDRESS *ImageAddress);
// Releases what ImagePagesAllocate obtained for Size bytes.
VOID ImagePagesFree(EFI_PHYSICAL_ADDRESS ImageAddress, UINTN Size);

// ---- BdsConnect.cpp: connecting the drivers along a path

// Connects drivers along *DevicePath until a handle that carries the path as far as it can
// is found, and stores it in *Handle (null when no handle matched) with the rest of the path
// in *RemainingDevicePath (pointing into *DevicePath). A short-form path is expanded first:
// *DevicePath is then replaced by the expanded path, a pool path the caller releases; the path
// passed in stays the caller's. EFI_NOT_FOUND when a short form matches no device.
EFI_STATUS DevicePathConnect(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Handle,
                             const EFI_DEVICE_PATH_PROTOCOL **RemainingDevicePath);

// Connects every driver to every handle, recursively, and runs the dispatcher, until the
// dispatcher has nothing left. Always EFI_SUCCESS.
EFI_STATUS ConnectEverything();

// Runs the DXE dispatcher once; EFI_NOT_FOUND when the firmware has none (no DXE services
// table) or nothing was left to dispatch.
EFI_STATUS DxeDispatch();

// ---- BdsShortForm.cpp: the short-form expanders

// A USB class or USB WWID node long enough for its fixed fields.
bool IsUsbShortFormNode(const EFI_DEVICE_PATH_PROTOCOL *Node);
// A hard-drive node long enough for its fields.
bool IsHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL *Node);

// Node is a node of a whole path; what follows it in that path is kept. On success *Handle is
// the device that matches Node and *NewDevicePath (pool, the caller's) that device's whole path
// followed by the nodes after Node. EFI_NOT_FOUND when no device matches.
EFI_STATUS ExpandUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL *Node, EFI_HANDLE *Handle,
                              EFI_DEVICE_PATH_PROTOCOL **NewDevicePath);
EFI_STATUS ExpandHardDriveShortForm(const EFI_DEVICE_PATH_PROTOCOL *Node, EFI_HANDLE *Handle,
                                    EFI_DEVICE_PATH_PROTOCOL **NewDevicePath);

// The expanders in the order they are tried on each node.
struct SHORT_FORM_EXPANDER {
  bool (*Matches)(const EFI_DEVICE_PATH_PROTOCOL *Node);
  EFI_STATUS (*Expand)(const EFI_DEVICE_PATH_PROTOCOL *Node, EFI_HANDLE *Handle,
                       EFI_DEVICE_PATH_PROTOCOL **NewDevicePath);
};
extern const SHORT_FORM_EXPANDER ShortFormExpanders[];
extern const UINTN ShortFormExpanderCount;

// ---- The sources, one file each (Bds<Name>Source.cpp); the TFTP and boot-image sources are
// declared with the rest of their concern in BdsTftp.h and BdsBootImage.h.

bool FileSystemSourceSupported(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE Handle,
                               const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS FileSystemSourceLoad(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE Handle,
                                const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, EFI_ALLOCATE_TYPE AllocationType,
                                EFI_PHYSICAL_ADDRESS *ImageAddress, UINTN *ImageSize);

bool FirmwareVolumeSourceSupported(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE Handle,
                                   const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS FirmwareVolumeSourceLoad(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE Handle,
                                    const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                    EFI_ALLOCATE_TYPE AllocationType, EFI_PHYSICAL_ADDRESS *ImageAddress,
                                    UINTN *ImageSize);

bool MemoryRangeSourceSupported(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE Handle,
                                const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS MemoryRangeSourceLoad(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE Handle,
                                 const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                 EFI_ALLOCATE_TYPE AllocationType, EFI_PHYSICAL_ADDRESS *ImageAddress,
                                 UINTN *ImageSize);

// The pages of the network boot file keep the caller's placement: no fallback.
bool NetworkBootFileSourceSupported(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE Handle,
                                    const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS NetworkBootFileSourceLoad(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE Handle,
                                     const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                     EFI_ALLOCATE_TYPE AllocationType, EFI_PHYSICAL_ADDRESS *ImageAddress,
                                     UINTN *ImageSize);

// ---- Node helpers shared by the sources (BdsFilePath.cpp)

// True when Node has this type and subtype and at least MinimumLength bytes.
bool DevicePathNodeIs(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType, UINTN MinimumLength);
// The name a media file-path node holds, as an aligned pool string ended within the node
// (a name without a terminator ends where the node does); null without memory.
CHAR16 *FilePathNodeName(const EFI_DEVICE_PATH_PROTOCOL *Node);
