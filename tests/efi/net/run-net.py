#!/usr/bin/env python3
"""Our network stack on U-Boot under qemu-system-aarch64, with Linux as the peer.

The run makes a network namespace of its own with a TAP at 192.0.2.1/24 (no IPv6) and
dnsmasq on it (DHCP from 192.0.2.100, TFTP from the run's directory), and starts QEMU inside
it with a virtio-net NIC on the TAP and a FAT disk whose boot.scr loads our drivers with
bootefi (Dpc.efi, Mnp.efi, Arp.efi, Tessaline.efi, Udp4.efi, Dhcp4.efi) and starts NetTool.efi, which
connects the NIC's handle recursively, so that the drivers bind over U-Boot's simple network.
Each case is one QEMU run (or a few) under a timeout; everything lives inside the namespace,
which goes with every way the run ends.

  ping-static       NetTool holds 192.0.2.2/24 and pings Linux (plain and 4000 bytes, so ARP,
                    fragmentation and reassembly run on the firmware); while it polls, Linux
                    sends it a burst of malformed frames, then pings it, plain and with 4000
                    bytes: every echo request must be answered
  ping-dhcp         NetTool takes a lease from dnsmasq through Dhcp4.efi and prints it; Linux
                    pings the leased address, plain and with 4000 bytes, while the tool polls
  tftp-rates        U-Boot's own tftpboot of the kernel Image from dnsmasq, from atftpd, and
                    from atftpd with a window of 32 blocks, each in a boot of its own; one that
                    does not complete is reported as stalled, with its reason
  tftp-boot-dhcp    Quarrow, given VenHw(...)/MAC(...)/IPv4(...,DHCP,...)/Image with an initrd
                    and a command line, takes a lease and downloads both from dnsmasq through
                    our drivers (Mtftp4.efi too), with its progress bar, and boots Linux: the
                    initramfs's marker and /proc/cmdline are checked on the console
  tftp-boot-static  the same with a static IPv4 node, from atftpd on Linux's second address
The rates of every download (ours and U-Boot's, by the console's clock) are printed side by
side at the end.

usage: run-net.py --images IMAGE... --kernel Image --work DIR [--init INIT] [--cases a,b] [--show]
                  [--timeout S]
  the images: Dpc.efi, Mnp.efi, Arp.efi, Tessaline.efi, Udp4.efi, Dhcp4.efi and NetTool.efi, and
  for the boots Mtftp4.efi, DevicePathFromText.efi and QuarrowQemuVirt.efi, in any order; INIT
  is the initramfs's /init (tests/efi/loader/init), needed by the boots.
Exits 77 (skipped) without root or network namespaces.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
from ubootrun import (BOOT_RETURNED, BOOT_START, FIRMWARE, MACHINE, QEMU, Failure, check_linux,  # noqa: E402
                      clocked_run, disk_args, first, make_disk, make_initramfs, pick_cases, put_script)

SKIP = 77
LINUX = "192.0.2.1"
STATION = "192.0.2.2"
UBOOT_STATION = "192.0.2.3"  # U-Boot's own network stack, for its tftpboot
ATFTPD = "192.0.2.5"         # Linux's second address, where atftpd serves the same files
NIC_MAC = "52:52:52:52:52:52"  # virtio-net-pci's, whatever QEMU is told
TAP = "ubnet0"
DRIVERS = ["Dpc.efi", "Mnp.efi", "Arp.efi", "Tessaline.efi", "Udp4.efi", "Dhcp4.efi"]
# What the network boot needs besides: the TFTP driver, and for Quarrow's command line, the
# device-path-from-text driver U-Boot lacks.
NET_BOOT_DRIVERS = DRIVERS + ["Mtftp4.efi"]
QUARROW = ["DevicePathFromText.efi", "QuarrowQemuVirt.efi"]
# What NetTool says of the NIC once it has an address.
NIC_LINE = re.compile(r"^eth0: %s, (static|dhcp), address ([\d.]+)/(\d+)(, gateway ([\d.]+))?$" % NIC_MAC)


class Link:
    """The namespace with its TAP; dnsmasq (and atftpd, when a case asks) on it while the
    link is up."""

    def __init__(self, work):
        self.ns = "ubnet-%d" % os.getpid()
        self.work = work
        self.dnsmasq = None
        self.atftpd = None

    def ip(self, *args):
        subprocess.run(["ip", "-n", self.ns, *args], check=True, stdout=subprocess.DEVNULL)

    def inside(self, *command):
        return ["ip", "netns", "exec", self.ns, *command]

    def up(self):
        subprocess.run(["ip", "netns", "add", self.ns], check=True)
        self.ip("link", "set", "lo", "up")
        self.ip("tuntap", "add", "dev", TAP, "mode", "tap")
        subprocess.run(self.inside("sysctl", "-q", "-w", "net.ipv6.conf.%s.disable_ipv6=1" % TAP), check=True)
        self.ip("addr", "add", LINUX + "/24", "dev", TAP)
        self.ip("addr", "add", ATFTPD + "/24", "dev", TAP)
        self.ip("link", "set", TAP, "up")

    def start_dnsmasq(self, tftp_root):
        log = open(os.path.join(self.work, "dnsmasq.log"), "w")
        self.dnsmasq = subprocess.Popen(self.inside(
            "dnsmasq", "--conf-file=/dev/null", "--keep-in-foreground", "--log-facility=-", "--port=0",
            # Only the first address: atftpd serves TFTP on the second.
            "--listen-address=" + LINUX, "--bind-interfaces", "--except-interface=lo",
            "--dhcp-range=192.0.2.100,192.0.2.150,255.255.255.0,10m", "--dhcp-option=option:router," + LINUX,
            "--no-ping", "--pid-file=" + os.path.join(self.work, "dnsmasq.pid"),
            "--dhcp-leasefile=" + os.path.join(self.work, "dnsmasq.leases"),
            "--enable-tftp", "--tftp-root=" + tftp_root), stdout=log, stderr=subprocess.STDOUT)
        wait_for_port(self, "udp", LINUX, 69, self.dnsmasq, "dnsmasq")

    def start_atftpd(self, tftp_root):
        """atftpd in the foreground on the second address, its PID held here."""
        if self.atftpd is not None:
            return
        log = os.path.join(self.work, "atftpd.log")
        open(log, "w").close()  # atftpd does not create it
        self.atftpd = subprocess.Popen(self.inside(
            "atftpd", "--daemon", "--no-fork", "--user", "root", "--group", "root", "--bind-address", ATFTPD,
            "--port", "69", "--no-multicast", "--logfile", log, "--verbose=7", tftp_root),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self, "udp", ATFTPD, 69, self.atftpd, "atftpd")

    def down(self):
        for server in (self.atftpd, self.dnsmasq):
            if server is None or server.poll() is not None:
                continue
            server.terminate()
            try:
                server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        subprocess.run(["ip", "netns", "delete", self.ns], stderr=subprocess.DEVNULL)


def wait_for_port(link, protocol, address, port, process, name, limit=10.0):
    """Until the server listens in the namespace: a run must not start before its peer is there."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if process.poll() is not None:
            raise Failure("%s ended at its start (status %d)" % (name, process.returncode))
        listening = subprocess.run(link.inside("ss", "-Hln", "--" + protocol, "src", "%s:%d" % (address, port)),
                                   capture_output=True, text=True).stdout
        if listening.strip():
            return
        time.sleep(0.05)
    raise Failure("%s does not listen on %s:%d after %.0f s" % (name, address, port, limit))


def driver_lines(images=DRIVERS):
    lines = []
    for image in images:
        lines += ["load ${devtype} ${devnum}:${distro_bootpart} ${kernel_addr_r} " + image,
                  "bootefi ${kernel_addr_r}"]
    return lines


def nettool_lines(arguments):
    return ["setenv bootargs '%s'" % arguments,
            "load ${devtype} ${devnum}:${distro_bootpart} ${kernel_addr_r} NetTool.efi",
            "echo NET-RUN: NetTool " + arguments,
            # bootefi's own status says nothing (it fails after an image that succeeded): U-Boot
            # prints "## Application failed" for an image that returns an error.
            "bootefi ${kernel_addr_r}",
            "echo NET-RUN: NetTool returned"]


class PeerActions:
    """What Linux does while NetTool polls: started from the console thread when the tool says
    it polls, and ends the tool's stay with a key when done. "{address}" in a step's command
    stands for the address NetTool said the NIC has."""

    def __init__(self, link, steps):
        self.link = link
        self.steps = steps
        self.results = {}
        self.thread = None
        self.error = None
        self.address = None

    def on_line(self, text, console):
        match = NIC_LINE.match(text)
        if match:
            self.address = match.group(2)
        if self.thread is None and text.startswith("NetTool: polling the network"):
            self.thread = threading.Thread(target=self.run, args=(console,), daemon=True)
            self.thread.start()

    def run(self, console):
        try:
            for name, command in self.steps:
                command = [word.replace("{address}", self.address or "") for word in command]
                done = subprocess.run(self.link.inside(*command), capture_output=True, text=True, timeout=60)
                self.results[name] = (done.returncode, done.stdout + done.stderr)
        except Exception as error:  # reported by the case's checks
            self.error = error
        console.write(b"q")

    def finish(self):
        if self.thread is None:
            raise Failure("NetTool never started polling the network")
        self.thread.join(timeout=90)
        if self.error is not None:
            raise Failure("the peer's actions failed: %s" % self.error)


def ping(count, size=56, to="{address}"):
    return ["ping", "-n", "-c", str(count), "-i", "0.2", "-W", "2", "-s", str(size), to]


def check_pings(actions, names):
    for name in names:
        sent, received = ping_received(actions.results[name][1])
        if sent == 0 or received != sent:
            raise Failure("%s of %s: %d of %d answered: %r" % (name, actions.address, received, sent,
                                                                 actions.results[name][1].strip().splitlines()))


def ping_received(output):
    match = re.search(r"(\d+) packets transmitted, (\d+) received", output)
    return (int(match.group(1)), int(match.group(2))) if match else (0, 0)


DROP_LINE = re.compile(r"NetTool: eth0: (\S+) dropped (\d+) for (.+)$")


def drops_seen(out):
    """What NetTool -d printed: {layer: {reason: count}}."""
    seen = {}
    for text in out:
        match = DROP_LINE.match(text)
        if match:
            seen.setdefault(match.group(1), {})[match.group(3)] = int(match.group(2))
    return seen


def check_drops(seen, expected):
    """Every reason the burst aimed at counted what it sent: exactly, or at least as much where
    other traffic may add to it."""
    for layer, reasons in expected.items():
        for reason, (count, exact) in reasons.items():
            got = seen.get(layer, {}).get(reason, 0)
            if got != count if exact else got < count:
                raise Failure("%s dropped %d for %s, not %s%d (NetTool -d: %r)" %
                              (layer, got, reason, "" if exact else "at least ", count, seen))


def refuse_failures(out):
    failed = [text for text in out if text.startswith("## Application failed")]
    if failed:
        raise Failure("an image failed: %r" % failed)


def console_out(lines):
    return [text for _, stream, text in lines if stream == "out"]


def expect_lines(out, wanted):
    for line in wanted:
        if line not in out:
            raise Failure("missing on the console: %r" % line)


# ---- The cases.

def case_ping_static(run):
    tool = "static %s/24 %s -p %s -c 2 -s 4000 -t 60 -d" % (STATION, LINUX, LINUX)
    script = driver_lines() + nettool_lines(tool) + ["poweroff"]
    burst = ["/usr/bin/python3", os.path.join(here, "burst.py"), "--iface", TAP, "--dst", STATION,
             "--dst-mac", NIC_MAC, "--src", LINUX]
    actions = PeerActions(run.link, [("burst", burst), ("ping", ping(3)), ("ping -s 4000", ping(3, 4000)),
                                     ("neighbour", ["ip", "neigh", "show", STATION])])
    lines = run.boot("ping-static", script, actions.on_line)
    actions.finish()
    out = console_out(lines)
    expect_lines(out, ["eth0: %s, static, address %s/24, gateway %s" % (NIC_MAC, STATION, LINUX),
                       "NetTool: 4008 bytes from %s: seq 1" % LINUX, "NetTool: %s: 2 sent, 2 received" % LINUX,
                       "NetTool: stopped by a key", "NET-RUN: NetTool returned",
                       # UDP and DHCP bound over Tessaline, and count nothing: no UDP child is
                       # open, and the policy is static.
                       "NetTool: eth0: UDP4 dropped nothing", "NetTool: eth0: DHCP4 dropped nothing"])
    refuse_failures(out)
    status, output = actions.results["burst"]
    if status != 0:
        raise Failure("the burst of malformed frames failed: %s" % output.strip())
    burst = json.loads(output.strip().splitlines()[-1])
    check_pings(actions, ("ping", "ping -s 4000"))
    if NIC_MAC not in actions.results["neighbour"][1]:
        raise Failure("Linux did not learn the NIC's address: %r" % actions.results["neighbour"][1])
    check_drops(drops_seen(out), burst["expected"])
    return {"malformed frames": burst["frames"], "pings answered": "all"}


def case_ping_dhcp(run):
    tool = "dhcp -p %s -c 2 -s 4000 -t 60" % LINUX
    actions = PeerActions(run.link, [("ping", ping(3)), ("ping -s 4000", ping(3, 4000))])
    lines = run.boot("ping-dhcp", driver_lines() + nettool_lines(tool) + ["poweroff"], actions.on_line)
    actions.finish()
    out = console_out(lines)
    refuse_failures(out)
    leased = [m for m in map(NIC_LINE.match, out) if m]
    if not leased or leased[-1].group(1) != "dhcp" or leased[-1].group(5) != LINUX:
        raise Failure("no DHCP lease with dnsmasq as the router on the console")
    if actions.address not in dnsmasq_leases(run.link):
        raise Failure("dnsmasq holds no lease of %s" % actions.address)
    expect_lines(out, ["NetTool: %s: 2 sent, 2 received" % LINUX, "NetTool: stopped by a key"])
    check_pings(actions, ("ping", "ping -s 4000"))
    return {"lease": "%s/%s" % (leased[-1].group(2), leased[-1].group(3)), "pings answered": "all"}


def dnsmasq_leases(link):
    try:
        with open(os.path.join(link.work, "dnsmasq.leases")) as f:
            return f.read()
    except OSError:
        return ""


# U-Boot's own tftpboot of the kernel, against dnsmasq (lockstep, 1468-byte blocks) and
# atftpd (RFC 7440 windows: its default, and the window U-Boot does best with), each in a boot
# of its own: the references our own downloads are measured against. They are U-Boot's, not
# ours, and one of them fails now and then for a reason of U-Boot's: more frames than its
# virtio-net receive ring holds (32) arriving between two of its polls stall its NIC for the
# rest of the boot (docs/firmware-differences.md, "The receive ring stalls for the rest of the
# boot"), which a window of 32 does under load. A reference that does not complete is
# therefore reported with what U-Boot said and whether its NIC still receives (U-Boot pings
# Linux after it), never failed and never tried again; one that ends with a wrong size, or a
# server's error, is a fault of the run and fails it.
UBOOT_TFTP = [("U-Boot tftpboot, dnsmasq", LINUX, None), ("U-Boot tftpboot, atftpd", ATFTPD, None),
              ("U-Boot tftpboot, atftpd, window 32", ATFTPD, 32)]
UBOOT_RATE = re.compile(r"^\s*([\d.]+) (KiB|MiB)/s\s*$")
TRANSFERRED = re.compile(r"^Bytes transferred = (\d+)")
TFTP_ERROR = re.compile(r"TFTP error: .*")
UBOOT_START = "NET-RUN: tftpboot"
UBOOT_PING = "NET-RUN: ping"
PING_ANSWERED = "host %s is alive" % LINUX


def uboot_tftp_lines(server, window):
    # One try per time-out, no new start after the last: a stalled download ends in seconds.
    lines = ["setenv autoload no", "setenv ipaddr " + UBOOT_STATION, "setenv netmask 255.255.255.0",
             "setenv serverip " + server, "setenv tftptimeout 1000", "setenv tftptimeoutcountmax 3",
             "setenv netretry no"]
    if window is not None:
        lines += ["setenv tftpwindowsize %d" % window]
    return lines + ["echo " + UBOOT_START, "tftpboot ${kernel_addr_r} Image",
                    "echo " + UBOOT_PING, "ping " + LINUX, "poweroff"]


def uboot_rate(lines, name, size):
    """(MiB/s from the console's timestamps (the command's start to its "Bytes transferred"
    line), MiB/s as U-Boot itself prints it) of U-Boot's download; None when it did not
    complete."""
    start, _ = first(lines, lambda t: t == UBOOT_START, what="start of " + name)
    ends = [(when, TRANSFERRED.match(t)) for when, stream, t in lines
            if stream == "out" and when > start and TRANSFERRED.match(t)]
    if not ends:
        return None
    end, match = ends[0]
    if int(match.group(1)) != size:
        raise Failure("%s: %s bytes, not the %d bytes of the file" % (name, match.group(1), size))
    own = [UBOOT_RATE.match(t) for when, stream, t in lines if stream == "out" and start < when <= end]
    own = [m for m in own if m]
    printed = (float(own[-1].group(1)) / (1024 if own[-1].group(2) == "KiB" else 1)) if own else None
    return size / (end - start) / (1 << 20), printed


def uboot_stall(lines, name):
    """Why U-Boot's download did not complete, from its console: its last words, and whether
    its NIC still received afterwards."""
    out = [t for when, stream, t in lines if stream == "out"]
    begun = out.index(UBOOT_START)
    pinged = out.index(UBOOT_PING) if UBOOT_PING in out else len(out)
    said = [t.replace("\b", "").strip() for t in out[begun + 1:pinged] if t.strip()]
    for text in said:
        error = TFTP_ERROR.search(text)
        if error:
            raise Failure("%s: the server refused: %s" % (name, error.group(0)))
    last = " / ".join(t[-40:].lstrip("#*\t ") for t in said[-2:]) if said else "nothing"
    if any(PING_ANSWERED in t for t in out[pinged:]):
        return "stalled (U-Boot said %r; its ping of Linux was answered after it)" % last
    return ("stalled (U-Boot said %r; its ping of Linux went unanswered after it: its NIC receives "
            "nothing more, the receive ring stall)" % last)


def case_tftp_rates(run):
    run.link.start_atftpd(run.tftp_root)
    size = os.path.getsize(run.kernel)
    result = {}
    for index, (name, server, window) in enumerate(UBOOT_TFTP):
        lines = run.boot("tftp-rates-%d" % index, uboot_tftp_lines(server, window))
        rate = uboot_rate(lines, name, size)
        if rate is None:
            run.rates[name] = uboot_stall(lines, name)
            result[name] = "stalled"
            continue
        run.rates[name] = rate
        result[name] = "%.1f MiB/s" % rate[0]
    return result


# ---- Quarrow's TFTP boot of Linux through our stack.

# U-Boot's NIC as its device path names it, and the IPv4 nodes of the two boots: a lease from
# dnsmasq, which serves the files too, and a static address with atftpd as the server.
NIC_PATH = "VenHw(E61D73B9-A384-4ACC-AEAB-82E828F3628B)/MAC(525252525252,0x1)"
IPV4_DHCP = "IPv4(%s,UDP,DHCP,0.0.0.0)" % LINUX
IPV4_STATIC = "IPv4(%s,UDP,Static,%s,%s,255.255.255.0)" % (ATFTPD, STATION, LINUX)
BOOT_LINE = "console=ttyAMA0 earlycon=pl011,0x9000000 panic=-1 quarrow.net=%s"
DOWNLOADING = "Downloading the file <%s> from the TFTP server"
PROGRESS_DONE = re.compile(r"\[=+>\]\s+(\d+) Kb$")


def quarrow_lines(ipv4, command_line):
    options = "%s/%s/Image -f %s/%s/initrd.cpio -c \"%s\"" % (NIC_PATH, ipv4, NIC_PATH, ipv4, command_line)
    return ["load ${devtype} ${devnum}:${distro_bootpart} ${kernel_addr_r} DevicePathFromText.efi",
            "bootefi ${kernel_addr_r}",
            "setenv bootargs '%s'" % options,
            "load ${devtype} ${devnum}:${distro_bootpart} ${kernel_addr_r} QuarrowQemuVirt.efi",
            "echo " + BOOT_START, "bootefi ${kernel_addr_r}", "echo " + BOOT_RETURNED]


def quarrow_rate(lines, name, size):
    """MiB/s of Quarrow's download of one file: from its "Downloading" line to the end of its
    progress bar, which must have reached its end (the server announced the size)."""
    starts = [when for when, stream, t in lines if stream == "out" and t == DOWNLOADING % name]
    if not starts:
        raise Failure("Quarrow did not download %s" % name)
    end, text = first(lines, lambda t: True, starts[-1] + 1e-9, "end of the download of " + name)
    bar = PROGRESS_DONE.search(text.replace("\b", ""))
    if not bar or int(bar.group(1)) != size // 1024:
        raise Failure("the progress bar of %s did not end at %d Kb: %r" % (name, size // 1024, text[-80:]))
    return size / (end - starts[-1]) / (1 << 20)


def tftp_boot(run, name, ipv4, server):
    """Quarrow's boot over our stack: the kernel and initrd by TFTP, Linux up with the command
    line given; the kernel's rate goes into the table beside U-Boot's."""
    command_line = BOOT_LINE % name
    lines = run.boot(name, driver_lines(NET_BOOT_DRIVERS) + quarrow_lines(ipv4, command_line) + ["poweroff"])
    refuse_failures(console_out(lines))
    check_linux(lines, command_line, os.path.getsize(run.initrd))
    rate = quarrow_rate(lines, "Image", os.path.getsize(run.kernel))
    run.rates["Quarrow over our stack, %s" % server] = (rate, None)
    return {"kernel": "booted", "Image": "%.1f MiB/s" % rate}


def case_tftp_boot_dhcp(run):
    return tftp_boot(run, "tftp-boot-dhcp", IPV4_DHCP, "dnsmasq")


def case_tftp_boot_static(run):
    run.link.start_atftpd(run.tftp_root)
    return tftp_boot(run, "tftp-boot-static", IPV4_STATIC, "atftpd")


CASES = {
    "ping-static": case_ping_static,
    "ping-dhcp": case_ping_dhcp,
    "tftp-rates": case_tftp_rates,
    "tftp-boot-dhcp": case_tftp_boot_dhcp,
    "tftp-boot-static": case_tftp_boot_static,
}


class Run:
    def __init__(self, args, link, disk, tftp_root):
        self.args = args
        self.link = link
        self.disk = disk
        self.tftp_root = tftp_root
        self.kernel = os.path.join(tftp_root, "Image")
        self.initrd = os.path.join(tftp_root, "initrd.cpio")
        # name: (MiB/s by the console's clock, MiB/s as the client printed it), or why a
        # reference download did not complete
        self.rates = {}

    def boot(self, name, script, on_line=None):
        put_script(self.disk, self.args.work, name, "\n".join(script) + "\n")
        log = os.path.join(self.args.work, name + ".log")
        if self.args.show:
            print("run-net: %s: starting QEMU" % name, flush=True)
        command = self.link.inside(*QEMU, "-M", MACHINE, "-bios", FIRMWARE,
                                   "-netdev", "tap,id=n0,ifname=%s,script=no,downscript=no" % TAP,
                                   "-device", "virtio-net-pci,netdev=n0,romfile=", *disk_args(self.disk))
        try:
            return clocked_run(command, self.args.timeout, log, self.args.show, on_line)
        except Failure as failure:
            raise Failure("%s (console in %s)" % (failure, log))


def rate_goals(rates):
    """How our downloads compare with U-Boot's in the table, by the console's clock: ours from
    dnsmasq against U-Boot's from dnsmasq, ours from atftpd (our default options) against the
    best of U-Boot's from atftpd that completed. Nothing is said of a pair the run lacks."""
    def measured(name):
        rate = rates.get(name)
        return rate[0] if isinstance(rate, tuple) else None
    lines = []
    ours, theirs = measured("Quarrow over our stack, dnsmasq"), measured("U-Boot tftpboot, dnsmasq")
    if ours is not None and theirs is not None:
        lines.append("with dnsmasq, ours %.1f MiB/s is %s U-Boot's %.1f (%.2fx)" %
                     (ours, "at least" if ours >= theirs else "below", theirs, ours / theirs))
    ours = measured("Quarrow over our stack, atftpd")
    windowed = [(rate[0], name) for name, rate in rates.items()
                if name.startswith("U-Boot tftpboot, atftpd") and isinstance(rate, tuple)]
    if ours is not None and windowed:
        best, name = max(windowed)
        stalled = [name for name, rate in rates.items() if name.startswith("U-Boot tftpboot, atftpd")
                   and isinstance(rate, str)]
        lines.append("with atftpd, ours %.1f MiB/s is %s the best of U-Boot's that completed, %.1f (%s, %.2fx)%s" %
                     (ours, "above" if ours > best else "not above", best, name, ours / best,
                      "; stalled: " + ", ".join(stalled) if stalled else ""))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--images", required=True, nargs="+")
    parser.add_argument("--kernel", required=True, help="the arm64 Linux Image the TFTP cases fetch")
    parser.add_argument("--init", help="the initramfs's /init (tests/efi/loader/init), for the boots")
    parser.add_argument("--work", required=True)
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--show", action="store_true", help="show the console as it runs")
    parser.add_argument("--timeout", type=int, default=int(os.environ.get("NET_TIMEOUT", "120")))
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)  # dnsmasq runs elsewhere and takes it as given

    if os.geteuid() != 0 or subprocess.run(["ip", "netns", "list"], capture_output=True).returncode != 0:
        print("run-net: SKIP: needs root and network namespaces", file=sys.stderr)
        return SKIP
    # A signal ends the run through the clean-up below, like any failure.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(1))

    link = Link(args.work)
    try:
        for tool in ("qemu-system-aarch64", "mkfs.vfat", "mcopy", "mkimage", "dnsmasq", "atftpd", "ping"):
            if shutil.which(tool) is None:
                raise Failure("%s not found (scripts/setup.sh installs it)" % tool)
        images = {os.path.basename(path): path for path in args.images}
        cases = pick_cases(args.cases, CASES)
        needed = DRIVERS + ["NetTool.efi"]
        if any(name.startswith("tftp-boot") for name in cases):
            needed += NET_BOOT_DRIVERS + QUARROW
            if not args.init:
                raise Failure("the boots need --init")
        for name in needed:
            if name not in images:
                raise Failure("no %s among the images" % name)
        for path in [FIRMWARE, args.kernel, *images.values()]:
            if not os.path.isfile(path):
                raise Failure("no file at %s (the target build provides it)" % path)

        os.makedirs(args.work, exist_ok=True)
        tftp_root = os.path.join(args.work, "tftp")
        os.makedirs(tftp_root, exist_ok=True)
        shutil.copyfile(args.kernel, os.path.join(tftp_root, "Image"))
        if args.init:
            make_initramfs(args.init, os.path.join(tftp_root, "initrd.cpio"))
        disk = os.path.join(args.work, "disk.img")
        make_disk(disk, images)
        link.up()
        link.start_dnsmasq(tftp_root)
        run = Run(args, link, disk, tftp_root)
        results = {}
        for name in cases:
            try:
                results[name] = CASES[name](run)
            except Failure as failure:
                raise Failure("%s: %s" % (name, failure))
    except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired) as failure:
        print("run-net: FAIL: %s" % failure, file=sys.stderr)
        return 1
    finally:
        link.down()

    for name, result in results.items():
        print("run-net: %s: %s" % (name, ", ".join("%s %s" % item for item in result.items())))
    if run.rates:
        print("run-net: TFTP download of the %d-byte kernel Image on this link, MiB/s" % os.path.getsize(run.kernel))
        print("  %-44s %10s %10s" % ("client and server", "by clock", "printed"))
        for name, rate in run.rates.items():
            if isinstance(rate, str):
                print("  %-44s %s" % (name, rate))
                continue
            print("  %-44s %10.1f %10s" % (name, rate[0], "-" if rate[1] is None else "%.1f" % rate[1]))
        for line in rate_goals(run.rates):
            print("run-net: " + line)
    print("run-net: PASS (%d case%s, logs in %s)" % (len(results), "" if len(results) == 1 else "s", args.work))
    return 0


if __name__ == "__main__":
    sys.exit(main())
