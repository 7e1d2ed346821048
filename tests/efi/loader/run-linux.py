#!/usr/bin/env python3
"""Boots Debian's arm64 Linux through Quarrow on U-Boot under qemu-system-aarch64.

A FAT disk holds the kernel Image, an initramfs whose /init (init/init.c) reports what the
kernel was given, a device tree made with dtc, our device-path-from-text driver, Quarrow and
a U-Boot script per case. Each case is one QEMU run (no network device, under a timeout) whose
console is timestamped line by line as it arrives:

  quarrow-table  Quarrow's boot-option form, the tree from U-Boot's configuration table
  quarrow-dtb    the same with -d: a tree made with dtc, without memory node and /chosen
  quarrow-el2    as quarrow-table with U-Boot and Quarrow at EL2 (virtualization on)
  uboot-booti    U-Boot's own load of the same files from the same partition and booti,
                 the reference for the boot time

Each Quarrow case must show the timing report's "Total Time = 0 ms" before the kernel's first
line, then the /init marker, the exact command line given with -c, /chosen's initrd range
covering exactly the initrd file, and reservation entries. The summary gives, per case, the
time from the U-Boot command that starts the boot to the kernel's first console line and
from QEMU's start to the marker; for Quarrow also its own share: from the disk's last read
to the timing report, the last thing before the jump.

usage: run-linux.py --quarrow Q.efi --driver D.efi --kernel Image --init init --work DIR
                    [--cases a,b] [--show] [--timeout S]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ubootrun import (FIRMWARE, MACHINE, NO_NIC, QEMU, Failure, check_linux, clocked_run, disk_args,  # noqa: E402
                      first, init_report, make_disk, make_initramfs, pick_cases, put_script, run)

# The FAT partition as U-Boot's device path names it (the disk ubootrun makes: one MBR
# partition from LBA 2048 to the end of 64 MiB, disk signature 0).
PARTITION = ("VenHw(E61D73B9-A384-4ACC-AEAB-82E828F3628B)/VenHw(63293792-ADF5-9325-B99F-4E0E455C1B1E,00)/"
             "HD(1,MBR,0,0x800,0x1F800)")

COMMAND_LINE = "console=ttyAMA0 earlycon=pl011,0x9000000 panic=-1 quarrow.test=\"two words\""
REPORT_LINE = "Total Time = 0 ms"


# ---- The device tree of quarrow-dtb: QEMU's own tree, made by dtc without a memory node and
# without /chosen, so the loader adds both. It is dumped from the machine the cases run (with
# the firmware: without one, QEMU adds devices that a machine with firmware does not have).

def make_test_tree(work, path):
    dumped = os.path.join(work, "virt-dump.dtb")
    run(*QEMU, *NO_NIC, "-M", MACHINE + ",dumpdtb=" + dumped, "-bios", FIRMWARE, stderr=subprocess.DEVNULL)
    dts = subprocess.run(["dtc", "-q", "-I", "dtb", "-O", "dts", dumped], check=True, capture_output=True,
                         text=True).stdout
    for node in ("memory@40000000", "chosen"):
        dts, count = re.subn(r"\n\t%s \{\n.*?\n\t\};\n" % re.escape(node), "\n", dts, flags=re.S)
        if count != 1:
            raise Failure("QEMU's tree has no single %s node" % node)
    source = os.path.join(work, "virt-test.dts")
    with open(source, "w") as f:
        f.write(dts)
    run("dtc", "-q", "-I", "dts", "-O", "dtb", "-o", path, source)


# ---- The cases: the U-Boot script of each.

def quarrow_script(options):
    return "\n".join([
        "load ${devtype} ${devnum}:${distro_bootpart} ${kernel_addr_r} DevicePathFromText.efi",
        "bootefi ${kernel_addr_r}",
        "setenv bootargs '%s'" % options,
        "load ${devtype} ${devnum}:${distro_bootpart} ${kernel_addr_r} Quarrow.efi",
        "echo QUARROW-BOOT: start",
        "bootefi ${kernel_addr_r}",
        "echo QUARROW-BOOT: returned",
        "poweroff",
    ]) + "\n"


def uboot_script():
    return "\n".join([
        "setenv bootargs '%s'" % COMMAND_LINE,
        "echo QUARROW-BOOT: start",
        "load ${devtype} ${devnum}:${distro_bootpart} ${kernel_addr_r} Image",
        "load ${devtype} ${devnum}:${distro_bootpart} ${ramdisk_addr_r} initrd.cpio",
        "booti ${kernel_addr_r} ${ramdisk_addr_r}:${filesize} ${fdtcontroladdr}",
        "echo QUARROW-BOOT: returned",
        "poweroff",
    ]) + "\n"


def options(tree):
    # The load options: the command line's double quotes protect its spaces; a caret makes
    # the inner quotes literal.
    line = COMMAND_LINE.replace('"', '^"')
    text = "%s/\\Image -f %s/\\initrd.cpio -c \"%s\"" % (PARTITION, PARTITION, line)
    if tree:
        text += " -d %s/\\virt-test.dtb" % PARTITION
    return text


CASES = {
    "quarrow-table": (MACHINE, quarrow_script(options(tree=False))),
    "quarrow-dtb": (MACHINE, quarrow_script(options(tree=True))),
    "quarrow-el2": (MACHINE + ",virtualization=on", quarrow_script(options(tree=False))),
    "uboot-booti": (MACHINE, uboot_script()),
}


def check_case(name, lines, initrd_size):
    """The checks of one case; returns its timings."""
    out = [text for _, stream, text in lines if stream == "out"]
    start, kernel, marker = check_linux(lines, COMMAND_LINE, initrd_size)

    def report(key):
        return init_report(out, key)

    timings = {"boot": kernel - start, "marker": marker, "off": lines[-1][0]}
    if not name.startswith("quarrow"):
        return timings

    quarrow = [t for when, stream, t in lines if stream == "out" and start <= when < kernel]
    if any("ERROR" in t or "Warning" in t for t in quarrow):
        raise Failure("Quarrow printed an error or a warning")
    # The kernel names a placement off its header's text_offset a firmware bug.
    if any("[Firmware Bug]" in t for t in out):
        raise Failure("the kernel reported a firmware bug")
    report_at, _ = first(lines, lambda t: t == REPORT_LINE, start, "timing report")
    if report_at > kernel:
        raise Failure("the timing report came after the kernel's first line")
    if not report("memreserve") or report("memreserve") == ["unknown"]:
        raise Failure("the kernel saw no reservation entry")
    if name == "quarrow-dtb" and report("memory") != ["memory 0x40000000 0x40000000"]:
        raise Failure("the memory node is %r, not the 1 GiB of RAM at 0x40000000" % report("memory"))
    reads = [when for when, stream, text in lines if stream == "err" and "virtio_blk_rw_complete" in text
             and start <= when <= report_at]
    if not reads:
        raise Failure("no disk read between the start and the timing report")
    timings["share"] = report_at - reads[-1]
    return timings


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quarrow", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--init", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--show", action="store_true", help="show the console as it runs")
    parser.add_argument("--timeout", type=int, default=int(os.environ.get("QUARROW_TIMEOUT", "60")))
    args = parser.parse_args()

    try:
        for tool in ("qemu-system-aarch64", "mkfs.vfat", "mcopy", "mkimage", "dtc"):
            if shutil.which(tool) is None:
                raise Failure("%s not found (scripts/setup.sh installs it)" % tool)
        for path in (FIRMWARE, args.quarrow, args.driver, args.kernel, args.init):
            if not os.path.isfile(path):
                raise Failure("no file at %s (scripts/setup.sh and the target build provide it)" % path)
        cases = pick_cases(args.cases, CASES)

        os.makedirs(args.work, exist_ok=True)
        initrd = os.path.join(args.work, "initrd.cpio")
        tree = os.path.join(args.work, "virt-test.dtb")
        disk = os.path.join(args.work, "disk.img")
        make_initramfs(args.init, initrd)
        make_test_tree(args.work, tree)
        make_disk(disk, {"Image": args.kernel, "initrd.cpio": initrd, "virt-test.dtb": tree,
                         "Quarrow.efi": args.quarrow, "DevicePathFromText.efi": args.driver})

        results = {}
        for name in cases:
            machine, script = CASES[name]
            put_script(disk, args.work, name, script)
            log = os.path.join(args.work, name + ".log")
            if args.show:
                print("run-linux: %s: starting QEMU" % name, flush=True)
            command = QEMU + NO_NIC + ["-M", machine, "-bios", FIRMWARE, "-trace", "virtio_blk_rw_complete"]
            try:
                lines = clocked_run(command + disk_args(disk), args.timeout, log, args.show)
                results[name] = check_case(name, lines, os.path.getsize(initrd))
            except Failure as failure:
                raise Failure("%s: %s (console in %s)" % (name, failure, log))
    except (Failure, subprocess.CalledProcessError) as failure:
        print("run-linux: FAIL: %s" % failure, file=sys.stderr)
        return 1

    print("run-linux: the boot command (bootefi Quarrow, or U-Boot's load and booti) to the kernel's first")
    print("           line; Quarrow's own share (its last disk read to its timing report, the last thing")
    print("           before the jump); QEMU's start to the /init marker and to the power-off")
    print("  %-14s %9s %9s %9s %9s" % ("case", "boot", "share", "marker", "off"))
    for name, t in results.items():
        share = "%6.0f ms" % (t["share"] * 1000) if "share" in t else "        -"
        print("  %-14s %6.0f ms %s %6.2f s  %6.2f s" % (name, t["boot"] * 1000, share, t["marker"], t["off"]))
    print("run-linux: PASS (%d case%s, logs in %s)" % (len(results), "" if len(results) == 1 else "s", args.work))
    return 0


if __name__ == "__main__":
    sys.exit(main())
