#!/usr/bin/env bash
# The main job: set up the machine, build the host libraries and tools (bench preset, optimised)
# and the AArch64 UEFI images (target preset, each image's PE check runs in the build), then
# boot Linux through Quarrow: U-Boot under qemu-system-aarch64 (no network device, under a
# timeout) loads our device-path-from-text driver and starts Quarrow, which loads Debian's arm64
# kernel and an initramfs from the FAT partition, prepares the device tree and enters the
# kernel. The console is shown as it runs, to the end of the initramfs's output, and the times
# it took are printed at the end.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

step "set up the machine" scripts/setup.sh
step "configure the host build (bench)" cmake --preset bench
step "build the host build (bench)" cmake --build --preset bench -j "$jobs"
step "configure the target build" cmake --preset target
step "build the target images" cmake --build --preset target -j "$jobs"
step "boot Linux through Quarrow on U-Boot under QEMU" \
  python3 tests/efi/loader/run-linux.py --cases quarrow-table --show \
    --quarrow build/target/loader/QuarrowQemuVirt.efi \
    --driver build/target/platform/drivers/DevicePathFromText/DevicePathFromText.efi \
    --kernel build/deps/linux/Image --init build/target/tests/efi/loader/init \
    --work build/target/main-boot
echo "main: done; images in build/target (find build/target -name '*.efi'), the console in build/target/main-boot"
