# Cross build of the AArch64 UEFI images: freestanding C++20 compiled as position-independent
# ELF code, linked with -pie and converted to PE32+ after the link (cmake/EfiImage.cmake).
#
# Flags beyond the freestanding set: -fno-stack-protector (our code has no canary; libfdt's
# comes with the image glue), -mgeneral-regs-only (no FP/SIMD state in firmware code),
# -mno-outline-atomics (the out-of-line atomics of libgcc probe the CPU through the C
# library), -fno-tree-loop-distribute-patterns (no loop is turned into a memcpy/memset call,
# which keeps the C runtime shims from calling themselves).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(EFI_TARGET ON CACHE BOOL "" FORCE)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_OBJCOPY aarch64-linux-gnu-objcopy CACHE FILEPATH "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Only the compiler's own freestanding headers: nothing from the C or C++ library can be
# included by accident.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE EFI_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

set(EFI_TARGET_FLAGS
    "-ffreestanding -nostdinc -isystem ${EFI_GCC_INCLUDE} -fpie -fvisibility=hidden \
-include ${CMAKE_CURRENT_LIST_DIR}/../platform/efi/include/ImageVisibility.h \
-fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-common \
-ffunction-sections -fdata-sections -fno-tree-loop-distribute-patterns -mgeneral-regs-only \
-fno-jump-tables -mno-outline-atomics")
set(CMAKE_C_FLAGS_INIT "${EFI_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${EFI_TARGET_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${EFI_TARGET_FLAGS}")
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# add_efi_image() and the target build's test registration, included into the top-level
# directory right after project().
set(CMAKE_PROJECT_INCLUDE "${CMAKE_CURRENT_LIST_DIR}/EfiImage.cmake")
