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
firmware="${UBOOT_BIN:-/usr/lib/u-boot/qemu_arm64/u-boot.bin}"
limit="${SMOKE_TIMEOUT:-120}"

disk="$work/disk.img"
log="$work/console.log"
text="$work/console.txt"

fail() {
  echo "run-smoke: FAIL: $*" >&2
  if [ -s "$text" ]; then
    echo "---- console ($log) ----" >&2
    cat "$text" >&2
    echo "---- end of console ----" >&2
  fi
  exit 1
}

for tool in qemu-system-aarch64 mkfs.vfat mmd mcopy timeout; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/setup.sh installs it)"
done
[ -f "$image" ] || fail "no image at $image (build the target first)"
[ -f "$firmware" ] || fail "no U-Boot at $firmware (scripts/setup.sh installs u-boot-qemu)"

mkdir -p "$work"
rm -f "$disk" "$log" "$text"

# A 64 MiB disk with an MBR holding one partition from LBA 2048 to the end, type 0xEF (the
# EFI system partition, where U-Boot also keeps its variables), formatted FAT32.
sectors=$((64 * 1024 * 1024 / 512))
first=2048
truncate -s $((sectors * 512)) "$disk"
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
# status, first CHS (unused, LBA only), type, last CHS, first LBA, sector count
entry="\\x00\\xfe\\xff\\xff\\xef\\xfe\\xff\\xff$(le32 $first)$(le32 $((sectors - first)))"
printf "$entry" | dd of="$disk" bs=1 seek=446 conv=notrunc status=none
printf '\x55\xaa' | dd of="$disk" bs=1 seek=510 conv=notrunc status=none
mkfs.vfat -F 32 --offset "$first" "$disk" >/dev/null
mmd -i "$disk@@1M" ::/EFI ::/EFI/BOOT
mcopy -o -i "$disk@@1M" "$image" ::/EFI/BOOT/BOOTAA64.EFI

# No network device: U-Boot's default boot would otherwise fall through to DHCP.
status=0
timeout --kill-after=10 "$limit" qemu-system-aarch64 \
  -M virt,gic-version=2 -cpu cortex-a57 -m 1024 \
  -bios "$firmware" -nographic -no-reboot -nic none \
  -drive if=none,file="$disk",format=raw,id=hd0 -device virtio-blk-device,drive=hd0 \
  </dev/null >"$log" 2>&1 || status=$?

# The console text without carriage returns and terminal control sequences.
sed -e 's/\r//g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$log" >"$text"

case "$status" in
  0) ;;
  124 | 137) fail "the machine did not power off within ${limit} s" ;;
  *) fail "qemu-system-aarch64 exited with status $status" ;;
esac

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
