// The setup form's record as configuration strings, through the routing service's
// conversions.
#include "lib/base/Base.h"
#include "lib/hii/HiiLib.h"
#include "lib/print/Print.h"
#include "net/ip4/config/Ip4Config2Form.h"
#include "net/ip4/config/Ip4Config2Nv.h"

namespace {

// "&OFFSET=0&WIDTH=" and 16 hex digits, with the terminator.
constexpr UINTN kWholeRecordBlockLength = 16 + 16 + 1;

}  // namespace

// Both kinds of request end in one BlockToConfig call: the caller's own string when it names
// blocks, otherwise one built here that covers every byte of the record. The built string and its
// header are freed here on each path; *Results stays with the caller.
EFI_STATUS Ip4CfgNvBlockToConfig(const CHAR16 *Request, EFI_HANDLE FormChildHandle, const IP4_CONFIG2_IFR_NVDATA *Nv,
                                 const CHAR16 **Progress, EFI_STRING *Results) {
  // Without blocks to answer, the request is the whole record.
  const bool whole = Request == nullptr || StrFind(Request, u"OFFSET") == nullptr;
  CHAR16 *built = nullptr;
  const CHAR16 *asked = Request;
  if (whole) {
    CHAR16 *header = HiiConfigHeaderBuild(&Ip4SetupFormSetGuid, IP4_CFG_NVDATA_NAME, FormChildHandle);
    if (header == nullptr) return EFI_OUT_OF_RESOURCES;
    const UINTN length = StrLen(header) + kWholeRecordBlockLength;
    built = static_cast<CHAR16 *>(PoolAllocZero(length * sizeof(CHAR16)));
    if (built == nullptr) {
      PoolFree(header);
      return EFI_OUT_OF_RESOURCES;
    }
    // The width is printed in hexadecimal, so the 608-byte record gives WIDTH=0000000000000260.
    PrintUtf16(built, length * sizeof(CHAR16), u"%s&OFFSET=0&WIDTH=%016LX", header, UINT64(sizeof(*Nv)));
    PoolFree(header);
    asked = built;
  }

  const CHAR16 *converted = asked;
  const EFI_STATUS status = HiiRoutingApi->BlockToConfig(HiiRoutingApi, asked, reinterpret_cast<const UINT8 *>(Nv),
                                                         sizeof(*Nv), Results, &converted);
  if (built != nullptr) PoolFree(built);

  // For a built request, converted may point into the string just freed, so progress is given in
  // terms of the caller's own Request instead.
  if (Request == nullptr) *Progress = nullptr;
  else if (whole) *Progress = Request + StrLen(Request);
  else *Progress = converted;
  return status;
}

EFI_STATUS Ip4CfgNvConfigToBlock(const CHAR16 *Configuration, IP4_CONFIG2_IFR_NVDATA *Nv, const CHAR16 **Progress) {
  auto *block = reinterpret_cast<UINT8 *>(Nv);
  UINTN size = 0;
  // With a size of 0 no byte can be written; the call only reports the size needed. Any status but
  // EFI_BUFFER_TOO_SMALL is final, including success for a configuration without blocks.
  EFI_STATUS status = HiiRoutingApi->ConfigToBlock(HiiRoutingApi, Configuration, block, &size, Progress);
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  // Blocks reaching past the record are refused here, before anything is written.
  if (size > sizeof(*Nv)) {
    *Progress = Configuration;
    return EFI_INVALID_PARAMETER;
  }
  // size now holds the need just reported, at most 608, so this call has room to write and stays
  // inside the record.
  return HiiRoutingApi->ConfigToBlock(HiiRoutingApi, Configuration, block, &size, Progress);
}
