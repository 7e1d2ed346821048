# Shared by the runners that start our images on real firmware: U-Boot under
# qemu-system-aarch64 with a FAT disk, its serial console captured to a log. Source it after
# setting `runner` (the name failures are reported under), `log` and `text` (the raw console
# and its cleaned text).
#
# environment: UBOOT_BIN (the firmware).
#
# A runner that gives the machine a NIC sets `qemu_net` (the QEMU arguments of the NIC, by
# default none at all) and `qemu_prefix` (what QEMU runs under, such as `ip netns exec NS`).

qemu_net=(-nic none)
qemu_prefix=()
firmware="${UBOOT_BIN:-/usr/lib/u-boot/qemu_arm64/u-boot.bin}"
rm -f "$log" "$text"  # a failure before the run shows no stale console

# Reports a failure with the console text so far, and stops.
fail() {
  echo "$runner: FAIL: $*" >&2
  if [ -s "$text" ]; then
    echo "---- console ($log) ----" >&2
    cat "$text" >&2
    echo "---- end of console ----" >&2
  fi
  exit 1
}

# need_tools TOOL...: every tool on the path, and the firmware in place.
need_tools() {
  local tool
  for tool in qemu-system-aarch64 mkfs.vfat mcopy timeout "$@"; do
    command -v "$tool" >/dev/null || fail "$tool not found (scripts/setup.sh installs it)"
  done
  [ -f "$firmware" ] || fail "no U-Boot at $firmware (scripts/setup.sh installs u-boot-qemu)"
}

# make_disk DISK: 64 MiB with an MBR holding one partition from LBA 2048 to the end, type 0xEF
# (the EFI system partition, where U-Boot also keeps its variables), formatted FAT32. Files go
# in with `mcopy -i "$DISK@@1M"`.
make_disk() {
  local disk="$1" sectors=$((64 * 1024 * 1024 / 512)) first=2048 entry
  rm -f "$disk"
  truncate -s $((sectors * 512)) "$disk"
  le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
  # status, first CHS (unused, LBA only), type, last CHS, first LBA, sector count
  entry="\\x00\\xfe\\xff\\xff\\xef\\xfe\\xff\\xff$(le32 $first)$(le32 $((sectors - first)))"
  printf "$entry" | dd of="$disk" bs=1 seek=446 conv=notrunc status=none
  printf '\x55\xaa' | dd of="$disk" bs=1 seek=510 conv=notrunc status=none
  mkfs.vfat -F 32 --offset "$first" "$disk" >/dev/null
}

# run_uboot DISK LIMIT: boots U-Boot with the disk and the NIC of `qemu_net` (by default none:
# its default boot would otherwise fall through to DHCP), the console into $log and its text,
# without carriage returns and terminal control sequences, into $text. The machine must power
# itself off within LIMIT seconds.
run_uboot() {
  local disk="$1" limit="$2" status=0
  "${qemu_prefix[@]}" timeout --kill-after=10 "$limit" qemu-system-aarch64 \
    -M virt,gic-version=2 -cpu cortex-a57 -m 1024 \
    -bios "$firmware" -nographic -no-reboot "${qemu_net[@]}" \
    -drive if=none,file="$disk",format=raw,id=hd0 -device virtio-blk-device,drive=hd0 \
    </dev/null >"$log" 2>&1 || status=$?
  sed -e 's/\r//g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$log" >"$text"
  case "$status" in
    0) ;;
    124 | 137) fail "the machine did not power off within ${limit} s" ;;
    *) fail "qemu-system-aarch64 exited with status $status" ;;
  esac
}
