#!/usr/bin/env bash
# Installs what both builds and every test need on a Debian 12 machine, unpacks Debian's
# arm64 libfdt.a for the target build into build/deps/arm64-libfdt and Debian's arm64 kernel
# Image for the end-to-end boots into build/deps/linux. Idempotent: when everything is present
# it installs nothing and returns at once. Needs root for apt-get.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
libfdt_dir="$root/build/deps/arm64-libfdt"
linux_dir="$root/build/deps/linux"

packages=(
  cmake ninja-build g++
  libgtest-dev libgmock-dev libbenchmark-dev
  clang lld llvm
  gcc-aarch64-linux-gnu g++-aarch64-linux-gnu binutils-aarch64-linux-gnu libc6-dev-arm64-cross
  qemu-system-arm u-boot-qemu u-boot-tools mtools dosfstools
  libfdt-dev device-tree-compiler
  python3 iproute2 iputils-ping dnsmasq-base python3-scapy
  valgrind
)

die() {
  echo "setup: $*" >&2
  exit 1
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

apt_log="$(mktemp)"
download=""
trap 'rm -rf "$apt_log" $download' EXIT

# apt-get's output goes to a log that is shown only when it fails.
apt_run() {
  if ! DEBIAN_FRONTEND=noninteractive apt-get "$@" >"$apt_log" 2>&1; then
    tail -n 40 "$apt_log" >&2
    die "apt-get $* failed"
  fi
}

updated=0
apt_update() {
  if [ "$updated" = 0 ]; then
    apt_run update
    updated=1
  fi
}

if [ "${#missing[@]}" -gt 0 ]; then
  [ "$(id -u)" = 0 ] || die "missing packages (${missing[*]}); run as root to install them"
  echo "setup: installing ${missing[*]}"
  apt_update
  apt_run install -y --no-install-recommends "${missing[@]}"
fi

# atftpd, the TFTP server with RFC 7440 windows that the U-Boot network run and the TFTP tests
# measure against, runs only inside their namespaces: a policy-rc.d that refuses every service
# start keeps the package from starting a server on this machine's own interfaces while it
# installs.
if ! dpkg-query -W -f='${Status}' atftpd 2>/dev/null | grep -q 'install ok installed'; then
  [ "$(id -u)" = 0 ] || die "atftpd is missing; run as root to install it"
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    made_policy=1
  fi
  echo "setup: installing atftpd (no service started)"
  apt_update
  status=0
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends atftpd >"$apt_log" 2>&1 || status=$?
  [ "$made_policy" = 1 ] && rm -f "$policy"
  if [ "$status" != 0 ]; then
    tail -n 40 "$apt_log" >&2
    die "apt-get install atftpd failed"
  fi
fi

# libfdt-dev:arm64 conflicts with the host's libfdt-dev as an installed package, so its
# static library is downloaded and unpacked beside the build instead; the headers are the
# same version as the host package's.
if [ ! -f "$libfdt_dir/usr/lib/aarch64-linux-gnu/libfdt.a" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    [ "$(id -u)" = 0 ] || die "the arm64 architecture is not enabled; run as root"
    dpkg --add-architecture arm64
    updated=0
  fi
  apt_update
  download="$(mktemp -d)"
  # apt-get download writes into the current directory (as root, since _apt cannot write to
  # a private temporary directory: only a warning).
  (cd "$download" && apt_run download libfdt-dev:arm64)
  deb="$(ls "$download"/libfdt-dev_*_arm64.deb 2>/dev/null | head -n 1)"
  [ -n "$deb" ] || die "could not download libfdt-dev:arm64"
  rm -rf "$libfdt_dir"
  mkdir -p "$libfdt_dir"
  dpkg-deb -x "$deb" "$libfdt_dir"
  [ -f "$libfdt_dir/usr/lib/aarch64-linux-gnu/libfdt.a" ] || die "libfdt.a missing from $deb"
  echo "setup: unpacked $(basename "$deb") into $libfdt_dir"
fi

# The kernel the end-to-end boots start: the raw arm64 Image (/boot/vmlinuz-*) of the package
# Debian's linux-image-arm64 depends on, kept as build/deps/linux/Image with the package's
# name beside it.
if [ ! -f "$linux_dir/Image" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    [ "$(id -u)" = 0 ] || die "the arm64 architecture is not enabled; run as root"
    dpkg --add-architecture arm64
    updated=0
  fi
  apt_update
  package="$(apt-cache depends linux-image-arm64:arm64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-arm64\)\(:arm64\)\{0,1\}$/\1/p' | head -n 1)"
  [ -n "$package" ] || die "cannot tell which kernel package linux-image-arm64:arm64 depends on"
  kernel_dl="$(mktemp -d)"
  download="$download $kernel_dl"
  (cd "$kernel_dl" && apt_run download "$package:arm64")
  deb="$(ls "$kernel_dl"/"$package"_*_arm64.deb 2>/dev/null | head -n 1)"
  [ -n "$deb" ] || die "could not download $package:arm64"
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kernel_dl" --wildcards './boot/vmlinuz-*'
  image="$(ls "$kernel_dl"/boot/vmlinuz-* 2>/dev/null | head -n 1)"
  [ -n "$image" ] || die "no /boot/vmlinuz-* in $deb"
  mkdir -p "$linux_dir"
  cp "$image" "$linux_dir/Image.tmp"
  mv "$linux_dir/Image.tmp" "$linux_dir/Image"
  basename "$deb" >"$linux_dir/package"
  echo "setup: unpacked the kernel of $(basename "$deb") into $linux_dir/Image"
fi
