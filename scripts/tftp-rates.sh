#!/usr/bin/env bash
# TFTP download rates of our MTFTP4 driver over our whole stack through the TAP port, from
# dnsmasq and atftpd in a network namespace of the benchmark's own (192.0.2.0/24), beside the
# lockstep limit of the same link measured around each read (bench/net/TftpRates.cpp). Builds
# the bench preset first; needs root, dnsmasq and atftpd (scripts/setup.sh installs them).
#
# usage: scripts/tftp-rates.sh [--mib N] [--runs N] [--windows 1,4,8,...] [--dnsmasq-only]
#        (default: a 64 MiB file, 3 reads per line, windows 1,4,8,16,32,64,128)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[ "$(id -u)" -eq 0 ] || { echo "tftp-rates: needs root (network namespaces, TAP)" >&2; exit 1; }
step "configure the bench build" cmake --preset bench
step "build the TFTP rate benchmark" cmake --build --preset bench -j "$((jobs < 4 ? jobs : 4))" --target tftp_rates udp_echo
# Bounded: the benchmark's own reads time out on their own, this bounds the whole run.
timeout 900 "$root/build/bench/bench/net/tftp_rates" "$@"
