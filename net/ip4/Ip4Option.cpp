// IPv4 header options.
#include "net/ip4/Ip4Option.h"

#include "lib/base/Debug.h"
#include "lib/base/Memory.h"
#include "net/wire/Ip4Wire.h"

namespace {

bool IsRoute(UINT8 Type) {
  return Type == IP4_OPTION_RECORD_ROUTE || Type == IP4_OPTION_LOOSE_ROUTE || Type == IP4_OPTION_STRICT_ROUTE;
}

// Record route and the source routes: type, length, pointer, then 4-byte address slots; the
// pointer is the 1-based offset of the next free slot.
NET_CHECK CheckRoute(const IP4_OPTION_VIEW &Option, bool Received) {
  const UINT32 len = Option.Length;
  if (len < 3) return NetCheckFailed(NET_DROP_REASON::BadOption, 3, len);
  if ((len - 3) % 4 != 0) return NetCheckFailed(NET_DROP_REASON::BadOption, 3, len);
  const UINT32 pointer = Option.Bytes[2];
  if (pointer > len + 1 || pointer % 4 != 0) return NetCheckFailed(NET_DROP_REASON::BadOption, len + 1, pointer);
  if (Option.Type == IP4_OPTION_RECORD_ROUTE) return NetCheckPassed();
  // A received route ends here; a route we send starts at its first address.
  const UINT32 wanted = Received ? len + 1 : 4;
  if (pointer != wanted) return NetCheckFailed(NET_DROP_REASON::BadOption, wanted, pointer);
  return NetCheckPassed();
}

}  // namespace

NET_CHECK Ip4CheckOptionList(const UINT8 *Options, UINT32 Length, bool Received) {
  UINT32 at = 0;
  while (at < Length) {
    IP4_OPTION_VIEW option;
    const NET_CHECK check = Ip4WireNextOption(Options, Length, &at, &option);
    if (!check.Passed()) return check;
    if (!IsRoute(option.Type)) continue;
    const NET_CHECK route = CheckRoute(option, Received);
    if (!route.Passed()) return route;
  }
  return NetCheckPassed();
}

EFI_STATUS Ip4SelectOptions(const UINT8 *Options, UINT32 Length, bool FirstFragment, UINT8 *Buffer,
                            UINT32 *BufferLength) {
  DEBUG_ASSERT(BufferLength != nullptr && Length <= IP4_OPTIONS_MAX);
  if (Length > IP4_OPTIONS_MAX) Length = IP4_OPTIONS_MAX;

  UINT8 scratch[IP4_OPTIONS_MAX];
  UINT32 used = 0;
  UINT32 at = 0;
  while (at < Length) {
    IP4_OPTION_VIEW option;
    // A checked list never fails the walk; should one, the options before it are kept.
    if (!Ip4WireNextOption(Options, Length, &at, &option).Passed() || option.Type == IP4_OPTION_END) break;
    if (option.Type == IP4_OPTION_NOP || FirstFragment || Ip4OptionCopied(option.Type)) {
      CopyMem(scratch + used, option.Bytes, option.Length);
      used += option.Length;
    }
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
