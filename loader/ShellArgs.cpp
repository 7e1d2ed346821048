// The shell argument parser and the lookups over its package.
#include "lib/base/Base.h"
#include "loader/ShellAccess.h"

namespace {

constexpr UINTN kWholeString = ~UINTN(0);
// How many values a waiting ArgMaxValue flag still takes: all of them.
constexpr UINTN kEveryValue = ~UINTN(0);

// Null when the pool is exhausted; the caller owns the copy.
CHAR16 *StringCopy(const CHAR16 *Text) {
  return static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Text), Text));
}

VOID ItemFree(SHELL_ARG_ITEM *Item) {
  if (Item == nullptr) return;
  PoolFree(Item->Name);
  PoolFree(Item->Value);
  PoolFree(Item);
}

// The check-list entry Arg names, or null. "-?" and "-b" are always flags.
const SHELL_ARG_SPEC *FindSpec(const SHELL_ARG_SPEC *CheckList, const CHAR16 *Arg, SHELL_ARG_KIND *Kind) {
  // Static because FindSpec returns the address of the entry, which must outlive the call.
  static constexpr SHELL_ARG_SPEC help = {u"-?", ArgFlag};
  static constexpr SHELL_ARG_SPEC pageBreak = {u"-b", ArgFlag};
  if (StrCompare(Arg, help.Name) == 0) {
    *Kind = ArgFlag;
    return &help;
  }
  if (StrCompare(Arg, pageBreak.Name) == 0) {
    *Kind = ArgFlag;
    return &pageBreak;
  }
  // The first matching entry wins, so with an ArgStart entry "-f" ahead of "-foo" the latter would
  // not be reached.
  for (const SHELL_ARG_SPEC *entry = CheckList; entry->Kind != ArgKindMax; ++entry) {
    bool matched = false;
    if (entry->Kind == ArgStart) {
      const UINTN length = StrLen(entry->Name);
      // The exact comparison is tried first. The folded one runs only when Arg is at least as long
      // as the prefix: for "-f", "-Foo" passes with a bounded length of 2, while "-" stops at 1.
      matched = StrCompareN(Arg, entry->Name, length) == 0 ||
                (StrLenBounded(Arg, length) == length && ShellNamesEqual(Arg, entry->Name, length));
    } else {
      matched = ShellNamesEqual(Arg, entry->Name, kWholeString);
    }
    if (matched) {
      *Kind = entry->Kind;
      return entry;
    }
  }
  return nullptr;
}

bool IsDigitOf(CHAR16 c, bool Hex) {
  return (c >= u'0' && c <= u'9') || (Hex && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')));
}

// Decimal digits, or "0x" and hexadecimal digits; with Time, ':' may separate groups.
bool IsNumber(const CHAR16 *Text, bool Time) {
  bool hex = false;
  if (Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X')) {
    hex = true;
    Text += 2;
  }
  // Text without digits is no number, which covers both an empty string and a bare "0x".
  if (Text[0] == 0) return false;
  for (; *Text != 0; ++Text) {
    if (!IsDigitOf(*Text, hex) && !(Time && *Text == u':')) return false;
  }
  return true;
}

// A leading '/' marks a flag even before digits, so "/5" is one whatever AllowNumbers says.
// "-1:30" escapes being a flag only when numbers are allowed and the waiting flag takes a time.
bool LooksLikeFlag(const CHAR16 *Arg, bool AllowNumbers, bool TimeValue) {
  const CHAR16 c = Arg[0];
  if (c != u'-' && c != u'+' && c != u'/') return false;
  if (AllowNumbers && c != u'/' && IsNumber(Arg + 1, TimeValue)) return false;
  return true;
}

// Value, or Value + " " + Arg when there is one already.
EFI_STATUS ValueAppend(SHELL_ARG_ITEM *Item, const CHAR16 *Arg) {
  if (Item->Value == nullptr) {
    Item->Value = StringCopy(Arg);
    return Item->Value == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  const UINTN oldLength = StrLen(Item->Value);
  const UINTN argSize = StrSize(Arg);
  // Joining "ab" and "cd" takes (2 + 1) * 2 bytes for the old text and the space, plus 6 for the
  // new text with its terminator: 12 bytes in all.
  auto *joined = static_cast<CHAR16 *>(PoolAlloc((oldLength + 1) * sizeof(CHAR16) + argSize));
  if (joined == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyMem(joined, Item->Value, oldLength * sizeof(CHAR16));
  joined[oldLength] = u' ';
  CopyMem(joined + oldLength + 1, Arg, argSize);
  // The old value goes only after the joined one is complete, so a failed allocation leaves the
  // item intact for the parse's cleanup.
  PoolFree(Item->Value);
  Item->Value = joined;
  return EFI_SUCCESS;
}

SHELL_ARG_ITEM *ItemNew(const CHAR16 *Name, SHELL_ARG_KIND Kind) {
  auto *item = PoolNewZero<SHELL_ARG_ITEM>();
  if (item == nullptr) return nullptr;
  item->Kind = Kind;
  // Position 0 belongs to the program name, so zeroed memory would not do for a flag.
  item->Position = SHELL_ARG_NO_POSITION;
  if (Name != nullptr) {
    item->Name = StringCopy(Name);
    if (item->Name == nullptr) {
      PoolFree(item);
      return nullptr;
    }
  }
  return item;
}

// Zero means the flag is complete as it stands and enters the package at once. An ArgStart flag is
// among these, because its value is part of its own text.
UINTN ValuesWanted(SHELL_ARG_KIND Kind) {
  switch (Kind) {
    case ArgValue:
    case ArgTimeValue:
      return 1;
    case ArgDoubleValue:
      return 2;
    case ArgMaxValue:
      return kEveryValue;
    default:
      return 0;
  }
}

// The state of one parse: the package, the flag still waiting for values.
struct PARSE {
  LIST_LINK *Package;
  // Not yet linked into Package, so a failed parse has to free it separately.
  SHELL_ARG_ITEM *Waiting;
  // Either a countdown or kEveryValue, which is never counted down.
  UINTN ValuesLeft;
  UINTN NextPosition;
};

// Insertion at the head puts the newest item first, and lookups take the first match. With "-c a
// -c b" the value found is therefore "b".
VOID InsertWaiting(PARSE *Parse) {
  if (Parse->Waiting == nullptr) return;
  ListInsertHead(Parse->Package, &Parse->Waiting->Link);
  Parse->Waiting = nullptr;
  Parse->ValuesLeft = 0;
}

EFI_STATUS ParseOne(PARSE *Parse, const SHELL_ARG_SPEC *CheckList, const CHAR16 *Arg, bool AllowNumbers,
                    CHAR16 **ProblemArgument) {
  // A flag on the check list.
  SHELL_ARG_KIND kind = ArgFlag;
  // Listed flags are recognised before values are considered, so a waiting flag cannot take one as
  // its value. In "-f -d x", "-f" enters the package with a null value and "-d" then waits for
  // "x".
  if (FindSpec(CheckList, Arg, &kind) != nullptr) {
    InsertWaiting(Parse);
    SHELL_ARG_ITEM *item = ItemNew(Arg, kind);
    if (item == nullptr) return EFI_OUT_OF_RESOURCES;
    const UINTN wanted = ValuesWanted(kind);
    if (wanted == 0) {
      ListInsertHead(Parse->Package, &item->Link);
    } else {
      Parse->Waiting = item;
      Parse->ValuesLeft = wanted;
    }
    return EFI_SUCCESS;
  }

  // A positional item, or a flag nobody asked for.
  const bool timeValue = Parse->Waiting != nullptr && Parse->Waiting->Kind == ArgTimeValue;
  const bool flagLike = LooksLikeFlag(Arg, AllowNumbers, timeValue);
  // With a flag waiting, plain text falls through to become its value; without one it is
  // positional. Text that looks like a flag but is not listed fails in both cases.
  if (Parse->Waiting == nullptr || flagLike) {
    if (flagLike) {
      // The copy can itself fail, so the caller may get EFI_VOLUME_CORRUPTED with a null problem
      // argument.
      if (ProblemArgument != nullptr) *ProblemArgument = StringCopy(Arg);
      return EFI_VOLUME_CORRUPTED;
    }
    // A caret lets a positional item begin with a flag character: "^-x" is stored as "-x". Values
    // of flags keep their caret.
    if (Arg[0] == u'^' && (Arg[1] == u'-' || Arg[1] == u'+' || Arg[1] == u'/')) ++Arg;
    SHELL_ARG_ITEM *item = ItemNew(nullptr, ArgPosition);
    if (item == nullptr) return EFI_OUT_OF_RESOURCES;
    item->Value = StringCopy(Arg);
    if (item->Value == nullptr) {
      ItemFree(item);
      return EFI_OUT_OF_RESOURCES;
    }
    // The number is used up only once the item is complete, so positions run from 0 without gaps.
    item->Position = Parse->NextPosition++;
    ListInsertHead(Parse->Package, &item->Link);
    return EFI_SUCCESS;
  }

  // A value of the waiting flag.
  const EFI_STATUS status = ValueAppend(Parse->Waiting, Arg);
  if (EFI_ERROR(status)) return status;
  // A flag of kind ArgMaxValue stays waiting until the next listed flag or the end of the
  // arguments. The others join the package with their last value.
  if (Parse->ValuesLeft != kEveryValue && --Parse->ValuesLeft == 0) InsertWaiting(Parse);
  return EFI_SUCCESS;
}

// Whether Name (as the lookup asks for it) names Item.
bool ItemNamed(const SHELL_ARG_ITEM *Item, const CHAR16 *Name) {
  if (Item->Name == nullptr) return false;
  // The item's name is the whole argument as typed, so only its beginning is compared: "-foo"
  // answers to "-f".
  if (Item->Kind == ArgStart) return StrCompareN(Item->Name, Name, StrLen(Name)) == 0;
  return ShellNamesEqual(Item->Name, Name, kWholeString);
}

const SHELL_ARG_ITEM *FindItem(const LIST_LINK *Package, const CHAR16 *Name) {
  if (Package == nullptr) return nullptr;
  // The walk starts behind the head, which is a bare link and not an item. The cast below relies
  // on Link being the first member.
  for (const LIST_LINK *link = Package->ForwardLink; link != Package; link = link->ForwardLink) {
    const auto *item = reinterpret_cast<const SHELL_ARG_ITEM *>(link);
    if (ItemNamed(item, Name)) return item;
  }
  return nullptr;
}

}  // namespace

// On success the caller owns the package and frees it with ShellArgsFree; on failure it stays null
// and everything built so far is released.
EFI_STATUS ShellArgsParse(const SHELL_ARG_SPEC *CheckList, LIST_LINK **Package, CHAR16 **ProblemArgument,
                          BOOLEAN AutoPageBreak, BOOLEAN AlwaysAllowNumbers) {
  DEBUG_ASSERT(CheckList != nullptr && Package != nullptr);
  *Package = nullptr;
  if (ProblemArgument != nullptr) *ProblemArgument = nullptr;

  CHAR16 **argv = nullptr;
  UINTN argc = 0;
  if (!ShellAccessArguments(&argv, &argc)) return EFI_NOT_FOUND;
  // An empty vector is a success with a null package, which the lookups and ShellArgsFree accept.
  if (argc == 0) return EFI_SUCCESS;
  if (argv == nullptr) return EFI_NOT_FOUND;

  PARSE parse = {};
  // The head comes from the pool because the items link back to it and it has to outlive this
  // call.
  parse.Package = PoolNewZero<LIST_LINK>();
  if (parse.Package == nullptr) return EFI_OUT_OF_RESOURCES;
  ListInitHead(parse.Package);

  EFI_STATUS status = EFI_SUCCESS;
  for (UINTN i = 0; i < argc && !EFI_ERROR(status); ++i) {
    // A null entry is skipped and takes no position.
    if (argv[i] == nullptr) continue;
    status = ParseOne(&parse, CheckList, argv[i], AlwaysAllowNumbers != FALSE, ProblemArgument);
  }
  if (EFI_ERROR(status)) {
    ItemFree(parse.Waiting);
    ShellArgsFree(parse.Package);
    return status;
  }
  // The last flag may still lack some or all of its values; without this step it would be missing
  // from the package and leak.
  InsertWaiting(&parse);

  EFI_SHELL_PROTOCOL *shell = ShellAccessShell();
  if (AutoPageBreak && shell != nullptr && ShellArgsFlag(parse.Package, u"-b")) shell->EnablePageBreak();
  *Package = parse.Package;
  return EFI_SUCCESS;
}

// True for a flag that came without its value too, which a null from ShellArgsValue cannot show.
bool ShellArgsFlag(const LIST_LINK *Package, const CHAR16 *Name) { return FindItem(Package, Name) != nullptr; }

// The text belongs to the package and dies with it. Null means either that the flag is absent or
// that it has no value.
const CHAR16 *ShellArgsValue(const LIST_LINK *Package, const CHAR16 *Name) {
  const SHELL_ARG_ITEM *item = FindItem(Package, Name);
  if (item == nullptr) return nullptr;
  // A prefix flag's value is what was typed after the prefix.
  if (item->Kind == ArgStart) return item->Name + StrLen(Name);
  return item->Value;
}

const CHAR16 *ShellArgsPositional(const LIST_LINK *Package, UINTN Position) {
  if (Package == nullptr) return nullptr;
  for (const LIST_LINK *link = Package->ForwardLink; link != Package; link = link->ForwardLink) {
    const auto *item = reinterpret_cast<const SHELL_ARG_ITEM *>(link);
    if (item->Name == nullptr && item->Position == Position) return item->Value;
  }
  return nullptr;
}

// Counts positional items alone, the program name included: "app kernel -f x" gives 2.
UINTN ShellArgsCount(const LIST_LINK *Package) {
  if (Package == nullptr) return 0;
  UINTN count = 0;
  for (const LIST_LINK *link = Package->ForwardLink; link != Package; link = link->ForwardLink) {
    if (reinterpret_cast<const SHELL_ARG_ITEM *>(link)->Name == nullptr) ++count;
  }
  return count;
}

VOID ShellArgsFree(LIST_LINK *Package) {
  if (Package == nullptr) return;
  while (!IsListEmpty(Package)) {
    // The link is part of the item, so it is taken off the list before the item is freed.
    LIST_LINK *link = Package->ForwardLink;
    ListRemove(link);
    ItemFree(reinterpret_cast<SHELL_ARG_ITEM *>(link));
  }
  PoolFree(Package);
}
