// The setup form's text conversions and field checks.
#include "lib/base/Base.h"
#include "lib/hii/ConsolePopUp.h"
#include "lib/print/Print.h"
#include "net/ip4/config/Ip4Config2Nv.h"
#include "net/lib/NetAddress.h"

namespace {

// Turns dotted-decimal text into network-order addresses and back, and judges the form's fields
// with those conversions. The parsers first find where the text ends, then hand ParseAddress a
// half-open range, so a field filled to its last character needs no terminator. The field checks
// parse first and then test the address in host order. Ip4CfgCheckQuestion picks the check for one
// question and names the refusal text, but leaves showing it to the caller.
constexpr CHAR16 kSeparator = u' ';

bool IsDigit(CHAR16 c) { return c >= u'0' && c <= u'9'; }

// Dotted decimal in [Text, End): the end stands for the terminator.
EFI_STATUS ParseAddress(const CHAR16 *text, const CHAR16 *end, EFI_IPv4_ADDRESS *address) {
  // Parsing goes into a local so that *address stays untouched when the text is refused.
  EFI_IPv4_ADDRESS parsed = {};
  for (UINTN field = 0; field < 4; ++field) {
    if (text == end) return EFI_INVALID_PARAMETER;  // the text ends before the fourth field
    UINTN value = 0;
    for (; text != end && IsDigit(*text); ++text) {
      value = value * 10 + UINTN(*text - u'0');
      // Testing after each digit keeps value at 2559 or less, so a long run of digits cannot
      // overflow it. Leading zeros pass: "001" is 1.
      if (value > 255) return EFI_INVALID_PARAMETER;
    }
    if (text != end && *text != u'.') return EFI_INVALID_PARAMETER;
    parsed.Addr[field] = UINT8(value);
    if (text != end) ++text;  // the one '.' after the field
  }
  if (text != end) return EFI_INVALID_PARAMETER;  // a fifth field
  *address = parsed;
  return EFI_SUCCESS;
}

UINT32 HostOrder(const EFI_IPv4_ADDRESS &address) { return ReadBigEndian32(address.Addr); }

// The length of a record's field: up to its first NUL, or all of it.
template <UINTN N>
UINTN FieldLength(const CHAR16 (&field)[N]) {
  return StrLenBounded(field, N);
}

}  // namespace

EFI_STATUS Ip4CfgTextToAddress(const CHAR16 *Text, EFI_IPv4_ADDRESS *Address) {
  if (Text == nullptr || Address == nullptr) return EFI_INVALID_PARAMETER;
  return ParseAddress(Text, Text + StrLen(Text), Address);
}

EFI_STATUS Ip4CfgTextToAddressN(const CHAR16 *Text, UINTN Length, EFI_IPv4_ADDRESS *Address) {
  if (Text == nullptr || Address == nullptr) return EFI_INVALID_PARAMETER;
  return ParseAddress(Text, Text + StrLenBounded(Text, Length), Address);
}

EFI_STATUS Ip4CfgTextToAddressList(const CHAR16 *Text, EFI_IPv4_ADDRESS **List, UINTN *Count) {
  return Ip4CfgTextToAddressListN(Text, Text != nullptr ? StrLen(Text) : 0, List, Count);
}

// Works in two passes, counting the tokens and then parsing them into an array of exactly that
// size. The caller frees a returned list with PoolFree.
EFI_STATUS Ip4CfgTextToAddressListN(const CHAR16 *Text, UINTN Length, EFI_IPv4_ADDRESS **List, UINTN *Count) {
  if (List == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  *List = nullptr;
  *Count = 0;
  if (Text == nullptr) return EFI_SUCCESS;
  const CHAR16 *end = Text + StrLenBounded(Text, Length);

  UINTN tokens = 0;
  for (const CHAR16 *at = Text; at != end; ++at)
    if (*at != kSeparator && (at == Text || at[-1] == kSeparator)) ++tokens;
  if (tokens == 0) return EFI_SUCCESS;

  auto *list = static_cast<EFI_IPv4_ADDRESS *>(PoolAllocZero(tokens * sizeof(EFI_IPv4_ADDRESS)));
  if (list == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN index = 0;
  // This pass splits at the same spaces as the count, so index cannot run past the allocated
  // entries.
  for (const CHAR16 *at = Text; at != end;) {
    if (*at == kSeparator) {
      ++at;
      continue;
    }
    const CHAR16 *token = at;
    while (at != end && *at != kSeparator) ++at;
    if (EFI_ERROR(ParseAddress(token, at, &list[index++]))) {
      PoolFree(list);
      return EFI_INVALID_PARAMETER;
    }
  }
  *List = list;
  *Count = tokens;
  return EFI_SUCCESS;
}

VOID Ip4CfgAddressToText(const EFI_IPv4_ADDRESS *Address, CHAR16 *Text) {
  PrintUtf16(Text, (IP4_CFG_ADDRESS_TEXT_LENGTH + 1) * sizeof(CHAR16), u"%d.%d.%d.%d", Address->Addr[0],
             Address->Addr[1], Address->Addr[2], Address->Addr[3]);
}

// used stays within TextLength, so the subtraction below cannot wrap. Sixteen addresses of 15
// characters with 15 spaces fill the 255-character DNS field exactly, leaving no room for a NUL; a
// seventeenth is left out.
UINTN Ip4CfgAddressListToText(const EFI_IPv4_ADDRESS *List, UINTN Count, CHAR16 *Text, UINTN TextLength) {
  UINTN used = 0;
  UINTN written = 0;
  for (; written < Count; ++written) {
    CHAR16 one[IP4_CFG_ADDRESS_TEXT_LENGTH + 1];
    Ip4CfgAddressToText(&List[written], one);
    const UINTN length = StrLen(one);
    const UINTN separator = written > 0 ? 1 : 0;
    // The separator is counted together with its address, so the text cannot end in a space when
    // the next address does not fit.
    if (length + separator > TextLength - used) break;
    if (separator != 0) Text[used++] = kSeparator;
    CopyMem(Text + used, one, length * sizeof(CHAR16));
    used += length;
  }
  // A full field carries no terminator.
  if (written > 0 && used < TextLength) Text[used] = u'\0';
  return written;
}

UINTN Ip4CfgMaskPrefixLength(const EFI_IPv4_ADDRESS *Mask) {
  const UINTN prefix = MaskToPrefix(HostOrder(*Mask));
  return prefix == IP4_MASK_NOT_CONTIGUOUS ? 0 : prefix;
}

// ---- Field checks ------------------------------------------------------------------------------

EFI_STATUS Ip4CfgCheckLocalAddress(const IP4_CONFIG2_IFR_NVDATA *Nv, EFI_IPv4_ADDRESS *Address) {
  const UINTN length = FieldLength(Nv->LocalAddressText);
  if (EFI_ERROR(Ip4CfgTextToAddressN(Nv->LocalAddressText, length, Address))) return EFI_INVALID_PARAMETER;
  // *Address is already written when this test refuses it, so callers must go by the status.
  return IsUnicastAddress(HostOrder(*Address), 0) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS Ip4CfgCheckLocalMask(const IP4_CONFIG2_IFR_NVDATA *Nv, EFI_IPv4_ADDRESS *Mask) {
  const UINTN length = FieldLength(Nv->LocalMaskText);
  if (EFI_ERROR(Ip4CfgTextToAddressN(Nv->LocalMaskText, length, Mask))) return EFI_INVALID_PARAMETER;
  // Zero is tested by value first, because a prefix length of 0 also stands for a mask that is not
  // contiguous.
  return HostOrder(*Mask) == 0 || Ip4CfgMaskPrefixLength(Mask) != 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS Ip4CfgCheckLocalGateway(const IP4_CONFIG2_IFR_NVDATA *Nv, EFI_IPv4_ADDRESS *Gateway) {
  const UINTN length = FieldLength(Nv->LocalGatewayText);
  if (EFI_ERROR(Ip4CfgTextToAddressN(Nv->LocalGatewayText, length, Gateway))) return EFI_INVALID_PARAMETER;
  const UINT32 gateway = HostOrder(*Gateway);
  return gateway == 0 || IsUnicastAddress(gateway, 0) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS Ip4CfgReadLocalDns(const IP4_CONFIG2_IFR_NVDATA *Nv, EFI_IPv4_ADDRESS **List, UINTN *Count) {
  return Ip4CfgTextToAddressListN(Nv->LocalDnsText, FieldLength(Nv->LocalDnsText), List, Count);
}

// An empty list passes without List being read, so the null list of a blank text is fine here.
EFI_STATUS Ip4CfgCheckDnsList(const EFI_IPv4_ADDRESS *List, UINTN Count) {
  for (UINTN i = 0; i < Count; ++i)
    if (!IsUnicastAddress(HostOrder(List[i]), 0)) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4CfgCheckQuestion(const IP4_CONFIG2_IFR_NVDATA *Nv, EFI_QUESTION_ID QuestionId, const CHAR16 **Refusal) {
  *Refusal = nullptr;
  // Receives the parsed value only because the checks need somewhere to put it; just the verdict
  // is used.
  EFI_IPv4_ADDRESS address;
  EFI_STATUS status = EFI_SUCCESS;
  switch (QuestionId) {
    case IP4_CFG_QUESTION_LOCAL_ADDRESS:
      status = Ip4CfgCheckLocalAddress(Nv, &address);
      if (EFI_ERROR(status)) *Refusal = IP4_CFG_BAD_ADDRESS;
      break;
    case IP4_CFG_QUESTION_LOCAL_MASK:
      status = Ip4CfgCheckLocalMask(Nv, &address);
      if (EFI_ERROR(status)) *Refusal = IP4_CFG_BAD_MASK;
      break;
    case IP4_CFG_QUESTION_LOCAL_GATEWAY:
      status = Ip4CfgCheckLocalGateway(Nv, &address);
      if (EFI_ERROR(status)) *Refusal = IP4_CFG_BAD_GATEWAY;
      break;
    case IP4_CFG_QUESTION_LOCAL_DNS: {
      EFI_IPv4_ADDRESS *list = nullptr;
      UINTN count = 0;
      status = Ip4CfgReadLocalDns(Nv, &list, &count);
      if (!EFI_ERROR(status)) status = Ip4CfgCheckDnsList(list, count);
      if (EFI_ERROR(status)) *Refusal = IP4_CFG_BAD_DNS;
      // The list is needed only for the verdict, so it is freed whether its servers passed or not.
      if (list != nullptr) PoolFree(list);
      break;
    }
    default:
      break;
  }
  return status;
}

VOID Ip4CfgShowRefusal(const CHAR16 *Refusal) {
  EFI_INPUT_KEY key;
  // The key is received and dropped, since any answer only dismisses the message.
  ConsolePopUp(IP4_CFG_POPUP_ATTRIBUTE, &key, Refusal, nullptr);
}
