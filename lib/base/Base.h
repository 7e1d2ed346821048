// The base support every module of ours includes.
#pragma once

#include <uefi/Uefi.h>

#include "lib/base/Debug.h"
#include "lib/base/Globals.h"
#include "lib/base/List.h"
#include "lib/base/Lock.h"
#include "lib/base/Math.h"
#include "lib/base/Memory.h"
#include "lib/base/Pool.h"
#include "lib/base/Record.h"
#include "lib/base/String.h"
