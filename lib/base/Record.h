// Records that the firmware sees only through an embedded member (a protocol table, a list
// link) are reached back from that member by subtracting its fixed position; a record whose
// first word is a four-character signature has it checked on the way.
//
//   MNP_INSTANCE_DATA *instance = RECORD_FROM(protocol, MNP_INSTANCE_DATA, Protocol, MNP_INSTANCE_SIGNATURE);
//   MNP_GROUP *group = RECORD_FROM(link, MNP_GROUP, Link, RECORD_NO_SIGNATURE);
//   for (MNP_GROUP *group : LIST_RECORDS(&service->Groups, MNP_GROUP, Link, RECORD_NO_SIGNATURE)) ...
//
// Whether a record has a signature is known from its type, so the choice is checked when the
// code compiles: a record with a Signature member cannot be reached without naming it, and
// one without cannot claim one.
#pragma once

#include <stddef.h>

#include <uefi/Types.h>

#include "lib/base/Debug.h"
#include "lib/base/List.h"

// The signature word whose bytes in memory are A, B, C, D.
constexpr UINT32 Signature32(char A, char B, char C, char D) {
  return UINT32(UINT8(A)) | (UINT32(UINT8(B)) << 8) | (UINT32(UINT8(C)) << 16) | (UINT32(UINT8(D)) << 24);
}

// What RECORD_FROM is given for a record that carries no signature word.
inline constexpr UINT32 RECORD_NO_SIGNATURE = 0;

template <typename Record>
concept SignedRecord = requires(const Record &record) { record.Signature; };

template <typename Record, UINT32 Signature>
Record *RecordFromMember(const volatile void *Member, UINTN MemberOffset) {
  static_assert(SignedRecord<Record> == (Signature != RECORD_NO_SIGNATURE),
                "a record with a Signature word is reached with its signature, one without with RECORD_NO_SIGNATURE");
  auto *record = reinterpret_cast<Record *>(reinterpret_cast<UINTN>(Member) - MemberOffset);
  if constexpr (SignedRecord<Record>) DEBUG_ASSERT(record->Signature == Signature);
  return record;
}

// RECORD_FROM(pointer to member, record type, member name, signature or RECORD_NO_SIGNATURE)
#define RECORD_FROM(Pointer, Type, Field, Sig) (RecordFromMember<Type, (Sig)>((Pointer), offsetof(Type, Field)))

// The records of a list, for a range-based for. The next link is read before the body runs,
// so the body may unlink (and free) the record it is given, but no other.
template <typename Record, UINT32 Signature>
class LIST_RECORD_RANGE {
 public:
  class Iterator {
   public:
    Iterator(LIST_LINK *Link, UINTN Offset) : link_(Link), next_(Link->ForwardLink), offset_(Offset) {}
    Record *operator*() const { return RecordFromMember<Record, Signature>(link_, offset_); }
    Iterator &operator++() {
      link_ = next_;
      next_ = link_->ForwardLink;
      return *this;
    }
    bool operator!=(const Iterator &Other) const { return link_ != Other.link_; }

   private:
    LIST_LINK *link_;
    LIST_LINK *next_;
    UINTN offset_;
  };

  LIST_RECORD_RANGE(const LIST_LINK *Head, UINTN Offset) : head_(const_cast<LIST_LINK *>(Head)), offset_(Offset) {}
  Iterator begin() const { return Iterator(head_->ForwardLink, offset_); }
  Iterator end() const { return Iterator(head_, offset_); }

 private:
  LIST_LINK *head_;
  UINTN offset_;
};

// LIST_RECORDS(list head, record type, link member name, signature or RECORD_NO_SIGNATURE)
#define LIST_RECORDS(Head, Type, Field, Sig) (LIST_RECORD_RANGE<Type, (Sig)>((Head), offsetof(Type, Field)))
