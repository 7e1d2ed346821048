// CRC-32 as the firmware computes it for tables and for CalculateCrc32: the reflected
// polynomial 0xEDB88320, initial value and final xor 0xFFFFFFFF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

uint32_t Crc32(const void *data, size_t size);

}  // namespace host
