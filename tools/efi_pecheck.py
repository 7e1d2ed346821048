#!/usr/bin/env python3
"""Checks a PE32+ UEFI image for AArch64 before the build accepts it.

A firmware loader needs: machine 0xAA64, the PE32+ optional header, the subsystem the image
was built as (10 application, 11 boot-service driver), sections on page boundaries, an image
base on a 64 KiB boundary, a non-empty base-relocation directory of well-formed blocks
(because the loader places the image wherever it finds memory), and an entry point inside
the executable .text section. Every failure is reported; the exit status is 1 if any.
Python standard library only.
"""

import argparse
import struct
import sys

MACHINE_AARCH64 = 0xAA64
PE32_PLUS_MAGIC = 0x20B
SUBSYSTEMS = {"application": 10, "boot_service_driver": 11}
PAGE_SIZE = 0x1000
BASE_RELOCATION_DIRECTORY = 5
SCN_MEM_EXECUTE = 0x20000000
IMAGE_REL_BASED_ABSOLUTE = 0
IMAGE_REL_BASED_DIR64 = 10

COFF_HEADER = struct.Struct("<HHIIIHH")
SECTION_HEADER = struct.Struct("<8sIIIIIIHHI")


class PeImage:
    """The headers of a PE32+ file, with every offset checked against the file's size."""

    def __init__(self, data):
        self.data = data
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise ValueError("no DOS header ('MZ')")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature at the offset the DOS header gives")
        (self.machine, sections, _time, _symbols, _count, optional_size,
         self.characteristics) = self.unpack(COFF_HEADER, pe + 4)
        self.optional = pe + 4 + COFF_HEADER.size
        self.magic = self.u16(self.optional)
        if self.magic != PE32_PLUS_MAGIC:
            return
        o = self.optional
        self.entry = self.u32(o + 16)
        self.image_base = self.u64(o + 24)
        self.section_alignment = self.u32(o + 32)
        self.size_of_image = self.u32(o + 56)
        self.subsystem = self.u16(o + 68)
        self.directory_count = self.u32(o + 108)
        self.directories = [(self.u32(o + 112 + 8 * i), self.u32(o + 116 + 8 * i))
                            for i in range(min(self.directory_count, 16))]
        if 112 + 8 * len(self.directories) > optional_size:
            raise ValueError("the data directories run past the optional header")
        table = o + optional_size
        self.sections = []
        for i in range(sections):
            name, vsize, va, raw_size, raw_pointer, *_rest, flags = self.unpack(
                SECTION_HEADER, table + i * SECTION_HEADER.size)
            self.sections.append({"name": name.rstrip(b"\0").decode("ascii", "replace"),
                                  "va": va, "vsize": vsize, "raw_size": raw_size,
                                  "raw_pointer": raw_pointer, "flags": flags})

    def unpack(self, layout, offset):
        if offset + layout.size > len(self.data):
            raise ValueError(f"header at {offset:#x} runs past the end of the file")
        return layout.unpack_from(self.data, offset)

    def u16(self, offset):
        return self.unpack(struct.Struct("<H"), offset)[0]

    def u32(self, offset):
        return self.unpack(struct.Struct("<I"), offset)[0]

    def u64(self, offset):
        return self.unpack(struct.Struct("<Q"), offset)[0]

    def section_holding(self, rva, length=1):
        for s in self.sections:
            if s["va"] <= rva and rva + length <= s["va"] + max(s["vsize"], s["raw_size"]):
                return s
        return None

    def read_rva(self, rva, length):
        """The file bytes of an RVA range, or None when the range is not all in the file."""
        s = self.section_holding(rva, length)
        if s is None or rva + length > s["va"] + s["raw_size"]:
            return None
        start = s["raw_pointer"] + rva - s["va"]
        if start + length > len(self.data):
            return None
        return self.data[start:start + length]


def check_relocations(image, problems):
    if image.directory_count <= BASE_RELOCATION_DIRECTORY:
        problems.append("no base-relocation data directory")
        return
    rva, size = image.directories[BASE_RELOCATION_DIRECTORY]
    if rva == 0 or size == 0:
        problems.append("the base-relocation directory is empty: the image cannot be relocated")
        return
    blocks = image.read_rva(rva, size)
    if blocks is None:
        problems.append(f"the base-relocation directory ({rva:#x}, {size:#x} bytes) is not "
                        "inside a section's file data")
        return
    offset = 0
    while offset < size:
        if offset + 8 > size:
            problems.append(f"base-relocation block at +{offset:#x} is cut short")
            return
        page, block_size = struct.unpack_from("<II", blocks, offset)
        if block_size < 8 or block_size % 4 != 0 or offset + block_size > size:
            problems.append(f"base-relocation block at +{offset:#x} has size {block_size:#x}")
            return
        for (entry,) in struct.iter_unpack("<H", blocks[offset + 8:offset + block_size]):
            kind, place = entry >> 12, page + (entry & 0xFFF)
            if kind == IMAGE_REL_BASED_ABSOLUTE:
                continue
            if kind != IMAGE_REL_BASED_DIR64:
                problems.append(f"base relocation of type {kind} at {place:#x} (only DIR64)")
            elif place + 8 > image.size_of_image:
                problems.append(f"base relocation at {place:#x} lies outside the image")
        offset += block_size


def check(data, subsystem):
    """The list of problems of one image (empty when it passes)."""
    try:
        image = PeImage(data)
    except ValueError as e:
        return [str(e)]
    problems = []
    if image.machine != MACHINE_AARCH64:
        problems.append(f"machine {image.machine:#06x}, expected {MACHINE_AARCH64:#06x} (AArch64)")
    if image.magic != PE32_PLUS_MAGIC:
        problems.append(f"optional header magic {image.magic:#05x}, expected {PE32_PLUS_MAGIC:#05x} (PE32+)")
        return problems
    if image.subsystem != SUBSYSTEMS[subsystem]:
        problems.append(f"subsystem {image.subsystem}, expected {SUBSYSTEMS[subsystem]} ({subsystem})")
    if image.section_alignment != PAGE_SIZE:
        problems.append(f"section alignment {image.section_alignment:#x}, expected {PAGE_SIZE:#x}")
    for s in image.sections:
        if s["va"] % PAGE_SIZE != 0:
            problems.append(f"section {s['name']} at {s['va']:#x} is not page aligned")
    if image.image_base % 0x10000 != 0:
        problems.append(f"image base {image.image_base:#x} is not 64 KiB aligned")
    check_relocations(image, problems)
    text = next((s for s in image.sections if s["name"] == ".text"), None)
    if text is None:
        problems.append("no .text section")
    elif not text["va"] <= image.entry < text["va"] + text["vsize"]:
        problems.append(f"entry point {image.entry:#x} is outside .text "
                        f"({text['va']:#x}..{text['va'] + text['vsize']:#x})")
    elif not text["flags"] & SCN_MEM_EXECUTE:
        problems.append(".text is not executable")
    return problems


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--subsystem", required=True, choices=sorted(SUBSYSTEMS))
    parser.add_argument("image")
    args = parser.parse_args(argv)
    try:
        with open(args.image, "rb") as f:
            data = f.read()
    except OSError as e:
        print(f"efi_pecheck: {args.image}: error: {e}", file=sys.stderr)
        return 1
    problems = check(data, args.subsystem)
    for problem in problems:
        print(f"efi_pecheck: {args.image}: error: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
