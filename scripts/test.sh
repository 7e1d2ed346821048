#!/usr/bin/env bash
# Every test: set up the machine, build the test preset and run every host test under
# AddressSanitizer and UndefinedBehaviorSanitizer, run each fuzz target for a bounded time,
# build the target images (each image's PE check runs in the build), then run the target
# build's tests: the post-link and PE-check tools and the images on U-Boot under
# qemu-system-aarch64.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

step "set up the machine" scripts/setup.sh
step "configure the host tests" cmake --preset test
step "build the host tests" cmake --build --preset test -j "$jobs"
step "run the host tests" ctest --preset test -j "$jobs"
step "fuzz the parsers of outside input (bounded)" scripts/fuzz.sh
step "configure the target build" cmake --preset target
step "build the target images" cmake --build --preset target -j "$jobs"
step "run the target tests (tools, QEMU)" \
  ctest --test-dir build/target --output-on-failure --no-tests=error
echo "test: all tests passed"
