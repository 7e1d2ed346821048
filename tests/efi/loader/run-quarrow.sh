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
firmware="${UBOOT_BIN:-/usr/lib/u-boot/qemu_arm64/u-boot.bin}"
limit="${QUARROW_TIMEOUT:-120}"

disk="$work/disk.img"
log="$work/console.log"
text="$work/console.txt"

fail() {
  echo "run-quarrow: FAIL: $*" >&2
  if [ -s "$text" ]; then
    echo "---- console ($log) ----" >&2
    cat "$text" >&2
    echo "---- end of console ----" >&2
  fi
  exit 1
}

for tool in qemu-system-aarch64 mkfs.vfat mcopy mkimage timeout; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/setup.sh installs it)"
done
[ -f "$loader" ] || fail "no image at $loader (build the target first)"
[ -f "$driver" ] || fail "no image at $driver (build the target first)"
[ -f "$firmware" ] || fail "no U-Boot at $firmware (scripts/setup.sh installs u-boot-qemu)"

mkdir -p "$work"
rm -f "$disk" "$log" "$text" "$work/boot.scr"

mkimage -A arm64 -T script -C none -n "Quarrow run" -d "$here/quarrow-boot.cmd" "$work/boot.scr" >/dev/null

# A 64 MiB disk, one MBR partition of type 0xEF from LBA 2048 to the end, FAT32 (as the smoke
# run makes it).
sectors=$((64 * 1024 * 1024 / 512))
first=2048
truncate -s $((sectors * 512)) "$disk"
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
entry="\\x00\\xfe\\xff\\xff\\xef\\xfe\\xff\\xff$(le32 $first)$(le32 $((sectors - first)))"
printf "$entry" | dd of="$disk" bs=1 seek=446 conv=notrunc status=none
printf '\x55\xaa' | dd of="$disk" bs=1 seek=510 conv=notrunc status=none
mkfs.vfat -F 32 --offset "$first" "$disk" >/dev/null
mcopy -o -i "$disk@@1M" "$work/boot.scr" ::/boot.scr
mcopy -o -i "$disk@@1M" "$loader" ::/Quarrow.efi
mcopy -o -i "$disk@@1M" "$driver" ::/DevicePathFromText.efi

# No network device, so nothing falls through to DHCP.
status=0
timeout --kill-after=10 "$limit" qemu-system-aarch64 \
  -M virt,gic-version=2 -cpu cortex-a57 -m 1024 \
  -bios "$firmware" -nographic -no-reboot -nic none \
  -drive if=none,file="$disk",format=raw,id=hd0 -device virtio-blk-device,drive=hd0 \
  </dev/null >"$log" 2>&1 || status=$?

sed -e 's/\r//g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$log" >"$text"

case "$status" in
  0) ;;
  124 | 137) fail "the machine did not power off within ${limit} s" ;;
  *) fail "qemu-system-aarch64 exited with status $status" ;;
esac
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
