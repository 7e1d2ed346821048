# Cross build of the AArch64 UEFI images: freestanding C++20 compiled as position-independent
# ELF code, linked with -pie and converted to PE32+ after the link (cmake/EfiImage.cmake).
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
-fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-common \
-ffunction-sections -fdata-sections -fno-tree-loop-distribute-patterns -mgeneral-regs-only \
-fno-jump-tables")
set(CMAKE_C_FLAGS_INIT "${EFI_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${EFI_TARGET_FLAGS} -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${EFI_TARGET_FLAGS}")
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
