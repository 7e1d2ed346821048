// Packet buffers: reference-counted lists of views over storage held by a reference-counted
// vector.
//
// A NET_BUFFER never owns bytes itself. Its views (NET_BUFFER_BLOCK_OP) point into the blocks
// of one NET_BUFFER_VECTOR, and several buffers may view the same vector, so slicing, sharing,
// wrapping and joining build views without copying payload. Storage is either this module's
// own pool memory (vector without Free: freed with the vector) or memory lent by a caller
// (vector with Free: handed back through Free(FreeArg) exactly once, when the vector dies;
// only block 0 under VECTOR_OWNS_FIRST is then this module's).
//
// Sizes and offsets are UINT32 byte counts. Every range a caller passes is checked with
// overflow-safe arithmetic before any byte is touched; a bad range gives null (or 0) and
// leaves the buffer as it was. Signatures, RefCnt > 0, BlockOpNum >= 1 and view indexes are
// the callers' to guarantee and are only asserted.
#pragma once

#include <uefi/Types.h>

#include "lib/base/List.h"
#include "lib/base/Record.h"

struct IP4_HEADER;

inline constexpr UINT32 NET_BUF_SIGNATURE = Signature32('n', 'b', 'u', 'f');
inline constexpr UINT32 NET_VECTOR_SIGNATURE = Signature32('n', 'v', 'e', 'c');

// NET_BUFFER_VECTOR.OwnFlags: block 0 was allocated here although the vector has a Free.
inline constexpr UINT32 VECTOR_OWNS_FIRST = 0x01;

inline constexpr UINTN NET_PROTO_SCRATCH_SIZE = 64;

// One storage block; the same layout as the firmware's fragment records, so fragment tables
// pass between the buffers and the managed-network and IPv4 protocols unconverted.
struct NET_FRAG_DESC {
  UINT32 Len;
  UINT8 *Bytes;
};
using NET_BUFFER_BLOCK = NET_FRAG_DESC;
static_assert(sizeof(NET_FRAG_DESC) == 16);
static_assert(offsetof(NET_FRAG_DESC, Len) == 0);
static_assert(offsetof(NET_FRAG_DESC, Bytes) == 8);

// Release callback for lent storage.
typedef VOID(EFIAPI *NET_VECTOR_EXT_FREE)(VOID *Arg);

// A view: BlockStart <= Head <= Tail <= BlockTail and Size == Tail - Head. The bytes before
// Head are head room, those after Tail tail room. An empty view is skipped by every walk.
struct NET_BUFFER_BLOCK_OP {
  UINT8 *BlockStart;
  UINT8 *BlockTail;
  UINT8 *Head;
  UINT8 *Tail;
  UINT32 Size;
};
static_assert(sizeof(NET_BUFFER_BLOCK_OP) == 40);

struct NET_BUFFER_VECTOR {
  UINT32 Signature;             // NET_VECTOR_SIGNATURE
  INTN RefCnt;                  // one per buffer using it directly, one per slice vector holding it
  NET_VECTOR_EXT_FREE Free;     // null: every block belongs to the vector
  VOID *FreeArg;
  UINT32 OwnFlags;              // VECTOR_OWNS_FIRST
  UINT32 Len;                   // total bytes of storage
  UINT32 BlockCount;
  NET_BUFFER_BLOCK Blocks[];    // BlockCount entries
};
static_assert(offsetof(NET_BUFFER_VECTOR, RefCnt) == 8);
static_assert(offsetof(NET_BUFFER_VECTOR, OwnFlags) == 32);
static_assert(offsetof(NET_BUFFER_VECTOR, BlockCount) == 40);
static_assert(offsetof(NET_BUFFER_VECTOR, Blocks) == 48);

struct NET_BUFFER {
  UINT32 Signature;  // NET_BUF_SIGNATURE
  INTN RefCnt;
  LIST_LINK ListLink;
  union {
    IP4_HEADER *Ip4;
  } Ip;
  UINT8 *TransportHeader;
  UINT8 *DatagramHeader;
  alignas(8) UINT8 ProtoScratch[NET_PROTO_SCRATCH_SIZE];
  NET_BUFFER_VECTOR *Vector;
  UINT32 BlockOpNum;  // at least 1
  UINT32 TotalSize;   // sum of every view's Size
  NET_BUFFER_BLOCK_OP BlockOp[];  // BlockOpNum views, in packet order
};
static_assert(offsetof(NET_BUFFER, ListLink) == 16);
static_assert(offsetof(NET_BUFFER, Ip) == 32);
static_assert(offsetof(NET_BUFFER, ProtoScratch) == 56);
static_assert(offsetof(NET_BUFFER, Vector) == 120);
static_assert(offsetof(NET_BUFFER, BlockOp) == 136);

// Which end of the data PktBufGrow, PktViewShrink and PktBufShrink work on.
inline constexpr BOOLEAN NET_BUF_HEAD = TRUE;
inline constexpr BOOLEAN NET_BUF_TAIL = FALSE;

// --- Records ----------------------------------------------------------------------------

// A zero-filled buffer with BlockOpNum views (RefCnt 1, ListLink empty). With BlockCount != 0
// also a zero-filled vector of BlockCount blocks (RefCnt 1, no Free, Len 0), in the same pool
// block as the buffer, which then goes with the vector's last reference; with 0 the caller
// supplies Vector. Null on exhaustion, with nothing left allocated.
NET_BUFFER *PktBufCreateShell(UINT32 BlockCount, UINT32 BlockOpNum);

// An empty buffer over Len fresh bytes, all of them tail room. Null on exhaustion.
NET_BUFFER *PktBufCreate(UINT32 Len);

// Drops one reference; the last one releases the vector and frees the record.
VOID PktBufRelease(NET_BUFFER *Nbuf);

// Drops one vector reference; the last one frees the storage this module owns and hands lent
// storage back through Free(FreeArg).
VOID PktVectorRelease(NET_BUFFER_VECTOR *Vector);

// As PktBufRelease, but the vector's last reference frees only block 0 (under
// VECTOR_OWNS_FIRST) and the vector record, without calling Free: for buffers built over
// storage that another party still owns and releases itself.
VOID PktBufReleaseDetached(NET_BUFFER *Nbuf);

// A second record with the same views, headers and scratch over the same vector.
NET_BUFFER *PktBufShare(NET_BUFFER *Nbuf);

// Copies the data of Nbuf into Target (created when null) after HeadRoom bytes of head room;
// ProtoScratch is copied, header pointers are not. A caller's Target must be fresh (one view,
// empty, own storage) with room for HeadRoom + TotalSize. Null when Target cannot be had or
// lacks the room (a caller's Target is then left as it was).
NET_BUFFER *PktBufDeepCopy(NET_BUFFER *Nbuf, NET_BUFFER *Target, UINT32 HeadRoom);

// A copy-free sub-range [Offset, Offset + Len) of Nbuf. Its data views have no room, so it
// never writes into shared storage; with HeadRoom != 0 a fresh block in front gives it
// head room of its own. Null when Len is 0, the range leaves the data, or on exhaustion.
NET_BUFFER *PktBufSlice(NET_BUFFER *Nbuf, UINT32 Offset, UINT32 Len, UINT32 HeadRoom);

// A buffer over ExtNum caller fragments, lent until ExtFree(ExtArg) is called. When the first
// fragment is shorter than HeadLen (and there are several), the first HeadLen bytes are
// gathered into a fresh block so a header can be read in one piece; HeadRoom bytes of head
// room come before it. The caller's table is never changed. Null when ExtNum is 0, ExtFree
// is null, the sizes do not fit in 32 bits, or on exhaustion.
NET_BUFFER *PktBufWrapFragments(const NET_FRAG_DESC *ExtFragment, UINT32 ExtNum, UINT32 HeadRoom,
                                UINT32 HeadLen, NET_VECTOR_EXT_FREE ExtFree, VOID *ExtArg);

// One buffer over the data of every buffer on List (linked through ListLink), in order, as
// PktBufWrapFragments over their non-empty views. Null when the list holds no data.
NET_BUFFER *PktBufJoinList(LIST_LINK *List, UINT32 HeadRoom, UINT32 HeadLen,
                           NET_VECTOR_EXT_FREE ExtFree, VOID *ExtArg);

// --- Views and bytes --------------------------------------------------------------------

// The data byte at Offset, and the number of its view through Index when not null; null when
// Offset >= TotalSize.
UINT8 *PktBufByteAt(NET_BUFFER *Nbuf, UINT32 Offset, UINT32 *Index);

// Block Index of the vector and view Index both become {Bytes, Len}, all data, no room.
VOID PktBufSetBlock(NET_BUFFER *Nbuf, UINT8 *Bytes, UINT32 Len, UINT32 Index);
// Only view Index becomes {Bytes, Len}.
VOID PktBufSetView(NET_BUFFER *Nbuf, UINT8 *Bytes, UINT32 Len, UINT32 Index);

// One {Size, Head} descriptor per non-empty view into the caller's table of *ExtNum entries;
// EFI_BUFFER_TOO_SMALL (table and *ExtNum untouched) when they do not fit, else *ExtNum is the
// count.
EFI_STATUS PktBufExportFragments(const NET_BUFFER *Nbuf, NET_FRAG_DESC *ExtFragment, UINT32 *ExtNum);

// Turns Len bytes of a fresh buffer's tail room into head room. Nothing changes when the view
// has less tail room than Len.
VOID PktBufReserveHead(NET_BUFFER *Nbuf, UINT32 Len);

// Adds Len bytes at the head or tail, using the room of the end view (or of the empty view
// next to it); returns the first new byte, or null with nothing changed when there is no room.
UINT8 *PktBufGrow(NET_BUFFER *Nbuf, UINT32 Len, BOOLEAN AtHead);

// Removes Len (at most Size) bytes from one end of a view.
VOID PktViewShrink(NET_BUFFER_BLOCK_OP *View, UINT32 Len, BOOLEAN AtHead);

// Removes up to Len bytes from one end of the data; returns how many were removed.
UINT32 PktBufShrink(NET_BUFFER *Nbuf, UINT32 Len, BOOLEAN AtHead);

// Copies up to Len data bytes from Offset on into Dest; returns how many were copied.
UINT32 PktBufCopyOut(const NET_BUFFER *Nbuf, UINT32 Offset, UINT32 Len, UINT8 *Dest);
