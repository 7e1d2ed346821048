#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, AddressSanitizer, UndefinedBehaviorSanitizer,
# assertions on) and runs each one for a bounded time from a small seed corpus. Any crash,
# sanitizer report, leak of firmware memory, firmware fault or timeout fails the script; the
# offending input is left in build/fuzz/findings/<target>/.
#
# The targets run side by side, FUZZ_PARALLEL at a time, each with its own time bound and
# findings directory.
#
# environment: FUZZ_SECONDS (per target, default 30), FUZZ_MAX_LEN (bytes, default 16384),
#              FUZZ_JOBS (parallel builds), FUZZ_PARALLEL (targets running at once, default 4).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

seconds="${FUZZ_SECONDS:-30}"
max_len="${FUZZ_MAX_LEN:-16384}"
parallel="${FUZZ_PARALLEL:-4}"
build="$root/build/fuzz"
targets=(fuzz_load_options fuzz_shell_args fuzz_boot_image fuzz_boot_option fuzz_device_tree fuzz_devpath_from_text
         fuzz_devicepath_text fuzz_arp_packet fuzz_mnp_frame fuzz_ip4_frame fuzz_mtftp4_packet fuzz_ip4_config_record
         fuzz_hii_config fuzz_udp4_datagram fuzz_dhcp4_reply
         fuzz_wire_ethernet fuzz_wire_arp fuzz_wire_ip4 fuzz_wire_icmp fuzz_wire_igmp fuzz_wire_udp fuzz_wire_dhcp fuzz_wire_tftp)

step "configure the fuzz build" cmake --preset fuzz
step "build the fuzz targets" cmake --build --preset fuzz -j "${FUZZ_JOBS:-$jobs}"

# Seeds: UTF-16LE text without a terminator (the targets read raw bytes), or bytes written
# in hexadecimal (white space ignored); prefixed puts the bytes of a hexadecimal string before
# what a command writes.
utf16() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; }
hexbytes() {
  local hex="${1//[[:space:]]/}" escaped=''
  while [ -n "$hex" ]; do escaped+="\\x${hex:0:2}"; hex="${hex:2}"; done
  printf "$escaped"
}
prefixed() { hexbytes "$1"; shift; "$@"; }
seed() {
  local dir="$build/corpus/$1" name="$2"
  mkdir -p "$dir"
  shift 2
  "$@" >"$dir/$name"
}
vendor='VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)'
seed fuzz_load_options full utf16 "$vendor/Image -d $vendor/fdt.dtb -f $vendor/ramdisk.img -c \"console=ttyAMA0,115200\""
seed fuzz_load_options atag utf16 "$vendor/Image -a 2272 -c ^\"quoted^\""
seed fuzz_load_options flags utf16 "Image -x value -d"
seed fuzz_shell_args loader sh -c "printf '\\001'; printf 'Quarrow\\0fs0:Image\\0-d\\0fs0:fdt.dtb\\0-C\\0\"quiet\"' | iconv -f UTF-8 -t UTF-16LE"
seed fuzz_shell_args kinds sh -c "printf '\\006'; printf 'p\\0-p\\0one\\0two\\0-sz9\\0-t\\0-1:30\\0-all\\0a\\0^-x' | iconv -f UTF-8 -t UTF-16LE"
# Boot images: a header (kernel of 512 bytes at page size 2048, its device tree at 100 + 20),
# then the kernel. Boot options: attributes, path length, "Li", the path \a, two bytes of data.
seed fuzz_boot_image kernel prefixed "414e44524f494421 00020000 00100000 00000000 00000000 00000000 00000000
  00000000 00080000" sh -c "head -c 2308 /dev/zero; printf '\\144\\000\\000\\000\\024\\000\\000\\000'; head -c 204 /dev/zero"
seed fuzz_boot_option linux hexbytes "01000000 0e00 4c006900 0000 04040a00 5c006100 0000 7fff0400 aabb"
# Device trees as dtc makes them: memory, /chosen with an initrd, reservations, spin-table cpus.
tree() { printf '%s' "/dts-v1/; /memreserve/ 0x48000000 0x1000; / { #address-cells = <2>; #size-cells = <2>; $1 };" |
  dtc -q -I dts -O dtb; }
seed fuzz_device_tree chosen tree 'chosen { bootargs = "quiet"; linux,initrd-start = <0 0x44000000>; };
  memory@40000000 { device_type = "memory"; reg = <0 0x40000000 0 0x10000000>; };'
seed fuzz_device_tree cpus tree 'cpus { #address-cells = <2>; #size-cells = <0>;
  cpu@0 { device_type = "cpu"; reg = <0 0>; enable-method = "spin-table"; }; };'
seed fuzz_devpath_from_text pci utf16 "PciRoot(0x0)/Pci(0x1,0x0)/MAC(525400123456,0x1),PciRoot(0x0)/Pci(0x2,0x0)"
seed fuzz_devpath_from_text media utf16 "HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x1000)/\\EFI\\BOOT\\BOOTAA64.EFI"
seed fuzz_devpath_from_text serial utf16 "Uart(115200,8,N,1)/VenVt100()/UsbWwid(0x1,0x2,0x3,\"s,n\")/IPv4(192.0.2.1,UDP,Static,192.0.2.2)"
# Device paths as bytes: PciRoot(0x0)/Pci(0x1,0x0)/MAC(525400123456,0x1); VenHw(...), then a
# second instance HD(1,GPT,...)/\a.efi; messaging nodes: IPv4, IPv6, Uri, Uart, UART flow
# control, SAS, InfiniBand and one of an unknown subtype.
seed fuzz_devicepath_text pci hexbytes "02010c00d041030a00000000 010106000001
  030b2500525400123456 0000000000000000000000000000000000000000000000000000 01 7fff0400"
seed fuzz_devicepath_text instances hexbytes "01041400 393022e73658e141b542d7ec736c5e59 7f010400
  04012a00 01000000 0008000000000000 0010000000000000 af3dc60f838472478e793d69d8477de4 0202
  04041200 5c0061002e0065006600690000 00 7fff0400"
seed fuzz_devicepath_text network hexbytes "030c1b00 c0000202 c0000201 0000 4500 1100 01 c0000201 ffffff00
  030d3c00 fe800000000000000000000000000002 20010db8000000000000000000000001 0000 4500 0600 00 40
  fe800000000000000000000000000001 03180d00 687474703a2f2f782f 030e1300 00000000 00c2010000000000 080101
  030a1800 9d9a49372f54894ca02635da142094e4 02000000
  030a2c00 b4dd87d48b00d911afdc001083ffca4d 00000000 0102030405060708 0000000000000000 1100 0000
  03093000 01000000 fe800000000000000000000000000003 0100000000000000 0200000000000000 0300000000000000
  037f0600ab01 7fff0400"
# ARP: the setup byte (pending callers, cache and deny entries, straight or through the
# wire), then the packet: a request from the peer for us, the reply a pending request waits
# for, a request for the second station with the cache full.
seed fuzz_arp_packet request hexbytes "00 0001 0800 06 04 0001 02005e100009 c0000209 000000000000 c0000201"
seed fuzz_arp_packet reply hexbytes "81 0001 0800 06 04 0002 02005e100009 c0000209 02005e100001 c0000201"
seed fuzz_arp_packet full hexbytes "43 0001 0800 06 04 0001 02005e100009 c0000209 000000000000 c0000202"
# MNP: the control byte (copies, holding, tokens, ageing, polling), then the frame: a
# broadcast ARP request, an IPv4 datagram to the NIC twice and held, a multicast datagram
# four times polled with the promiscuous child's frames left to age.
seed fuzz_mnp_frame arp hexbytes "00 ffffffffffff 02005e100009 0806
  0001 0800 06 04 0001 02005e100009 c0000209 000000000000 c0000201"
seed fuzz_mnp_frame unicast hexbytes "05 02005e100001 02005e100009 0800
  4500001c 00000000 40110000 c0000209 c0000201 0035 0035 0008 0000"
seed fuzz_mnp_frame multicast hexbytes "3b 01005e000001 02005e100009 0800 4500001c 00000000 01020000 c0000209 e0000001"
# IPv4 frames: records of a flags byte (delay, broadcast, checksum filled in), a 16-bit
# length and the datagram: one UDP datagram; two fragments in reverse order with a second
# of time between; a first fragment rewritten by another; an ICMP error quoting UDP with
# options in its header; four 30 s waits with an open fragment in between.
seed fuzz_ip4_frame udp hexbytes "08 001c 4500001c 00010000 40110000 c0000209 c0000201 0007 0009 0008 0000"
seed fuzz_ip4_frame reverse hexbytes "08 001c 4500001c 00020001 40110000 c0000209 c0000201 0102030405060708
  0a 001c 4500001c 00022000 40110000 c0000209 c0000201 0007 0009 0010 0000"
seed fuzz_ip4_frame overlap hexbytes "08 0024 45000024 00032000 40110000 c0000209 c0000201 0007 0009 0018 0000 1111111111111111
  08 0024 45000024 00032000 40110000 c0000209 c0000201 2222222222222222 2222222222222222
  08 001c 4500001c 00030002 40110000 c0000209 c0000201 3333333333333333"
seed fuzz_ip4_frame icmp hexbytes "08 0034 46000034 00040000 40010000 c0000209 c0000201 94040000
  03030000 00000000 4500001c 00090000 40110000 c0000201 c0000209 0009 0007 0008 0000"
seed fuzz_ip4_frame ageing hexbytes "08 001c 4500001c 00052000 40110000 c0000209 c0000201 0007 0009 0010 0000
  0b 0000 0b 0000 0b 0000 0f 0000 08 001c 4500001c 00050001 40110000 c0000209 c0000201 0102030405060708"
# Then the children's side: echo requests to the station and to a static child, answered;
# a redirect from the peer for the cached pair; an IGMP query (2.5 s), another host's report
# and the query again a second later; a datagram to a joined group and a broadcast.
seed fuzz_ip4_frame echo hexbytes "08 0025 450000250010000040010000c0000209c00002010800e0430007000174657373616c696e65
  08 0025 450000250010000040010000c0000209c00002060800e0420007000274657373616c696e65"
seed fuzz_ip4_frame redirect hexbytes "08 0038 450000380010000040010000c0000209c00002010501c33cc000020a
  4500001c0010000040110000c0000201c63364070400003500080000"
seed fuzz_ip4_frame igmp hexbytes "0c 0020 460000200010000001020000c0000209e0000001940400001119eee600000000
  08 0020 460000200010000001020000c0000209ef010101940400001600f9fcef010101
  0a 0020 460000200010000001020000c0000209e0000001940400001119eee600000000"
seed fuzz_ip4_frame groups hexbytes "0c 0020 450000200010000040110000c0000209ef01010114e914e9000c00006d646e73
  0c 0020 450000200010000040110000c0000209ffffffff00430044000c000064686370"
# UDP4: records as for the IPv4 frames, their flags also filling in the UDP (or ICMP)
# checksum (bit 4), giving the children receive tokens (bit 5) and recycling what they hold
# (bit 6): a datagram to the port-7 child; a broadcast to port 68 and a datagram to the
# group 239.1.1.1; an ICMP port-unreachable quoting the connected child's datagram; the
# peer's port 7000 to the connected child before and after its token.
seed fuzz_udp4_datagram port hexbytes "38 0020 45000020 00010000 40110000 c0000209 c0000201 1388 0007 000c 0000 61626364"
seed fuzz_udp4_datagram broadcast hexbytes "3c 0020 45000020 00020000 40110000 c0000209 ffffffff 0043 0044 000c 0000 61626364
  78 0020 45000020 00030000 40110000 c0000209 ef010101 1388 0007 000c 0000 61626364"
seed fuzz_udp4_datagram icmp hexbytes "38 0038 45000038 00040000 40010000 c0000209 c0000201 03030000 00000000
  4500001c 00090000 40110000 c0000201 c0000209 0009 1b58 0008 0000"
seed fuzz_udp4_datagram connected hexbytes "18 0020 45000020 00050000 40110000 c0000209 c0000201 1b58 0009 000c 0000 61626364
  39 0020 45000020 00060000 40110000 c0000209 c0000201 1b58 0009 000c 0000 61626364"
# DHCP4: the setup byte (a refusal in the callback, the child destroyed at the end,
# INIT-REBOOT, a renewal or rebinding once bound, a release, collecting offers), then records of a control byte (when, broadcast or
# to yiaddr, the client's xid and our hardware address put in, from port 68, a spoilt UDP
# checksum, ICMP instead of DHCP), a 16-bit length and the message. A reply of 192.0.2.9
# leasing 192.0.2.100 for an hour (its control byte and message type): the fixed fields,
# sname and file empty, the cookie and the options.
dhcp_reply() {
  hexbytes "$1 010c 02010600 00000000 00000000 00000000 c0000264 00000000 00000000 02005e10000100000000000000000000"
  head -c 192 /dev/zero
  hexbytes "63825363 3501$2 3604c0000209 330400000e10 0104ffffff00 0304c0000209 ff"
}
# An offer broadcast, its ACK to yiaddr; the same with the ACK refused by the callback; the
# same renewed a second later; a NAK for the request; a port unreachable quoting the
# DISCOVER before the offer, collected.
dhcp_lease() { hexbytes 00; dhcp_reply 0c 02; dhcp_reply 08 05; }
dhcp_refused() { hexbytes 03; dhcp_reply 0c 02; dhcp_reply 08 05; }
dhcp_renew() { hexbytes 10; dhcp_reply 0c 02; dhcp_reply 08 05; dhcp_reply 0a 05; }
dhcp_nak() { hexbytes 00; dhcp_reply 0c 02; dhcp_reply 0c 06; }
dhcp_icmp() {
  hexbytes "80 40 0024 03030000 00000000 45000148 00000000 40110000 00000000 ffffffff 0044 0043 0134 0000"
  dhcp_reply 0d 02
}
seed fuzz_dhcp4_reply lease dhcp_lease
seed fuzz_dhcp4_reply refused dhcp_refused
seed fuzz_dhcp4_reply renew dhcp_renew
seed fuzz_dhcp4_reply nak dhcp_nak
seed fuzz_dhcp4_reply icmp dhcp_icmp
# The stored IPv4 configuration: the default record, and the static one with an address and
# a gateway.
seed fuzz_ip4_config_record default hexbytes "e8ff0100 100000000400000001000000 01000000"
seed fuzz_ip4_config_record static hexbytes "ca9f0300 340000000400000001000000 2c0000000800000002000000
  280000000400000003000000 c0a80a01 c0a80a0cffffff00 00000000"
# MTFTP4: the setup byte (buffer room, a query, the caller's options, pieces, an abort), then
# records of who sends (and after how many ticks), a 16-bit length and the datagram: an
# OACK for blksize 16 and windowsize 3, then blocks 1 to 4; a server without options whose
# file outgrows 600 bytes; a size query's OACK; an error; strangers before the data.
seed fuzz_mtftp4_packet window hexbytes "0a 00 0016 0006 626c6b73697a6500313600 77696e646f7773697a65003300
  00 0014 0003 0001 00112233445566778899aabbccddeeff 00 0014 0003 0002 00112233445566778899aabbccddeeff
  04 0014 0003 0003 00112233445566778899aabbccddeeff 00 0009 0003 0004 0011223344"
seed fuzz_mtftp4_packet plain prefixed "01 00 0204 0003 0001" sh -c "head -c 512 /dev/zero; printf '\\000\\000\\144\\000\\003\\000\\002'; head -c 96 /dev/zero"
seed fuzz_mtftp4_packet query hexbytes "04 00 000c 0006 7473697a65003132333400"
seed fuzz_mtftp4_packet error hexbytes "02 00 000b 0005 0001 6e6f20737563680000"
seed fuzz_mtftp4_packet strangers hexbytes "0a 03 0008 0003 0001 41424344 01 0008 0003 0001 41424344
  00 000e 0006 626c6b73697a6500313600 00 0008 0003 0001 41424344"
# HII: the block size and browser answer byte, then configuration text: the browser's
# results, a whole header with blocks, two blocks into a small block.
seed fuzz_hii_config results prefixed 08 utf16 "OFFSET=0000&WIDTH=0004&VALUE=01020304"
seed fuzz_hii_config header prefixed 10 utf16 "GUID=4727949b4e15294da436bf7100c8b53b&NAME=\
004900500034005f0043004f004e0046004900470032005f004900460052005f004e00560044004100540041&PATH=00\
&OFFSET=0&WIDTH=2&VALUE=abcd"
seed fuzz_hii_config blocks prefixed 06 utf16 "OFFSET=0001&WIDTH=0002&VALUE=abcd&OFFSET=0004&WIDTH=0001&VALUE=ff"
# Routed to the setup form's side (its vendor device path) and read as its record.
seed fuzz_hii_config form prefixed 00 utf16 "GUID=4727949b4e15294da436bf7100c8b53b&NAME=\
004900500034005f0043004f004e0046004900470032005f004900460052005f004e00560044004100540041&PATH=\
01041400f3a1b19f713b2443b39a745cbb015fff7fff0400&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=0002&WIDTH=0020\
&VALUE=0032002e0030002e0030002e0031&OFFSET=0062&WIDTH=01fe&VALUE=0039002e0039002e0039002e0039"

# Wire layer: one header each. Ethernet and ARP start with the address size byte (5: six
# bytes); UDP with the pseudo-header's two addresses.
seed fuzz_wire_ethernet arp hexbytes "05 ffffffffffff 02005e100009 0806 0001 0800 06 04 0001"
seed fuzz_wire_arp request hexbytes "05 0001 0800 06 04 0001 02005e100009 c0000209 000000000000 c0000201"
seed fuzz_wire_ip4 options hexbytes "4600 0020 1234 0000 0102 7084 c0000209 e0000016 94040000 1600f8fd efff0102"
seed fuzz_wire_ip4 plain hexbytes "4500 001c 0000 4000 4011 0000 c0000209 c0000201 0044 0043 0008 0000"
seed fuzz_wire_icmp echo hexbytes "0800 9e02 4242 0007 74657373616c696e65"
seed fuzz_wire_igmp report hexbytes "1600 f8fd efff0102"
seed fuzz_wire_udp hello hexbytes "c0000209 c0000201 0044 0043 000d 3770 68656c6c6f"
seed fuzz_wire_dhcp ack hexbytes "02010600 01020304 00000000 00000000 c0000264 00000000 00000000 02005e10000100000000000000000000 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 63825363 350105 3304 00000e10 3604c0000201 0104ffffff00 0308c0000201c0000202 0606c00002350000 340103 ff"
# TFTP: a request with options, the server's option acknowledgement, a data block, an error.
seed fuzz_wire_tftp rrq hexbytes "0001 496d61676500 6f6374657400 626c6b73697a650031343638 00 7473697a65003000"
seed fuzz_wire_tftp oack hexbytes "0006 626c6b73697a6500313436380077696e646f7773697a65003136 00"
seed fuzz_wire_tftp data hexbytes "0003 0007 616263"
seed fuzz_wire_tftp error hexbytes "0005 0001 46696c65206e6f7420666f756e6400"

# Dictionaries of the text-parser targets: the words of fuzz/dict/*.txt (one a line, # for a
# comment) as UTF-16LE, the encoding those targets read, in libFuzzer's dictionary format.
declare -A dictionaries=(
  [fuzz_devpath_from_text]="DevicePathText.txt"
  [fuzz_load_options]="DevicePathText.txt LoaderOptions.txt"
  [fuzz_shell_args]="DevicePathText.txt LoaderOptions.txt"
  [fuzz_hii_config]="HiiConfig.txt"
)
utf16dict() {
  local file word
  for file in "$@"; do
    while IFS= read -r word; do
      if [ -z "$word" ] || [ "${word:0:1}" = "#" ]; then continue; fi
      printf '"%s"\n' "$(printf '%s' "$word" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n' | sed 's/../\\x&/g')"
    done <"$root/fuzz/dict/$file"
  done
}
mkdir -p "$build/dict"
for target in "${!dictionaries[@]}"; do
  # shellcheck disable=SC2086  # the word lists are separate words
  utf16dict ${dictionaries[$target]} >"$build/dict/$target.dict"
done

# One target: a crash, a sanitizer report, a leak or a timeout of one input makes libFuzzer
# exit non-zero; the verdict goes to status, the output to log.txt.
fuzz_one() {
  local target="$1" findings="$build/findings/$1" dict=()
  if [ -f "$build/dict/$target.dict" ]; then dict=(-dict="$build/dict/$target.dict"); fi
  if ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      timeout --kill-after=30 "$((seconds + 120))" \
      "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=4096 \
      -artifact_prefix="$findings/" -print_final_stats=1 "${dict[@]}" "$build/corpus/$target" \
      >"$findings/log.txt" 2>&1; then
    echo passed >"$findings/status"
  else
    echo failed >"$findings/status"
  fi
}

running=0
for target in "${targets[@]}"; do
  findings="$build/findings/$target"
  rm -rf "$findings"
  mkdir -p "$findings" "$build/corpus/$target"
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
  echo "==> fuzz $target for ${seconds} s"
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

failed=0
for target in "${targets[@]}"; do
  findings="$build/findings/$target"
  if [ "$(cat "$findings/status" 2>/dev/null)" != passed ]; then
    echo "fuzz: FAILED: $target (log and input in $findings)" >&2
    tail -n 40 "$findings/log.txt" >&2
    failed=1
  else
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$findings/log.txt" | tail -n 1)"
  fi
done
[ "$failed" = 0 ] || exit 1
echo "fuzz: all targets ran ${seconds} s without a finding"
