/*
 * Turns the raw bytes of an HII package list into a HiiPackageList and answers lookups on its
 * strings. HiiPackageListParse walks the packages up to the end package and keeps the bytes of
 * each one before it; string packages are also decoded by HiiStringPackageParse. That checks the
 * header and lets ParseBlocks number the strings, with BlockReader keeping each read inside the
 * package. One malformed package fails the whole parse, and by then the output may be partly
 * filled, so it is of use only after EFI_SUCCESS.
 */
#include "platform/host/hii/HiiPackageList.h"

#include <strings.h>

#include <cstring>

namespace host {

namespace {

// Both readers put the value together byte by byte, low byte first, so the address needs no
// alignment: 34 12 reads as 0x1234.
uint16_t Read16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t *p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Reads string blocks of one package within [begin, end).
class BlockReader {
 public:
  // At must not be beyond End: Has subtracts the two as unsigned numbers, and each read keeps that
  // order by checking before it moves.
  BlockReader(const uint8_t *bytes, size_t at, size_t end) : bytes_(bytes), at_(at), end_(end) {}

  // Compares with what is left instead of adding to the position, so a huge count can't overflow.
  bool Has(size_t count) const { return count <= end_ - at_; }
  size_t At() const { return at_; }
  bool Skip(size_t count) {
    if (!Has(count)) return false;
    at_ += count;
    return true;
  }
  bool U8(uint8_t *value) {
    if (!Has(1)) return false;
    *value = bytes_[at_++];
    return true;
  }
  bool U16(uint16_t *value) {
    if (!Has(2)) return false;
    *value = Read16(bytes_ + at_);
    at_ += 2;
    return true;
  }
  bool U32(uint32_t *value) {
    if (!Has(4)) return false;
    *value = Read32(bytes_ + at_);
    at_ += 4;
    return true;
  }
  // A NUL-terminated UCS-2 text; the terminator must lie inside the package.
  bool Ucs2(std::u16string *text) {
    text->clear();
    for (;;) {
      uint16_t unit = 0;
      // Each turn uses up two bytes, so a text without a terminator ends in failure at the
      // package's end.
      if (!U16(&unit)) return false;
      if (unit == 0) return true;
      text->push_back(char16_t(unit));
    }
  }
  // A NUL-terminated SCSU text. Only its single-byte subset is decoded (printable ASCII, tab,
  // CR and LF stand for themselves); any other byte is an SCSU tag we do not decode.
  bool Scsu(std::u16string *text) {
    text->clear();
    for (;;) {
      uint8_t byte = 0;
      if (!U8(&byte)) return false;
      if (byte == 0) return true;
      const bool literal = (byte >= 0x20 && byte < 0x7F) || byte == 0x09 || byte == 0x0A || byte == 0x0D;
      // ParseBlocks passes this failure on, so a single such byte rejects the whole string
      // package, not just this text.
      if (!literal) return false;
      text->push_back(char16_t(byte));
    }
  }

 private:
  const uint8_t *bytes_;
  size_t at_;
  size_t end_;
};

// Identifiers run from 1 to 0xFFFF; a block that would give out more fails.
bool Assign(HiiStringPackage *package, uint32_t *nextId, const std::u16string &text) {
  // The counter is wider than an identifier so that it can stand at 0x10000, meaning all are used.
  // In 16 bits it would wrap to 0.
  if (*nextId > 0xFFFF) return false;
  package->strings[EFI_STRING_ID(*nextId)] = text;
  ++*nextId;
  return true;
}

// Leaves a gap of Count identifiers. Ending at exactly 0x10000 is allowed, as 0xFFFF may itself be
// skipped: from 0xFFF0 a count of 0x10 passes and 0x11 fails.
bool Advance(uint32_t *nextId, uint32_t count) {
  *nextId += count;
  return *nextId <= 0x10000;
}

// Strings carry no identifier in the data; it follows from their position. A text "A", a SKIP1 of
// 2 and a text "B" give "A" identifier 1 and "B" identifier 4, with 4 as the last.
bool ParseBlocks(BlockReader &in, HiiStringPackage *package) {
  uint32_t nextId = 1;
  std::u16string text;
  for (;;) {
    uint8_t type = 0;
    if (!in.U8(&type)) return false;  // the end block is missing
    switch (type) {
      // The last identifier counts gaps at the end too, and is 0 for a package that gave out none.
      case EFI_HII_SIBT_END:
        package->lastId = EFI_STRING_ID(nextId - 1);
        return true;
      case EFI_HII_SIBT_STRING_UCS2_FONT:
      case EFI_HII_SIBT_STRING_SCSU_FONT:
        // The font variants have one more byte, the font identifier, ahead of the text; past it
        // the layout is that of the plain block.
        if (!in.Skip(1)) return false;
        [[fallthrough]];
      case EFI_HII_SIBT_STRING_UCS2:
      case EFI_HII_SIBT_STRING_SCSU: {
        const bool ucs2 = type == EFI_HII_SIBT_STRING_UCS2 || type == EFI_HII_SIBT_STRING_UCS2_FONT;
        if (!(ucs2 ? in.Ucs2(&text) : in.Scsu(&text)) || !Assign(package, &nextId, text)) return false;
        break;
      }
      case EFI_HII_SIBT_STRINGS_UCS2_FONT:
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
        if (!in.Skip(1)) return false;
        [[fallthrough]];
      case EFI_HII_SIBT_STRINGS_UCS2:
      case EFI_HII_SIBT_STRINGS_SCSU: {
        const bool ucs2 = type == EFI_HII_SIBT_STRINGS_UCS2 || type == EFI_HII_SIBT_STRINGS_UCS2_FONT;
        uint16_t count = 0;
        // One count, then that many texts in a row, each taking the next identifier. A count of 0
        // is valid and adds nothing.
        if (!in.U16(&count)) return false;
        for (uint16_t i = 0; i < count; ++i)
          if (!(ucs2 ? in.Ucs2(&text) : in.Scsu(&text)) || !Assign(package, &nextId, text)) return false;
        break;
      }
      case EFI_HII_SIBT_DUPLICATE: {
        uint16_t original = 0;
        // The range is tested here because this case may add no string and so doesn't go through
        // Assign.
        if (!in.U16(&original) || nextId > 0xFFFF) return false;
        // Only an earlier string can be duplicated; a forward or missing one leaves a gap.
        auto it = package->strings.find(original);
        if (it != package->strings.end()) package->strings[EFI_STRING_ID(nextId)] = it->second;
        // Moves on even when nothing was copied, so the strings after it keep their numbers.
        ++nextId;
        break;
      }
      case EFI_HII_SIBT_SKIP1: {
        uint8_t count = 0;
        if (!in.U8(&count) || !Advance(&nextId, count)) return false;
        break;
      }
      case EFI_HII_SIBT_SKIP2: {
        uint16_t count = 0;
        if (!in.U16(&count) || !Advance(&nextId, count)) return false;
        break;
      }
      // Extended blocks (fonts among them) give out no identifier; their length counts the
      // whole block, so it must at least cover the header already read.
      case EFI_HII_SIBT_EXT1: {
        uint8_t type2 = 0, length = 0;
        // The minimum is tested before the subtraction, which would otherwise wrap to a huge
        // count. With a header of three bytes, a length of 10 leaves 7 to skip.
        if (!in.U8(&type2) || !in.U8(&length) || length < sizeof(EFI_HII_SIBT_EXT1_BLOCK) ||
            !in.Skip(length - sizeof(EFI_HII_SIBT_EXT1_BLOCK)))
          return false;
        break;
      }
      case EFI_HII_SIBT_EXT2: {
        uint8_t type2 = 0;
        uint16_t length = 0;
        if (!in.U8(&type2) || !in.U16(&length) || length < sizeof(EFI_HII_SIBT_EXT2_BLOCK) ||
            !in.Skip(length - sizeof(EFI_HII_SIBT_EXT2_BLOCK)))
          return false;
        break;
      }
      case EFI_HII_SIBT_EXT4: {
        uint8_t type2 = 0;
        uint32_t length = 0;
        if (!in.U8(&type2) || !in.U32(&length) || length < sizeof(EFI_HII_SIBT_EXT4_BLOCK) ||
            !in.Skip(length - sizeof(EFI_HII_SIBT_EXT4_BLOCK)))
          return false;
        break;
      }
      default:
        // The size of an unknown block can't be told, so there is no way to find the block after
        // it.
        return false;
    }
  }
}

}  // namespace

// The highest over all languages, as one may hold more strings than another; 0 when there are no
// string packages.
EFI_STRING_ID HiiPackageList::LastStringId() const {
  EFI_STRING_ID last = 0;
  for (const HiiStringPackage &package : stringPackages) last = std::max(last, package.lastId);
  return last;
}

// Ignores case, so "en-us" finds "en-US", and the first match wins. The pointer leads into
// stringPackages and holds only until that vector changes.
HiiStringPackage *HiiPackageList::FindLanguage(const char *language) {
  for (HiiStringPackage &package : stringPackages)
    if (strcasecmp(package.language.c_str(), language) == 0) return &package;
  return nullptr;
}

// Joins the tags in package order, as in "en-US;fr-FR"; no packages give an empty text.
std::string HiiPackageList::Languages() const {
  std::string out;
  for (const HiiStringPackage &package : stringPackages) {
    if (!out.empty()) out += ';';
    out += package.language;
  }
  return out;
}

EFI_STATUS HiiStringPackageParse(const uint8_t *bytes, size_t length, HiiStringPackage *package) {
  constexpr size_t kFixed = EFI_HII_STRING_PACKAGE_FIXED_SIZE;
  // Room for the fixed fields and at least one tag byte, so the header reads below stay inside the
  // package.
  if (length < kFixed + 1) return EFI_INVALID_PARAMETER;
  const uint32_t headerSize = Read32(bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize));
  const uint32_t blocksAt = Read32(bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset));
  // Establishes fixed part < header end <= blocks <= package end. The tag search and BlockReader
  // both count on this order.
  if (headerSize <= kFixed || headerSize > length || blocksAt < headerSize || blocksAt > length)
    return EFI_INVALID_PARAMETER;

  // The language tag: non-empty and terminated inside the header.
  const auto *tag = reinterpret_cast<const char *>(bytes + kFixed);
  const void *nul = std::memchr(tag, '\0', headerSize - kFixed);
  if (nul == nullptr || nul == tag) return EFI_INVALID_PARAMETER;

  package->language.assign(tag, static_cast<const char *>(nul) - tag);
  package->languageName = Read16(bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName));
  package->strings.clear();
  // StringInfoOffset counts from the start of the package, so it serves directly as the reader's
  // position.
  BlockReader in(bytes, blocksAt, length);
  return ParseBlocks(in, package) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// The header's PackageLength is the only size known here, so the caller must provide that many
// readable bytes. Packages are appended to what the list already holds.
EFI_STATUS HiiPackageListParse(const EFI_HII_PACKAGE_LIST_HEADER *header, HiiPackageList *list) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(header);
  const uint32_t total = Read32(bytes + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  if (total < sizeof(EFI_HII_PACKAGE_LIST_HEADER) + EFI_HII_END_PACKAGE_LENGTH) return EFI_INVALID_PARAMETER;
  std::memcpy(&list->guid, bytes, sizeof(EFI_GUID));

  size_t at = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  // Each length is at least a header and at most what remains, so the walk always moves forward
  // and this subtraction can't go below zero.
  while (total - at >= sizeof(EFI_HII_PACKAGE_HEADER)) {
    const uint32_t word = Read32(bytes + at);
    // One word holds both fields, the type in the top byte and the length below it: 0x04000030 is
    // type 4 with 0x30 bytes.
    const uint32_t length = word & EFI_HII_PACKAGE_LENGTH_MAX;
    const uint8_t type = uint8_t(word >> 24);
    if (length < sizeof(EFI_HII_PACKAGE_HEADER) || length > total - at) return EFI_INVALID_PARAMETER;
    if (type == EFI_HII_PACKAGE_END) {
      // The end package closes the list: exactly a header, and nothing after it.
      return length == EFI_HII_END_PACKAGE_LENGTH && at + length == total ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    }
    if (type == EFI_HII_PACKAGE_STRINGS) {
      HiiStringPackage strings;
      const EFI_STATUS status = HiiStringPackageParse(bytes + at, length, &strings);
      if (EFI_ERROR(status)) return status;
      list->stringPackages.push_back(std::move(strings));
    }
    // Every package before the end one is kept as raw bytes with its header, string packages
    // included, whatever its type.
    list->packages.push_back(HiiPackage{type, std::vector<uint8_t>(bytes + at, bytes + at + length)});
    at += length;
  }
  return EFI_INVALID_PARAMETER;  // no end package
}

}  // namespace host
