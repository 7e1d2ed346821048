// A compile-time builder of string packages in the form the HII helpers register: a 32-bit
// little-endian total length (its own 4 bytes included), then one string package.
//
//   inline constexpr auto kStrings = HiiStringPackageBuild("en-US", 1, u"English", u"Hello");
//   HiiPackagesRegister(&guid, handle, kStrings.Bytes, nullptr);
//
// The package names Language and the language-name string LanguageName, and holds one
// UCS-2 string block per string in argument order (identifiers 1, 2, ...), then the end
// block. A string with a NUL inside it or a UTF-16 surrogate (UCS-2 has none), an empty or
// malformed language tag, or a package too long for its 24-bit length does not compile.
#pragma once

#include <uefi/Types.h>
#include <uefi/protocol/HiiPackage.h>

template <UINTN N>
struct HII_PACKAGE_ARRAY {
  alignas(4) UINT8 Bytes[N];
  static constexpr UINTN Size = N;
};

namespace hii_string_package {

// Deliberately not constexpr: reaching it while the builder runs at compile time makes the
// build fail at the offending argument.
void InvalidArgument();

struct Writer {
  UINT8 *Bytes;
  UINTN At;
  constexpr void Put8(UINT8 value) { Bytes[At++] = value; }
  constexpr void Put16(UINT16 value) {
    Put8(UINT8(value));
    Put8(UINT8(value >> 8));
  }
  constexpr void Put32(UINT32 value) {
    Put16(UINT16(value));
    Put16(UINT16(value >> 16));
  }
};

template <UINTN N>
constexpr void PutUcs2Block(Writer &out, const CHAR16 (&text)[N]) {
  if (text[N - 1] != u'\0') InvalidArgument();
  out.Put8(EFI_HII_SIBT_STRING_UCS2);
  for (UINTN i = 0; i < N; ++i) {
    const CHAR16 c = text[i];
    if ((c == u'\0') != (i == N - 1)) InvalidArgument();  // a NUL only at the end
    if (c >= 0xD800 && c <= 0xDFFF) InvalidArgument();
    out.Put16(c);
  }
}

}  // namespace hii_string_package

template <UINTN LanguageSize, UINTN... StringSizes>
consteval auto HiiStringPackageBuild(const CHAR8 (&Language)[LanguageSize], EFI_STRING_ID LanguageName,
                                     const CHAR16 (&...Strings)[StringSizes]) {
  using namespace hii_string_package;
  static_assert(LanguageSize > 1, "a language tag is required");
  static_assert(sizeof...(StringSizes) <= 0xFFFF, "string identifiers are 16 bits");

  constexpr UINTN kHeaderSize = EFI_HII_STRING_PACKAGE_FIXED_SIZE + LanguageSize;
  constexpr UINTN kBlocksSize = (UINTN(0) + ... + (1 + 2 * StringSizes)) + 1;
  constexpr UINTN kPackageSize = kHeaderSize + kBlocksSize;
  static_assert(kPackageSize <= EFI_HII_PACKAGE_LENGTH_MAX, "a package length has 24 bits");

  HII_PACKAGE_ARRAY<sizeof(UINT32) + kPackageSize> array{};
  Writer out{array.Bytes, 0};
  out.Put32(UINT32(array.Size));

  // The package header: length in the low 24 bits, type in the top 8.
  out.Put32(UINT32(kPackageSize) | (UINT32(EFI_HII_PACKAGE_STRINGS) << 24));
  out.Put32(UINT32(kHeaderSize));  // HdrSize
  out.Put32(UINT32(kHeaderSize));  // StringInfoOffset: the blocks follow the header
  for (UINTN i = 0; i < 16; ++i) out.Put16(0);  // LanguageWindow
  out.Put16(LanguageName);
  for (UINTN i = 0; i < LanguageSize; ++i) {
    const CHAR8 c = Language[i];
    if ((c == '\0') != (i == LanguageSize - 1)) InvalidArgument();
    if (c == ';') InvalidArgument();  // ';' separates tags in language lists
    out.Put8(UINT8(c));
  }

  (PutUcs2Block(out, Strings), ...);
  out.Put8(EFI_HII_SIBT_END);
  return array;
}
