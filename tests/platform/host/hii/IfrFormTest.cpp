// The browser's IFR reader: what a well-built form reads as, and a table of forms built wrong,
// each refused with the offset and the reason.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/host/hii/IfrForm.h"
#include "tests/platform/host/hii/FormTestDriver.h"

namespace {

using host::IfrCondition;
using host::IfrParse;
using host::IfrStatementKind;

// Builds IFR opcode streams with the writer, runs them through IfrParse and checks the result. One
// well-formed form is checked field by field, down to the terms of its suppress conditions. A
// table of broken forms then expects an error that starts with an offset, contains a given reason
// and comes with no form sets. Well-formed packages go through FormsPackage, which insists that
// the writer had no complaint; broken ones go through RawPackage, which does not ask. Opening and
// Closing supply the shared frame, so that a case holds little more than its defect.
constexpr EFI_GUID kSet = {0x0badf00d, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};

// A package whose length words are written whatever the writer thought of it.
hii_bytes::Bytes RawPackage(const std::function<void(HII_IFR_WRITER &)> &build) {
  // Leaves out Finish and Failed, because a deliberately wrong build need not satisfy the writer.
  // The length and type must then be filled in by hand below.
  hii_bytes::Bytes buffer(4096);
  HII_IFR_WRITER ifr(buffer.data(), buffer.size());
  build(ifr);
  buffer.resize(ifr.Size());
  // Drops the leading array length word, so offsets in error messages count from the package
  // header.
  hii_bytes::Bytes package(buffer.begin() + sizeof(UINT32), buffer.end());
  // Length in the low 24 bits, package type in the top 8, stored low byte first.
  const uint32_t word = uint32_t(package.size()) | uint32_t(EFI_HII_PACKAGE_FORMS) << 24;
  for (int i = 0; i < 4; ++i) package[size_t(i)] = uint8_t(word >> (8 * i));
  return package;
}

// Leaves two scopes open, the form set and the form. Questions in the cases can use varstore 1,
// which has 40 bytes; varstore 2 is left undeclared on purpose.
void Opening(HII_IFR_WRITER &ifr) {
  ifr.FormSet(kSet, 1, 2, EFI_HII_PLATFORM_SETUP_FORMSET_GUID);
  ifr.DefaultStore(0, EFI_HII_DEFAULT_CLASS_STANDARD);
  ifr.Varstore(kSet, 1, 40, "TEST_NV");
  ifr.Form(1, 3);
}

// The first END closes the form, the second the form set. Scopes opened by a case must be closed
// before this.
void Closing(HII_IFR_WRITER &ifr) {
  ifr.End();
  ifr.End();
}

// A form with every statement the browser shows, and both shapes of condition.
void GoodForm(HII_IFR_WRITER &ifr) {
  Opening(ifr);
  ifr.Checkbox(Question(4, 5, 0x100, 1, 0), 0);
  ifr.SuppressIf();
  // A condition in its simplest shape: one term, true when question 0x100 holds 0, followed
  // directly by the statement it hides.
  ifr.EqIdVal(0x100, 0);
  ifr.Checkbox(Question(6, 6, 0x101, 1, 1), EFI_IFR_CHECKBOX_DEFAULT);
  ifr.End();
  ifr.SuppressIf();
  // Operands come first and the operator last: 0x101 equals 1, 0x100 equals 0, then OR.
  ifr.EqIdVal(0x101, 1, true);  // an expression opcode that opens a scope of its own
  ifr.EqIdVal(0x100, 0);
  ifr.Or();
  // Closes the scope that the first comparison opened, not the suppress-if, whose own END follows
  // the string. Taking it for the latter would leave the string always shown.
  ifr.End();
  // Up to 8 characters from offset 2, that is 16 bytes, ending at 18 in the 40-byte store.
  ifr.String(Question(7, 8, 0x102, 1, 2), 2, 8, 0);
  ifr.End();
  ifr.Subtitle(9, 0, 0);
  // An action keeps no value, so it names store 0, which stands for no store and needs no
  // declaration.
  ifr.Action(Question(10, 10, 0x103, 0, EFI_IFR_NO_STORAGE_OFFSET), 0);
  Closing(ifr);
}

TEST(IfrFormTest, ReadsAWellBuiltForm) {
  const hii_bytes::Bytes package = FormsPackage(GoodForm);
  const host::IfrParseResult result = IfrParse(package.data(), package.size());
  // An empty error is how a successful parse shows, and it is asserted first so that a failure
  // prints the reason.
  ASSERT_EQ(result.error, "");
  ASSERT_EQ(result.formSets.size(), 1u);
  const host::IfrFormSet &set = result.formSets[0];
  EXPECT_TRUE(set.guid == kSet);
  EXPECT_EQ(set.title, 1);
  EXPECT_EQ(set.help, 2);
  ASSERT_EQ(set.classGuids.size(), 1u);
  EXPECT_TRUE(set.classGuids[0] == EFI_HII_PLATFORM_SETUP_FORMSET_GUID);
  EXPECT_EQ(set.defaultStores, std::vector<EFI_DEFAULT_ID>{0});
  ASSERT_EQ(set.varstores.size(), 1u);
  EXPECT_EQ(set.varstores[0].name, "TEST_NV");
  EXPECT_EQ(set.varstores[0].size, 40);

  ASSERT_EQ(set.forms.size(), 1u);
  const std::vector<host::IfrStatement> &s = set.forms[0].statements;
  // Suppress-if, the comparisons and the ENDs are not statements; the conditions hang on the
  // statements they cover.
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].kind, IfrStatementKind::Checkbox);
  EXPECT_EQ(s[0].questionFlags, EFI_IFR_FLAG_CALLBACK);
  EXPECT_TRUE(s[0].suppressIf.empty());
  EXPECT_EQ(s[1].flags, EFI_IFR_CHECKBOX_DEFAULT);
  ASSERT_EQ(s[1].suppressIf.size(), 1u);
  // One condition per enclosing suppress-if, each with its own list of terms.
  EXPECT_EQ(s[1].suppressIf[0].terms.size(), 1u);
  EXPECT_EQ(s[2].kind, IfrStatementKind::String);
  EXPECT_EQ(s[2].minSize, 2);
  EXPECT_EQ(s[2].maxSize, 8);
  // maxSize counts characters, storage counts bytes: 8 times 2.
  EXPECT_EQ(s[2].StorageWidth(), 16u);
  ASSERT_EQ(s[2].suppressIf.size(), 1u);
  const std::vector<IfrCondition::Term> &terms = s[2].suppressIf[0].terms;
  // Three terms, two comparisons and the OR, kept in the order written. The END of the inner scope
  // adds none.
  ASSERT_EQ(terms.size(), 3u);
  EXPECT_EQ(terms[0].questionId, 0x101);
  EXPECT_EQ(terms[0].value, 1);
  EXPECT_EQ(terms[1].questionId, 0x100);
  EXPECT_EQ(terms[2].opcode, EFI_IFR_OR_OP);
  EXPECT_EQ(s[3].kind, IfrStatementKind::Subtitle);
  EXPECT_EQ(s[3].prompt, 9);
  EXPECT_EQ(s[4].kind, IfrStatementKind::Action);
  EXPECT_EQ(s[4].varstoreId, 0);
  EXPECT_EQ(s[4].StorageWidth(), 0u);
}

TEST(IfrFormTest, FormsBuiltWrongAreRefusedWithTheReason) {
  using Build = std::function<void(HII_IFR_WRITER &)>;
  struct Case {
    const char *what;
    Build build;
    // Looked for anywhere in the message, since the offset comes before it.
    std::string reason;
  };
  // Lengths given to Header count the whole opcode, its two header bytes included. Most cases
  // write exactly that many bytes and keep their scopes balanced, so the parser meets the intended
  // defect and not a side effect of it.
  const Case cases[] = {
      {"checkbox one byte short",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         // 2 header bytes and 11 of body make the 13 claimed, so the next opcode still starts
         // where expected and the length alone is wrong.
         ifr.Header(EFI_IFR_CHECKBOX_OP, 13, false);
         for (int i = 0; i < 11; ++i) ifr.Put8(1);
         Closing(ifr);
       },
       "EFI_IFR_CHECKBOX length 13, expected 14"},
      {"string one byte long",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         ifr.Header(EFI_IFR_STRING_OP, 17, false);
         for (int i = 0; i < 15; ++i) ifr.Put8(1);
         Closing(ifr);
       },
       "EFI_IFR_STRING length 17, expected 16"},
      {"action of neither length",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         // Falls between the two accepted lengths, 13 and 15, so a plain minimum check would let
         // it through.
         ifr.Header(EFI_IFR_ACTION_OP, 14, false);
         for (int i = 0; i < 12; ++i) ifr.Put8(1);
         Closing(ifr);
       },
       "EFI_IFR_ACTION length 14, expected 13 or 15"},
      {"form set with more class GUIDs than it carries",
       [](HII_IFR_WRITER &ifr) {
         // 39 is 2 header bytes, 16 for the GUID, 2 and 2 for title and help, 1 for the count and
         // 16 for one class GUID. The count below says 2, which would need 55.
         ifr.Header(EFI_IFR_FORM_SET_OP, 39, true);
         ifr.PutGuid(kSet);
         ifr.Put16(1);
         ifr.Put16(2);
         ifr.Put8(2);
         ifr.PutGuid(kSet);
         ifr.End();
       },
       "EFI_IFR_FORM_SET length 39, expected 55 for 2 class GUIDs"},
      {"form without a scope",
       [](HII_IFR_WRITER &ifr) {
         ifr.FormSet(kSet, 1, 2, EFI_HII_PLATFORM_SETUP_FORMSET_GUID);
         ifr.Header(EFI_IFR_FORM_OP, 6, false);
         ifr.Put16(1);
         ifr.Put16(3);
         // One END is enough: the form opened no scope, so this closes the form set.
         ifr.End();
       },
       "EFI_IFR_FORM must open a scope"},
      {"suppress-if without a scope",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         ifr.Header(EFI_IFR_SUPPRESS_IF_OP, 2, false);
         ifr.EqIdVal(0x100, 0);
         Closing(ifr);
       },
       "EFI_IFR_SUPPRESS_IF must open a scope"},
      {"varstore opening a scope",
       [](HII_IFR_WRITER &ifr) {
         ifr.FormSet(kSet, 1, 2, EFI_HII_PLATFORM_SETUP_FORMSET_GUID);
         // 2 header bytes, 16 for the GUID, 2 each for identifier and size, and 2 for the name "V"
         // with its terminator make 24.
         ifr.Header(EFI_IFR_VARSTORE_OP, 24, true);
         ifr.PutGuid(kSet);
         ifr.Put16(1);
         ifr.Put16(4);
         ifr.Put8('V');
         ifr.Put8(0);
         ifr.End();
         ifr.End();
       },
       "EFI_IFR_VARSTORE opens a scope it cannot have"},
      {"END with its scope bit set",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         ifr.End();
         // Stands where the form set's END belongs, after the form was closed properly.
         ifr.Header(EFI_IFR_END_OP, 2, true);
       },
       "EFI_IFR_END opens a scope it cannot have"},
      {"END with no scope open",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         Closing(ifr);
         // Closing has already ended the form set, so this one has nothing left to close.
         ifr.Header(EFI_IFR_END_OP, 2, false);
       },
       "EFI_IFR_END outside a form set"},
      {"form set never closed",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         // Closes the form and leaves the form set open at the end of the bytes.
         ifr.End();
       },
       "the package ends with a scope still open"},
      {"record running past the package",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         // Claims 40 bytes but writes just the 2-byte header, and nothing follows it.
         ifr.Header(EFI_IFR_GUID_OP, 40, false);
       },
       "EFI_IFR_GUID length 40 runs outside the package"},
      {"opcode the browser does not show",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         ifr.Header(EFI_IFR_NUMERIC_OP, 2, false);
         Closing(ifr);
       },
       "EFI_IFR_NUMERIC not expected in a form"},
      {"statement inside a question's scope",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         ifr.Header(EFI_IFR_CHECKBOX_OP, 14, true);
         // Filling the body with ones also makes it name varstore 0x0101, which is not declared.
         // The expected reason is still the subtitle, so that refusal has to come before the one
         // for the store.
         for (int i = 0; i < 12; ++i) ifr.Put8(1);
         ifr.Subtitle(1, 0, 0);
         ifr.End();
         Closing(ifr);
       },
       "EFI_IFR_SUBTITLE inside a statement's scope is not shown by this browser"},
      {"question id used twice",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         ifr.Checkbox(Question(4, 4, 0x100, 1, 0), 0);
         // A different offset but the same identifier; messages print it in decimal, so 0x100
         // appears as 256.
         ifr.Checkbox(Question(4, 4, 0x100, 1, 1), 0);
         Closing(ifr);
       },
       "question id 256 used twice"},
      {"storage outside the store",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         // Offset 30 plus 6 characters of 2 bytes ends at 42, two bytes past the store. The offset
         // alone would be in range, so the width has to be counted.
         ifr.String(Question(4, 4, 0x100, 1, 30), 1, 6, 0);
         Closing(ifr);
       },
       "question 256 storage 30+12 lies outside varstore 1 of 40 bytes"},
      {"store never declared",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         ifr.Checkbox(Question(4, 4, 0x100, 2, 0), 0);
         Closing(ifr);
       },
       "names varstore 2, which the form set does not declare"},
      {"varstore name without its terminator",
       [](HII_IFR_WRITER &ifr) {
         ifr.FormSet(kSet, 1, 2, EFI_HII_PLATFORM_SETUP_FORMSET_GUID);
         ifr.Header(EFI_IFR_VARSTORE_OP, 24, false);
         ifr.PutGuid(kSet);
         ifr.Put16(1);
         ifr.Put16(4);
         ifr.Put8('V');
         // Fills the last byte of the record where the terminator should be. The search for it
         // must stop at the record's end and not run on into the END that follows.
         ifr.Put8('W');
         ifr.End();
       },
       "EFI_IFR_VARSTORE name runs past the record"},
      {"string shorter at most than at least",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         ifr.String(Question(4, 4, 0x100, 1, 0), 9, 8, 0);
         Closing(ifr);
       },
       "EFI_IFR_STRING sizes 9 to 8"},
      {"condition on a question that does not exist",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         ifr.SuppressIf();
         ifr.EqIdVal(999, 0);
         ifr.Subtitle(1, 0, 0);
         ifr.End();
         Closing(ifr);
       },
       "EFI_IFR_EQ_ID_VAL names question 999, which does not exist"},
      {"condition on a question that holds no number",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         ifr.String(Question(4, 4, 0x100, 1, 0), 1, 4, 0);
         ifr.SuppressIf();
         // The question exists but is a string, so there is no number to compare with 0.
         ifr.EqIdVal(0x100, 0);
         ifr.Subtitle(1, 0, 0);
         ifr.End();
         Closing(ifr);
       },
       "names question 256, which holds no number"},
      {"condition of two values",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         ifr.Checkbox(Question(4, 4, 0x100, 1, 0), 0);
         ifr.SuppressIf();
         ifr.EqIdVal(0x100, 0);
         // Two comparisons with no operator to join them leave two results where a condition must
         // come down to one.
         ifr.EqIdVal(0x100, 1);
         ifr.Subtitle(1, 0, 0);
         ifr.End();
         Closing(ifr);
       },
       "EFI_IFR_SUPPRESS_IF condition leaves 2 values, expected 1"},
      {"suppress-if without a condition",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         ifr.SuppressIf();
         ifr.Subtitle(1, 0, 0);
         ifr.End();
         Closing(ifr);
       },
       "EFI_IFR_SUPPRESS_IF condition leaves 0 values, expected 1"},
      {"OR with one operand",
       [](HII_IFR_WRITER &ifr) {
         Opening(ifr);
         ifr.Checkbox(Question(4, 4, 0x100, 1, 0), 0);
         ifr.SuppressIf();
         ifr.EqIdVal(0x100, 0);
         // One comparison gives one value, and OR takes two.
         ifr.Or();
         ifr.Subtitle(1, 0, 0);
         ifr.End();
         Closing(ifr);
       },
       "EFI_IFR_OR has too few operands"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const hii_bytes::Bytes package = RawPackage(c.build);
    // The heap copy has exactly the package's size, so a read past a badly sized record shows up
    // under AddressSanitizer.
    const hii_bytes::Exact exact(package);
    const host::IfrParseResult result = IfrParse(exact.bytes.get(), exact.size);
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(result.error.rfind("IFR offset 0x", 0), 0u) << result.error;
    // Form sets read before the defect must not be handed out along with the error.
    EXPECT_TRUE(result.formSets.empty());
  }
}

TEST(IfrFormTest, TheOffsetNamesTheOpcode) {
  // Package header 4, form set 39, default store 6, varstore 30, form 6: the checkbox is at
  // 85.
  const hii_bytes::Bytes package = RawPackage([](HII_IFR_WRITER &ifr) {
    Opening(ifr);
    ifr.Header(EFI_IFR_CHECKBOX_OP, 13, false);
    for (int i = 0; i < 11; ++i) ifr.Put8(1);
    Closing(ifr);
  });
  // The 39 for the form set includes its one class GUID, and the 30 for the varstore includes the
  // 8 bytes of "TEST_NV" with its terminator. The offset names the start of the opcode, not the
  // byte where the check failed.
  EXPECT_EQ(IfrParse(package.data(), package.size()).error,
            "IFR offset 0x55: EFI_IFR_CHECKBOX length 13, expected 14");
}

TEST(IfrFormTest, PackageHeaderRefusals) {
  hii_bytes::Bytes package = FormsPackage(GoodForm);
  EXPECT_EQ(IfrParse(package.data(), 3).error, "IFR offset 0x0: the package is shorter than its header");
  // The header still states the full length, one byte more than the size passed in.
  EXPECT_NE(IfrParse(package.data(), package.size() - 1).error.find("does not fit"), std::string::npos);
  package[3] = EFI_HII_PACKAGE_STRINGS;
  // Byte 3 holds the type, so the length stays right and the type is the one thing to refuse.
  EXPECT_EQ(IfrParse(package.data(), package.size()).error, "IFR offset 0x0: not a forms package");
  const hii_bytes::Bytes empty = RawPackage([](HII_IFR_WRITER &) {});
  // A bare header has a valid length and type; offset 4 is where the first opcode should have
  // been.
  EXPECT_EQ(IfrParse(empty.data(), empty.size()).error, "IFR offset 0x4: no form set");
}

}  // namespace
