// The HII image protocol: located, never called, by our code.
#pragma once

#include <uefi/Types.h>
#include <uefi/protocol/HiiPackage.h>

// Describes the table of image services, which store and fetch images in a package list and draw
// them. An image is named by its package list handle together with an identifier, so an identifier
// means nothing without its list. The image records are incomplete types, used here only through
// pointers.
inline constexpr EFI_GUID gEfiHiiImageProtocolGuid = {
    0x31a6406a, 0x6bdf, 0x4e46, {0xb2, 0xa2, 0xeb, 0xaa, 0x89, 0xc4, 0x09, 0x20}};

using EFI_IMAGE_ID = UINT16;
using EFI_HII_DRAW_FLAGS = UINT32;

// Records of the drawing services, which we never build or read.
struct EFI_IMAGE_INPUT;
// HiiFont.h declares this type too; repeating an incomplete declaration is legal, so both headers
// can be included in either order.
struct EFI_IMAGE_OUTPUT;

struct EFI_HII_IMAGE_PROTOCOL;

// ImageId is an output: the new image's identifier within PackageList.
typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_IMAGE)(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                              EFI_IMAGE_ID *ImageId, const EFI_IMAGE_INPUT *Image);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_IMAGE)(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                              EFI_IMAGE_ID ImageId, EFI_IMAGE_INPUT *Image);
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_IMAGE)(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                              EFI_IMAGE_ID ImageId, const EFI_IMAGE_INPUT *Image);
typedef EFI_STATUS(EFIAPI *EFI_HII_DRAW_IMAGE)(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags,
                                               const EFI_IMAGE_INPUT *Image, EFI_IMAGE_OUTPUT **Blt, UINTN BltX,
                                               UINTN BltY);
// Draws by handle and identifier, where DrawImage takes the image record itself.
typedef EFI_STATUS(EFIAPI *EFI_HII_DRAW_IMAGE_ID)(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags,
                                                  EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId,
                                                  EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY);

struct EFI_HII_IMAGE_PROTOCOL {
  EFI_HII_NEW_IMAGE NewImage;
  EFI_HII_GET_IMAGE GetImage;
  EFI_HII_SET_IMAGE SetImage;
  EFI_HII_DRAW_IMAGE DrawImage;
  EFI_HII_DRAW_IMAGE_ID DrawImageId;
};
// Five 8-byte pointers; the check catches an added or lost member, but not a changed order.
static_assert(sizeof(EFI_HII_IMAGE_PROTOCOL) == 40);
