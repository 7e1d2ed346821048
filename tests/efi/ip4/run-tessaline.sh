#!/usr/bin/env bash
# Starts Tessaline.efi on real firmware: U-Boot under qemu-system-aarch64 (no NIC) runs
# boot.scr (tessaline-boot.cmd) from a FAT disk, which starts our deferred-call driver and
# Tessaline, then TessalineCheck.efi. The console must show the driver resident, every handle refused by its
# Supported, no IPv4 service after connecting everything, and "TESSALINE: PASS".
#
# usage: run-tessaline.sh Dpc.efi Tessaline.efi TessalineCheck.efi WORKDIR
# environment: TESSALINE_TIMEOUT (seconds, default 120), UBOOT_BIN (the firmware).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
usage="usage: run-tessaline.sh Dpc.efi Tessaline.efi TessalineCheck.efi WORKDIR"
dpc="${1:?$usage}"
driver="${2:?$usage}"
check="${3:?$usage}"
work="${4:?$usage}"
limit="${TESSALINE_TIMEOUT:-120}"

disk="$work/disk.img"
log="$work/console.log"
text="$work/console.txt"
runner=run-tessaline
source "$here/../uboot-lib.sh"

need_tools mkimage
[ -f "$dpc" ] || fail "no image at $dpc (build the target first)"
[ -f "$driver" ] || fail "no image at $driver (build the target first)"
[ -f "$check" ] || fail "no image at $check (build the target first)"

mkdir -p "$work"
rm -f "$work/boot.scr"
mkimage -A arm64 -T script -C none -n "Tessaline run" -d "$here/tessaline-boot.cmd" "$work/boot.scr" >/dev/null
make_disk "$disk"
mcopy -o -i "$disk@@1M" "$work/boot.scr" ::/boot.scr
mcopy -o -i "$disk@@1M" "$dpc" ::/Dpc.efi
mcopy -o -i "$disk@@1M" "$driver" ::/Tessaline.efi
mcopy -o -i "$disk@@1M" "$check" ::/TessalineCheck.efi
run_uboot "$disk" "$limit"

for line in "TESSALINE: loaded" "TESSALINE: driver binding version 0x0A resident" \
            "TESSALINE: Supported refused every handle of the firmware" \
            "TESSALINE: IPv4 services after connecting every handle: 0" "TESSALINE: PASS"; do
  grep -qxF -- "$line" "$text" || fail "missing: '$line'"
done
grep -q '^## Application failed' "$text" && fail "a driver did not start"
grep '^TESSALINE: ' "$text"
echo "run-tessaline: PASS (log in $log)"
