// Configuration strings as the host routing service and form browser read and write them.
//
// Header: "GUID=<hex>&NAME=<hex>&PATH=<hex>": 32 digits for the GUID's 16 bytes in memory
// order, four per UTF-16 unit of the name, two per byte of the device path. Blocks: "&OFFSET=<n>&WIDTH=<n>" in a request,
// followed by "&VALUE=<n>" in a response. Numbers are hex, most significant digit first; a
// VALUE is the Width bytes of storage at Offset read as a little-endian number. Every parser
// here stops at the string's terminator and never writes outside the block it was given.
#pragma once

#include <uefi/Uefi.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The character just after the header at Text, or null when Text does not start with a
// well-formed header (a digit that is not hex, a GUID of other than 32 digits, a name whose
// digits are not a multiple of four, a path of an odd number of digits).
const char16_t *ConfigHeaderSkip(const char16_t *text);

struct ConfigHeader {
  EFI_GUID guid{};
  std::u16string name;
  std::vector<uint8_t> path;  // the device path's bytes, as written (not checked as a path)
};
// Decodes the header at Text into Header; the character after it, or null as above.
const char16_t *ConfigHeaderParse(const char16_t *text, ConfigHeader *header);

struct ConfigBlockResult {
  EFI_STATUS status = EFI_SUCCESS;
  // Where parsing stopped: the terminator on success, the start of the failing block
  // otherwise.
  const char16_t *progress = nullptr;
  // The end (offset + width) of the furthest block.
  uint64_t extent = 0;
};

// Checks the syntax of the blocks at Text (each "&OFFSET=..&WIDTH=..", followed by
// "&VALUE=.." when WithValues): EFI_INVALID_PARAMETER at the first malformed block, else
// EFI_SUCCESS with the extent they cover.
ConfigBlockResult ConfigBlocksCheck(const char16_t *text, bool withValues);

// Applies the response blocks at Text (each starting "&OFFSET=") to Block of BlockSize
// bytes. Nothing is written unless every block is well formed and lies inside the block: a
// malformed block is EFI_INVALID_PARAMETER, one reaching past BlockSize (or any block when
// Block is null) EFI_BUFFER_TOO_SMALL with the extent needed.
ConfigBlockResult ConfigBlocksApply(const char16_t *text, uint8_t *block, uint64_t blockSize);

// Answers the request blocks at Text (each "&OFFSET=..&WIDTH=..") from Block: appends to Out,
// for each, the request's own OFFSET and WIDTH text and "&VALUE=" with the bytes. A block
// reaching past BlockSize is EFI_DEVICE_ERROR, a malformed one EFI_INVALID_PARAMETER.
ConfigBlockResult ConfigBlocksAnswer(const char16_t *text, const uint8_t *block, uint64_t blockSize,
                                     std::u16string *out);

// "GUID=..&NAME=..&PATH=.." for a store, in lower-case hex.
std::u16string ConfigHeaderText(const EFI_GUID &guid, std::u16string_view name, const std::vector<uint8_t> &path);

// "&OFFSET=<offset>&WIDTH=<width>" in lower-case hex: one block of a request.
std::u16string ConfigBlockName(uint64_t offset, uint64_t width);

// "&OFFSET=<offset>&WIDTH=<width>&VALUE=<value>" in lower-case hex.
std::u16string ConfigBlockText(uint64_t offset, const uint8_t *bytes, uint64_t width);

// Text with the hex letters of every value lowered.
std::u16string ConfigValuesLowered(const char16_t *from, const char16_t *to);

}  // namespace host
