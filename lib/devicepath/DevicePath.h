// Device paths: node accessors, utilities and the text form.
#pragma once

#include "lib/devicepath/DevicePathNode.h"
#include "lib/devicepath/DevicePathToText.h"
#include "lib/devicepath/DevicePathUtilities.h"
