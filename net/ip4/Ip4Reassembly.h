// Reassembly of fragmented datagrams (RFC 791, section 3.2), one table per service.
//
// A pure table: fragments in, whole datagrams or drop reasons out; the service's tick ages
// it. Nothing here sends or receives.
//
// Bounds. A fragment that waits is copied into a piece of its own size, so the link's
// receive buffer goes back at once: the managed network lends a bounded number of them, and
// a flood of fragments that never complete would otherwise stop all reception on the
// controller. What the table holds is then bounded per service by IP4_REASM_MAX_ENTRIES
// datagrams and IP4_REASM_MAX_BYTES bytes (records and pieces counted at their size). Past
// either, the datagram least recently added to gives way, first among those holding one
// piece, then among the others: a single-fragment flood, however fast, only ever pushes out
// its own kind, while a datagram that has two pieces in yields only to a flood of datagrams
// that also grow. The worst legal datagram, 65535 bytes in 8-byte pieces, holds about
// 262 KiB, so it always fits.
//
// Overlaps. A fragment that covers bytes already held must bring the same bytes: then it is
// clipped to what it adds (or dropped as a duplicate when it adds nothing). Different bytes
// at the same place are a forged rewrite of the datagram (the overlapping-fragment attack
// of RFC 1858), and the whole datagram is dropped.
//
// Cost. Pieces are kept sorted by offset, with an index of the first piece in every KiB of
// the datagram, so a fragment finds its place in a bounded number of steps in any order of
// arrival, and a datagram costs time linear in its pieces.
#pragma once

#include <uefi/Types.h>

#include "lib/base/List.h"
#include "net/ip4/Ip4Packet.h"
#include "net/lib/NetDrop.h"

inline constexpr UINTN IP4_REASM_HASH = 31;
inline constexpr INTN IP4_REASM_LIFE = 120;  // ticks a datagram may take to complete
inline constexpr UINT32 IP4_REASM_MAX_ENTRIES = 256;
inline constexpr UINT64 IP4_REASM_MAX_BYTES = 1024 * 1024;
inline constexpr UINT32 IP4_REASM_SLOT_SHIFT = 10;  // one index slot per KiB of payload
inline constexpr UINTN IP4_REASM_SLOTS = (IP4_DATAGRAM_MAX >> IP4_REASM_SLOT_SHIFT) + 1;

// The bytes of one fragment that the datagram takes from it.
struct IP4_REASM_PIECE {
  LIST_LINK Link;  // in the entry's Fragments, by Start
  UINT32 Start;
  UINT32 End;
  UINT8 Data[];  // End - Start bytes
};

// One datagram under reassembly.
struct IP4_REASM_ENTRY {
  LIST_LINK BucketLink;
  LIST_LINK AgeLink;  // in the table's Probation (one piece) or Protected list, oldest first
  UINT32 DestAddr;
  UINT32 SrcAddr;
  UINT16 Identification;
  UINT8 Protocol;
  INTN DatagramLen;  // 0 until the last fragment came, then its End
  INTN ReceivedLen;  // bytes held; pieces never overlap
  LIST_LINK Fragments;
  IP4_HEADER *Head;   // the header (with options) of the piece at offset 0, or null
  IP4_RX_INFO *Info;  // that piece's receive information, or null
  INTN TicksLeft;
  UINT32 PieceCount;
  UINT32 BytesHeld;  // this record and its pieces
  IP4_REASM_PIECE *Slot[IP4_REASM_SLOTS];  // the first piece starting in each KiB, or null
  IP4_RX_INFO InfoCopy;
  UINT8 HeadCopy[IP4_HEADER_MAX];
};

struct IP4_REASM_TABLE {
  LIST_LINK Bucket[IP4_REASM_HASH];  // a key goes to (Dst + Src + Id * 65536 + Protocol) % 31
  LIST_LINK Probation;
  LIST_LINK Protected;
  UINT32 EntryCount;
  UINT64 BytesHeld;
};

VOID Ip4ReasmTableInit(IP4_REASM_TABLE *Table);
// Frees every datagram under reassembly.
VOID Ip4ReasmTableClean(IP4_REASM_TABLE *Table);

// Takes Packet: a checked fragment whose data is its payload, whose header (host order,
// options behind it) is Packet->Ip.Ip4 and whose receive information is filled. Returns the
// whole datagram when this fragment completes it (header and receive information of its
// first piece; freeing it frees the entry), else null: the fragment is held, or it was
// dropped and the reason counted in Drops.
NET_BUFFER *Ip4MergeFragment(IP4_REASM_TABLE *Table, NET_BUFFER *Packet, NET_DROP_COUNTERS *Drops);

// Cuts Packet's data and receive information down to [Start, End) of the datagram; the
// range overlaps the packet's.
VOID Ip4ClipFragment(NET_BUFFER *Packet, INTN Start, INTN End);

// One tick: a datagram that has waited IP4_REASM_LIFE ticks goes (ReassemblyTimeout).
VOID Ip4ReasmAge(IP4_REASM_TABLE *Table, NET_DROP_COUNTERS *Drops);

// Frees an entry and its pieces; the release callback of a reassembled datagram.
VOID EFIAPI Ip4ReasmEntryFree(VOID *Entry);
