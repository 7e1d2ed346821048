// Packet buffer records: creation, sharing, copying and release.
#include "net/lib/NetBuffer.h"

#include "lib/base/Debug.h"
#include "lib/base/Memory.h"
#include "lib/base/Pool.h"

namespace {

constexpr UINTN BufferRecordSize(UINT32 BlockOpNum) {
  return offsetof(NET_BUFFER, BlockOp) + UINTN(BlockOpNum) * sizeof(NET_BUFFER_BLOCK_OP);
}

constexpr UINTN VectorRecordSize(UINT32 BlockCount) {
  return offsetof(NET_BUFFER_VECTOR, Blocks) + UINTN(BlockCount) * sizeof(NET_BUFFER_BLOCK);
}

// A vector is made in one pool block with the buffer record it is made for, behind that
// record and a note of where the block starts and of the storage (if any) made in it behind
// the vector: one allocation serves all three. The block goes when the vector does, which is
// never before that record (it holds a reference).
struct VECTOR_HOME {
  VOID *Block;
  UINT8 *Room;  // storage in the block, or null
};
static_assert(sizeof(VECTOR_HOME) % alignof(NET_BUFFER_VECTOR) == 0);

VECTOR_HOME &HomeOf(NET_BUFFER_VECTOR *Vector) {
  return *reinterpret_cast<VECTOR_HOME *>(reinterpret_cast<UINT8 *>(Vector) - sizeof(VECTOR_HOME));
}

// Storage of the vector's own that lies in its block is freed with the block.
void FreeOwnStorage(NET_BUFFER_VECTOR *Vector, UINT8 *Bytes) {
  if (Bytes != HomeOf(Vector).Room) PoolFree(Bytes);
}

void CheckBuffer(const NET_BUFFER *Nbuf) {
  DEBUG_ASSERT(Nbuf != nullptr && Nbuf->Signature == NET_BUF_SIGNATURE);
  DEBUG_ASSERT(Nbuf->RefCnt > 0 && Nbuf->BlockOpNum >= 1);
  (void)Nbuf;
}

void CheckVector(const NET_BUFFER_VECTOR *Vector) {
  DEBUG_ASSERT(Vector != nullptr && Vector->Signature == NET_VECTOR_SIGNATURE);
  DEBUG_ASSERT(Vector->RefCnt > 0);
  (void)Vector;
}

// The release callback of a slice's own vector: it holds one reference to the vector of the
// buffer it was cut from.
VOID EFIAPI ReleaseSlicedVector(VOID *Arg) { PktVectorRelease(static_cast<NET_BUFFER_VECTOR *>(Arg)); }

// Frees the vector record and the storage it owns. Detached: lent storage is not handed back,
// because its owner releases it itself.
void FreeVector(NET_BUFFER_VECTOR *Vector, bool Detached) {
  if (Vector->Free == nullptr && !Detached) {
    for (UINT32 i = 0; i < Vector->BlockCount; ++i) FreeOwnStorage(Vector, Vector->Blocks[i].Bytes);
  } else {
    if ((Vector->OwnFlags & VECTOR_OWNS_FIRST) != 0) FreeOwnStorage(Vector, Vector->Blocks[0].Bytes);
    if (!Detached) Vector->Free(Vector->FreeArg);
  }
  Vector->Signature = 0;
  PoolFree(HomeOf(Vector).Block);
}

// The record's last reference is gone: it is freed now, or with its vector when it shares
// that vector's block.
void FreeBufferRecord(NET_BUFFER *Nbuf, NET_BUFFER_VECTOR *Vector) {
  Nbuf->Signature = 0;
  if (HomeOf(Vector).Block != Nbuf) PoolFree(Nbuf);
}

// PktBufCreateShell, with RoomSize bytes of storage (in *Room) made in the same block behind
// the vector.
NET_BUFFER *CreateShell(UINT32 BlockCount, UINT32 BlockOpNum, UINT32 RoomSize, UINT8 **Room) {
  DEBUG_ASSERT(BlockOpNum >= 1);
  DEBUG_ASSERT(BlockCount != 0 || RoomSize == 0);
  const UINTN recordSize = BufferRecordSize(BlockOpNum);
  const UINTN vectorSize = BlockCount != 0 ? sizeof(VECTOR_HOME) + VectorRecordSize(BlockCount) : 0;
  auto *nbuf = static_cast<NET_BUFFER *>(PoolAllocZero(recordSize + vectorSize + RoomSize));
  if (nbuf == nullptr) return nullptr;

  nbuf->Signature = NET_BUF_SIGNATURE;
  nbuf->RefCnt = 1;
  nbuf->BlockOpNum = BlockOpNum;
  ListInitHead(&nbuf->ListLink);

  if (BlockCount != 0) {
    UINT8 *home = reinterpret_cast<UINT8 *>(nbuf) + recordSize;
    auto *vector = reinterpret_cast<NET_BUFFER_VECTOR *>(home + sizeof(VECTOR_HOME));
    UINT8 *room = RoomSize != 0 ? home + vectorSize : nullptr;
    HomeOf(vector) = {nbuf, room};
    if (Room != nullptr) *Room = room;
    vector->Signature = NET_VECTOR_SIGNATURE;
    vector->RefCnt = 1;
    vector->BlockCount = BlockCount;
    nbuf->Vector = vector;
  }
  return nbuf;
}

}  // namespace

NET_BUFFER *PktBufCreateShell(UINT32 BlockCount, UINT32 BlockOpNum) {
  return CreateShell(BlockCount, BlockOpNum, 0, nullptr);
}

NET_BUFFER *PktBufCreate(UINT32 Len) {
  // The storage is made with the records, in one block.
  UINT8 *bytes = nullptr;
  NET_BUFFER *nbuf = CreateShell(1, 1, Len, &bytes);
  if (nbuf == nullptr) return nullptr;
  nbuf->Vector->Blocks[0] = {Len, bytes};
  nbuf->Vector->Len = Len;
  nbuf->BlockOp[0] = {bytes, bytes + Len, bytes, bytes, 0};
  return nbuf;
}

VOID PktVectorRelease(NET_BUFFER_VECTOR *Vector) {
  CheckVector(Vector);
  if (--Vector->RefCnt > 0) return;
  FreeVector(Vector, false);
}

VOID PktBufRelease(NET_BUFFER *Nbuf) {
  CheckBuffer(Nbuf);
  if (--Nbuf->RefCnt > 0) return;
  NET_BUFFER_VECTOR *vector = Nbuf->Vector;
  CheckVector(vector);
  FreeBufferRecord(Nbuf, vector);
  PktVectorRelease(vector);
}

VOID PktBufReleaseDetached(NET_BUFFER *Nbuf) {
  CheckBuffer(Nbuf);
  if (--Nbuf->RefCnt > 0) return;
  NET_BUFFER_VECTOR *vector = Nbuf->Vector;
  CheckVector(vector);
  FreeBufferRecord(Nbuf, vector);
  if (--vector->RefCnt == 0) FreeVector(vector, true);
}

NET_BUFFER *PktBufShare(NET_BUFFER *Nbuf) {
  CheckBuffer(Nbuf);
  // The clone differs from its original only in its count and its queue link: one copy of
  // the record, without zeroing it first, is all the work on every received datagram.
  auto *clone = static_cast<NET_BUFFER *>(PoolAllocCopy(BufferRecordSize(Nbuf->BlockOpNum), Nbuf));
  if (clone == nullptr) return nullptr;
  clone->RefCnt = 1;
  ListInitHead(&clone->ListLink);
  ++Nbuf->Vector->RefCnt;
  return clone;
}

NET_BUFFER *PktBufDeepCopy(NET_BUFFER *Nbuf, NET_BUFFER *Target, UINT32 HeadRoom) {
  CheckBuffer(Nbuf);
  const UINT32 size = Nbuf->TotalSize;
  if (HeadRoom > UINT32(~0u) - size) return nullptr;

  // A caller's buffer must be fresh and hold head room plus data; checked before it changes.
  if (Target == nullptr) {
    Target = PktBufCreate(size + HeadRoom);
    if (Target == nullptr) return nullptr;
  } else {
    CheckBuffer(Target);
    const NET_BUFFER_BLOCK_OP &view = Target->BlockOp[0];
    if (Target->BlockOpNum != 1 || Target->TotalSize != 0) return nullptr;
    if (UINTN(view.BlockTail - view.Tail) < UINTN(size) + HeadRoom) return nullptr;
  }

  CopyMem(Target->ProtoScratch, Nbuf->ProtoScratch, NET_PROTO_SCRATCH_SIZE);
  PktBufReserveHead(Target, HeadRoom);
  if (size == 0) return Target;

  UINT8 *space = PktBufGrow(Target, size, NET_BUF_TAIL);
  DEBUG_ASSERT(space != nullptr);
  PktBufCopyOut(Nbuf, 0, size, space);
  return Target;
}

NET_BUFFER *PktBufSlice(NET_BUFFER *Nbuf, UINT32 Offset, UINT32 Len, UINT32 HeadRoom) {
  CheckBuffer(Nbuf);
  if (Len == 0 || Len > Nbuf->TotalSize || Offset > Nbuf->TotalSize - Len) return nullptr;

  // First: the view holding byte Offset, entered FirstSkip bytes in. Offset < TotalSize, so
  // the walks end inside the array; the bounds only guard against a broken TotalSize.
  const UINT32 num = Nbuf->BlockOpNum;
  UINT32 first = 0;
  UINT32 before = 0;  // data bytes in the views before `first`
  while (first < num && before + Nbuf->BlockOp[first].Size <= Offset) before += Nbuf->BlockOp[first++].Size;
  if (first == num) return nullptr;
  const UINT32 firstSkip = Offset - before;
  UINT32 firstLen = Nbuf->BlockOp[first].Size - firstSkip;

  // Last: the view holding the final byte, of which LastLen bytes are taken.
  UINT32 last = first;
  UINT32 lastLen = Len;
  if (Len <= firstLen) {
    firstLen = Len;
  } else {
    const UINT32 end = Offset + Len;
    before += Nbuf->BlockOp[first].Size;
    last = first + 1;
    while (last < num && before + Nbuf->BlockOp[last].Size < end) before += Nbuf->BlockOp[last++].Size;
    if (last == num) return nullptr;
    lastLen = end - before;
  }

  const UINT32 count = last - first + 1;
  const UINT32 dataIndex = HeadRoom != 0 ? 1 : 0;
  if (count > UINT32(~0u) - dataIndex) return nullptr;

  NET_BUFFER *slice = nullptr;
  if (HeadRoom == 0) {
    slice = PktBufCreateShell(0, count);
    if (slice == nullptr) return nullptr;
    slice->Vector = Nbuf->Vector;
  } else {
    // The slice's own vector holds the fresh head-room block (made with it) and, through its
    // release callback, one reference to the sliced buffer's vector.
    UINT8 *room = nullptr;
    slice = CreateShell(1, count + 1, HeadRoom, &room);
    if (slice == nullptr) return nullptr;
    NET_BUFFER_VECTOR *own = slice->Vector;
    own->Free = ReleaseSlicedVector;
    own->FreeArg = Nbuf->Vector;
    own->OwnFlags = VECTOR_OWNS_FIRST;
    own->Len = HeadRoom;
    own->Blocks[0] = {HeadRoom, room};
    slice->BlockOp[0] = {room, room + HeadRoom, room + HeadRoom, room + HeadRoom, 0};
  }
  ++Nbuf->Vector->RefCnt;

  slice->TotalSize = Len;
  const NET_BUFFER_BLOCK_OP *views = Nbuf->BlockOp;
  PktBufSetView(slice, views[first].Head + firstSkip, firstLen, dataIndex);
  for (UINT32 i = first + 1; i < last; ++i) {
    PktBufSetView(slice, views[i].Head, views[i].Size, dataIndex + (i - first));
  }
  if (last != first) PktBufSetView(slice, views[last].Head, lastLen, dataIndex + count - 1);

  CopyMem(slice->ProtoScratch, Nbuf->ProtoScratch, NET_PROTO_SCRATCH_SIZE);
  return slice;
}

NET_BUFFER *PktBufWrapFragments(const NET_FRAG_DESC *ExtFragment, UINT32 ExtNum, UINT32 HeadRoom,
                                UINT32 HeadLen, NET_VECTOR_EXT_FREE ExtFree, VOID *ExtArg) {
  if (ExtFragment == nullptr || ExtNum == 0 || ExtFree == nullptr) return nullptr;

  // The views (fragments plus a gathered block), the data and the storage must be countable
  // in 32 bits.
  if (ExtNum == UINT32(~0u)) return nullptr;
  UINT64 total = 0;
  for (UINT32 i = 0; i < ExtNum; ++i) total += ExtFragment[i].Len;
  if (total + HeadRoom > UINT32(~0u)) return nullptr;

  // A header already contiguous in the first fragment needs no gathering.
  if (ExtFragment[0].Len >= HeadLen || ExtNum == 1) HeadLen = 0;
  if (HeadLen > total) HeadLen = UINT32(total);

  // The header is gathered from whole fragments while they fit, then from the first bytes of
  // the next one, which then enters the buffer `skip` bytes in. The first fragment is always
  // shorter than HeadLen here, so a partly used fragment is never the first.
  UINT32 copied = 0;
  UINT32 next = 0;  // first fragment not consumed by the header
  UINT32 skip = 0;
  if (HeadLen != 0) {
    while (next < ExtNum && ExtFragment[next].Len <= HeadLen - copied) copied += ExtFragment[next++].Len;
    if (copied < HeadLen) {
      skip = HeadLen - copied;
      copied = HeadLen;
    }
  }

  // The head room and the gathered header are a block of the buffer's own, made with it.
  const UINT32 lead = HeadRoom + HeadLen != 0 ? 1 : 0;
  const UINT32 count = (ExtNum - next) + lead;
  UINT8 *first = nullptr;
  NET_BUFFER *nbuf = CreateShell(count, count, HeadRoom + HeadLen, &first);
  if (nbuf == nullptr) return nullptr;
  UINT32 at = HeadRoom;
  for (UINT32 i = 0; i < next; ++i) {
    CopyMem(first + at, ExtFragment[i].Bytes, ExtFragment[i].Len);
    at += ExtFragment[i].Len;
  }
  if (skip != 0) CopyMem(first + at, ExtFragment[next].Bytes, skip);

  NET_BUFFER_VECTOR *vector = nbuf->Vector;
  vector->Free = ExtFree;
  vector->FreeArg = ExtArg;
  if (first != nullptr) {
    vector->OwnFlags = VECTOR_OWNS_FIRST;
    PktBufSetBlock(nbuf, first, HeadRoom + copied, 0);
    nbuf->BlockOp[0].Head += HeadRoom;
    nbuf->BlockOp[0].Size = copied;
  }
  for (UINT32 i = next; i < ExtNum; ++i) {
    const UINT32 in = i == next ? skip : 0;
    PktBufSetBlock(nbuf, ExtFragment[i].Bytes + in, ExtFragment[i].Len - in, lead + (i - next));
  }
  nbuf->TotalSize = UINT32(total);
  vector->Len = UINT32(total) + HeadRoom;
  return nbuf;
}

NET_BUFFER *PktBufJoinList(LIST_LINK *List, UINT32 HeadRoom, UINT32 HeadLen,
                           NET_VECTOR_EXT_FREE ExtFree, VOID *ExtArg) {
  DEBUG_ASSERT(List != nullptr);
  UINT64 views = 0;
  LIST_LINK *link;
  LIST_FOR_EACH(link, List) {
    views += RECORD_FROM(link, NET_BUFFER, ListLink, NET_BUF_SIGNATURE)->BlockOpNum;
  }
  if (views == 0 || views > UINT32(~0u)) return nullptr;

  auto *table = static_cast<NET_FRAG_DESC *>(PoolAlloc(UINTN(views) * sizeof(NET_FRAG_DESC)));
  if (table == nullptr) return nullptr;

  UINT32 count = 0;
  LIST_FOR_EACH(link, List) {
    const NET_BUFFER *nbuf = RECORD_FROM(link, NET_BUFFER, ListLink, NET_BUF_SIGNATURE);
    for (UINT32 i = 0; i < nbuf->BlockOpNum; ++i) {
      if (nbuf->BlockOp[i].Size != 0) table[count++] = {nbuf->BlockOp[i].Size, nbuf->BlockOp[i].Head};
    }
  }

  NET_BUFFER *joined = PktBufWrapFragments(table, count, HeadRoom, HeadLen, ExtFree, ExtArg);
  PoolFree(table);
  return joined;
}
