// What every driver of ours does first at its entry (lib/base/DriverModel.h, where the IPv4
// driver under net/ reaches it too).
#pragma once

#include "lib/base/DriverModel.h"
