// IPv4 header options.
#include "net/ip4/Ip4Option.h"

#include "lib/base/Debug.h"
#include "lib/base/Memory.h"

namespace {

bool IsRoute(UINT8 Type) { return Type == IP4_OPTION_RR || Type == IP4_OPTION_LSRR || Type == IP4_OPTION_SSRR; }

// Record route and the source routes: type, length, pointer, then 4-byte address slots; the
// pointer is the 1-based offset of the next free slot (RFC 791, section 3.1).
bool RouteOptionValid(UINT8 Type, UINT32 Len, UINT32 Pointer, UINT32 Left, bool Received) {
  if (Len > Left || Len < 3) return false;
  if ((Len - 3) % 4 != 0) return false;
  if (Pointer > Len + 1 || Pointer % 4 != 0) return false;
  if (Type == IP4_OPTION_RR) return true;
  // A received route ends here; a route we send starts at its first address.
  return Received ? Pointer == Len + 1 : Pointer == 4;
}

}  // namespace

bool Ip4CheckOptions(const UINT8 *Options, UINT32 Length, bool Received) {
  UINT32 at = 0;
  while (at < Length) {
    const UINT8 type = Options[at];
    const UINT32 left = Length - at;
    if (type == IP4_OPTION_EOP) return true;
    if (type == IP4_OPTION_NOP) {
      at++;
      continue;
    }
    if (IsRoute(type)) {
      if (left < 3) return false;
      if (!RouteOptionValid(type, Options[at + 1], Options[at + 2], left, Received)) return false;
    } else {
      if (left < 2) return false;
      const UINT32 len = Options[at + 1];
      if (len > left || len < 2) return false;
    }
    at += Options[at + 1];
  }
  return true;
}

EFI_STATUS Ip4SelectOptions(const UINT8 *Options, UINT32 Length, bool FirstFragment, UINT8 *Buffer,
                            UINT32 *BufferLength) {
  DEBUG_ASSERT(BufferLength != nullptr && Length <= IP4_MAX_OPTIONS);
  if (Length > IP4_MAX_OPTIONS) Length = IP4_MAX_OPTIONS;

  UINT8 scratch[IP4_MAX_OPTIONS];
  UINT32 used = 0;
  UINT32 at = 0;
  while (at < Length) {
    const UINT8 type = Options[at];
    if (type == IP4_OPTION_EOP) break;
    if (type == IP4_OPTION_NOP) {
      scratch[used++] = type;
      at++;
      continue;
    }
    // A checked list never ends inside an option; anything else ends the walk here.
    const UINT32 len = Length - at >= 2 ? Options[at + 1] : 0;
    if (len < 2 || len > Length - at) break;
    if (FirstFragment || (type & IP4_OPTION_COPY_MASK) != 0) {
      CopyMem(scratch + used, Options + at, len);
      used += len;
    }
    at += len;
  }

  if (used == 0) {
    *BufferLength = 0;
    return EFI_SUCCESS;
  }
  // An end-of-list byte, then zeros, up to the next word.
  const UINT32 needed = (used + 3) & ~3u;
  if (Buffer == nullptr || *BufferLength < needed) {
    *BufferLength = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  ZeroMem(Buffer, needed);
  CopyMem(Buffer, scratch, used);
  *BufferLength = needed;
  return EFI_SUCCESS;
}
