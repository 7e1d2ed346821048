// The boot-manager form: NextOptionToken's quoting and carets, and ParseLoadOptions over load
// options as a firmware may hand them (odd sizes, sizes past the text, no terminator, any
// alignment, long tokens).
#include <gtest/gtest.h>

#include "tests/loader/LoaderTestSupport.h"

namespace {

class LoadOptionsTest : public LoaderTest {
 protected:
  // Every token of Text, joined by '|', then "#" and the text the cursor rests on.
  std::string Tokens(const std::u16string &text) {
    std::u16string copy = text;
    CHAR16 *cursor = copy.data();
    std::string out;
    for (int i = 0; i < 64; ++i) {
      CHAR16 *token = nullptr;
      const EFI_STATUS status = NextOptionToken(&cursor, &token);
      if (status == EFI_NOT_FOUND) break;
      EXPECT_EQ(status, EFI_SUCCESS);
      if (!out.empty()) out += "|";
      out += host::Utf8FromUtf16(token);
      PoolFree(token);
    }
    return out + "#" + host::Utf8FromUtf16(cursor);
  }

  // ParseLoadOptions on the image's options; the arguments as text, or "status:<hex>".
  std::string Parse(std::vector<uint8_t> options) {
    EFI_HANDLE image = Image(std::move(options));
    return ParseOn(image);
  }
  std::string ParseOn(EFI_HANDLE image) {
    gImageHandle = image;
    BOOT_ARGUMENTS args;
    const EFI_STATUS status = ParseLoadOptions(&args);
    gImageHandle = imageHandle;
    return ParsedText(status, &args);
  }
};

TEST_F(LoadOptionsTest, TokensFollowSpacesQuotesAndCarets) {
  struct Case {
    std::u16string text;
    std::string tokens;
  };
  const Case cases[] = {
      {u"  Image   -d  fdt ", "Image|-d|fdt# "},
      {u"-c \"console=ttyAMA0 quiet\"", "-c|console=ttyAMA0 quiet#"},
      {u"a\"b c\"d e", "ab cd|e#"},         // quotes inside a token
      {u"^\"x^\"", "\"x\"#"},                // a caret makes a quote literal
      {u"^^", "^#"},                          // two carets are one
      {u"a^ b", "a|b#"},                      // a caret does not protect a space
      {u"\"a^ b\"", "a b#"},                  // inside quotes the space is kept anyway
      {u"\"\" x", "#\"\" x"},                 // a pair of quotes is no token; the cursor stays
      {u"\"unclosed quote", "unclosed quote#"},
      {u"x^", "x#"},                          // a caret at the very end
      {u"\t", "\t#"},                         // only U+0020 separates
  };
  for (const Case &c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << host::Utf8FromUtf16(c.text);
}

TEST_F(LoadOptionsTest, NoTokenLeavesTheCursorAndAllocatesNothing) {
  std::u16string text = u"   ";
  CHAR16 *cursor = text.data();
  CHAR16 *token = reinterpret_cast<CHAR16 *>(1);
  EXPECT_EQ(NextOptionToken(&cursor, &token), EFI_NOT_FOUND);
  EXPECT_EQ(cursor, text.data());
  EXPECT_EQ(token, nullptr);

  fw.Allocations().FailNth(1);
  text = u"Image";
  cursor = text.data();
  EXPECT_EQ(NextOptionToken(&cursor, &token), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(cursor, text.data());
}

TEST_F(LoadOptionsTest, ArgumentsFromTheOptions) {
  RegisterStrings();
  struct Case {
    std::u16string options;
    std::string parsed;
  };
  const Case cases[] = {
      {u"Image", "k=Image d=- f=- c=-"},
      {u"VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/Image -d fdt.dtb -f initrd -c \"console=ttyAMA0 quiet\"",
       "k=VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/Image d=fdt.dtb f=initrd c=console=ttyAMA0 quiet"},
      {u"Image -a 2272 -f initrd", "k=Image d=- f=initrd c=- a=2272"},
      {u"Image -a 00042x", "k=Image d=- f=- c=- a=42"},  // decimal, leading zeros, up to a non-digit
      {u"Image -c one -c two", "k=Image d=- f=- c=two"},   // the later value counts
      {u"Image -c ^\"x^\"", "k=Image d=- f=- c=\"x\""},
      {u"Image -d fdt \"\" -x y", "k=Image d=fdt f=- c=-"},  // an empty token ends the options
      {u"Image   ", "k=Image d=- f=- c=-"},
      // Failures: status only (the outputs are checked to be clear).
      {u"", "status:2"},
      {u"    ", "status:2"},
      {u"\"\"", "status:2"},
      {u"-d fdt", "status:e"},
      {u"Image fdt", "status:2"},
      {u"Image -dd fdt", "status:2"},
      {u"Image -x y", "status:2"},
      {u"Image -D y", "status:2"},  // letters are lower case only
      {u"Image -d", "status:2"},
      {u"Image -x", "status:2"},
      {u"Image -d -f", "status:2"},
      {u"Image -d \"\"", "status:2"},
      {u"Image -a 1 -d fdt", "status:2"},
      {u"Image -d fdt -a 1", "status:2"},
      {u"Image -f initrd -c cmd -x", "status:2"},  // what was taken before is released
  };
  for (const Case &c : cases) EXPECT_EQ(Parse(Ucs2(c.options)), c.parsed) << host::Utf8FromUtf16(c.options);
}

// The options end at the first NUL or at their size, whichever comes first; nothing beyond
// either is read (the test build's address sanitizer sees every byte of the options).
TEST_F(LoadOptionsTest, OptionsAreReadWithinTheirSizeAndTerminator) {
  RegisterStrings();
  // No terminator: the text is exactly the size.
  EXPECT_EQ(Parse(Ucs2(u"Image -c quiet", false)), "k=Image d=- f=- c=quiet");
  // An odd size: the last byte is no character.
  std::vector<uint8_t> odd = Ucs2(u"Image -c ab", false);
  odd.push_back('Z');
  EXPECT_EQ(Parse(odd), "k=Image d=- f=- c=ab");
  // A text shorter than its size: everything after the NUL is ignored.
  std::vector<uint8_t> early = Ucs2(u"Image");
  const std::vector<uint8_t> rest = Ucs2(u" -c hidden");
  early.insert(early.end(), rest.begin(), rest.end());
  EXPECT_EQ(Parse(early), "k=Image d=- f=- c=-");
  // One byte: no character at all.
  EXPECT_EQ(Parse({'I'}), "status:2");

  // A size that claims more than the buffer holds: reading stops at the NUL inside it.
  EFI_HANDLE image = Image();
  EFI_LOADED_IMAGE_PROTOCOL *loaded = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&loaded)), EFI_SUCCESS);
  std::vector<uint8_t> small = Ucs2(u"Image -f x");
  loaded->LoadOptions = small.data();
  loaded->LoadOptionsSize = 0xFFFFFFFF;
  EXPECT_EQ(ParseOn(image), "k=Image d=- f=x c=-");

  // Options at an odd address.
  std::vector<uint8_t> shifted = Ucs2(u"Image -d t");
  shifted.insert(shifted.begin(), 0xAA);
  loaded->LoadOptions = shifted.data() + 1;
  loaded->LoadOptionsSize = uint32_t(shifted.size() - 1);
  EXPECT_EQ(ParseOn(image), "k=Image d=t f=- c=-");

  // Options announced but absent.
  loaded->LoadOptions = nullptr;
  loaded->LoadOptionsSize = 64;
  EXPECT_EQ(ParseOn(image), "status:2");
}

TEST_F(LoadOptionsTest, LongTokensAreCopiedWhole) {
  RegisterStrings();
  const std::u16string kernel(70000, u'k');
  const std::u16string cmd(100000, u'c');
  const std::string parsed = Parse(Ucs2(kernel + u" -c \"" + cmd + u"\""));
  EXPECT_EQ(parsed, "k=" + std::string(70000, 'k') + " d=- f=- c=" + std::string(100000, 'c'));
}

// Every allocation of the parse can fail; the parse then reports it and keeps nothing.
TEST_F(LoadOptionsTest, EachFailedAllocationIsReportedAndUnwound) {
  RegisterStrings();
  EFI_HANDLE image = Image(Ucs2(u"Image -d fdt -f initrd -c \"a b\" -c again"));
  bool parsed = false;
  for (uint64_t nth = 1; nth <= 64 && !parsed; ++nth) {
    const uint64_t before = fw.OutstandingAllocations().size();
    fw.Allocations().FailNth(nth);
    const std::string result = ParseOn(image);
    fw.Allocations().ClearFailures();
    parsed = result == "k=Image d=fdt f=initrd c=again";
    // A failure of a message's own allocation only loses the message.
    if (!parsed) EXPECT_EQ(result, "status:9") << "failing allocation " << nth;
    EXPECT_EQ(fw.OutstandingAllocations().size(), before) << "failing allocation " << nth;
  }
  EXPECT_TRUE(parsed);
}

}  // namespace
