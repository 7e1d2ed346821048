// The board profile of this image. The build compiles this file once per image, naming the
// board with LOADER_BOARD_QEMU_VIRT or nothing (the default profile).
#include "loader/LoaderConfig.h"

#if defined(LOADER_BOARD_QEMU_VIRT)
const LOADER_CONFIG gLoaderConfig = kLoaderConfigQemuVirt;
#else
const LOADER_CONFIG gLoaderConfig = kLoaderConfigDefault;
#endif
