/*
 * Works on IPv4 addresses and masks as 32-bit host-order values, by table lookup and by testing
 * leading bits; the unicast test builds on the class test. The seed routine stands apart and mixes
 * clock fields with a firmware counter.
 */
#include "net/lib/NetAddress.h"

#include "lib/base/Globals.h"
#include "lib/base/Memory.h"

UINTN MaskToPrefix(UINT32 Mask) {
  for (UINTN prefix = 0; prefix <= IP4_MASK_MAX; ++prefix)
    if (gIp4MaskTable[prefix] == Mask) return prefix;
  return IP4_MASK_NOT_CONTIGUOUS;
}

UINTN AddressClass(UINT32 Address) {
  UINT8 first = UINT8(Address >> 24);
  if ((first & 0x80) == 0) return IP4_ADDR_CLASSA;
  if ((first & 0xC0) == 0x80) return IP4_ADDR_CLASSB;
  if ((first & 0xE0) == 0xC0) return IP4_ADDR_CLASSC;
  if ((first & 0xF0) == 0xE0) return IP4_ADDR_CLASSD;
  return IP4_ADDR_CLASSE;
}

bool IsUnicastAddress(UINT32 Address, UINT32 Mask) {
  if (Address == 0) return false;
  UINTN cls = AddressClass(Address);
  if (cls > IP4_ADDR_CLASSC) return false;
  // The class number times 8 is its prefix length: class B is 2, and entry 16 is 0xFFFF0000.
  if (Mask == 0) Mask = gIp4MaskTable[cls * 8];
  UINT32 host = Address & ~Mask;
  return host != 0 && host != ~Mask;
}

UINT32 RandomSeed() {
  EFI_TIME time;
  ZeroMem(&time, sizeof(time));
  gRT->GetTime(&time, nullptr);
  UINT32 seed = (~UINT32(time.Hour) << 24) | (UINT32(time.Day) << 16) | (UINT32(time.Minute) << 8) | time.Second;
  seed ^= time.Nanosecond;
  seed ^= UINT32(time.Year) << 7;
  UINT64 count = 0;
  gBS->GetNextMonotonicCount(&count);
  return seed + UINT32(count);
}
