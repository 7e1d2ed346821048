// IPv4 address arithmetic (host byte order) and the random seed of the network layers.
#pragma once

#include <uefi/Types.h>

inline constexpr UINTN IP4_MASK_MAX = 32;
// MaskToPrefix's answer for a mask that is not a run of leading ones.
inline constexpr UINTN IP4_MASK_NOT_CONTIGUOUS = IP4_MASK_MAX + 1;

// Entry n has the n leading bits set: 0, 0x80000000, ..., 0xFFFFFFFF.
inline constexpr UINT32 gIp4MaskTable[IP4_MASK_MAX + 1] = {
    0x00000000, 0x80000000, 0xC0000000, 0xE0000000, 0xF0000000, 0xF8000000, 0xFC000000, 0xFE000000,
    0xFF000000, 0xFF800000, 0xFFC00000, 0xFFE00000, 0xFFF00000, 0xFFF80000, 0xFFFC0000, 0xFFFE0000,
    0xFFFF0000, 0xFFFF8000, 0xFFFFC000, 0xFFFFE000, 0xFFFFF000, 0xFFFFF800, 0xFFFFFC00, 0xFFFFFE00,
    0xFFFFFF00, 0xFFFFFF80, 0xFFFFFFC0, 0xFFFFFFE0, 0xFFFFFFF0, 0xFFFFFFF8, 0xFFFFFFFC, 0xFFFFFFFE,
    0xFFFFFFFF,
};

// Address classes by first octet.
inline constexpr UINTN IP4_ADDR_CLASSA = 1;  // 0xxxxxxx
inline constexpr UINTN IP4_ADDR_CLASSB = 2;  // 10xxxxxx
inline constexpr UINTN IP4_ADDR_CLASSC = 3;  // 110xxxxx
inline constexpr UINTN IP4_ADDR_CLASSD = 4;  // 1110xxxx, multicast
inline constexpr UINTN IP4_ADDR_CLASSE = 5;  // 1111xxxx

// The prefix length of Mask (its index in gIp4MaskTable), or IP4_MASK_NOT_CONTIGUOUS.
UINTN MaskToPrefix(UINT32 Mask);
UINTN AddressClass(UINT32 Address);
// FALSE for 0 and for classes D and E. A zero Mask stands for the class mask. TRUE when the
// host part under Mask is neither all zeros nor all ones.
bool IsUnicastAddress(UINT32 Address, UINT32 Mask);

// A seed from the firmware's time of day and monotonic count.
UINT32 RandomSeed();
