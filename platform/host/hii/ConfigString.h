// Configuration strings as the host routing service and form browser read and write them.
//
// Header: "GUID=<hex>&NAME=<hex>&PATH=<hex>". Blocks: "&OFFSET=<n>&WIDTH=<n>" in a request,
// followed by "&VALUE=<n>" in a response. Numbers are hex, most significant digit first; a
// VALUE is the Width bytes of storage at Offset read as a little-endian number. Every parser
// here stops at the string's terminator and never writes outside the block it was given.
#pragma once

#include <uefi/Uefi.h>

#include <cstdint>
#include <string>

namespace host {

// The character just after the header at Text, or null when Text does not start with a
// well-formed header.
const char16_t *ConfigHeaderSkip(const char16_t *text);

struct ConfigBlockResult {
  EFI_STATUS status = EFI_SUCCESS;
  // Where parsing stopped: the terminator on success, the start of the failing block
  // otherwise.
  const char16_t *progress = nullptr;
  // The end (offset + width) of the furthest block.
  uint64_t extent = 0;
};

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

// "&OFFSET=<offset>&WIDTH=<width>&VALUE=<value>" in lower-case hex.
std::u16string ConfigBlockText(uint64_t offset, const uint8_t *bytes, uint64_t width);

// Text with the hex letters of every value lowered.
std::u16string ConfigValuesLowered(const char16_t *from, const char16_t *to);

}  // namespace host
