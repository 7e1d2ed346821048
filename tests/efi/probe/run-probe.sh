#!/usr/bin/env bash
# Runs the firmware probe on real firmware: U-Boot under qemu-system-aarch64 boots a FAT disk
# whose /EFI/BOOT/BOOTAA64.EFI is FirmwareProbe.efi, with a virtio-net NIC on a TAP inside a
# network namespace made for the run, where Linux holds 192.0.2.1 and answers the probe's ARP.
# The probe's lines ("PROBE: ...") are then held against the U-Boot side of the reference
# transcript, line by line, and the differences the reference marks against the page that
# documents them.
#
# usage: run-probe.sh FirmwareProbe.efi reference.txt firmware-differences.md WORKDIR
# environment: PROBE_TIMEOUT (seconds, default 120), UBOOT_BIN (the firmware).
# Exits 77 (skipped) without root or network namespaces.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
usage="usage: run-probe.sh FirmwareProbe.efi reference.txt firmware-differences.md WORKDIR"
image="${1:?$usage}"
reference="${2:?$usage}"
differences="${3:?$usage}"
work="${4:?$usage}"
limit="${PROBE_TIMEOUT:-120}"

disk="$work/disk.img"
log="$work/console.log"
text="$work/console.txt"
transcript="$work/transcript.txt"
runner=run-probe
source "$here/../uboot-lib.sh"

need_tools mmd ip python3
[ -f "$image" ] || fail "no image at $image (build the target first)"
if [ "$(id -u)" != 0 ] || ! ip netns list >/dev/null 2>&1; then
  echo "$runner: SKIP: needs root and network namespaces" >&2
  exit 77
fi

# The link: a namespace of this run's own, a TAP in it at 192.0.2.1/24, no IPv6 (its
# router and neighbour solicitations are frames the probe has no use for), and a neighbour
# 192.0.2.9 at 02:00:00:00:00:09 that is not there: the probe makes Linux answer it, to see
# whether a NIC hands up unicast frames for another station.
ns="fwprobe-$$"
tap=probe0
cleanup() { ip netns delete "$ns" 2>/dev/null || true; }
trap cleanup EXIT
trap 'exit 1' INT TERM
ip netns add "$ns"
ip -n "$ns" link set lo up
ip -n "$ns" tuntap add dev "$tap" mode tap
ip netns exec "$ns" sysctl -q -w "net.ipv6.conf.$tap.disable_ipv6=1"
ip -n "$ns" addr add 192.0.2.1/24 dev "$tap"
ip -n "$ns" link set "$tap" up
ip -n "$ns" neigh add 192.0.2.9 lladdr 02:00:00:00:00:09 dev "$tap" nud permanent

mkdir -p "$work"
make_disk "$disk"
mmd -i "$disk@@1M" ::/EFI ::/EFI/BOOT
mcopy -o -i "$disk@@1M" "$image" ::/EFI/BOOT/BOOTAA64.EFI
qemu_prefix=(ip netns exec "$ns")
qemu_net=(-netdev "tap,id=n0,ifname=$tap,script=no,downscript=no" -device virtio-net-pci,netdev=n0,romfile=)
run_uboot "$disk" "$limit"

grep '^PROBE: ' "$text" >"$transcript" || true
grep -qx 'PROBE: probe: end' "$transcript" || fail "the probe did not run to its end"
python3 "$here/../../probe/compare_transcript.py" --firmware uboot --differences "$differences" \
  "$reference" "$transcript" \
  || fail "the transcript differs from the reference (U-Boot side); transcript in $transcript"
echo "$runner: PASS ($(wc -l <"$transcript") lines, log in $log)"
