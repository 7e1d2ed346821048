// The shell form: the input is an argument vector (UTF-16 code units, arguments separated by
// U+0000; the first byte chooses the parser's options). The shell parser runs with a check
// list of every kind, then the whole application runs in the shell form over the same
// vector: the loader's check list, the shell's file paths, the from-text conversion.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzWorld.h"
#include "lib/base/Base.h"
#include "loader/Quarrow.h"
#include "loader/ShellAccess.h"
#include "platform/host/shell/HostShellParameters.h"

namespace {

constexpr size_t kMaxArguments = 64;

constexpr SHELL_ARG_SPEC kEveryKind[] = {
    {u"-f", ArgValue},       {u"-d", ArgValue},     {u"-q", ArgFlag},     {u"-sz", ArgStart},
    {u"-p", ArgDoubleValue}, {u"-all", ArgMaxValue}, {u"-t", ArgTimeValue}, {nullptr, ArgKindMax}};

// Reads every lookup over the package, so a malformed item would show.
void Lookups(const LIST_LINK *package) {
  for (const SHELL_ARG_SPEC *entry = kEveryKind; entry->Kind != ArgKindMax; ++entry) {
    ShellArgsFlag(package, entry->Name);
    const CHAR16 *value = ShellArgsValue(package, entry->Name);
    if (value != nullptr) StrLen(value);
  }
  const UINTN count = ShellArgsCount(package);
  for (UINTN i = 0; i <= count; ++i) {
    const CHAR16 *value = ShellArgsPositional(package, i);
    if (value != nullptr) StrLen(value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const std::u16string text = fuzz::Utf16(data + 1, size - 1);
  std::vector<std::u16string> argv;
  size_t start = 0;
  for (size_t i = 0; i <= text.size() && argv.size() < kMaxArguments; ++i) {
    if (i != text.size() && text[i] != 0) continue;
    argv.push_back(text.substr(start, i - start));
    start = i + 1;
  }

  fuzz::InputScope scope;
  if (options & 1) fuzz::ShellStart();
  EFI_HANDLE image = fuzz::ImageWithOptions({});
  {
    host::ShellParameters parameters(image, argv, fuzz::Firmware());
    if (ShellAccessStartup(image) == EFI_SUCCESS) {
      LIST_LINK *package = nullptr;
      CHAR16 *problem = nullptr;
      ShellArgsParse(kEveryKind, &package, &problem, (options & 2) != 0, (options & 4) != 0);
      Lookups(package);
      ShellArgsFree(package);
      PoolFree(problem);
    }
    ShellAccessTeardown();
    QuarrowEntry(image, fuzz::Firmware().SystemTable());
  }
  fuzz::ImageRelease(image);
  fuzz::ShellStop();
  return 0;
}
