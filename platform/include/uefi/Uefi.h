// Everything a driver or application of ours sees of the firmware at its entry.
#pragma once

#include <uefi/SystemTable.h>
#include <uefi/Types.h>
#include <uefi/guid/GlobalVariable.h>
#include <uefi/protocol/DevicePath.h>
#include <uefi/protocol/DriverBinding.h>
#include <uefi/protocol/LoadedImage.h>
#include <uefi/protocol/SimpleText.h>
