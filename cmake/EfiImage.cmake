# UEFI images of the target build.
#
# add_efi_image(<name> SUBSYSTEM application|boot_service_driver ENTRY <function>
#               SOURCES <files...> [LIBS <libraries...>])
#
# Builds <name>.efi, a PE32+ image for AArch64, in the current binary directory:
#   1. links the sources, the image entry glue and the C runtime shims of platform/efi and the
#      libraries into a position-independent ELF (<name>.elf) laid out by
#      platform/efi/EfiImage.lds;
#   2. tools/efi_postlink.py checks that every dynamic relocation is R_AARCH64_RELATIVE,
#      writes each addend into its place (<name>.pe.elf) and produces the .reloc section
#      and the objcopy arguments that add it;
#   3. objcopy writes the PE32+ file (efi-app-aarch64 or efi-bsdrv-aarch64);
#   4. tools/efi_pecheck.py checks the PE image; only an image that passes becomes <name>.efi.
#
# ENTRY names the image's entry point, a namespace-scope C++ function
#   EFI_STATUS EFIAPI <function>(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
# the PE entry point EfiImageEntry (platform/efi/ImageEntry.cpp) calls it.
# The target <name> builds the image; its EFI_IMAGE_FILE property holds the path of <name>.efi.
#
# This file is included into the top-level directory right after project() by the target
# toolchain file (CMAKE_PROJECT_INCLUDE), so images can be declared in any directory of the
# target build. The host build does not have add_efi_image: guard calls with if(EFI_TARGET).
include_guard(GLOBAL)

get_filename_component(EFI_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(EFI_LINKER_SCRIPT "${EFI_SOURCE_ROOT}/platform/efi/EfiImage.lds")
set(EFI_POSTLINK_TOOL "${EFI_SOURCE_ROOT}/tools/efi_postlink.py")
set(EFI_PECHECK_TOOL "${EFI_SOURCE_ROOT}/tools/efi_pecheck.py")

find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)

# The target build's tests (tests/efi) run under CTest from the build directory's root.
enable_testing()

# Link options of every image. -static-pie: a position-independent executable with no
# program interpreter; every absolute address becomes a dynamic relocation for step 2.
set(EFI_IMAGE_LINK_OPTIONS
    -nostdlib
    -static-pie
    "-Wl,-T,${EFI_LINKER_SCRIPT}"
    -Wl,--gc-sections
    -Wl,--orphan-handling=error
    -Wl,--no-undefined
    -Wl,-z,norelro
    -Wl,-z,max-page-size=4096
    -Wl,--build-id=none)

function(add_efi_image name)
  cmake_parse_arguments(ARG "" "SUBSYSTEM;ENTRY" "SOURCES;LIBS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_efi_image(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_ENTRY OR NOT ARG_SOURCES)
    message(FATAL_ERROR "add_efi_image(${name}): ENTRY and SOURCES are required")
  endif()
  if(ARG_SUBSYSTEM STREQUAL "application")
    set(format efi-app-aarch64)
  elseif(ARG_SUBSYSTEM STREQUAL "boot_service_driver")
    set(format efi-bsdrv-aarch64)
  else()
    message(FATAL_ERROR "add_efi_image(${name}): SUBSYSTEM must be application or boot_service_driver")
  endif()

  # The PE entry glue, compiled for this image with its entry point's name.
  add_library(${name}_entry OBJECT "${EFI_SOURCE_ROOT}/platform/efi/ImageEntry.cpp")
  target_compile_definitions(${name}_entry PRIVATE EFI_IMAGE_MAIN=${ARG_ENTRY})
  target_link_libraries(${name}_entry PRIVATE fw_options)
  target_compile_options(${name}_entry PRIVATE ${FW_COMPILE_OPTIONS})

  add_executable(${name}_elf ${ARG_SOURCES})
  set_target_properties(${name}_elf PROPERTIES OUTPUT_NAME ${name} SUFFIX .elf
                                               LINK_DEPENDS "${EFI_LINKER_SCRIPT}")
  # The glue is linked as objects, so its shims satisfy calls from any library whatever the
  # order; libgcc last for the compiler's own helper routines.
  target_link_libraries(${name}_elf PRIVATE ${name}_entry efi_glue ${ARG_LIBS} fw_options gcc)
  target_link_options(${name}_elf PRIVATE ${EFI_IMAGE_LINK_OPTIONS})

  set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  set(efi "${dir}/${name}.efi")
  add_custom_command(
    OUTPUT "${efi}" "${dir}/${name}.pe.elf" "${dir}/${name}.reloc" "${dir}/${name}.objcopy"
    COMMAND Python3::Interpreter "${EFI_POSTLINK_TOOL}" "$<TARGET_FILE:${name}_elf>"
            --out-elf "${dir}/${name}.pe.elf" --reloc "${dir}/${name}.reloc"
            --objcopy-args "${dir}/${name}.objcopy"
    COMMAND "${CMAKE_OBJCOPY}" "@${dir}/${name}.objcopy" -O ${format}
            "${dir}/${name}.pe.elf" "${efi}.tmp"
    COMMAND Python3::Interpreter "${EFI_PECHECK_TOOL}" --subsystem ${ARG_SUBSYSTEM} "${efi}.tmp"
    COMMAND "${CMAKE_COMMAND}" -E rename "${efi}.tmp" "${efi}"
    DEPENDS ${name}_elf "${EFI_POSTLINK_TOOL}" "${EFI_PECHECK_TOOL}"
    COMMENT "Writing and checking the UEFI image ${name}.efi"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${efi}")
  set_target_properties(${name} PROPERTIES EFI_IMAGE_FILE "${efi}")
endfunction()
