#!/usr/bin/env bash
# The network boot, end to end, as root: set up the machine, build the AArch64 UEFI images, then
# in a network namespace of its own (a TAP with Linux at 192.0.2.1 and dnsmasq serving DHCP and
# TFTP) U-Boot under qemu-system-aarch64 loads our network drivers with bootefi and starts
# Quarrow, which takes a lease through them, downloads Debian's arm64 kernel and an initramfs by
# TFTP and boots Linux. The console is shown as it runs; the download's rate is printed at the
# end. Everything the run made goes with the namespace.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "net-boot: run as root (the run makes a network namespace and a TAP)" >&2
  exit 1
fi
step "set up the machine" scripts/setup.sh
step "configure the target build" cmake --preset target
step "build the target images" cmake --build --preset target -j "$jobs"
drivers=build/target/platform/drivers
step "boot Linux over TFTP through our network stack on U-Boot under QEMU" \
  python3 tests/efi/net/run-net.py --cases tftp-boot-dhcp --show \
    --images "$drivers/Dpc.efi" "$drivers/Mnp.efi" "$drivers/Arp.efi" build/target/net/ip4/Tessaline.efi \
      "$drivers/Udp4.efi" "$drivers/Dhcp4.efi" "$drivers/Mtftp4.efi" build/target/platform/apps/NetTool.efi \
      "$drivers/DevicePathFromText/DevicePathFromText.efi" build/target/loader/QuarrowQemuVirt.efi \
    --kernel build/deps/linux/Image --init build/target/tests/efi/loader/init \
    --work build/target/net-boot
echo "net-boot: done; the console in build/target/net-boot/tftp-boot-dhcp.log"
