// NetTool's command line: the tokens from load options of any shape or from the shell, and
// what each command line means or why it means nothing.
#include <uefi/protocol/LoadedImage.h>
#include <uefi/protocol/ShellParameters.h>

#include <string>
#include <vector>

#include "lib/base/Base.h"
#include "platform/apps/nettool/NetTool.h"
#include "tests/support/FirmwareTest.h"

namespace {

// Tests the two steps from command line to settings apart from each other: Tokens puts raw bytes
// in the image's load options and returns what NetToolReadTokens makes of them, while Parse hands
// ready-made words to NetToolParseArgs. The refusal cases also read the console transcript,
// because the reason for a refusal is printed and the status alone does not carry it. Tokens
// clears the load options before it returns, so one call leaves nothing for the next.
class NetToolArgsTest : public FirmwareTest {
 protected:
  EFI_STATUS Parse(std::vector<std::u16string> words, NET_TOOL_ARGS *args) {
    std::vector<const CHAR16 *> tokens;
    // The reference matters: c_str() of a per-turn copy would dangle as soon as the turn ends.
    for (const std::u16string &w : words) tokens.push_back(w.c_str());
    return NetToolParseArgs(tokens.size(), tokens.data(), args);
  }
  // The tokens read from these load options bytes.
  std::vector<std::u16string> Tokens(const std::vector<uint8_t> &options, EFI_STATUS *status) {
    EFI_LOADED_IMAGE_PROTOCOL *loaded = nullptr;
    // EXPECT, because gtest's fatal assertions need a function that returns void.
    EXPECT_EQ(gBS->HandleProtocol(imageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&loaded)),
              EFI_SUCCESS);
    // LoadOptions is a pointer to non-const data, so the caller's const bytes are copied to the
    // member first.
    bytes = options;
    loaded->LoadOptions = bytes.empty() ? nullptr : bytes.data();
    loaded->LoadOptionsSize = UINT32(bytes.size());
    CHAR16 *text = nullptr;
    const CHAR16 *tokens[NET_TOOL_TOKENS_MAX] = {};
    UINTN count = 0;
    *status = NetToolReadTokens(imageHandle, &text, tokens, &count);
    std::vector<std::u16string> out;
    // Copied before the pool text that came with them is freed, so that no token is read through a
    // stale pointer.
    for (UINTN i = 0; i < count; ++i) out.emplace_back(reinterpret_cast<const char16_t *>(tokens[i]));
    PoolFree(text);
    // The protocol outlives this call and must not keep pointing at a vector the next call
    // reassigns.
    loaded->LoadOptions = nullptr;
    loaded->LoadOptionsSize = 0;
    return out;
  }
  // Yields the code units as bytes in host order. c_str() guarantees a NUL behind the text, so the
  // terminated form may read one unit past size(): u"-d" gives 6 bytes, or 4 without the
  // terminator.
  static std::vector<uint8_t> Utf16(const std::u16string &text, bool terminated = true) {
    const auto *p = reinterpret_cast<const uint8_t *>(text.c_str());
    return {p, p + (text.size() + (terminated ? 1 : 0)) * 2};
  }
  static std::string Address(const EFI_IPv4_ADDRESS &a) {
    return std::to_string(a.Addr[0]) + "." + std::to_string(a.Addr[1]) + "." + std::to_string(a.Addr[2]) + "." +
           std::to_string(a.Addr[3]);
  }
  std::vector<uint8_t> bytes;
};

TEST_F(NetToolArgsTest, CommandLinesThatMeanSomething) {
  NET_TOOL_ARGS args;
  ASSERT_EQ(Parse({}, &args), EFI_SUCCESS);
  EXPECT_EQ(args.Nic, NET_TOOL_ANY_NIC);
  EXPECT_EQ(args.Policy, NET_TOOL_POLICY::Keep);
  EXPECT_EQ(args.WaitSeconds, NET_TOOL_WAIT_DEFAULT);
  EXPECT_FALSE(args.Ping);

  ASSERT_EQ(Parse({u"eth1", u"static", u"192.0.2.2/24", u"192.0.2.1", u"-t", u"30", u"-d"}, &args), EFI_SUCCESS);
  EXPECT_EQ(args.Nic, 1u);
  EXPECT_EQ(args.Policy, NET_TOOL_POLICY::Static);
  EXPECT_EQ(Address(args.Address), "192.0.2.2");
  EXPECT_EQ(Address(args.SubnetMask), "255.255.255.0");
  EXPECT_EQ(Address(args.Gateway), "192.0.2.1");
  EXPECT_EQ(args.StaySeconds, 30u);
  EXPECT_TRUE(args.Drops);

  // The gateway is optional: a token that is no address is the next argument.
  ASSERT_EQ(Parse({u"STATIC", u"198.51.100.6/30", u"-p", u"198.51.100.5", u"-c", u"1", u"-s", u"0"}, &args),
            EFI_SUCCESS);
  // A /30 leaves two host bits, so the last byte of the mask is 256 - 4 = 252.
  EXPECT_EQ(Address(args.SubnetMask), "255.255.255.252");
  EXPECT_EQ(Address(args.Gateway), "0.0.0.0");
  EXPECT_TRUE(args.Ping);
  EXPECT_EQ(Address(args.Peer), "198.51.100.5");
  EXPECT_EQ(args.PingCount, 1u);
  EXPECT_EQ(args.PingSize, 0u);

  ASSERT_EQ(Parse({u"dhcp", u"-w", u"0", u"-p", u"192.0.2.1", u"-s", u"65507"}, &args), EFI_SUCCESS);
  EXPECT_EQ(args.Policy, NET_TOOL_POLICY::Dhcp);
  EXPECT_EQ(args.WaitSeconds, 0u);
  // 65507 is 65535 less a 20-byte IPv4 header and an 8-byte ICMP header; one byte more is refused
  // in the next test.
  EXPECT_EQ(args.PingSize, NET_TOOL_SIZE_MAX);
  ASSERT_EQ(Parse({u"-h"}, &args), EFI_SUCCESS);
  EXPECT_TRUE(args.Help);
}

TEST_F(NetToolArgsTest, CommandLinesThatMeanNothingAreRefusedNamingTheToken) {
  struct Case {
    std::vector<std::u16string> words;
    const char *why;
  } cases[] = {
      {{u"eth0", u"eth1"}, "NetTool: a second NIC: 'eth1'"},
      {{u"eth100"}, "NetTool: unknown argument: 'eth100'"},
      {{u"ethx"}, "NetTool: unknown argument: 'ethx'"},
      {{u"dhcp", u"static", u"192.0.2.2/24"}, "NetTool: a second policy: 'static'"},
      {{u"static"}, "NetTool: static needs a unicast ADDRESS/PREFIX: ''"},
      {{u"static", u"192.0.2.2"}, "NetTool: static needs a unicast ADDRESS/PREFIX: '192.0.2.2'"},
      {{u"static", u"192.0.2.2/0"}, "NetTool: static needs a unicast ADDRESS/PREFIX: '192.0.2.2/0'"},
      {{u"static", u"192.0.2.2/33"}, "NetTool: static needs a unicast ADDRESS/PREFIX: '192.0.2.2/33'"},
      {{u"static", u"192.0.2.0/24"}, "NetTool: static needs a unicast ADDRESS/PREFIX: '192.0.2.0/24'"},
      {{u"static", u"192.0.2.255/24"}, "NetTool: static needs a unicast ADDRESS/PREFIX: '192.0.2.255/24'"},
      {{u"static", u"224.0.0.1/24"}, "NetTool: static needs a unicast ADDRESS/PREFIX: '224.0.0.1/24'"},
      {{u"static", u"192.0.2.256/24"}, "NetTool: static needs a unicast ADDRESS/PREFIX: '192.0.2.256/24'"},
      {{u"static", u"192.0.2.2/24", u"198.51.100.1"},
       "NetTool: the gateway is no unicast address of the subnet: '198.51.100.1'"},
      {{u"static", u"192.0.2.2/24", u"192.0.2.255"},
       "NetTool: the gateway is no unicast address of the subnet: '192.0.2.255'"},
      {{u"-w"}, "NetTool: -w needs SECONDS: ''"},
      {{u"-w", u"3601"}, "NetTool: -w needs SECONDS: '3601'"},
      {{u"-w", u"-1"}, "NetTool: -w needs SECONDS: '-1'"},
      {{u"-t", u"0"}, "NetTool: -t needs SECONDS: '0'"},
      {{u"-t", u"99999999999999999999999"}, "NetTool: -t needs SECONDS: '99999999999999999999999'"},
      {{u"-p", u"255.255.255.255"}, "NetTool: -p needs a unicast ADDRESS: '255.255.255.255'"},
      {{u"-p", u"0.0.0.0"}, "NetTool: -p needs a unicast ADDRESS: '0.0.0.0'"},
      {{u"-p", u"192.0.2.1", u"-c", u"0"}, "NetTool: -c needs a COUNT: '0'"},
      {{u"-p", u"192.0.2.1", u"-s", u"65508"}, "NetTool: -s needs BYTES: '65508'"},
      {{u"-c", u"3"}, "NetTool: -c and -s go with -p: ''"},
      {{u"--verbose"}, "NetTool: unknown argument: '--verbose'"},
  };
  for (const Case &c : cases) {
    // Cleared for each case because the whole transcript is compared: a leftover or a second
    // message would fail the match.
    fw.ConOut().ClearTranscript();
    NET_TOOL_ARGS args;
    EXPECT_EQ(Parse(c.words, &args), EFI_INVALID_PARAMETER) << c.why;
    EXPECT_EQ(fw.ConOut().TranscriptUtf8(), std::string(c.why) + "\r\n");
  }
}

TEST_F(NetToolArgsTest, LoadOptionsOfAnyShapeAreReadWithinTheirSize) {
  // A value the calls below are not expected to return, so a status left unset is noticed.
  EFI_STATUS status = EFI_ABORTED;
  EXPECT_EQ(Tokens(Utf16(u"  static\t192.0.2.2/24  -t 5 "), &status),
            (std::vector<std::u16string>{u"static", u"192.0.2.2/24", u"-t", u"5"}));
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_TRUE(Tokens({}, &status).empty());
  EXPECT_EQ(status, EFI_SUCCESS);
  // No terminator, and an odd last byte: the text ends with the size.
  std::vector<uint8_t> unterminated = Utf16(u"-d -t", false);
  // Five characters make 10 bytes and this is the 11th: half a code unit, which must not become
  // part of a token.
  unterminated.push_back('9');
  EXPECT_EQ(Tokens(unterminated, &status), (std::vector<std::u16string>{u"-d", u"-t"}));
  // The first NUL ends it, whatever the size claims.
  std::vector<uint8_t> early = Utf16(u"-d");
  // The size says 18 bytes, but the NUL in the fifth and sixth ends the text there.
  for (uint8_t b : Utf16(u" -t 5")) early.push_back(b);
  EXPECT_EQ(Tokens(early, &status), (std::vector<std::u16string>{u"-d"}));
  // More tokens than the tool takes.
  std::u16string many;
  // The <= makes one token more than the limit. The line is then refused as a whole, not cut down
  // to the tokens that fit.
  for (UINTN i = 0; i <= NET_TOOL_TOKENS_MAX; ++i) many += u"-d ";
  EXPECT_TRUE(Tokens(Utf16(many), &status).empty());
  EXPECT_EQ(status, EFI_INVALID_PARAMETER);
}

TEST_F(NetToolArgsTest, TheShellsArgumentsComeWithoutTheCommandsName) {
  std::u16string name = u"NetTool.efi", first = u"-d", second = u"eth0";
  CHAR16 *argv[] = {reinterpret_cast<CHAR16 *>(name.data()), reinterpret_cast<CHAR16 *>(first.data()),
                    reinterpret_cast<CHAR16 *>(second.data())};
  EFI_SHELL_PARAMETERS_PROTOCOL shell = {argv, 3, nullptr, nullptr, nullptr};
  // InstallProtocolInterface takes the handle by address; a non-null one gets the interface added
  // to it, where a null one would be replaced by a new handle.
  EFI_HANDLE handle = imageHandle;
  ASSERT_EQ(gBS->InstallProtocolInterface(&handle, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE, &shell),
            EFI_SUCCESS);
  EFI_STATUS status = EFI_ABORTED;
  // Load options are present as well, to show that the shell's arguments win over them.
  EXPECT_EQ(Tokens(Utf16(u"ignored"), &status), (std::vector<std::u16string>{u"-d", u"eth0"}));
  EXPECT_EQ(status, EFI_SUCCESS);
  // The interface lives on this function's stack, so it has to come off the image handle before
  // the return.
  ASSERT_EQ(gBS->UninstallProtocolInterface(imageHandle, &gEfiShellParametersProtocolGuid, &shell), EFI_SUCCESS);
}

}  // namespace
