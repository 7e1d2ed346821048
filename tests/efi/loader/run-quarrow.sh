#!/usr/bin/env bash
# Runs Quarrow.efi on real firmware: U-Boot under qemu-system-aarch64 boots a FAT disk that
# holds our device-path-from-text driver, Quarrow.efi and boot.scr (quarrow-boot.cmd), which
# U-Boot's default boot runs before any EFI fallback. The script starts Quarrow once before
# the driver is loaded, loads the driver, then starts Quarrow with one set of load options per
# case, and powers the machine off. Each case's console text must hold what
# quarrow-expected.txt lists for it.
#
# usage: run-quarrow.sh Quarrow.efi DevicePathFromText.efi WORKDIR
# environment: QUARROW_TIMEOUT (seconds, default 120), UBOOT_BIN (the firmware).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
loader="${1:?usage: run-quarrow.sh Quarrow.efi DevicePathFromText.efi WORKDIR}"
driver="${2:?usage: run-quarrow.sh Quarrow.efi DevicePathFromText.efi WORKDIR}"
work="${3:?usage: run-quarrow.sh Quarrow.efi DevicePathFromText.efi WORKDIR}"
limit="${QUARROW_TIMEOUT:-120}"

disk="$work/disk.img"
log="$work/console.log"
text="$work/console.txt"
runner=run-quarrow
source "$here/../uboot-lib.sh"

need_tools mkimage
[ -f "$loader" ] || fail "no image at $loader (build the target first)"
[ -f "$driver" ] || fail "no image at $driver (build the target first)"

mkdir -p "$work"
rm -f "$work/boot.scr"
mkimage -A arm64 -T script -C none -n "Quarrow run" -d "$here/quarrow-boot.cmd" "$work/boot.scr" >/dev/null
make_disk "$disk"
mcopy -o -i "$disk@@1M" "$work/boot.scr" ::/boot.scr
mcopy -o -i "$disk@@1M" "$loader" ::/Quarrow.efi
mcopy -o -i "$disk@@1M" "$driver" ::/DevicePathFromText.efi
run_uboot "$disk" "$limit"
grep -qx 'QUARROW-CASE: end' "$text" || fail "the boot script did not run to its end"

# The console text of one case: from its marker to the next.
case_text() {
  awk -v name="QUARROW-CASE: $1" '
    $0 == name { inside = 1; next }
    /^QUARROW-CASE: / { inside = 0 }
    inside { print }' "$text"
}

checked=0
current=""
section=""
position=0
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    '' | '#'*) continue ;;
    '['*']')
      current="${line#[}"
      current="${current%]}"
      section="$(case_text "$current")"
      [ -n "$section" ] || fail "case '$current' printed nothing (or its marker is missing)"
      position=0
      checked=$((checked + 1))
      continue ;;
  esac
  [ -n "$current" ] || fail "quarrow-expected.txt: a line before the first [case]"
  if [ "${line:0:1}" = "!" ]; then
    if grep -qF -- "${line:1}" <<<"$section"; then fail "case '$current': unexpected '${line:1}'"; fi
    continue
  fi
  found="$(tail -n +"$((position + 1))" <<<"$section" | grep -n -F -x -m 1 -- "$line" | cut -d: -f1 || true)"
  [ -n "$found" ] || fail "case '$current': missing (or out of order): '$line'"
  position=$((position + found))
done <"$here/quarrow-expected.txt"

echo "run-quarrow: PASS ($checked cases, log in $log)"
