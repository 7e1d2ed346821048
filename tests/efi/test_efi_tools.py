"""Tests of tools/efi_postlink.py and tools/efi_pecheck.py on tiny images linked here.

Run by CTest in the target build (test efi_tools), which passes the cross compiler, objcopy,
the linker script and the tools directory in EFI_CC, EFI_OBJCOPY, EFI_LINKER_SCRIPT and
EFI_TOOLS_DIR. The expected relocations come from the cross toolchain's own readelf and
objdump, not from the tool under test.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

CC = os.environ.get("EFI_CC", "aarch64-linux-gnu-gcc")
OBJCOPY = os.environ.get("EFI_OBJCOPY", "aarch64-linux-gnu-objcopy")
PREFIX = OBJCOPY[: -len("objcopy")] if OBJCOPY.endswith("objcopy") else "aarch64-linux-gnu-"
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LINKER_SCRIPT = os.environ.get("EFI_LINKER_SCRIPT", os.path.join(ROOT, "platform/efi/EfiImage.lds"))
TOOLS = os.environ.get("EFI_TOOLS_DIR", os.path.join(ROOT, "tools"))
sys.path.insert(0, TOOLS)

import efi_pecheck  # noqa: E402
import efi_postlink  # noqa: E402

# Pointers in initialised data: three R_AARCH64_RELATIVE records (one to .bss).
GOOD_SOURCE = r"""
static const char text[] = "fixture";
static int counter;
const char *table[] = {text, text + 3};
int *counter_ptr = &counter;
unsigned long EfiImageEntry(void *image, void *system) {
  return (unsigned long)table[1] + (unsigned long)counter_ptr;
}
"""

# The address of a symbol a shared library provides: an R_AARCH64_ABS64 record against it.
BAD_SOURCE = r"""
extern int missing;
int *missing_ptr = &missing;
unsigned long EfiImageEntry(void *image, void *system) { return (unsigned long)missing_ptr; }
"""
PEER_SOURCE = "int missing;\n"

COMPILE = ["-O2", "-fpie", "-ffreestanding", "-ffunction-sections", "-fdata-sections"]
LINK = ["-nostdlib", "-Wl,-T," + LINKER_SCRIPT, "-Wl,--orphan-handling=error",
        "-Wl,-z,norelro", "-Wl,-z,max-page-size=4096", "-Wl,--build-id=none"]


def run(*command, check=True):
    result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed:\n{result.stdout}{result.stderr}")
    return result


def read(path):
    with open(path, "rb") as f:
        return f.read()


def readelf_sections(elf):
    """name -> (address, file offset) from the toolchain's readelf."""
    sections = {}
    for line in run(PREFIX + "readelf", "-SW", elf).stdout.splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+([0-9a-f]+)", line)
        if m:
            sections[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16))
    return sections


def readelf_relative(elf):
    """(place, addend) of every R_AARCH64_RELATIVE record, from the toolchain's readelf."""
    found = []
    for line in run(PREFIX + "readelf", "-rW", elf).stdout.splitlines():
        m = re.match(r"([0-9a-f]+)\s+[0-9a-f]+\s+R_AARCH64_RELATIVE\s+([0-9a-f]+)", line)
        if m:
            found.append((int(m.group(1), 16), int(m.group(2), 16)))
    return found


class ImageRoute(unittest.TestCase):
    """Link, post-link, objcopy and check, on a fresh directory per test."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def link(self, name, source, *extra):
        c = self.path(name + ".c")
        with open(c, "w") as f:
            f.write(source)
        run(CC, *COMPILE, "-c", c, "-o", self.path(name + ".o"))
        run(CC, *LINK, self.path(name + ".o"), *extra, "-o", self.path(name + ".elf"))
        return self.path(name + ".elf")

    def post_link(self, elf):
        return run(sys.executable, os.path.join(TOOLS, "efi_postlink.py"), elf,
                   "--out-elf", elf + ".pe", "--reloc", elf + ".reloc",
                   "--objcopy-args", elf + ".args", check=False)

    def convert(self, elf, target="efi-app-aarch64"):
        run(OBJCOPY, "@" + elf + ".args", "-O", target, elf + ".pe", elf + ".efi")
        return elf + ".efi"

    def good_image(self):
        elf = self.link("good", GOOD_SOURCE, "-static-pie")
        self.assertEqual(self.post_link(elf).returncode, 0)
        return elf, self.convert(elf)

    def test_relative_records_become_dir64_entries_with_addends_in_place(self):
        elf = self.link("good", GOOD_SOURCE, "-static-pie")
        relocations = readelf_relative(elf)
        self.assertEqual(len(relocations), 3)
        # Clear every place first: the tool must write the addends whatever the linker stored.
        sections = readelf_sections(elf)
        data_address, data_offset = sections[".data"]
        with open(elf, "r+b") as f:
            for place, _ in relocations:
                f.seek(data_offset + place - data_address)
                f.write(bytes(8))
        self.assertEqual(self.post_link(elf).returncode, 0)

        patched = read(elf + ".pe")
        for place, addend in relocations:
            (stored,) = struct.unpack_from("<Q", patched, data_offset + place - data_address)
            self.assertEqual(stored, addend, f"place {place:#x}")

        base = 0x10000000
        expected = sorted(place - base for place, _ in relocations)
        dump = run(PREFIX + "objdump", "-p", self.convert(elf)).stdout
        self.assertRegex(dump, r"Entry 5 0+[1-9a-f][0-9a-f]* 0+[1-9a-f][0-9a-f]* Base Relocation Directory")
        listed = [int(m, 16) for m in re.findall(r"\[([0-9a-f]+)\] DIR64", dump)]
        self.assertEqual(sorted(listed), expected)
        self.assertRegex(dump, r"ImageBase\s+0*10000000")

    def test_image_passes_the_pe_check_as_either_subsystem(self):
        elf, app = self.good_image()
        self.assertEqual(efi_pecheck.check(read(app), "application"), [])
        driver = self.convert(elf, "efi-bsdrv-aarch64")
        self.assertEqual(efi_pecheck.check(read(driver), "boot_service_driver"), [])
        self.assertIn("subsystem 11, expected 10", " ".join(efi_pecheck.check(read(driver), "application")))

    def test_non_relative_relocation_fails_and_names_its_symbol(self):
        peer = self.path("peer.c")
        with open(peer, "w") as f:
            f.write(PEER_SOURCE)
        run(CC, "-shared", "-nostdlib", "-fpic", peer, "-o", self.path("libpeer.so"))
        elf = self.link("bad", BAD_SOURCE, "-pie", "-Wl,--no-dynamic-linker", self.path("libpeer.so"))
        result = self.post_link(elf)
        self.assertEqual(result.returncode, 1)
        self.assertIn("R_AARCH64_ABS64 against symbol 'missing'", result.stderr)
        self.assertFalse(os.path.exists(elf + ".reloc"))

    def test_pe_check_rejects_each_broken_header(self):
        _, app = self.good_image()
        good = read(app)
        pe = struct.unpack_from("<I", good, 0x3C)[0]
        optional = pe + 24
        text = optional + struct.unpack_from("<H", good, pe + 20)[0]  # first section header
        cases = [
            ("machine", pe + 4, "<H", 0x8664, "machine 0x8664"),
            ("magic", optional, "<H", 0x10B, "magic 0x10b"),
            ("subsystem", optional + 68, "<H", 11, "subsystem 11"),
            ("section alignment", optional + 32, "<I", 0x200, "section alignment 0x200"),
            ("image base", optional + 24, "<Q", 0x10001000, "not 64 KiB aligned"),
            ("relocation directory", optional + 112 + 5 * 8 + 4, "<I", 0, "directory is empty"),
            ("entry point", optional + 16, "<I", 0x3000, "outside .text"),
            ("section address", text + 12, "<I", 0x1200, "not page aligned"),
        ]
        for name, offset, layout, value, message in cases:
            with self.subTest(name):
                broken = bytearray(good)
                struct.pack_into(layout, broken, offset, value)
                problems = efi_pecheck.check(bytes(broken), "application")
                self.assertTrue(any(message in p for p in problems), problems)

    def test_pe_check_tool_exits_nonzero_with_the_reason(self):
        _, app = self.good_image()
        command = [sys.executable, os.path.join(TOOLS, "efi_pecheck.py"), app]
        self.assertEqual(run(*command[:2], "--subsystem", "application", app).returncode, 0)
        result = run(*command[:2], "--subsystem", "boot_service_driver", app, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("subsystem 10, expected 11", result.stderr)


class RelocationBlocks(unittest.TestCase):
    def test_block_layout(self):
        cases = [
            # name, places, expected bytes
            ("one page, even count", [0x3000, 0x3010],
             struct.pack("<IIHH", 0x3000, 12, 0xA000, 0xA010)),
            ("odd count padded with an absolute entry", [0x3008],
             struct.pack("<IIHH", 0x3000, 12, 0xA008, 0x0000)),
            ("one block per page, pages ascending", [0x2FF8, 0x5000, 0x5FF8],
             struct.pack("<IIHH", 0x2000, 12, 0xAFF8, 0) + struct.pack("<IIHH", 0x5000, 12, 0xA000, 0xAFF8)),
            ("no places: one block of padding", [],
             struct.pack("<IIHH", 0x1000, 12, 0, 0)),
        ]
        for name, places, expected in cases:
            with self.subTest(name):
                self.assertEqual(efi_postlink.base_relocation_blocks(places, 0x1000), expected)


if __name__ == "__main__":
    unittest.main()
