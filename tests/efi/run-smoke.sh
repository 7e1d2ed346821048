#!/usr/bin/env bash
# Runs the smoke application on real firmware: U-Boot under qemu-system-aarch64 boots a FAT
# disk whose /EFI/BOOT/BOOTAA64.EFI is the image, the serial console goes to a log, and the
# log must hold every line of smoke-expected.txt, in order, then "SMOKE: PASS"; the machine
# must power itself off (the application calls ResetSystem) before the timeout.
#
# usage: run-smoke.sh IMAGE.efi WORKDIR
# environment: SMOKE_TIMEOUT (seconds, default 120), UBOOT_BIN (the firmware).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
image="${1:?usage: run-smoke.sh IMAGE.efi WORKDIR}"
work="${2:?usage: run-smoke.sh IMAGE.efi WORKDIR}"
expected="$here/smoke-expected.txt"
limit="${SMOKE_TIMEOUT:-120}"

disk="$work/disk.img"
log="$work/console.log"
text="$work/console.txt"
runner=run-smoke
source "$here/uboot-lib.sh"

need_tools mmd
[ -f "$image" ] || fail "no image at $image (build the target first)"

mkdir -p "$work"
make_disk "$disk"
mmd -i "$disk@@1M" ::/EFI ::/EFI/BOOT
mcopy -o -i "$disk@@1M" "$image" ::/EFI/BOOT/BOOTAA64.EFI
run_uboot "$disk" "$limit"

# Every expected line, whole and in order.
position=0
while IFS= read -r line; do
  [ -n "$line" ] || continue
  found="$(tail -n +"$((position + 1))" "$text" | grep -n -F -x -m 1 -- "$line" | cut -d: -f1 || true)"
  [ -n "$found" ] || fail "missing (or out of order): '$line'"
  position=$((position + found))
done <"$expected"

# Our device-path text of what the disk above fixes: partition 1 of an MBR disk, from LBA
# 2048 to the end, and the removable-media boot file. The firmware's own text is printed for
# comparison; U-Boot's differs in form, so either verdict is accepted.
grep -Eq '^SMOKE: image path ours: +.*/HD\(1,MBR,0,0x800,0x1F800\)/efi\\boot\\bootaa64\.efi$' "$text" \
  || fail "our image device path text does not end in the disk's partition and boot file"
for what in "image path" "file path"; do
  grep -Eq "^SMOKE: $what: device path text: (match|differ|the firmware has no conversion)\$" "$text" \
    || fail "no device path comparison line for the $what"
done

grep -q '^SMOKE: .*FAIL' "$text" && fail "the application reported a failure"
[ "$(grep '^SMOKE: ' "$text" | tail -n 1)" = "SMOKE: PASS" ] || fail "no final 'SMOKE: PASS' line"

grep '^SMOKE: ' "$text"
echo "run-smoke: PASS ($(grep -c '^SMOKE: ' "$text") smoke lines, log in $log)"
