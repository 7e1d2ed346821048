/*
 * Turns the bytes of a forms package into form sets, or into one error text that names the offset
 * where parsing stopped. IfrParse checks the package header and hands the bytes to a Parser, which
 * descends from form set to form to statements and pulls each opcode from its Reader. The Reader
 * holds the only read position and the first error; a false return passes that error up through
 * every level. Storage and question references are checked after a form set's END, because an
 * expression may name a question that comes later. One failure anywhere discards all form sets of
 * the package.
 */
#include "platform/host/hii/IfrForm.h"

#include <uefi/protocol/HiiPackage.h>

#include <cstdio>
#include <cstring>
#include <set>

namespace host {

namespace {

// Little-endian and read byte by byte, so the address needs no alignment: bytes 34 12 give 0x1234.
uint16_t Read16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

EFI_GUID ReadGuid(const uint8_t *p) {
  EFI_GUID guid;
  std::memcpy(&guid, p, sizeof(guid));  // the GUID's bytes are in memory order
  return guid;
}

// One record as Reader::Next found it. data points into the caller's package, so an Opcode is
// usable only while those bytes live; at is counted from the start of the package, header
// included.
struct Opcode {
  size_t at;
  UINT8 code;
  UINT8 length;
  bool scope;
  const uint8_t *data;  // the whole record, header included
};

// END is left out on purpose: whether it closes an expression's scope or the suppress-if depends
// on the depth, which Condition tracks.
bool IsExpression(UINT8 code) {
  switch (code) {
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
    case EFI_IFR_NOT_OP:
    case EFI_IFR_TRUE_OP:
    case EFI_IFR_FALSE_OP:
      return true;
    default:
      return false;
  }
}

// The length an opcode's record must have, or 0 when it varies (checked where it is read).
size_t FixedLength(UINT8 code) {
  switch (code) {
    case EFI_IFR_FORM_OP: return sizeof(EFI_IFR_FORM);
    case EFI_IFR_SUBTITLE_OP: return sizeof(EFI_IFR_SUBTITLE);
    case EFI_IFR_CHECKBOX_OP: return sizeof(EFI_IFR_CHECKBOX);
    case EFI_IFR_STRING_OP: return sizeof(EFI_IFR_STRING);
    case EFI_IFR_DEFAULTSTORE_OP: return sizeof(EFI_IFR_DEFAULTSTORE);
    case EFI_IFR_EQ_ID_VAL_OP: return sizeof(EFI_IFR_EQ_ID_VAL);
    case EFI_IFR_SUPPRESS_IF_OP:
    // These opcodes carry no data beyond the opcode header, so the size of END's record serves for
    // all of them.
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
    case EFI_IFR_NOT_OP:
    case EFI_IFR_TRUE_OP:
    case EFI_IFR_FALSE_OP:
    case EFI_IFR_END_OP:
      return sizeof(EFI_IFR_END);
    // Opcodes this parser does not know also land here; the switch that receives them refuses
    // them.
    default:
      return 0;
  }
}

// Walks the package one record at a time. at_ never passes end_, since Next moves it only after
// checking the length, so end_ - at_ cannot wrap. That needs an end no smaller than the package
// header, which IfrParse ensures.
class Reader {
 public:
  Reader(const uint8_t *bytes, size_t end) : bytes_(bytes), end_(end) {}

  bool Failed() const { return !error_.empty(); }
  const std::string &Error() const { return error_; }
  bool AtEnd() const { return at_ >= end_; }

  // Keeps the first error and ignores later ones, so the message names the cause and not a
  // consequence. The result is false so that callers can fail and return in one statement.
  bool Fail(size_t at, const std::string &what) {
    if (error_.empty()) {
      char where[32];
      std::snprintf(where, sizeof(where), "IFR offset 0x%zx: ", at);
      error_ = where + what;
    }
    return false;
  }
  bool Fail(const Opcode &op, const std::string &what) { return Fail(op.at, IfrOpcodeName(op.code) + " " + what); }

  // The next opcode: its header inside the package, its length at least a header and
  // inside the package, and exactly its record's length where that is fixed.
  bool Next(Opcode *op) {
    // Run tests AtEnd before it asks for a form set, so reaching the end here means that some
    // scope was never closed.
    if (at_ == end_) return Fail(at_, "the package ends with a scope still open");
    if (end_ - at_ < sizeof(EFI_IFR_OP_HEADER)) return Fail(at_, "the package ends inside an opcode header");
    op->at = at_;
    op->code = bytes_[at_];
    // The second header byte holds the length in its low seven bits and the scope flag in the top
    // one: 0x86 is a record of 6 bytes that opens a scope.
    op->length = bytes_[at_ + 1] & EFI_IFR_LENGTH_MASK;
    op->scope = (bytes_[at_ + 1] & EFI_IFR_SCOPE_BIT) != 0;
    op->data = bytes_ + at_;
    // A length below the header size is refused as well; a length of 0 would leave the reader on
    // the same opcode for good.
    if (op->length < sizeof(EFI_IFR_OP_HEADER) || op->length > end_ - at_)
      return Fail(*op, "length " + std::to_string(op->length) + " runs outside the package");
    const size_t fixed = FixedLength(op->code);
    if (fixed != 0 && op->length != fixed)
      return Fail(*op, "length " + std::to_string(op->length) + ", expected " + std::to_string(fixed));
    // Only an accepted record moves the position, so the caller may read its whole length through
    // data.
    at_ += op->length;
    return true;
  }
  // Looks at the next opcode's code without reading it.
  bool Peek(UINT8 *code) const {
    // Records no error when too few bytes are left; the caller reports that in its own words.
    if (end_ - at_ < sizeof(EFI_IFR_OP_HEADER)) return false;
    *code = bytes_[at_];
    return true;
  }

 private:
  const uint8_t *bytes_;
  size_t end_;
  // Reading starts behind the package header, so the first opcode is reported at offset 0x4.
  size_t at_ = sizeof(EFI_HII_PACKAGE_HEADER);
  std::string error_;
};

// Recursive descent over one package. Each method takes an opcode already read and consumes what
// belongs to it, up to the END of its scope; on false the error is already in in_.
class Parser {
 public:
  Parser(const uint8_t *bytes, size_t end) : in_(bytes, end) {}

  IfrParseResult Run() {
    IfrParseResult result;
    while (!in_.Failed() && !in_.AtEnd()) {
      Opcode op;
      if (!in_.Next(&op)) break;
      if (op.code != EFI_IFR_FORM_SET_OP) {
        in_.Fail(op, "outside a form set");
        break;
      }
      // The set is filled in place, so after a failure a partial one sits at the back until the
      // results are cleared below.
      result.formSets.emplace_back();
      if (!FormSet(op, &result.formSets.back())) break;
    }
    // A package that is nothing but its header is an error, not an empty result.
    if (!in_.Failed() && result.formSets.empty()) in_.Fail(sizeof(EFI_HII_PACKAGE_HEADER), "no form set");
    result.error = in_.Error();
    // All or nothing: form sets that parsed before the failure are dropped too.
    if (in_.Failed()) result.formSets.clear();
    return result;
  }

 private:
  // Checks the scope bit in both directions: a missing scope would leave the parser waiting for an
  // END that is not its own, and an unexpected one would leave an END over.
  bool NeedScope(const Opcode &op, bool opens) {
    if (op.scope == opens) return true;
    return in_.Fail(op, opens ? "must open a scope" : "opens a scope it cannot have");
  }

  // A form set up to and including its END, then what needs all of it known.
  bool FormSet(const Opcode &op, IfrFormSet *set) {
    // Question identifiers are unique within a form set only, so two sets in one package may both
    // use question 1.
    questionIds_.clear();
    references_.clear();
    return FormSetBody(op, set) && Check(*set);
  }

  bool FormSetBody(const Opcode &op, IfrFormSet *set) {
    if (!NeedScope(op, true)) return false;
    // Comes before the flags are read, since FixedLength gives no length for a form set and Next
    // has checked only the header and the package's end.
    if (op.length < sizeof(EFI_IFR_FORM_SET)) return in_.Fail(op, "length " + std::to_string(op.length) + " too short");
    const UINT8 flags = op.data[offsetof(EFI_IFR_FORM_SET, Flags)];
    const size_t classes = flags & EFI_IFR_FORM_SET_CLASS_GUID_COUNT_MASK;
    // The flags say how many class GUIDs follow the fixed part, at 16 bytes each. Two of them add
    // 32 bytes, and the length must match exactly, which also keeps the loop below inside the
    // record.
    const size_t expected = sizeof(EFI_IFR_FORM_SET) + classes * sizeof(EFI_GUID);
    if (op.length != expected)
      return in_.Fail(op, "length " + std::to_string(op.length) + ", expected " + std::to_string(expected) + " for " +
                              std::to_string(classes) + " class GUIDs");
    set->guid = ReadGuid(op.data + offsetof(EFI_IFR_FORM_SET, Guid));
    set->title = Read16(op.data + offsetof(EFI_IFR_FORM_SET, FormSetTitle));
    set->help = Read16(op.data + offsetof(EFI_IFR_FORM_SET, Help));
    for (size_t i = 0; i < classes; ++i)
      set->classGuids.push_back(ReadGuid(op.data + sizeof(EFI_IFR_FORM_SET) + i * sizeof(EFI_GUID)));

    for (;;) {
      Opcode child;
      if (!in_.Next(&child)) return false;
      switch (child.code) {
        case EFI_IFR_END_OP:
          return NeedScope(child, false);
        case EFI_IFR_GUID_OP:
          if (!NeedScope(child, false)) return false;
          // The contents of a GUID opcode are skipped; it only has to be long enough to hold its
          // GUID.
          if (child.length < sizeof(EFI_IFR_GUID)) return in_.Fail(child, "length " + std::to_string(child.length) + " too short");
          break;
        case EFI_IFR_DEFAULTSTORE_OP:
          if (!NeedScope(child, false)) return false;
          set->defaultStores.push_back(Read16(child.data + offsetof(EFI_IFR_DEFAULTSTORE, DefaultId)));
          break;
        case EFI_IFR_VARSTORE_OP:
          if (!Varstore(child, set)) return false;
          break;
        case EFI_IFR_FORM_OP:
          if (!Form(child, set)) return false;
          break;
        // Forms must stand directly in the form set: a suppress-if around a whole form ends up
        // here and is refused.
        default:
          return in_.Fail(child, "not expected in a form set");
      }
    }
  }

  bool Varstore(const Opcode &op, IfrFormSet *set) {
    if (!NeedScope(op, false)) return false;
    // Equality is refused too, because even an empty name needs its terminator.
    if (op.length <= sizeof(EFI_IFR_VARSTORE)) return in_.Fail(op, "has no name");
    const auto *name = reinterpret_cast<const char *>(op.data + sizeof(EFI_IFR_VARSTORE));
    const size_t room = op.length - sizeof(EFI_IFR_VARSTORE);
    // The search is limited to the record, as nothing else guarantees a terminator. It must also
    // be the last byte: "AB" fits a room of 3, while a room of 4 is refused for the byte after it.
    const void *nul = std::memchr(name, '\0', room);
    if (nul == nullptr) return in_.Fail(op, "name runs past the record");
    if (static_cast<const char *>(nul) != name + room - 1) return in_.Fail(op, "has bytes after its name");
    IfrVarstore store;
    store.guid = ReadGuid(op.data + offsetof(EFI_IFR_VARSTORE, Guid));
    store.id = Read16(op.data + offsetof(EFI_IFR_VARSTORE, VarStoreId));
    store.size = Read16(op.data + offsetof(EFI_IFR_VARSTORE, Size));
    store.name = name;
    // 0 is kept free because Check reads varstore 0 on an action as having no storage.
    if (store.id == 0) return in_.Fail(op, "id 0");
    // Lookup returns the first store with an identifier, so a second one with the same number
    // could never be reached.
    if (set->Varstore(store.id) != nullptr) return in_.Fail(op, "id " + std::to_string(store.id) + " used twice");
    set->varstores.push_back(store);
    return true;
  }

  bool Form(const Opcode &op, IfrFormSet *set) {
    if (!NeedScope(op, true)) return false;
    IfrForm form;
    form.id = Read16(op.data + offsetof(EFI_IFR_FORM, FormId));
    form.title = Read16(op.data + offsetof(EFI_IFR_FORM, FormTitle));
    if (form.id == 0) return in_.Fail(op, "id 0");
    for (const IfrForm &other : set->forms)
      if (other.id == form.id) return in_.Fail(op, "id " + std::to_string(form.id) + " used twice");
    // Starts empty for each form; Statements uses it as a stack of the suppress-ifs around the
    // current statement, outermost first.
    std::vector<IfrCondition> conditions;
    if (!Statements(&form, &conditions)) return false;
    // The form joins the set only once its END has been read, so the duplicate check above sees
    // just the forms before it.
    set->forms.push_back(std::move(form));
    return true;
  }

  // Statements up to and including the END of the enclosing scope.
  bool Statements(IfrForm *form, std::vector<IfrCondition> *conditions) {
    for (;;) {
      Opcode op;
      if (!in_.Next(&op)) return false;
      switch (op.code) {
        case EFI_IFR_END_OP:
          // This END closes whatever scope the call was made for, the form or a suppress-if, since
          // inner scopes consume their own.
          return NeedScope(op, false);
        case EFI_IFR_SUPPRESS_IF_OP: {
          if (!NeedScope(op, true)) return false;
          IfrCondition condition;
          if (!Condition(op, &condition)) return false;
          conditions->push_back(std::move(condition));
          // The recursive call reads the suppressed statements and the END. With B nested in A, a
          // statement inside B records A and B, and after the pop the next one records A alone.
          if (!Statements(form, conditions)) return false;
          conditions->pop_back();
          break;
        }
        case EFI_IFR_SUBTITLE_OP:
        case EFI_IFR_CHECKBOX_OP:
        case EFI_IFR_STRING_OP:
        case EFI_IFR_ACTION_OP:
          if (!Statement(op, form, *conditions)) return false;
          break;
        default:
          return in_.Fail(op, "not expected in a form");
      }
    }
  }

  // The condition that opens a suppress-if: expression opcodes up to the first statement.
  // An expression opcode may open a scope of its own; its END closes it and the expression
  // goes on.
  bool Condition(const Opcode &suppress, IfrCondition *condition) {
    // The expression is in postfix order. depth counts the scopes its opcodes have open, and
    // values is how many results would be on the stack if it were evaluated up to here.
    int depth = 0;
    int values = 0;
    for (;;) {
      UINT8 code = 0;
      if (!in_.Peek(&code)) return in_.Fail(suppress, "has no condition before the package ends");
      // An END at depth 0 belongs to the suppress-if itself. Peeking leaves it, or the first
      // statement, unread for Statements.
      const bool closesExpressionScope = code == EFI_IFR_END_OP && depth > 0;
      if (!IsExpression(code) && !closesExpressionScope) break;
      Opcode op;
      if (!in_.Next(&op)) return false;
      if (op.code == EFI_IFR_END_OP) {
        if (!NeedScope(op, false)) return false;
        --depth;
        // An END only closes a scope and does not become a term.
        continue;
      }
      if (op.scope) ++depth;
      IfrCondition::Term term{op.code, 0, 0};
      int needs = 0;
      switch (op.code) {
        case EFI_IFR_EQ_ID_VAL_OP:
          term.questionId = Read16(op.data + offsetof(EFI_IFR_EQ_ID_VAL, QuestionId));
          term.value = Read16(op.data + offsetof(EFI_IFR_EQ_ID_VAL, Value));
          // The question may be declared further on, so the reference is kept with its offset and
          // resolved in Check.
          references_.push_back({op.at, term.questionId});
          break;
        case EFI_IFR_NOT_OP: needs = 1; break;
        case EFI_IFR_AND_OP:
        case EFI_IFR_OR_OP: needs = 2; break;
        default: break;
      }
      if (values < needs) return in_.Fail(op, "has too few operands");
      // Each opcode takes its operands and leaves one result. Two comparisons and an AND go 1, 2,
      // 2 + 1 - 2 = 1; an AND right after a single comparison finds 1 where it needs 2 and is
      // refused.
      values += 1 - needs;
      condition->terms.push_back(term);
    }
    if (depth != 0) return in_.Fail(suppress, "condition leaves a scope open");
    // An absent condition leaves 0 values, and two comparisons without an AND or OR leave 2.
    if (values != 1)
      return in_.Fail(suppress, "condition leaves " + std::to_string(values) + " values, expected 1");
    return true;
  }

  bool Statement(const Opcode &op, IfrForm *form, const std::vector<IfrCondition> &conditions) {
    IfrStatement s;
    s.at = op.at;
    // A copy, because the stack changes once the enclosing suppress-if ends.
    s.suppressIf = conditions;
    if (op.code == EFI_IFR_SUBTITLE_OP) {
      s.kind = IfrStatementKind::Subtitle;
      s.prompt = Read16(op.data + offsetof(EFI_IFR_SUBTITLE, Statement.Prompt));
      s.help = Read16(op.data + offsetof(EFI_IFR_SUBTITLE, Statement.Help));
      s.flags = op.data[offsetof(EFI_IFR_SUBTITLE, Flags)];
    } else {
      // An action has two valid lengths, with and without its configuration string, so FixedLength
      // cannot check it. The other statements had their length checked by Next.
      if (op.code == EFI_IFR_ACTION_OP && op.length != sizeof(EFI_IFR_ACTION) && op.length != EFI_IFR_ACTION_1_SIZE)
        return in_.Fail(op, "length " + std::to_string(op.length) + ", expected 13 or 15");
      // Checkbox, string and action records all have the question header right after the opcode
      // header, so one block reads it for the three.
      const uint8_t *q = op.data + sizeof(EFI_IFR_OP_HEADER);
      s.prompt = Read16(q + offsetof(EFI_IFR_QUESTION_HEADER, Header.Prompt));
      s.help = Read16(q + offsetof(EFI_IFR_QUESTION_HEADER, Header.Help));
      s.questionId = Read16(q + offsetof(EFI_IFR_QUESTION_HEADER, QuestionId));
      s.varstoreId = Read16(q + offsetof(EFI_IFR_QUESTION_HEADER, VarStoreId));
      s.varOffset = Read16(q + offsetof(EFI_IFR_QUESTION_HEADER, VarStoreInfo));
      s.questionFlags = q[offsetof(EFI_IFR_QUESTION_HEADER, Flags)];
      switch (op.code) {
        case EFI_IFR_CHECKBOX_OP:
          s.kind = IfrStatementKind::Checkbox;
          s.flags = op.data[offsetof(EFI_IFR_CHECKBOX, Flags)];
          break;
        case EFI_IFR_STRING_OP:
          s.kind = IfrStatementKind::String;
          s.minSize = op.data[offsetof(EFI_IFR_STRING, MinSize)];
          s.maxSize = op.data[offsetof(EFI_IFR_STRING, MaxSize)];
          s.flags = op.data[offsetof(EFI_IFR_STRING, Flags)];
          // A minimum of 0 or one equal to the maximum is fine; a maximum of 0 would leave no room
          // for any text.
          if (s.maxSize == 0 || s.minSize > s.maxSize)
            return in_.Fail(op, "sizes " + std::to_string(s.minSize) + " to " + std::to_string(s.maxSize));
          break;
        default:
          s.kind = IfrStatementKind::Action;
          if (op.length == sizeof(EFI_IFR_ACTION)) s.questionConfig = Read16(op.data + offsetof(EFI_IFR_ACTION, QuestionConfig));
          break;
      }
      if (s.questionId == 0) return in_.Fail(op, "question id 0");
      // The set spans all forms of the form set, so the same identifier in two different forms is
      // refused too.
      if (!questionIds_.insert(s.questionId).second)
        return in_.Fail(op, "question id " + std::to_string(s.questionId) + " used twice");
    }
    // Questions a form compiler builds open an empty scope; anything inside one is more than we show.
    if (op.scope) {
      Opcode end;
      if (!in_.Next(&end)) return false;
      if (end.code != EFI_IFR_END_OP) return in_.Fail(end, "inside a statement's scope is not shown by this browser");
      if (!NeedScope(end, false)) return false;
    }
    form->statements.push_back(std::move(s));
    return true;
  }

  // What can only be checked once the whole form set is known: storage and references.
  bool Check(const IfrFormSet &set) {
    for (const IfrForm &form : set.forms)
      for (const IfrStatement &s : form.statements) {
        if (!s.IsQuestion()) continue;
        // Such an action stores nothing. One that names a varstore is still checked below, with a
        // width of 0.
        if (s.kind == IfrStatementKind::Action && s.varstoreId == 0) continue;
        const IfrVarstore *store = set.Varstore(s.varstoreId);
        if (store == nullptr)
          return in_.Fail(s.at, "question " + std::to_string(s.questionId) + " names varstore " +
                                    std::to_string(s.varstoreId) + ", which the form set does not declare");
        // Added as size_t, so the sum cannot wrap at 16 bits. In a store of 256 bytes a checkbox
        // at 255 ends at 256 and fits, while a string of up to 20 characters at 250 would end at
        // 290 and is refused.
        if (size_t(s.varOffset) + s.StorageWidth() > store->size)
          return in_.Fail(s.at, "question " + std::to_string(s.questionId) + " storage " + std::to_string(s.varOffset) +
                                    "+" + std::to_string(s.StorageWidth()) + " lies outside varstore " +
                                    std::to_string(store->id) + " of " + std::to_string(store->size) + " bytes");
      }
    for (const auto &[at, id] : references_) {
      const IfrStatement *q = set.Question(id);
      if (q == nullptr) return in_.Fail(at, "EFI_IFR_EQ_ID_VAL names question " + std::to_string(id) + ", which does not exist");
      // EQ_ID_VAL compares with a number, and of the question kinds read here only a checkbox
      // stores one.
      if (q->kind != IfrStatementKind::Checkbox)
        return in_.Fail(at, "EFI_IFR_EQ_ID_VAL names question " + std::to_string(id) + ", which holds no number");
    }
    return true;
  }

  Reader in_;
  // Of the form set being read.
  std::set<EFI_QUESTION_ID> questionIds_;
  // The offset of each EQ_ID_VAL and the question it names, so that Check can report the place of
  // the reference.
  std::vector<std::pair<size_t, EFI_QUESTION_ID>> references_;
};

}  // namespace

// Bytes a question occupies in its varstore. A string takes its full maximum whatever it holds: 20
// characters are 40 bytes.
size_t IfrStatement::StorageWidth() const {
  switch (kind) {
    case IfrStatementKind::Checkbox: return 1;
    case IfrStatementKind::String: return size_t(maxSize) * sizeof(CHAR16);
    default: return 0;
  }
}

// The pointer leads into varstores, so adding another store may invalidate it.
const IfrVarstore *IfrFormSet::Varstore(EFI_VARSTORE_ID id) const {
  for (const IfrVarstore &store : varstores)
    if (store.id == id) return &store;
  return nullptr;
}

// Searches every form, because a condition may depend on a question shown in another one.
// Subtitles have no question identifier and are skipped.
const IfrStatement *IfrFormSet::Question(EFI_QUESTION_ID id) const {
  for (const IfrForm &form : forms)
    for (const IfrStatement &s : form.statements)
      if (s.IsQuestion() && s.questionId == id) return &s;
  return nullptr;
}

IfrParseResult IfrParse(const uint8_t *bytes, size_t length) {
  IfrParseResult result;
  // Must come first, since the header word below reads four bytes.
  if (length < sizeof(EFI_HII_PACKAGE_HEADER)) {
    result.error = "IFR offset 0x0: the package is shorter than its header";
    return result;
  }
  // The header is one little-endian word with the length in the low 24 bits and the type in the
  // top 8: bytes 20 01 00 02 give length 0x120 and type 2.
  const uint32_t word = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  const size_t packageLength = word & EFI_HII_PACKAGE_LENGTH_MAX;
  if ((word >> 24) != EFI_HII_PACKAGE_FORMS) {
    result.error = "IFR offset 0x0: not a forms package";
    return result;
  }
  if (packageLength < sizeof(EFI_HII_PACKAGE_HEADER) || packageLength > length) {
    result.error = "IFR offset 0x0: package length " + std::to_string(packageLength) + " does not fit";
    return result;
  }
  // Parsing stops at the package's own length, so bytes the caller has beyond it are not looked
  // at.
  return Parser(bytes, packageLength).Run();
}

// Used for error texts, which is why it also names opcodes the parser refuses, such as
// EFI_IFR_ONE_OF.
std::string IfrOpcodeName(UINT8 opcode) {
  switch (opcode) {
    case EFI_IFR_FORM_OP: return "EFI_IFR_FORM";
    case EFI_IFR_SUBTITLE_OP: return "EFI_IFR_SUBTITLE";
    case EFI_IFR_TEXT_OP: return "EFI_IFR_TEXT";
    case EFI_IFR_ONE_OF_OP: return "EFI_IFR_ONE_OF";
    case EFI_IFR_CHECKBOX_OP: return "EFI_IFR_CHECKBOX";
    case EFI_IFR_NUMERIC_OP: return "EFI_IFR_NUMERIC";
    case EFI_IFR_SUPPRESS_IF_OP: return "EFI_IFR_SUPPRESS_IF";
    case EFI_IFR_ACTION_OP: return "EFI_IFR_ACTION";
    case EFI_IFR_FORM_SET_OP: return "EFI_IFR_FORM_SET";
    case EFI_IFR_EQ_ID_VAL_OP: return "EFI_IFR_EQ_ID_VAL";
    case EFI_IFR_AND_OP: return "EFI_IFR_AND";
    case EFI_IFR_OR_OP: return "EFI_IFR_OR";
    case EFI_IFR_NOT_OP: return "EFI_IFR_NOT";
    case EFI_IFR_GRAY_OUT_IF_OP: return "EFI_IFR_GRAY_OUT_IF";
    case EFI_IFR_STRING_OP: return "EFI_IFR_STRING";
    case EFI_IFR_VARSTORE_OP: return "EFI_IFR_VARSTORE";
    case EFI_IFR_END_OP: return "EFI_IFR_END";
    case EFI_IFR_TRUE_OP: return "EFI_IFR_TRUE";
    case EFI_IFR_FALSE_OP: return "EFI_IFR_FALSE";
    case EFI_IFR_DEFAULTSTORE_OP: return "EFI_IFR_DEFAULTSTORE";
    case EFI_IFR_GUID_OP: return "EFI_IFR_GUID";
    default: {
      char text[16];
      // An opcode not listed above is shown by number, for instance "opcode 0x5a".
      std::snprintf(text, sizeof(text), "opcode 0x%02x", opcode);
      return text;
    }
  }
}

}  // namespace host
