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
import selectors
import shutil
import struct
import subprocess
import sys
import time

FIRMWARE = os.environ.get("UBOOT_BIN", "/usr/lib/u-boot/qemu_arm64/u-boot.bin")
QEMU = ["qemu-system-aarch64", "-cpu", "cortex-a57", "-m", "1024", "-nographic", "-no-reboot", "-nic", "none"]
MACHINE = "virt,gic-version=2"

# The FAT partition as U-Boot's device path names it (the disk made below: one MBR partition
# from LBA 2048 to the end of 64 MiB, disk signature 0).
PARTITION = ("VenHw(E61D73B9-A384-4ACC-AEAB-82E828F3628B)/VenHw(63293792-ADF5-9325-B99F-4E0E455C1B1E,00)/"
             "HD(1,MBR,0,0x800,0x1F800)")
DISK_BYTES = 64 << 20
FIRST_LBA = 2048

COMMAND_LINE = "console=ttyAMA0 earlycon=pl011,0x9000000 panic=-1 quarrow.test=\"two words\""
KERNEL_FIRST_LINE = re.compile(r"Booting Linux on physical CPU")
REPORT_LINE = "Total Time = 0 ms"
MARKER = "QUARROW-INIT: marker"


class Failure(Exception):
    pass


def run(*command, **kwargs):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)


# ---- The initramfs: a newc cpio archive with /init and /dev/console.

def cpio_entry(name, mode, data=b"", rdev=(0, 0)):
    fields = [0, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name) + 1, 0]
    header = b"070701" + b"".join(b"%08x" % f for f in fields)
    out = header + name.encode() + b"\0"
    out += b"\0" * (-len(out) % 4)
    out += data + b"\0" * (-len(data) % 4)
    return out


def make_initramfs(init, path):
    with open(init, "rb") as f:
        program = f.read()
    archive = (cpio_entry("dev", 0o040755) + cpio_entry("dev/console", 0o020600, rdev=(5, 1)) +
               cpio_entry("init", 0o100755, program) + cpio_entry("TRAILER!!!", 0))
    with open(path, "wb") as f:
        f.write(archive)


# ---- The device tree of quarrow-dtb: QEMU's own tree, made by dtc without a memory node and
# without /chosen, so the loader adds both. It is dumped from the machine the cases run (with
# the firmware: without one, QEMU adds devices that a machine with firmware does not have).

def make_test_tree(work, path):
    dumped = os.path.join(work, "virt-dump.dtb")
    run(*QEMU, "-M", MACHINE + ",dumpdtb=" + dumped, "-bios", FIRMWARE, stderr=subprocess.DEVNULL)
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


# ---- The disk.

def make_disk(path, files):
    sectors = DISK_BYTES // 512
    with open(path, "wb") as f:
        f.truncate(DISK_BYTES)
        entry = struct.pack("<B3sB3sII", 0, b"\xfe\xff\xff", 0xEF, b"\xfe\xff\xff", FIRST_LBA, sectors - FIRST_LBA)
        f.seek(446)
        f.write(entry)
        f.seek(510)
        f.write(b"\x55\xaa")
    run("mkfs.vfat", "-F", "32", "--offset", str(FIRST_LBA), path)
    for name, source in files.items():
        run("mcopy", "-o", "-i", "%s@@1M" % path, source, "::/" + name)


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


# ---- One QEMU run with every console line timestamped as it arrives.

def clocked_run(machine, disk, timeout, log_path, show):
    command = QEMU + ["-M", machine, "-bios", FIRMWARE, "-trace", "virtio_blk_rw_complete",
                      "-drive", "if=none,file=%s,format=raw,id=hd0" % disk, "-device", "virtio-blk-device,drive=hd0"]
    start = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    selector = selectors.DefaultSelector()
    pending = {}
    for stream, name in ((process.stdout, "out"), (process.stderr, "err")):
        os.set_blocking(stream.fileno(), False)
        selector.register(stream, selectors.EVENT_READ, name)
        pending[name] = b""
    lines = []
    open_streams = 2
    with open(log_path, "w") as log:
        while open_streams > 0:
            left = start + timeout - time.monotonic()
            if left <= 0:
                process.kill()
                process.wait()
                raise Failure("the machine did not power off within %d s" % timeout)
            for key, _ in selector.select(min(left, 1.0)):
                chunk = key.fileobj.read()
                if not chunk:
                    selector.unregister(key.fileobj)
                    open_streams -= 1
                    continue
                now = time.monotonic() - start
                pending[key.data] += chunk
                *complete, pending[key.data] = pending[key.data].split(b"\n")
                for raw in complete:
                    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", raw.decode(errors="replace").replace("\r", ""))
                    lines.append((now, key.data, text))
                    log.write("%9.3f %s %s\n" % (now, key.data, text))
                    if show and key.data == "out":
                        print(text, flush=True)
    status = process.wait()
    if status != 0:
        raise Failure("qemu-system-aarch64 exited with status %d" % status)
    return lines


def first(lines, predicate, after=0.0, what="line"):
    for when, stream, text in lines:
        if when >= after and stream == "out" and predicate(text):
            return when, text
    raise Failure("no %s on the console" % what)


def check_case(name, lines, initrd_size):
    """The checks of one case; returns its timings."""
    out = [text for _, stream, text in lines if stream == "out"]
    start, _ = first(lines, lambda t: t == "QUARROW-BOOT: start", what="start line")
    kernel, _ = first(lines, KERNEL_FIRST_LINE.search, start, "first kernel line")
    marker, _ = first(lines, lambda t: t.startswith(MARKER), kernel, "/init marker")
    if "QUARROW-INIT: end" not in out:
        raise Failure("/init did not reach its end")
    if "QUARROW-BOOT: returned" in out:
        raise Failure("the boot command returned")

    def report(key):
        return [t[len("QUARROW-INIT: " + key) + 1:] for t in out if t.startswith("QUARROW-INIT: " + key + " ")]

    if report("cmdline") != [COMMAND_LINE]:
        raise Failure("the kernel's command line is %r, not %r" % (report("cmdline"), COMMAND_LINE))
    initrd = report("initrd")
    match = re.fullmatch(r"start (0x[0-9a-f]+) end (0x[0-9a-f]+) size (\d+)", initrd[0] if initrd else "")
    if not match or int(match.group(3)) != initrd_size:
        raise Failure("/chosen's initrd range %r does not cover the %d-byte initrd" % (initrd, initrd_size))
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
        cases = args.cases.split(",")
        unknown = [c for c in cases if c not in CASES]
        if unknown:
            raise Failure("unknown case(s) %s" % ", ".join(unknown))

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
            command = os.path.join(args.work, name + ".cmd")
            with open(command, "w") as f:
                f.write(script)
            scr = os.path.join(args.work, "boot.scr")
            run("mkimage", "-A", "arm64", "-T", "script", "-C", "none", "-n", name, "-d", command, scr)
            run("mcopy", "-o", "-i", "%s@@1M" % disk, scr, "::/boot.scr")
            log = os.path.join(args.work, name + ".log")
            if args.show:
                print("run-linux: %s: starting QEMU" % name, flush=True)
            try:
                lines = clocked_run(machine, disk, args.timeout, log, args.show)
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
