// Reassembly of fragmented datagrams.
#include "net/ip4/Ip4Reassembly.h"

#include "lib/base/Debug.h"
#include "lib/base/Memory.h"
#include "lib/base/Pool.h"
#include "lib/base/Record.h"
#include "net/lib/NetList.h"

namespace {

// Turns IPv4 fragments into whole datagrams through a hash table of entries, each with a list of
// copied pieces sorted by offset. Ip4MergeFragment finds or creates the entry, compares
// overlapping bytes, clips the fragment to what is new, evicts older entries if room is short, and
// copies the rest into a piece. Once the pieces add up to the known length, the entry leaves the
// table and Assemble wraps it in a packet that owns it. Each entry in the table is on a bucket
// chain for lookup and on an age list for eviction and Ip4ReasmAge.
constexpr const CHAR8 *kLayer = "IPv4 reassembly";

#define PIECES(Head) LIST_RECORDS((Head), IP4_REASM_PIECE, Link, RECORD_NO_SIGNATURE)

IP4_REASM_PIECE *PieceOf(LIST_LINK *Link) { return RECORD_FROM(Link, IP4_REASM_PIECE, Link, RECORD_NO_SIGNATURE); }

// The 32-bit sum may wrap and different keys may share a chain; FindEntry compares all four
// fields, so neither mixes datagrams.
constexpr UINTN BucketOf(UINT32 Dst, UINT32 Src, UINT16 Id, UINT8 Protocol) {
  return (Dst + Src + (UINT32(Id) << 16) + Protocol) % IP4_REASM_HASH;
}

constexpr UINTN SlotOf(UINT32 Offset) { return Offset >> IP4_REASM_SLOT_SHIFT; }

VOID Drop(NET_DROP_COUNTERS *Drops, NET_DROP_REASON Reason, UINT32 Expected, UINT32 Came) {
  NetDropRecord(Drops, kLayer, NetCheckFailed(Reason, Expected, Came));
}

// ---- Entries

IP4_REASM_ENTRY *FindEntry(IP4_REASM_TABLE *Table, const IP4_HEADER *Header) {
  const UINTN bucket = BucketOf(Header->DestinationAddress, Header->SourceAddress, Header->Identification,
                                Header->Protocol);
  for (IP4_REASM_ENTRY *entry : LIST_RECORDS(&Table->Bucket[bucket], IP4_REASM_ENTRY, BucketLink, RECORD_NO_SIGNATURE)) {
    if (entry->DestAddr == Header->DestinationAddress && entry->SrcAddr == Header->SourceAddress &&
        entry->Identification == Header->Identification && entry->Protocol == Header->Protocol)
      return entry;
  }
  return nullptr;
}

// Takes the entry out of the table (its memory no longer counts against the bound).
VOID Unlink(IP4_REASM_TABLE *Table, IP4_REASM_ENTRY *Entry) {
  ListRemove(&Entry->BucketLink);
  ListRemove(&Entry->AgeLink);
  Table->EntryCount--;
  Table->BytesHeld -= Entry->BytesHeld;
}

// For entries that end without a datagram. A completed one goes through Unlink alone, since its
// pieces must live on under the packet.
VOID Discard(IP4_REASM_TABLE *Table, IP4_REASM_ENTRY *Entry) {
  Unlink(Table, Entry);
  Ip4ReasmEntryFree(Entry);
}

// The entry that gives way to the bound: the least recently grown of those holding one
// piece, else of the others; never Keep.
IP4_REASM_ENTRY *Victim(IP4_REASM_TABLE *Table, const IP4_REASM_ENTRY *Keep) {
  LIST_LINK *const lists[] = {&Table->Probation, &Table->Protected};
  for (LIST_LINK *list : lists) {
    for (IP4_REASM_ENTRY *entry : LIST_RECORDS(list, IP4_REASM_ENTRY, AgeLink, RECORD_NO_SIGNATURE)) {
      if (entry != Keep) return entry;
    }
  }
  return nullptr;
}

// False when no entry but Keep is left, which ends the loop in Ip4MergeFragment. The recorded
// length is 0 if the final fragment had not come.
bool Evict(IP4_REASM_TABLE *Table, const IP4_REASM_ENTRY *Keep, NET_DROP_COUNTERS *Drops) {
  IP4_REASM_ENTRY *victim = Victim(Table, Keep);
  if (victim == nullptr) return false;
  Drop(Drops, NET_DROP_REASON::ReassemblyEvicted, UINT32(victim->DatagramLen), UINT32(victim->ReceivedLen));
  Discard(Table, victim);
  return true;
}

IP4_REASM_ENTRY *CreateEntry(IP4_REASM_TABLE *Table, const IP4_HEADER *Header, NET_DROP_COUNTERS *Drops) {
  if (Table->EntryCount >= IP4_REASM_MAX_ENTRIES) Evict(Table, nullptr, Drops);
  auto *entry = PoolNewZero<IP4_REASM_ENTRY>();
  if (entry == nullptr) return nullptr;
  entry->DestAddr = Header->DestinationAddress;
  entry->SrcAddr = Header->SourceAddress;
  entry->Identification = Header->Identification;
  entry->Protocol = Header->Protocol;
  // Set once: Touch does not renew it, so later fragments do not extend the datagram's life.
  entry->TicksLeft = IP4_REASM_LIFE;
  entry->BytesHeld = sizeof(IP4_REASM_ENTRY);
  ListInitHead(&entry->Fragments);
  const UINTN bucket = BucketOf(entry->DestAddr, entry->SrcAddr, entry->Identification, entry->Protocol);
  ListInsertHead(&Table->Bucket[bucket], &entry->BucketLink);
  ListInsertTail(&Table->Probation, &entry->AgeLink);
  Table->EntryCount++;
  Table->BytesHeld += entry->BytesHeld;
  return entry;
}

// ---- Pieces

// The first piece of Entry that starts after Start, or null when none does.
IP4_REASM_PIECE *FirstAfter(IP4_REASM_ENTRY *Entry, UINT32 Start) {
  // Within Start's slot, from its first piece on; else the first piece of a later slot.
  for (UINTN slot = SlotOf(Start); slot < IP4_REASM_SLOTS; ++slot) {
    // Example: for Start 1500, slot 1 is tried first; a piece at 1480 is passed over and its list
    // successor at 2960 is returned, although that one belongs to slot 2.
    IP4_REASM_PIECE *piece = Entry->Slot[slot];
    if (piece == nullptr) continue;
    for (LIST_LINK *link = &piece->Link; link != &Entry->Fragments; link = link->ForwardLink) {
      IP4_REASM_PIECE *next = PieceOf(link);
      if (next->Start > Start) return next;
      if (SlotOf(next->Start) != slot) break;
    }
  }
  return nullptr;
}

// Keeps the lowest Start of each KiB in its slot, whatever the order of arrival. The slot number
// is not tested, so Start may not exceed IP4_DATAGRAM_MAX.
VOID IndexPiece(IP4_REASM_ENTRY *Entry, IP4_REASM_PIECE *Piece) {
  IP4_REASM_PIECE *&first = Entry->Slot[SlotOf(Piece->Start)];
  if (first == nullptr || first->Start > Piece->Start) first = Piece;
}

VOID RemovePiece(IP4_REASM_ENTRY *Entry, IP4_REASM_PIECE *Piece) {
  IP4_REASM_PIECE *&first = Entry->Slot[SlotOf(Piece->Start)];
  if (first == Piece) {
    // The successor takes the slot over only if it starts in the same KiB: with pieces at 0, 512
    // and 1024, removing 0 leaves 512 in slot 0, and removing 512 then empties it. The forward
    // link must be read before ListRemove.
    LIST_LINK *next = Piece->Link.ForwardLink;
    first = next != &Entry->Fragments && SlotOf(PieceOf(next)->Start) == SlotOf(Piece->Start) ? PieceOf(next) : nullptr;
  }
  ListRemove(&Piece->Link);
  Entry->ReceivedLen -= Piece->End - Piece->Start;
  Entry->PieceCount--;
  Entry->BytesHeld -= UINT32(sizeof(IP4_REASM_PIECE) + (Piece->End - Piece->Start));
  PoolFree(Piece);
}

// True when the packet's bytes at datagram offsets [Start, End) are those Piece holds there.
// Offsets of the packet count from PacketStart, the datagram offset of its first data byte.
bool SameBytes(const NET_BUFFER *Packet, INTN PacketStart, const IP4_REASM_PIECE *Piece, UINT32 Start, UINT32 End) {
  UINT32 offset = UINT32(Start - PacketStart);
  const UINT8 *held = Piece->Data + (Start - Piece->Start);
  UINT32 left = End - Start;
  UINT32 skip = offset;
  // The payload may span several blocks. With blocks of 100 and 200 bytes and offset 150, the
  // first is skipped and comparing starts 50 bytes into the second.
  for (UINT32 i = 0; i < Packet->BlockOpNum && left != 0; ++i) {
    const NET_BUFFER_BLOCK_OP &view = Packet->BlockOp[i];
    if (skip >= view.Size) {
      skip -= view.Size;
      continue;
    }
    const UINT32 take = view.Size - skip < left ? view.Size - skip : left;
    if (CompareMem(view.Head + skip, held, take) != 0) return false;
    held += take;
    left -= take;
    skip = 0;
  }
  return left == 0;
}

// The entry grew: it moves to the young end of its list, the protected one once it holds
// two pieces.
VOID Touch(IP4_REASM_TABLE *Table, IP4_REASM_ENTRY *Entry) {
  ListRemove(&Entry->AgeLink);
  // An entry whose pieces were replaced by a single covering one goes back to Probation.
  ListInsertTail(Entry->PieceCount >= 2 ? &Table->Protected : &Table->Probation, &Entry->AgeLink);
}

// The datagram over the entry's pieces, or null when it cannot be made or is malformed (the
// entry is then freed). The entry is out of the table already.
NET_BUFFER *Assemble(IP4_REASM_ENTRY *Entry, NET_DROP_COUNTERS *Drops) {
  const IP4_REASM_PIECE *last = PieceOf(Entry->Fragments.BackLink);
  // Pieces do not overlap, so enough bytes plus a last End equal to DatagramLen proves there is no
  // hole. Example: the final fragment [1480, 2960) sets the length to 2960, then [2960, 4440)
  // arrives: 2960 bytes are held, but the last End is 4440, so the datagram is dropped.
  if (INTN(last->End) != Entry->DatagramLen || Entry->Head == nullptr) {
    Drop(Drops, NET_DROP_REASON::FragmentPastEnd, UINT32(Entry->DatagramLen), last->End);
    Ip4ReasmEntryFree(Entry);
    return nullptr;
  }
  auto *table = static_cast<NET_FRAG_DESC *>(PoolAlloc(UINTN(Entry->PieceCount) * sizeof(NET_FRAG_DESC)));
  NET_BUFFER *datagram = nullptr;
  if (table != nullptr) {
    UINT32 count = 0;
    for (IP4_REASM_PIECE *piece : PIECES(&Entry->Fragments)) table[count++] = {piece->End - piece->Start, piece->Data};
    // On success the packet owns the entry: its release runs Ip4ReasmEntryFree, and its data and
    // header point into the entry until then. On null the entry is still this function's to free.
    datagram = PktBufWrapFragments(table, count, 0, 0, Ip4ReasmEntryFree, Entry);
    PoolFree(table);
  }
  if (datagram == nullptr) {
    Drop(Drops, NET_DROP_REASON::NoMemory, Entry->PieceCount, 0);
    Ip4ReasmEntryFree(Entry);
    return nullptr;
  }
  datagram->Ip.Ip4 = Entry->Head;
  *Ip4RxInfoOf(datagram) = *Entry->Info;
  return datagram;
}

}  // namespace

VOID Ip4ReasmTableInit(IP4_REASM_TABLE *Table) {
  for (LIST_LINK &bucket : Table->Bucket) ListInitHead(&bucket);
  ListInitHead(&Table->Probation);
  ListInitHead(&Table->Protected);
  Table->EntryCount = 0;
  Table->BytesHeld = 0;
}

VOID Ip4ReasmTableClean(IP4_REASM_TABLE *Table) {
  for (LIST_LINK &bucket : Table->Bucket) {
    // The loop frees the entry it stands on, so it relies on LIST_RECORDS having fetched the next
    // link beforehand.
    for (IP4_REASM_ENTRY *entry : LIST_RECORDS(&bucket, IP4_REASM_ENTRY, BucketLink, RECORD_NO_SIGNATURE))
      Discard(Table, entry);
  }
}

// The entry must be out of the table by now, since its bucket and age links are not touched here.
VOID EFIAPI Ip4ReasmEntryFree(VOID *Entry) {
  auto *entry = static_cast<IP4_REASM_ENTRY *>(Entry);
  for (IP4_REASM_PIECE *piece : PIECES(&entry->Fragments)) PoolFree(piece);
  PoolFree(entry);
}

VOID Ip4ClipFragment(NET_BUFFER *Packet, INTN Start, INTN End) {
  IP4_RX_INFO *info = Ip4RxInfoOf(Packet);
  DEBUG_ASSERT((info->Start < End) && (Start < info->End));
  if (info->Start < Start) {
    // The amount comes from the old Start, so info is updated afterwards. Clipping [1480, 2960) to
    // [2000, 2960) cuts 520 bytes and leaves a Length of 960.
    PktBufShrink(Packet, UINT32(Start - info->Start), NET_BUF_HEAD);
    info->Length -= Start - info->Start;
    info->Start = Start;
  }
  if (End < info->End) {
    PktBufShrink(Packet, UINT32(info->End - End), NET_BUF_TAIL);
    info->Length -= info->End - End;
    info->End = End;
  }
}

// Packet is released on every path, whether its bytes were held or dropped, so the caller may not
// use it after the call.
NET_BUFFER *Ip4MergeFragment(IP4_REASM_TABLE *Table, NET_BUFFER *Packet, NET_DROP_COUNTERS *Drops) {
  const IP4_HEADER *header = Packet->Ip.Ip4;
  IP4_RX_INFO *info = Ip4RxInfoOf(Packet);
  const INTN packetStart = info->Start;
  const bool last = (header->Fragmentation & IP4_FLAG_MORE_FRAGMENTS) == 0;

  IP4_REASM_ENTRY *entry = FindEntry(Table, header);
  if (entry == nullptr) entry = CreateEntry(Table, header, Drops);
  if (entry == nullptr) {
    Drop(Drops, NET_DROP_REASON::NoMemory, 0, UINT32(info->Length));
    PktBufRelease(Packet);
    return nullptr;
  }

  // Where the piece goes: after every piece that starts at or before it.
  IP4_REASM_PIECE *next = FirstAfter(entry, UINT32(info->Start));
  LIST_LINK *before = next != nullptr ? next->Link.BackLink : entry->Fragments.BackLink;
  IP4_REASM_PIECE *previous = before != &entry->Fragments ? PieceOf(before) : nullptr;
  // start and end narrow to what the fragment adds, while info keeps the original range until
  // Ip4ClipFragment, so the comparisons and drop records before it refer to the packet as it came.
  INTN start = info->Start;
  INTN end = info->End;
  NET_DROP_REASON reason = NET_DROP_REASON::None;

  // The piece before it may cover its head, or all of it.
  if (previous != nullptr && INTN(previous->End) > start) {
    // Held [0, 1480) and a fragment [1000, 2000): bytes 1000 to 1480 are compared and start moves
    // to 1480. A fragment [1000, 1400) lies wholly inside and adds nothing.
    const INTN overlap = INTN(previous->End) < end ? INTN(previous->End) : end;
    if (!SameBytes(Packet, packetStart, previous, UINT32(start), UINT32(overlap))) {
      reason = NET_DROP_REASON::FragmentConflict;
    } else if (overlap == end) {
      reason = NET_DROP_REASON::FragmentDuplicate;
    }
    start = overlap;
  }
  // The pieces after it: those it covers go, the first one past its end may cut its tail.
  while (reason == NET_DROP_REASON::None && next != nullptr && INTN(next->Start) < end) {
    const INTN overlapEnd = INTN(next->End) < end ? INTN(next->End) : end;
    if (!SameBytes(Packet, packetStart, next, next->Start, UINT32(overlapEnd))) {
      reason = NET_DROP_REASON::FragmentConflict;
      break;
    }
    // The next piece reaches past the fragment, so the tail stops where that piece starts. If
    // start is already there, the two neighbours cover everything: held [0, 16) and [16, 40) leave
    // nothing of [8, 24).
    if (INTN(next->End) > end) {
      if (INTN(next->Start) == start) reason = NET_DROP_REASON::FragmentDuplicate;
      end = next->Start;
      break;
    }
    // Read first, because RemovePiece frees next. The larger fragment brings the same bytes again
    // and replaces it.
    LIST_LINK *after = next->Link.ForwardLink;
    RemovePiece(entry, next);
    next = after != &entry->Fragments ? PieceOf(after) : nullptr;
  }

  if (reason == NET_DROP_REASON::FragmentConflict) {
    Drop(Drops, reason, entry->PieceCount, UINT32(info->Start));
    PktBufRelease(Packet);
    Discard(Table, entry);
    return nullptr;
  }
  if (reason == NET_DROP_REASON::FragmentDuplicate || start == end) {
    Drop(Drops, NET_DROP_REASON::FragmentDuplicate, UINT32(info->Start), UINT32(info->End));
    PktBufRelease(Packet);
    // A covered piece may have gone: the entry is smaller, and may be empty.
    if (entry->PieceCount == 0 && entry->DatagramLen == 0) Discard(Table, entry);
    return nullptr;
  }
  Ip4ClipFragment(Packet, start, end);

  // Room under the bound for what the piece adds; older datagrams give way.
  const UINT64 pieceBytes = sizeof(IP4_REASM_PIECE) + UINT64(end - start);
  // entry is kept back because next points into it. The loop can therefore stop with the bound
  // still exceeded, and the test below then takes the path of a failed allocation.
  while (Table->BytesHeld + pieceBytes > IP4_REASM_MAX_BYTES && Evict(Table, entry, Drops)) {
  }
  auto *piece = static_cast<IP4_REASM_PIECE *>(
      Table->BytesHeld + pieceBytes <= IP4_REASM_MAX_BYTES ? PoolAlloc(UINTN(pieceBytes)) : nullptr);
  if (piece == nullptr) {
    Drop(Drops, NET_DROP_REASON::NoMemory, UINT32(pieceBytes), 0);
    PktBufRelease(Packet);
    if (entry->PieceCount == 0) Discard(Table, entry);
    return nullptr;
  }
  piece->Start = UINT32(start);
  piece->End = UINT32(end);
  PktBufCopyOut(Packet, 0, UINT32(end - start), piece->Data);
  if (next != nullptr) {
    ListPutBefore(&next->Link, &piece->Link);
  } else {
    ListInsertTail(&entry->Fragments, &piece->Link);
  }
  IndexPiece(entry, piece);
  entry->PieceCount++;
  entry->ReceivedLen += end - start;
  entry->BytesHeld += UINT32(pieceBytes);
  Table->BytesHeld += pieceBytes;

  // Runs again when a larger fragment replaces the first piece, so header and information come
  // from the latest one. info was clipped above, so the copy has the clipped range.
  if (start == 0) {
    const UINT32 headerLength = Ip4WireHeaderBytes(*header);
    CopyMem(entry->HeadCopy, header, headerLength);
    entry->Head = reinterpret_cast<IP4_HEADER *>(entry->HeadCopy);
    entry->InfoCopy = *info;
    entry->Info = &entry->InfoCopy;
  }
  // The first final fragment to be stored fixes the length; a later one with another end does not
  // move it.
  if (last && entry->DatagramLen == 0) entry->DatagramLen = end;
  // header and info belong to the packet and may not be read after this.
  PktBufRelease(Packet);
  Touch(Table, entry);

  if (entry->DatagramLen == 0 || entry->DatagramLen > entry->ReceivedLen) return nullptr;
  // Taken out before Assemble, because from then on the entry lives and dies with the packet, and
  // eviction or aging must not reach it.
  Unlink(Table, entry);
  return Assemble(entry, Drops);
}

VOID Ip4ReasmAge(IP4_REASM_TABLE *Table, NET_DROP_COUNTERS *Drops) {
  LIST_LINK *const lists[] = {&Table->Probation, &Table->Protected};
  for (LIST_LINK *list : lists) {
    for (IP4_REASM_ENTRY *entry : LIST_RECORDS(list, IP4_REASM_ENTRY, AgeLink, RECORD_NO_SIGNATURE)) {
      // An entry that starts at 120 passes 119 calls; the 120th takes TicksLeft from 1 to 0 and
      // drops it.
      if (entry->TicksLeft > 0 && --entry->TicksLeft > 0) continue;
      Drop(Drops, NET_DROP_REASON::ReassemblyTimeout, UINT32(entry->DatagramLen), UINT32(entry->ReceivedLen));
      Discard(Table, entry);
    }
  }
}
