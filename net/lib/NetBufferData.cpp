// Packet buffer data: finding, adding, removing and copying out bytes through the views.
#include "lib/base/Debug.h"
#include "lib/base/Memory.h"
#include "net/lib/NetBuffer.h"

namespace {

void CheckBuffer(const NET_BUFFER *Nbuf) {
  DEBUG_ASSERT(Nbuf != nullptr && Nbuf->Signature == NET_BUF_SIGNATURE);
  DEBUG_ASSERT(Nbuf->RefCnt > 0 && Nbuf->BlockOpNum >= 1);
  (void)Nbuf;
}

// Both rely on BlockStart <= Head and Tail <= BlockTail: the cast would turn a negative difference
// into a huge room.
UINTN HeadRoomOf(const NET_BUFFER_BLOCK_OP &View) { return UINTN(View.Head - View.BlockStart); }
UINTN TailRoomOf(const NET_BUFFER_BLOCK_OP &View) { return UINTN(View.BlockTail - View.Tail); }

// The view holding data byte Offset (< TotalSize) and, through Inner, the offset inside it;
// BlockOpNum when the views hold fewer bytes than TotalSize claims.
UINT32 ViewHolding(const NET_BUFFER *Nbuf, UINT32 Offset, UINT32 *Inner) {
  // With views of 10, 0 and 20 bytes, Offset 15 becomes 5, passes the empty view unchanged and
  // stops in view 2 at inner offset 5.
  UINT32 i = 0;
  for (; i < Nbuf->BlockOpNum; ++i) {
    const UINT32 size = Nbuf->BlockOp[i].Size;
    if (Offset < size) break;
    Offset -= size;
  }
  *Inner = Offset;
  return i;
}

}  // namespace

UINT8 *PktBufByteAt(NET_BUFFER *Nbuf, UINT32 Offset, UINT32 *Index) {
  CheckBuffer(Nbuf);
  if (Offset >= Nbuf->TotalSize) return nullptr;

  UINT32 inner = 0;
  const UINT32 view = ViewHolding(Nbuf, Offset, &inner);
  if (view == Nbuf->BlockOpNum) return nullptr;
  if (Index != nullptr) *Index = view;
  return Nbuf->BlockOp[view].Head + inner;
}

// Leaves TotalSize and the vector's Len alone; PktBufWrapFragments sets both itself after placing
// its blocks.
VOID PktBufSetBlock(NET_BUFFER *Nbuf, UINT8 *Bytes, UINT32 Len, UINT32 Index) {
  CheckBuffer(Nbuf);
  DEBUG_ASSERT(Index < Nbuf->BlockOpNum && Index < Nbuf->Vector->BlockCount);
  Nbuf->Vector->Blocks[Index] = {Len, Bytes};
  PktBufSetView(Nbuf, Bytes, Len, Index);
}

VOID PktBufSetView(NET_BUFFER *Nbuf, UINT8 *Bytes, UINT32 Len, UINT32 Index) {
  CheckBuffer(Nbuf);
  DEBUG_ASSERT(Index < Nbuf->BlockOpNum);
  // With the block bounds equal to the data bounds, PktBufGrow finds no room here and cannot write
  // over neighbouring bytes.
  Nbuf->BlockOp[Index] = {Bytes, Bytes + Len, Bytes, Bytes + Len, Len};
}

EFI_STATUS PktBufExportFragments(const NET_BUFFER *Nbuf, NET_FRAG_DESC *ExtFragment, UINT32 *ExtNum) {
  CheckBuffer(Nbuf);
  DEBUG_ASSERT(ExtNum != nullptr);
  UINT32 needed = 0;
  // Counting comes before any write, so a table that is too small stays untouched. A buffer
  // without data needs 0 entries and succeeds.
  for (UINT32 i = 0; i < Nbuf->BlockOpNum; ++i) needed += Nbuf->BlockOp[i].Size != 0 ? 1 : 0;
  if (needed > *ExtNum) return EFI_BUFFER_TOO_SMALL;

  UINT32 count = 0;
  for (UINT32 i = 0; i < Nbuf->BlockOpNum; ++i) {
    const NET_BUFFER_BLOCK_OP &view = Nbuf->BlockOp[i];
    if (view.Size != 0) ExtFragment[count++] = {view.Size, view.Head};
  }
  *ExtNum = count;
  return EFI_SUCCESS;
}

VOID PktBufReserveHead(NET_BUFFER *Nbuf, UINT32 Len) {
  CheckBuffer(Nbuf);
  DEBUG_ASSERT((Nbuf->BlockOpNum == 1) && (Nbuf->TotalSize == 0));
  DEBUG_ASSERT(Nbuf->Vector->Free == nullptr && Nbuf->Vector->Len >= Len);
  NET_BUFFER_BLOCK_OP &view = Nbuf->BlockOp[0];
  // Head and Tail move together, so Size and TotalSize stay 0. After PktBufCreate(100), reserving
  // 20 leaves 20 bytes of head room and 80 of tail room.
  if (Len > TailRoomOf(view)) return;
  view.Head += Len;
  view.Tail += Len;
}

UINT8 *PktBufGrow(NET_BUFFER *Nbuf, UINT32 Len, BOOLEAN AtHead) {
  CheckBuffer(Nbuf);
  DEBUG_ASSERT(Len > 0);
  // The second test keeps TotalSize + Len within 32 bits.
  if (Len == 0 || Len > UINT32(~0u) - Nbuf->TotalSize) return nullptr;

  const UINT32 num = Nbuf->BlockOpNum;
  if (AtHead) {
    // The view holding byte 0, or the (empty) view just before it: a slice's or wrapped
    // buffer's head-room view.
    UINT32 i = 0;
    if (Nbuf->TotalSize != 0) {
      while (i < num && Nbuf->BlockOp[i].Size == 0) ++i;
      if (i == num) return nullptr;
    }
    // Steps back only when this view lacks the room. The views before it are empty, so the new
    // bytes still directly precede byte 0. In a slice made with 32 bytes of head room, growing by
    // 14 moves from view 1 to view 0, whose Head drops from 32 to 18.
    if (HeadRoomOf(Nbuf->BlockOp[i]) < Len && i > 0) --i;
    NET_BUFFER_BLOCK_OP &view = Nbuf->BlockOp[i];
    if (HeadRoomOf(view) < Len) return nullptr;
    view.Head -= Len;
    view.Size += Len;
    Nbuf->TotalSize += Len;
    return view.Head;
  }

  // The view holding the last byte, or the (empty) view just after it.
  UINT32 i = 0;
  if (Nbuf->TotalSize != 0) {
    i = num;
    while (i > 0 && Nbuf->BlockOp[i - 1].Size == 0) --i;
    if (i == 0) return nullptr;
    --i;
  }
  // The mirror of the head case: views after the last data byte are empty, so using the next one
  // keeps packet order. Room is never combined across views, because the caller gets one
  // contiguous run.
  if (TailRoomOf(Nbuf->BlockOp[i]) < Len && i + 1 < num) ++i;
  NET_BUFFER_BLOCK_OP &view = Nbuf->BlockOp[i];
  if (TailRoomOf(view) < Len) return nullptr;
  UINT8 *space = view.Tail;
  view.Tail += Len;
  view.Size += Len;
  Nbuf->TotalSize += Len;
  return space;
}

// The block bounds stay put, so the removed bytes become room at that end. TotalSize is left to
// the caller, as PktBufShrink does.
VOID PktViewShrink(NET_BUFFER_BLOCK_OP *View, UINT32 Len, BOOLEAN AtHead) {
  DEBUG_ASSERT(View != nullptr && View->Size >= Len);
  View->Size -= Len;
  if (AtHead) {
    View->Head += Len;
  } else {
    View->Tail -= Len;
  }
}

UINT32 PktBufShrink(NET_BUFFER *Nbuf, UINT32 Len, BOOLEAN AtHead) {
  CheckBuffer(Nbuf);
  if (Len > Nbuf->TotalSize) Len = Nbuf->TotalSize;
  if (Len == 0) return 0;

  // Empty views shrink by 0 and are passed over; the view that holds the rest ends the walk.
  UINT32 rest = Len;
  const UINT32 num = Nbuf->BlockOpNum;
  for (UINT32 n = 0; n < num && rest != 0; ++n) {
    // Walks inward from the chosen end. Removing 25 bytes at the tail of views of 10 and 20
    // empties the second and cuts 5 from the first.
    NET_BUFFER_BLOCK_OP &view = Nbuf->BlockOp[AtHead ? n : num - 1 - n];
    const UINT32 cut = view.Size < rest ? view.Size : rest;
    PktViewShrink(&view, cut, AtHead);
    rest -= cut;
  }
  const UINT32 removed = Len - rest;
  Nbuf->TotalSize -= removed;
  return removed;
}

UINT32 PktBufCopyOut(const NET_BUFFER *Nbuf, UINT32 Offset, UINT32 Len, UINT8 *Dest) {
  CheckBuffer(Nbuf);
  DEBUG_ASSERT(Dest != nullptr);
  if (Len == 0 || Offset >= Nbuf->TotalSize) return 0;
  // Subtracting avoids the overflow that Offset + Len could cause.
  if (Len > Nbuf->TotalSize - Offset) Len = Nbuf->TotalSize - Offset;

  UINT32 inner = 0;
  UINT32 copied = 0;
  for (UINT32 i = ViewHolding(Nbuf, Offset, &inner); i < Nbuf->BlockOpNum && copied < Len; ++i) {
    const NET_BUFFER_BLOCK_OP &view = Nbuf->BlockOp[i];
    const UINT32 avail = view.Size - inner;
    const UINT32 take = avail < Len - copied ? avail : Len - copied;
    CopyMem(Dest + copied, view.Head + inner, take);
    copied += take;
    // Only the first view is entered part way. With views of 10 and 20, Offset 8 and Len 6 take 2
    // bytes from the first and 4 from the start of the second.
    inner = 0;
  }
  return copied;
}
