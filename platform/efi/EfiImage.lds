/*
 * Link layout of every UEFI image (cmake/EfiImage.cmake).
 *
 * The image is linked as a position-independent ELF at __ImageBase; tools/efi_postlink.py
 * turns its R_AARCH64_RELATIVE records into PE base relocations and objcopy writes the PE32+
 * file. Invariants the tools rely on:
 *  - the first page above __ImageBase is left free for the PE headers;
 *  - every section that becomes part of the PE (.text, .rodata, .data, .bss) starts on a
 *    page boundary, so its address minus __ImageBase is a valid section RVA;
 *  - the dynamic-linking records come last and are dropped from the PE;
 *  - no other input section is silently placed (the link runs with --orphan-handling=error).
 */
OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(EfiImageEntry)

SECTIONS
{
  /* 64 KiB aligned and away from address 0, so a loader that honours the preferred base
     never puts the image on the null page. */
  __ImageBase = 0x10000000;
  . = __ImageBase + 0x1000;

  .text : ALIGN(0x1000) {
    *(.text.EfiImageEntry)
    *(.text .text.*)
    *(.plt .iplt)
  }

  .rodata : ALIGN(0x1000) {
    *(.rodata .rodata.*)
  }

  .data : ALIGN(0x1000) {
    *(.data .data.*)
    *(.data.rel.ro .data.rel.ro.*)
    *(.got .got.plt .igot .igot.plt)
  }

  .bss : ALIGN(0x1000) {
    *(.dynbss)
    *(.bss .bss.*)
    *(COMMON)
  }

  /* Nothing runs constructors in a UEFI image: firmware code has none with effects. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  ASSERT(SIZEOF(.init_array) == 0, "static constructors are not supported in UEFI images")

  /* Dynamic-linking records: read by the post-link step, not part of the PE image. */
  .dynamic : ALIGN(0x1000) { *(.dynamic) }
  .dynsym : { *(.dynsym) }
  .dynstr : { *(.dynstr) }
  .hash : { *(.hash) }
  .gnu.hash : { *(.gnu.hash) }
  .rela.dyn : { *(.rela.dyn) *(.rela.*) }

  /* Debug information stays in the ELF for the debugger. */
  .debug_info 0 : { *(.debug_info) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_str 0 : { *(.debug_str) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_frame 0 : { *(.debug_frame) }

  /DISCARD/ : {
    *(.interp)
    *(.note .note.*)
    *(.comment)
    *(.eh_frame .eh_frame_hdr)
    *(.fini_array .fini_array.* .dtors .dtors.*)
    *(.gnu.version .gnu.version_d .gnu.version_r)
  }
}
