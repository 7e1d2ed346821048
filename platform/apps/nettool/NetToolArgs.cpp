// NetTool's command line: where the tokens come from, and what they mean.
//
// The tokens are outside input: a boot option's load options may claim more than they hold,
// lack a terminator or hold any text. They are copied once, bounded by their size, and every
// token is read with the bounded readers of TextScan.
#include <uefi/protocol/LoadedImage.h>
#include <uefi/protocol/ShellParameters.h>

#include "lib/base/Base.h"
#include "lib/print/Print.h"
#include "net/lib/NetAddress.h"
#include "platform/apps/nettool/NetTool.h"
#include "platform/drivers/DevicePathFromText/TextScan.h"

namespace {

// Gets a command line from whichever source started the image and turns it into one settings
// record. NetToolReadTokens fills the caller's token array, then NetToolParseArgs walks it from
// left to right, looking one token ahead for option values. The small readers only answer true or
// false, and the parser turns a false into a message and EFI_INVALID_PARAMETER through Refuse.
// Tokens are pointers into the shell's Argv or into the copied text, so that text must outlive the
// parsing; the finished NET_TOOL_ARGS holds values only.
TEXT_SPAN SpanOf(const CHAR16 *Token) { return {Token, StrLen(Token)}; }

// Prints and hands back the status, so a caller can fail in one return statement. A null Token, as
// when an option ends the line without its value, prints as empty quotes.
EFI_STATUS Refuse(const CHAR16 *Why, const CHAR16 *Token) {
  ConsolePrint(u"NetTool: %s: '%s'\n", Why, Token == nullptr ? u"" : Token);
  return EFI_INVALID_PARAMETER;
}

// "ethN", N of one or two digits.
bool ReadNicName(const CHAR16 *Token, UINTN *Index) {
  TEXT_SPAN span = SpanOf(Token);
  // The length is tested first so that the three-character span stays within the token. "eth" and
  // "eth100" fail here and end up as unknown arguments.
  if (span.Length < 4 || span.Length > 5 || !SpanIs({Token, 3}, u"eth")) return false;
  UINT64 value = 0;
  if (!SpanNumber({Token + 3, span.Length - 3}, NET_TOOL_NIC_INDEX_MAX, &value)) return false;
  *Index = UINTN(value);
  return true;
}

// ADDRESS/PREFIX, a unicast address with a prefix of 1 to 32 bits.
bool ReadAddressAndPrefix(const CHAR16 *Token, EFI_IPv4_ADDRESS *Address, EFI_IPv4_ADDRESS *Mask) {
  const UINTN length = StrLen(Token);
  UINTN slash = 0;
  while (slash < length && Token[slash] != u'/') ++slash;
  if (slash == length) return false;
  UINT64 prefix = 0;
  if (!SpanIpv4({Token, slash}, Address)) return false;
  // The upper bound keeps prefix a valid index into the mask table. Zero passes the reader, which
  // has no lower bound, and so is refused on its own.
  if (!SpanNumber({Token + slash + 1, length - slash - 1}, IP4_MASK_MAX, &prefix) || prefix == 0) return false;
  WriteBigEndian32(Mask->Addr, gIp4MaskTable[prefix]);
  // Address and Mask are already written when this last check fails, so they mean nothing after a
  // false.
  return IsUnicastAddress(ReadBigEndian32(Address->Addr), gIp4MaskTable[prefix]);
}

// The value after an option, decimal, from Min to Max.
bool ReadCount(const CHAR16 *Token, UINTN Min, UINTN Max, UINTN *Value) {
  UINT64 value = 0;
  // A null Token means that the option was the last token; it counts as a bad value here, which
  // spares each caller the test. Value keeps what it held on failure.
  if (Token == nullptr || !SpanNumber(SpanOf(Token), Max, &value) || value < Min) return false;
  *Value = UINTN(value);
  return true;
}

}  // namespace

VOID NetToolPrintUsage() {
  // One line per print: a console print holds 320 characters at most.
  static const CHAR16 *const kUsage[] = {
      u"usage: NetTool [ethN] [dhcp | static ADDRESS/PREFIX [GATEWAY]] [-w SECONDS]",
      u"               [-p ADDRESS [-c COUNT] [-s BYTES]] [-t SECONDS] [-d]",
      u"  without a policy, lists the IPv4 configuration of every NIC (or of ethN)",
      u"  dhcp, static  set the policy of ethN (eth0 by default), wait -w seconds (10) for the address",
      u"  -p            send COUNT (3) echo requests of BYTES (56) to ADDRESS, wait for the replies",
      u"  -t            then stay SECONDS, polling the network so that peers reach this machine",
      u"  -d            at the end, what each layer of the network stack dropped, and why",
  };
  for (const CHAR16 *line : kUsage) ConsolePrint(u"%s\n", line);
}

EFI_STATUS NetToolParseArgs(UINTN Count, const CHAR16 *const *Tokens, NET_TOOL_ARGS *Args) {
  *Args = {};
  // Zeroing already gives Policy Keep and no stay, but index 0 is a real NIC, so "none named"
  // needs its own mark.
  Args->Nic = NET_TOOL_ANY_NIC;
  Args->WaitSeconds = NET_TOOL_WAIT_DEFAULT;
  Args->PingCount = NET_TOOL_COUNT_DEFAULT;
  Args->PingSize = NET_TOOL_SIZE_DEFAULT;
  bool countGiven = false;

  for (UINTN i = 0; i < Count; ++i) {
    const CHAR16 *token = Tokens[i];
    // Null after the last token. A branch that uses value must also step i past it, or the value
    // would be read again as an argument.
    const CHAR16 *value = i + 1 < Count ? Tokens[i + 1] : nullptr;
    TEXT_SPAN span = SpanOf(token);
    UINTN index = 0;
    if (SpanIs(span, u"-h") || SpanIs(span, u"-?")) {
      Args->Help = true;
    } else if (SpanIs(span, u"-d")) {
      Args->Drops = true;
    } else if (ReadNicName(token, &index)) {
      // A second NIC or policy is refused, while a repeated option such as -w simply overwrites
      // the earlier value.
      if (Args->Nic != NET_TOOL_ANY_NIC) return Refuse(u"a second NIC", token);
      Args->Nic = index;
    } else if (SpanIs(span, u"dhcp") || SpanIs(span, u"static")) {
      if (Args->Policy != NET_TOOL_POLICY::Keep) return Refuse(u"a second policy", token);
      if (SpanIs(span, u"dhcp")) {
        Args->Policy = NET_TOOL_POLICY::Dhcp;
        // dhcp takes no value; the rest of this branch reads the address that belongs to static.
        continue;
      }
      Args->Policy = NET_TOOL_POLICY::Static;
      if (value == nullptr || !ReadAddressAndPrefix(value, &Args->Address, &Args->SubnetMask))
        return Refuse(u"static needs a unicast ADDRESS/PREFIX", value);
      // From here i stands on ADDRESS/PREFIX, so i + 1 is the candidate for the gateway.
      ++i;
      // The gateway is optional: the next token is one when it reads as an address.
      EFI_IPv4_ADDRESS gateway = {};
      if (i + 1 < Count && SpanIpv4(SpanOf(Tokens[i + 1]), &gateway)) {
        const UINT32 mask = ReadBigEndian32(Args->SubnetMask.Addr);
        if (!IsUnicastAddress(ReadBigEndian32(gateway.Addr), mask) ||
            (ReadBigEndian32(gateway.Addr) & mask) != (ReadBigEndian32(Args->Address.Addr) & mask))
          return Refuse(u"the gateway is no unicast address of the subnet", Tokens[i + 1]);
        Args->Gateway = gateway;
        ++i;
      }
    } else if (SpanIs(span, u"-w")) {
      // Zero is allowed: the address is then checked without polling for it.
      if (!ReadCount(value, 0, NET_TOOL_WAIT_MAX, &Args->WaitSeconds)) return Refuse(u"-w needs SECONDS", value);
      ++i;
    } else if (SpanIs(span, u"-t")) {
      // Zero is refused because StaySeconds 0 already stands for no stay.
      if (!ReadCount(value, 1, NET_TOOL_STAY_MAX, &Args->StaySeconds)) return Refuse(u"-t needs SECONDS", value);
      ++i;
    } else if (SpanIs(span, u"-p")) {
      if (value == nullptr || !SpanIpv4(SpanOf(value), &Args->Peer) ||
          !IsUnicastAddress(ReadBigEndian32(Args->Peer.Addr), 0))
        return Refuse(u"-p needs a unicast ADDRESS", value);
      Args->Ping = true;
      ++i;
    } else if (SpanIs(span, u"-c")) {
      if (!ReadCount(value, 1, NET_TOOL_COUNT_MAX, &Args->PingCount)) return Refuse(u"-c needs a COUNT", value);
      countGiven = true;
      ++i;
    } else if (SpanIs(span, u"-s")) {
      if (!ReadCount(value, 0, NET_TOOL_SIZE_MAX, &Args->PingSize)) return Refuse(u"-s needs BYTES", value);
      countGiven = true;
      ++i;
    } else {
      return Refuse(u"unknown argument", token);
    }
  }
  // Tested after the loop because the options come in any order: "-c 5" may stand before its -p.
  // countGiven covers -s as well.
  if (countGiven && !Args->Ping) return Refuse(u"-c and -s go with -p", nullptr);
  return EFI_SUCCESS;
}

EFI_STATUS NetToolReadTokens(EFI_HANDLE Image, CHAR16 **Text, const CHAR16 **Tokens, UINTN *Count) {
  *Text = nullptr;
  *Count = 0;
  // The shell has cut the line already; its first argument is the command's own name.
  EFI_SHELL_PARAMETERS_PROTOCOL *shell = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(Image, &gEfiShellParametersProtocolGuid, reinterpret_cast<VOID **>(&shell))) &&
      shell != nullptr && shell->Argv != nullptr) {
    // The extra one is the command's name: 33 entries leave 32 tokens, which just fill the
    // caller's array.
    if (shell->Argc > NET_TOOL_TOKENS_MAX + 1) return Refuse(u"too many arguments", nullptr);
    for (UINTN i = 1; i < shell->Argc; ++i) Tokens[(*Count)++] = shell->Argv[i];
    return EFI_SUCCESS;
  }

  EFI_LOADED_IMAGE_PROTOCOL *loaded = nullptr;
  EFI_STATUS status = gBS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&loaded));
  if (EFI_ERROR(status)) return status;
  // No options is a valid empty command line, which lists every NIC.
  if (loaded->LoadOptions == nullptr || loaded->LoadOptionsSize < sizeof(CHAR16)) return EFI_SUCCESS;

  // Characters are read byte by byte: the options need not be aligned.
  const auto *bytes = static_cast<const UINT8 *>(loaded->LoadOptions);
  // An odd last byte is dropped: 7 bytes hold 3 characters.
  const UINTN maxChars = loaded->LoadOptionsSize / sizeof(CHAR16);
  UINTN length = 0;
  while (length < maxChars && ReadUnaligned16(bytes + length * sizeof(CHAR16)) != 0) ++length;
  auto *text = static_cast<CHAR16 *>(PoolAlloc((length + 1) * sizeof(CHAR16)));
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyMem(text, bytes, length * sizeof(CHAR16));
  text[length] = 0;
  *Text = text;

  // Cuts the copy in place: separators become terminators, and the last token ends at
  // text[length]. "eth0 dhcp" gives tokens at 0 and 5, with text[4] set to 0.
  for (UINTN i = 0; i < length;) {
    while (i < length && (text[i] == u' ' || text[i] == u'\t')) text[i++] = 0;
    if (i == length) break;
    // Tested before the store, so the array cannot overrun. *Text stays set for the caller to
    // free.
    if (*Count == NET_TOOL_TOKENS_MAX) {
      *Count = 0;
      return Refuse(u"too many arguments", nullptr);
    }
    Tokens[(*Count)++] = &text[i];
    while (i < length && text[i] != u' ' && text[i] != u'\t') ++i;
  }
  return EFI_SUCCESS;
}
