#!/usr/bin/env bash
# Instruction counts of the IPv4 layer per datagram, from valgrind's callgrind over the
# benchmarks' measured operations (bench/net/Ip4Bench.cpp and, through a child's protocol,
# bench/net/Ip4ChildBench.cpp; run as ip4_bench --run OP COUNT, ip4_child_bench --run OP COUNT).
# For each operation it prints the instructions of our own code (the IPv4 layer and the
# libraries it calls) and, apart, those of the firmware services it called (the host
# firmware's pool, events and levels, the deferred-call driver, the C library under them)
# and of the benchmark's stand-in managed network. Builds the bench preset first.
#
# usage: scripts/ip4-callgrind.sh [COUNT]   (default 1000 calls per operation)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

count="${1:-1000}"
benches="$root/build/bench/bench/net"
out="$root/build/bench/callgrind"
command -v valgrind >/dev/null || { echo "ip4-callgrind: valgrind not found (scripts/setup.sh installs it)" >&2; exit 1; }

step "configure the bench build" cmake --preset bench
step "build the IPv4 benchmarks" cmake --build --preset bench -j "$jobs" --target ip4_bench ip4_child_bench
mkdir -p "$out"

printf '%-20s %12s %12s %12s\n' operation "our code" "firmware" "stand-ins"
for run in ip4_bench:send-udp-1472 ip4_bench:receive-1514 ip4_bench:send-65000 ip4_bench:resolve-cached \
           ip4_child_bench:child-transmit-1472 ip4_child_bench:child-receive-1514; do
  bench="$benches/${run%%:*}" op="${run#*:}"
  valgrind --tool=callgrind --toggle-collect='*Measured*' --callgrind-out-file="$out/$op.cg" \
    "$bench" --run "$op" "$count" >/dev/null 2>&1
  callgrind_annotate --threshold=100 "$out/$op.cg" 2>/dev/null |
    python3 -c '
import re, sys
calls = int(sys.argv[1]) + 1  # and the warm-up
ours = firmware = standins = 0
for line in sys.stdin:
    m = re.match(r"\s*([\d,]+)\s+\([^)]*\)\s+(.*)$", line)
    if not m or "PROGRAM TOTALS" in line or "file:function" in line:
        continue
    ir = int(m.group(1).replace(",", ""))
    what = m.group(2)
    # The deferred-call driver is a firmware service; DpcQueue and DpcDispatch are our client.
    driver = any(name in what for name in ("DpcQueueCall(", "DpcDispatchCalls(", "DpcLevelNotify("))
    host = any(name in what for name in ("host::", "std::", "libc.so", "libstdc++", "ld-linux", "operator new",
                                         "operator delete"))
    if "StandIn" in what:
        standins += ir
    elif driver or host:
        firmware += ir
    else:
        ours += ir
print(f"{sys.argv[2]:<20} {ours // calls:>12,} {firmware // calls:>12,} {standins // calls:>12,}")
' "$count" "$op"
done
echo "ip4-callgrind: per call, averaged over $count calls and one warm-up; raw profiles in $out"
