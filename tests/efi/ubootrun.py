"""What the Python runners of our images on U-Boot under qemu-system-aarch64 share: the
initramfs, the FAT disk with U-Boot's boot script, and one QEMU run whose console lines are
timestamped as they arrive (uboot-lib.sh is the shell runners' counterpart).

environment: UBOOT_BIN (the firmware).
"""
import os
import re
import selectors
import subprocess
import struct
import time

FIRMWARE = os.environ.get("UBOOT_BIN", "/usr/lib/u-boot/qemu_arm64/u-boot.bin")
# Without a NIC of the runner's own, "-nic none": QEMU's default NIC would be an open network,
# and U-Boot's default boot falls through to DHCP on it.
QEMU = ["qemu-system-aarch64", "-cpu", "cortex-a57", "-m", "1024", "-nographic", "-no-reboot"]
NO_NIC = ["-nic", "none"]
MACHINE = "virt,gic-version=2"

DISK_BYTES = 64 << 20
FIRST_LBA = 2048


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


# ---- The disk: 64 MiB, one MBR partition of type 0xEF from LBA 2048 to the end, FAT32.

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
        copy_to_disk(path, source, name)


def copy_to_disk(disk, source, name):
    run("mcopy", "-o", "-i", "%s@@1M" % disk, source, "::/" + name)


def put_script(disk, work, name, script):
    """Makes the U-Boot script text into the disk's boot.scr, which U-Boot's default boot runs."""
    command = os.path.join(work, name + ".cmd")
    with open(command, "w") as f:
        f.write(script)
    scr = os.path.join(work, "boot.scr")
    run("mkimage", "-A", "arm64", "-T", "script", "-C", "none", "-n", name, "-d", command, scr)
    copy_to_disk(disk, scr, "boot.scr")


def disk_args(disk):
    return ["-drive", "if=none,file=%s,format=raw,id=hd0" % disk, "-device", "virtio-blk-device,drive=hd0"]


# ---- One QEMU run with every console line timestamped as it arrives.

class Console:
    """The machine's serial input, for a runner that answers what the console shows."""

    def __init__(self, process):
        self._process = process

    def write(self, data):
        try:
            self._process.stdin.write(data)
            self._process.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass


def clocked_run(command, timeout, log_path, show, on_line=None):
    """Runs command (QEMU) to its end, at most timeout seconds, and returns its lines as
    (seconds since the start, "out" or "err", text). on_line(text, console) sees each console
    line as it arrives; it must not block (start a thread for what takes time)."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    console = Console(process)
    selector = selectors.DefaultSelector()
    pending = {}
    for stream, name in ((process.stdout, "out"), (process.stderr, "err")):
        os.set_blocking(stream.fileno(), False)
        selector.register(stream, selectors.EVENT_READ, name)
        pending[name] = b""
    lines = []
    open_streams = 2
    try:
        with open(log_path, "w") as log:
            while open_streams > 0:
                left = start + timeout - time.monotonic()
                if left <= 0:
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
                        log.flush()
                        if show and key.data == "out":
                            print(text, flush=True)
                        if on_line is not None and key.data == "out":
                            on_line(text, console)
    finally:
        if process.poll() is None:
            process.kill()
        process.wait()
        process.stdin.close()
    if process.returncode != 0:
        raise Failure("qemu-system-aarch64 exited with status %d" % process.returncode)
    return lines


def pick_cases(text, known):
    """The case names of a --cases argument, each one of known."""
    cases = text.split(",")
    unknown = [c for c in cases if c not in known]
    if unknown:
        raise Failure("unknown case(s) %s" % ", ".join(unknown))
    return cases


def first(lines, predicate, after=0.0, what="line"):
    for when, stream, text in lines:
        if when >= after and stream == "out" and predicate(text):
            return when, text
    raise Failure("no %s on the console" % what)


# ---- A Linux boot through the loader: what the initramfs's /init (tests/efi/loader/init)
# reports on the console.

KERNEL_FIRST_LINE = re.compile(r"Booting Linux on physical CPU")
MARKER = "QUARROW-INIT: marker"
BOOT_START = "QUARROW-BOOT: start"
BOOT_RETURNED = "QUARROW-BOOT: returned"


def init_report(out, key):
    """The values /init reported under key ("cmdline", "initrd", "memory", ...)."""
    prefix = "QUARROW-INIT: " + key + " "
    return [t[len(prefix):] for t in out if t.startswith(prefix)]


def check_linux(lines, command_line, initrd_size):
    """The kernel started after BOOT_START, /init ran to its end with exactly this command line
    and /chosen's initrd range covering the initrd, and the boot command did not return.
    Returns the times of the start, the kernel's first line and the marker."""
    out = [text for _, stream, text in lines if stream == "out"]
    start, _ = first(lines, lambda t: t == BOOT_START, what="start line")
    kernel, _ = first(lines, KERNEL_FIRST_LINE.search, start, "first kernel line")
    marker, _ = first(lines, lambda t: t.startswith(MARKER), kernel, "/init marker")
    if "QUARROW-INIT: end" not in out:
        raise Failure("/init did not reach its end")
    if BOOT_RETURNED in out:
        raise Failure("the boot command returned")
    if init_report(out, "cmdline") != [command_line]:
        raise Failure("the kernel's command line is %r, not %r" % (init_report(out, "cmdline"), command_line))
    initrd = init_report(out, "initrd")
    match = re.fullmatch(r"start (0x[0-9a-f]+) end (0x[0-9a-f]+) size (\d+)", initrd[0] if initrd else "")
    if not match or int(match.group(3)) != initrd_size:
        raise Failure("/chosen's initrd range %r does not cover the %d-byte initrd" % (initrd, initrd_size))
    return start, kernel, marker
