// A forms package read into what the host browser shows: form sets with their buffer
// variable stores, forms, and the statements of each form with the suppress-if conditions
// around them.
//
// The reader takes the subset of IFR the browser shows (form set, class GUID records, default
// stores, buffer variable stores, forms, subtitles, checkboxes, strings, actions, suppress-if
// over EQ_ID_VAL, AND, OR, NOT, TRUE and FALSE) and refuses anything else with the offset and
// what was wrong: an unknown or misplaced opcode, a record whose length is not its opcode's,
// a scope bit set where none may open or clear where one must, an END with no scope open, a
// scope left open, a condition that is not one value, a question identifier used twice, a
// question whose storage lies outside its store. A form built wrong does not show.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/HiiIfr.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// A condition in postfix order: EQ_ID_VAL pushes whether the question holds the value,
// TRUE and FALSE push themselves, NOT replaces the top, AND and OR combine the top two.
struct IfrCondition {
  struct Term {
    UINT8 opcode;
    EFI_QUESTION_ID questionId;  // EQ_ID_VAL
    UINT16 value;                // EQ_ID_VAL
  };
  std::vector<Term> terms;
};

enum class IfrStatementKind { Subtitle, Checkbox, String, Action };

struct IfrStatement {
  IfrStatementKind kind = IfrStatementKind::Subtitle;
  size_t at = 0;  // the opcode's offset in the package
  EFI_STRING_ID prompt = 0;
  EFI_STRING_ID help = 0;
  UINT8 flags = 0;  // the opcode's own flags (subtitle, checkbox, string)
  // Questions only.
  EFI_QUESTION_ID questionId = 0;
  EFI_VARSTORE_ID varstoreId = 0;
  UINT16 varOffset = 0;
  UINT8 questionFlags = 0;
  UINT8 minSize = 0;  // strings, in characters
  UINT8 maxSize = 0;
  EFI_STRING_ID questionConfig = 0;  // actions
  // Hidden while any of these holds (one per enclosing suppress-if, outermost first).
  std::vector<IfrCondition> suppressIf;

  bool IsQuestion() const { return kind != IfrStatementKind::Subtitle; }
  // Bytes of storage: 1 for a checkbox, two per character for a string, none for an action.
  size_t StorageWidth() const;
};

struct IfrVarstore {
  EFI_GUID guid{};
  EFI_VARSTORE_ID id = 0;
  UINT16 size = 0;
  std::string name;
};

struct IfrForm {
  EFI_FORM_ID id = 0;
  EFI_STRING_ID title = 0;
  std::vector<IfrStatement> statements;
};

struct IfrFormSet {
  EFI_GUID guid{};
  EFI_STRING_ID title = 0;
  EFI_STRING_ID help = 0;
  std::vector<EFI_GUID> classGuids;
  std::vector<EFI_DEFAULT_ID> defaultStores;
  std::vector<IfrVarstore> varstores;
  std::vector<IfrForm> forms;

  const IfrVarstore *Varstore(EFI_VARSTORE_ID id) const;
  const IfrStatement *Question(EFI_QUESTION_ID id) const;
};

struct IfrParseResult {
  // Empty when the package was read; otherwise why not, starting with the opcode's offset.
  std::string error;
  std::vector<IfrFormSet> formSets;
};

// Reads one forms package: Bytes is the whole package (its header included), Length the
// bytes available; the header's length bounds every read.
IfrParseResult IfrParse(const uint8_t *bytes, size_t length);

// "EFI_IFR_CHECKBOX" and so on; "opcode 0x.." for one the reader does not know.
std::string IfrOpcodeName(UINT8 opcode);

}  // namespace host
