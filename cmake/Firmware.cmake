# Settings shared by every library of firmware code (lib/, net/, loader/, platform/drivers/),
# in both builds.
#
# fw_options carries what users of a firmware library need too (include paths and the
# switches its headers test); the compile flags that make the code firmware code (no
# exceptions, no RTTI, warnings) apply to the library's own sources only, so host tests that
# link it stay ordinary C++.

add_library(fw_options INTERFACE)
target_include_directories(fw_options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform/include)
if(EFI_ASSERTS)
  target_compile_definitions(fw_options INTERFACE EFI_ASSERTS_ENABLED=1)
endif()
if(EFI_DEBUG)
  target_compile_definitions(fw_options INTERFACE EFI_DEBUG_ENABLED=1)
endif()
if(NOT EFI_TARGET)
  target_compile_definitions(fw_options INTERFACE EFI_HOST_BUILD=1)
endif()

set(FW_COMPILE_OPTIONS -Wall -Wextra -Wno-unused-parameter -fno-exceptions -fno-rtti)

# For code that runs with the MMU off (Quarrow's last steps before the kernel: its timing
# report, the print engine and the C runtime under it). Every data access is then to Device
# memory, where an unaligned one faults; without -mstrict-align the compiler may merge byte
# stores into unaligned wider ones.
if(EFI_TARGET)
  set(FW_MMU_OFF_OPTIONS -mstrict-align)
else()
  set(FW_MMU_OFF_OPTIONS "")
endif()

# Sanitizers apply to everything the host build compiles and links.
if(EFI_SANITIZE AND NOT EFI_TARGET)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# fw_library(<name> SOURCES <files...> [DEPS <libraries...>])
# A static library of firmware code, built the same way for the host and the target.
function(fw_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC fw_options ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${FW_COMPILE_OPTIONS})
endfunction()
