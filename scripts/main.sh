#!/usr/bin/env bash
# The main job: set up the machine, build the host libraries and tools (bench preset, optimised)
# and the AArch64 UEFI images (target preset, each image's PE check runs in the build), then
# run the images on real firmware: U-Boot under qemu-system-aarch64.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

step "set up the machine" scripts/setup.sh
step "configure the host build (bench)" cmake --preset bench
step "build the host build (bench)" cmake --build --preset bench -j "$jobs"
step "configure the target build" cmake --preset target
step "build the target images" cmake --build --preset target -j "$jobs"
step "run the images on U-Boot under QEMU" \
  ctest --test-dir build/target -L qemu --output-on-failure --no-tests=error
echo "main: done; images in build/target (find build/target -name '*.efi')"
