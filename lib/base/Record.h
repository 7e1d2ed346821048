// Records that the firmware sees only through an embedded member (a protocol table, a list
// link) are reached back from that member by subtracting its fixed position; the record's
// first word is a four-character signature that the conversion checks.
#pragma once

#include <uefi/Types.h>

#include "lib/base/Debug.h"

// The signature word whose bytes in memory are A, B, C, D.
constexpr UINT32 Signature32(char A, char B, char C, char D) {
  return UINT32(UINT8(A)) | (UINT32(UINT8(B)) << 8) | (UINT32(UINT8(C)) << 16) | (UINT32(UINT8(D)) << 24);
}

template <typename Record>
Record *RecordFromMember(const void *Member, UINTN MemberOffset, UINT32 Signature) {
  auto *record = reinterpret_cast<Record *>(reinterpret_cast<UINTN>(Member) - MemberOffset);
  DEBUG_ASSERT(record->Signature == Signature);
  (void)Signature;
  return record;
}

// RECORD_FROM(pointer to member, record type, member name, signature)
#define RECORD_FROM(Pointer, Type, Field, Sig) RecordFromMember<Type>((Pointer), offsetof(Type, Field), (Sig))
