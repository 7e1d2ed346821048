#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, AddressSanitizer, UndefinedBehaviorSanitizer,
# assertions on) and runs each one for a bounded time from a small seed corpus. Any crash,
# sanitizer report, leak of firmware memory, firmware fault or timeout fails the script; the
# offending input is left in build/fuzz/findings/<target>/.
#
# environment: FUZZ_SECONDS (per target, default 30), FUZZ_MAX_LEN (bytes, default 16384),
#              FUZZ_JOBS (parallel builds).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

seconds="${FUZZ_SECONDS:-30}"
max_len="${FUZZ_MAX_LEN:-16384}"
build="$root/build/fuzz"
targets=(fuzz_load_options fuzz_shell_args fuzz_devpath_from_text)

step "configure the fuzz build" cmake --preset fuzz
step "build the fuzz targets" cmake --build --preset fuzz -j "${FUZZ_JOBS:-$jobs}"

# Seeds: UTF-16LE text without a terminator (the targets read raw bytes).
utf16() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; }
seed() {
  local dir="$build/corpus/$1" name="$2"
  mkdir -p "$dir"
  shift 2
  "$@" >"$dir/$name"
}
vendor='VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)'
seed fuzz_load_options full utf16 "$vendor/Image -d $vendor/fdt.dtb -f $vendor/ramdisk.img -c \"console=ttyAMA0,115200\""
seed fuzz_load_options atag utf16 "$vendor/Image -a 2272 -c ^\"quoted^\""
seed fuzz_load_options flags utf16 "Image -x value -d"
seed fuzz_shell_args loader sh -c "printf '\\001'; printf 'Quarrow\\0fs0:Image\\0-d\\0fs0:fdt.dtb\\0-C\\0\"quiet\"' | iconv -f UTF-8 -t UTF-16LE"
seed fuzz_shell_args kinds sh -c "printf '\\006'; printf 'p\\0-p\\0one\\0two\\0-sz9\\0-t\\0-1:30\\0-all\\0a\\0^-x' | iconv -f UTF-8 -t UTF-16LE"
seed fuzz_devpath_from_text pci utf16 "PciRoot(0x0)/Pci(0x1,0x0)/MAC(525400123456,0x1),PciRoot(0x0)/Pci(0x2,0x0)"
seed fuzz_devpath_from_text media utf16 "HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x1000)/\\EFI\\BOOT\\BOOTAA64.EFI"
seed fuzz_devpath_from_text serial utf16 "Uart(115200,8,N,1)/VenVt100()/UsbWwid(0x1,0x2,0x3,\"s,n\")/IPv4(192.0.2.1,UDP,Static,192.0.2.2)"

failed=0
for target in "${targets[@]}"; do
  findings="$build/findings/$target"
  rm -rf "$findings"
  mkdir -p "$findings" "$build/corpus/$target"
  echo "==> fuzz $target for ${seconds} s"
  # libFuzzer exits non-zero on a crash, a sanitizer report, a leak or a timeout of one input.
  if ! ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      timeout --kill-after=30 "$((seconds + 120))" \
      "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=4096 \
      -artifact_prefix="$findings/" -print_final_stats=1 "$build/corpus/$target" \
      >"$findings/log.txt" 2>&1; then
    echo "fuzz: FAILED: $target (log and input in $findings)" >&2
    tail -n 40 "$findings/log.txt" >&2
    failed=1
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+ +DONE' "$findings/log.txt" | tail -n 2 || true
  fi
done
[ "$failed" = 0 ] || exit 1
echo "fuzz: all targets ran ${seconds} s without a finding"
