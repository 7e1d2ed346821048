// The HII font protocol (located, never called, by our code) and the font description that
// the string protocol passes along with strings.
#pragma once

#include <uefi/Types.h>
#include <uefi/protocol/HiiPackage.h>

// Describes the table of font services and the font record used with strings. The table's
// functions either draw text or a glyph into an image or look up font information. Their image,
// row and display records stay incomplete types, which is enough because the signatures handle
// them only through pointers. The font record is complete, since its fields have to be reachable.
inline constexpr EFI_GUID gEfiHiiFontProtocolGuid = {
    0xe9ca4775, 0x8657, 0x47fc, {0x97, 0xe7, 0x7e, 0xd6, 0x5a, 0x08, 0x43, 0x24}};

// Style values are bits and combine: bold italic is 0x1 | 0x2 = 0x3. NORMAL is zero, so test for
// it with equality, not with a mask.
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_NORMAL = 0x00000000;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_BOLD = 0x00000001;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_ITALIC = 0x00000002;

// FontName runs on past the record, NUL-terminated.
struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  // The array of one holds just the first unit, so sizeof covers only an empty name. A name of 4
  // characters needs 6 + (4 + 1) * 2 = 16 bytes.
  CHAR16 FontName[1];
};
static_assert(sizeof(EFI_FONT_INFO) == 8);
// The name starts straight after the 4-byte style and 2-byte size, with no padding; size a record
// from this offset rather than from sizeof, which already counts one character.
static_assert(offsetof(EFI_FONT_INFO, FontName) == 6);

// Records of the drawing services, which we never build or read.
struct EFI_IMAGE_OUTPUT;
struct EFI_HII_ROW_INFO;
struct EFI_FONT_DISPLAY_INFO;
using EFI_HII_OUT_FLAGS = UINT32;
using EFI_FONT_HANDLE = VOID *;
using EFI_FONT_INFO_MASK = UINT32;

struct EFI_HII_FONT_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_HII_STRING_TO_IMAGE)(const EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags,
                                                    const CHAR16 *String,
                                                    const EFI_FONT_DISPLAY_INFO *StringInfo,
                                                    EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
                                                    EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize,
                                                    UINTN *ColumnInfoArray);
// Takes a package list, string identifier and language in place of the text that StringToImage is
// given; the drawing arguments are the same.
typedef EFI_STATUS(EFIAPI *EFI_HII_STRING_ID_TO_IMAGE)(const EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags,
                                                       EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                                       const CHAR8 *Language,
                                                       const EFI_FONT_DISPLAY_INFO *StringInfo,
                                                       EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
                                                       EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize,
                                                       UINTN *ColumnInfoArray);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_GLYPH)(const EFI_HII_FONT_PROTOCOL *This, CHAR16 Char,
                                              const EFI_FONT_DISPLAY_INFO *StringInfo, EFI_IMAGE_OUTPUT **Blt,
                                              UINTN *Baseline);
// StringInfoOut is a pointer to a pointer, so the function hands back a record rather than filling
// one supplied by the caller.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_FONT_INFO)(const EFI_HII_FONT_PROTOCOL *This, EFI_FONT_HANDLE *FontHandle,
                                                  const EFI_FONT_DISPLAY_INFO *StringInfoIn,
                                                  EFI_FONT_DISPLAY_INFO **StringInfoOut, const CHAR16 *String);

struct EFI_HII_FONT_PROTOCOL {
  EFI_HII_STRING_TO_IMAGE StringToImage;
  EFI_HII_STRING_ID_TO_IMAGE StringIdToImage;
  EFI_HII_GET_GLYPH GetGlyph;
  EFI_HII_GET_FONT_INFO GetFontInfo;
};
// Four 8-byte pointers, which ties this layout to a 64-bit build.
static_assert(sizeof(EFI_HII_FONT_PROTOCOL) == 32);
