#!/usr/bin/env python3
"""Post-link step of every UEFI image: ELF dynamic relocations to PE base relocations.

The images are linked as position-independent AArch64 ELF files at the address
platform/efi/EfiImage.lds gives __ImageBase. Every absolute address in them is an
R_AARCH64_RELATIVE record in .rela.dyn, which objcopy does not carry into a PE file. This
step, run between the link and `objcopy -O efi-app-aarch64`:

  1. checks that every dynamic relocation is R_AARCH64_RELATIVE; any other kind names its
     symbol and fails the build (the image would need a dynamic linker);
  2. writes each relocation's addend into its place (--out-elf), so the image is correct at
     its link address whatever the linker stored there;
  3. writes the .reloc section (--reloc): PE base relocation blocks, one per 4 KiB page,
     IMAGE_REL_BASED_DIR64 entries, each block padded to 4 bytes;
  4. writes objcopy's arguments (--objcopy-args, read as objcopy @FILE): the sections that
     make up the PE image, the .reloc section at the first page past the image, and the
     image base. objcopy then fills the base-relocation data directory.

Python standard library only, so the target build needs nothing but python3 on the build
machine; the input is our own link output, but every offset is still checked before use.
"""

import argparse
import struct
import sys

PAGE_SIZE = 0x1000
IMAGE_BASE_SYMBOL = "__ImageBase"

EM_AARCH64 = 183
R_AARCH64_RELATIVE = 1027
RELOCATION_NAMES = {
    257: "R_AARCH64_ABS64",
    258: "R_AARCH64_ABS32",
    259: "R_AARCH64_ABS16",
    1024: "R_AARCH64_COPY",
    1025: "R_AARCH64_GLOB_DAT",
    1026: "R_AARCH64_JUMP_SLOT",
    1027: "R_AARCH64_RELATIVE",
    1028: "R_AARCH64_TLS_DTPMOD",
    1029: "R_AARCH64_TLS_DTPREL",
    1030: "R_AARCH64_TLS_TPREL",
    1031: "R_AARCH64_TLSDESC",
    1032: "R_AARCH64_IRELATIVE",
}

SHT_PROGBITS = 1
SHT_SYMTAB = 2
SHT_STRTAB = 3
SHT_RELA = 4
SHT_HASH = 5
SHT_DYNAMIC = 6
SHT_NOBITS = 8
SHT_REL = 9
SHT_DYNSYM = 11
SHT_RELR = 19
SHT_GNU_HASH = 0x6FFFFFF6
SHF_ALLOC = 0x2

# Allocated sections that only serve dynamic linking: read here, left out of the PE image.
DYNAMIC_LINKING_TYPES = {SHT_STRTAB, SHT_RELA, SHT_HASH, SHT_DYNAMIC, SHT_DYNSYM, SHT_GNU_HASH}

IMAGE_REL_BASED_ABSOLUTE = 0
IMAGE_REL_BASED_DIR64 = 10

ELF_HEADER = struct.Struct("<16sHHIQQQIHHHHHH")
SECTION_HEADER = struct.Struct("<IIQQQQIIQQ")
SYMBOL = struct.Struct("<IBBHQQ")
RELA = struct.Struct("<QQq")


class PostLinkError(Exception):
    pass


class Section:
    def __init__(self, index, fields):
        (self.name_offset, self.type, self.flags, self.addr, self.offset, self.size,
         self.link, self.info, self.addralign, self.entsize) = fields
        self.index = index
        self.name = ""

    @property
    def allocated(self):
        return bool(self.flags & SHF_ALLOC)

    def holds(self, addr, length):
        return self.addr <= addr and addr + length <= self.addr + self.size


class Elf:
    """The parts of a linked ELF64 little-endian AArch64 file this step needs."""

    def __init__(self, data):
        self.data = data
        if len(data) < ELF_HEADER.size or data[:4] != b"\x7fELF":
            raise PostLinkError("not an ELF file")
        (ident, _type, machine, _version, self.entry, _phoff, shoff, _flags, _ehsize,
         _phentsize, _phnum, shentsize, shnum, shstrndx) = ELF_HEADER.unpack_from(data, 0)
        if ident[4] != 2 or ident[5] != 1:
            raise PostLinkError("not a 64-bit little-endian ELF file")
        if machine != EM_AARCH64:
            raise PostLinkError(f"machine {machine} is not AArch64 ({EM_AARCH64})")
        if shentsize != SECTION_HEADER.size or shnum == 0:
            raise PostLinkError("no usable section header table")
        if shoff + shnum * shentsize > len(data):
            raise PostLinkError("section header table runs past the end of the file")
        self.sections = [Section(i, SECTION_HEADER.unpack_from(data, shoff + i * shentsize))
                         for i in range(shnum)]
        for s in self.sections:
            if s.type != SHT_NOBITS and s.offset + s.size > len(data):
                raise PostLinkError(f"section {s.index} runs past the end of the file")
        if shstrndx >= shnum:
            raise PostLinkError("section name table index out of range")
        names = self.sections[shstrndx]
        for s in self.sections:
            s.name = self.string(names, s.name_offset)

    def string(self, table, offset):
        if offset >= table.size:
            raise PostLinkError(f"string offset {offset:#x} outside {table.name or 'a string table'}")
        start = table.offset + offset
        end = self.data.find(b"\0", start, table.offset + table.size)
        if end < 0:
            raise PostLinkError("unterminated string in a string table")
        return self.data[start:end].decode("utf-8", "replace")

    def section(self, index):
        if index >= len(self.sections):
            raise PostLinkError(f"section index {index} out of range")
        return self.sections[index]

    def symbol(self, table, index):
        """(name, value) of symbol `index` of a symbol table section."""
        if table.type not in (SHT_SYMTAB, SHT_DYNSYM) or table.entsize != SYMBOL.size:
            raise PostLinkError(f"{table.name} is not a symbol table")
        if (index + 1) * SYMBOL.size > table.size:
            raise PostLinkError(f"symbol {index} outside {table.name}")
        name, _info, _other, _shndx, value, _size = SYMBOL.unpack_from(
            self.data, table.offset + index * SYMBOL.size)
        return self.string(self.section(table.link), name), value

    def find_symbol(self, wanted):
        for table in self.sections:
            if table.type != SHT_SYMTAB:
                continue
            for index in range(table.size // SYMBOL.size):
                name, value = self.symbol(table, index)
                if name == wanted:
                    return value
        return None


def relocation_name(kind):
    return RELOCATION_NAMES.get(kind, f"relocation type {kind}")


def read_relocations(elf):
    """The places and addends of the RELATIVE records; every other record is an error."""
    places = []
    errors = []
    for s in elf.sections:
        if not s.allocated:
            continue
        if s.type in (SHT_REL, SHT_RELR):
            errors.append(f"section {s.name} holds {'REL' if s.type == SHT_REL else 'RELR'} "
                          "records; only RELA records are handled")
            continue
        if s.type != SHT_RELA:
            continue
        if s.entsize != RELA.size or s.size % RELA.size != 0:
            raise PostLinkError(f"section {s.name} has malformed RELA records")
        for i in range(s.size // RELA.size):
            place, info, addend = RELA.unpack_from(elf.data, s.offset + i * RELA.size)
            kind, symbol_index = info & 0xFFFFFFFF, info >> 32
            if kind == R_AARCH64_RELATIVE:
                places.append((place, addend))
                continue
            symbol = "no symbol"
            if symbol_index != 0:
                name, _ = elf.symbol(elf.section(s.link), symbol_index)
                symbol = f"symbol '{name}'"
            errors.append(f"dynamic relocation {relocation_name(kind)} against {symbol} at "
                          f"{place:#x}: only R_AARCH64_RELATIVE can become a PE base relocation")
    return places, errors


def image_sections(elf, base):
    """The allocated sections that make up the PE image, by address."""
    kept = []
    for s in elf.sections:
        if not s.allocated:
            continue
        if s.type in (SHT_PROGBITS, SHT_NOBITS):
            kept.append(s)
        elif s.type not in DYNAMIC_LINKING_TYPES and s.type not in (SHT_REL, SHT_RELR):
            raise PostLinkError(f"unexpected allocated section {s.name} (type {s.type:#x})")
    if not kept:
        raise PostLinkError("no code or data sections")
    kept.sort(key=lambda s: s.addr)
    for s in kept:
        if s.addr % PAGE_SIZE != 0:
            raise PostLinkError(f"section {s.name} at {s.addr:#x} is not page aligned")
        if s.addr < base + PAGE_SIZE:
            raise PostLinkError(f"section {s.name} at {s.addr:#x} leaves no page for the PE headers")
        if s.addr + s.size - base >= 1 << 32:
            raise PostLinkError(f"section {s.name} lies beyond 4 GiB of the image base")
    return kept


def apply_addends(elf, kept, places):
    """A copy of the file with each addend written into its place; the sorted places."""
    image = bytearray(elf.data)
    ordered = sorted(places)
    for (place, _), (following, _) in zip(ordered, ordered[1:]):
        if following < place + 8:
            raise PostLinkError(f"relocations at {place:#x} and {following:#x} overlap")
    for place, addend in ordered:
        holder = next((s for s in kept if s.holds(place, 8)), None)
        if holder is None:
            raise PostLinkError(f"relocation at {place:#x} is outside the image's sections")
        if holder.type == SHT_NOBITS:
            raise PostLinkError(f"relocation at {place:#x} is in {holder.name}, which has no "
                                "contents to relocate")
        struct.pack_into("<Q", image, holder.offset + place - holder.addr, addend & (2**64 - 1))
    return image, [place for place, _ in ordered]


def base_relocation_blocks(rvas, fallback_page):
    """PE base relocation blocks for the sorted image-relative places `rvas`.

    One block per 4 KiB page: a 32-bit page RVA, a 32-bit block size, then 16-bit entries
    (type in the top 4 bits, offset in the page below), padded with an ABSOLUTE entry to a
    multiple of 4 bytes. An image without any place still gets one block holding only padding,
    so its relocation directory says it can be loaded anywhere.
    """
    pages = {}
    for rva in rvas:
        pages.setdefault(rva & ~(PAGE_SIZE - 1), []).append(rva & (PAGE_SIZE - 1))
    if not pages:
        pages[fallback_page] = []
    blocks = bytearray()
    for page in sorted(pages):
        entries = [(IMAGE_REL_BASED_DIR64 << 12) | offset for offset in pages[page]]
        if not entries:
            entries = [IMAGE_REL_BASED_ABSOLUTE << 12] * 2
        elif len(entries) % 2:
            entries.append(IMAGE_REL_BASED_ABSOLUTE << 12)
        blocks += struct.pack("<II", page, 8 + 2 * len(entries))
        blocks += struct.pack(f"<{len(entries)}H", *entries)
    return bytes(blocks)


def quote(argument):
    """One argument of an objcopy @FILE (backslash escapes, double quotes)."""
    return '"' + argument.replace("\\", "\\\\").replace('"', '\\"') + '"'


def objcopy_arguments(kept, reloc_path, reloc_address, base):
    arguments = []
    for s in kept:
        arguments += ["-j", s.name]
    arguments += [
        "--add-section", f".reloc={reloc_path}",
        "--set-section-flags", ".reloc=alloc,load,readonly,data",
        "--change-section-address", f".reloc={reloc_address:#x}",
        "--image-base", f"{base:#x}",
        "--strip-all",
    ]
    return "\n".join(quote(a) for a in arguments) + "\n"


def post_link(data, reloc_path):
    """(patched ELF, .reloc contents, objcopy arguments) for one linked image."""
    elf = Elf(data)
    base = elf.find_symbol(IMAGE_BASE_SYMBOL)
    if base is None:
        raise PostLinkError(f"no {IMAGE_BASE_SYMBOL} symbol (linked without EfiImage.lds, "
                            "or stripped before this step)")
    if base % 0x10000 != 0:
        raise PostLinkError(f"{IMAGE_BASE_SYMBOL} {base:#x} is not 64 KiB aligned")
    places, errors = read_relocations(elf)
    if errors:
        raise PostLinkError("\n".join(errors))
    kept = image_sections(elf, base)
    image, ordered = apply_addends(elf, kept, places)
    image_end = max(s.addr + s.size for s in kept) - base
    reloc_rva = (image_end + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1)
    blocks = base_relocation_blocks([p - base for p in ordered], kept[0].addr - base)
    return bytes(image), blocks, objcopy_arguments(kept, reloc_path, base + reloc_rva, base)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("elf", help="the linked image")
    parser.add_argument("--out-elf", required=True, help="the image with its addends applied")
    parser.add_argument("--reloc", required=True, help="the .reloc section contents")
    parser.add_argument("--objcopy-args", required=True, help="objcopy arguments (@FILE)")
    args = parser.parse_args(argv)
    try:
        with open(args.elf, "rb") as f:
            data = f.read()
        image, blocks, arguments = post_link(data, args.reloc)
    except (OSError, PostLinkError, struct.error) as e:
        for line in str(e).splitlines():
            print(f"efi_postlink: {args.elf}: error: {line}", file=sys.stderr)
        return 1
    with open(args.out_elf, "wb") as f:
        f.write(image)
    with open(args.reloc, "wb") as f:
        f.write(blocks)
    with open(args.objcopy_args, "w", encoding="utf-8") as f:
        f.write(arguments)
    return 0


if __name__ == "__main__":
    sys.exit(main())
