/*
 * Serves read-only block and disk I/O from a byte image held in memory. The whole disk and each
 * partition are volumes, a volume being a block range plus the protocol structures installed for
 * it. A protocol call arrives with only an interface pointer, which is matched against the volumes
 * of all live disks; the volume then leads to its disk, whose image, media ID and failure setting
 * are shared by its partitions. Writes are refused through either protocol.
 */
#include "platform/host/boot/Disk.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/host/DevicePathWalk.h"

namespace host {

// The protocol structures live inside the volume and are installed by address, so a volume must
// stay in place until they are uninstalled. For the whole disk, path stays null because the caller
// owns that handle.
struct Disk::Volume {
  EFI_BLOCK_IO_PROTOCOL blockIo{};
  EFI_DISK_IO_PROTOCOL diskIo{};
  EFI_BLOCK_IO_MEDIA media{};
  Disk *disk = nullptr;
  EFI_HANDLE handle = nullptr;
  uint64_t firstLba = 0;
  uint64_t blocks = 0;
  std::unique_ptr<DeviceHandle> path;  // a partition's own handle
};

namespace {

// Registry of live disks, needed because the protocol functions are static and receive no Disk
// pointer.
std::vector<Disk *> &Instances() {
  static std::vector<Disk *> instances;
  return instances;
}

}  // namespace

Disk::Disk(EFI_HANDLE diskHandle, std::vector<uint8_t> image, uint32_t blockSize, Firmware &firmware)
    : firmware_(firmware), diskHandle_(diskHandle), image_(std::move(image)), blockSize_(blockSize) {
  // Zero is tested first, as the remainder would otherwise divide by it. An empty image passes and
  // gives a disk of 0 blocks.
  if (blockSize_ == 0 || image_.size() % blockSize_ != 0)
    throw std::invalid_argument("Disk: the image is not a whole number of blocks");
  Instances().push_back(this);
  disk_ = NewVolume(diskHandle_, 0, image_.size() / blockSize_, false);
}

Disk::~Disk() {
  HandleDatabase &handles = firmware_.Handles();
  // The I/O protocols go while the structures they point at still exist.
  for (auto &partition : partitions_) {
    handles.Uninstall(partition->handle, &gEfiDiskIoProtocolGuid, &partition->diskIo);
    handles.Uninstall(partition->handle, &gEfiBlockIoProtocolGuid, &partition->blockIo);
  }
  // Destroying the volumes also destroys their DeviceHandles, which take the partition paths away.
  partitions_.clear();
  // This handle belongs to the caller and may have gone before the disk.
  if (handles.IsHandle(diskHandle_)) {
    handles.Uninstall(diskHandle_, &gEfiDiskIoProtocolGuid, &disk_->diskIo);
    handles.Uninstall(diskHandle_, &gEfiBlockIoProtocolGuid, &disk_->blockIo);
  }
  auto &instances = Instances();
  instances.erase(std::remove(instances.begin(), instances.end(), this), instances.end());
}

std::unique_ptr<Disk::Volume> Disk::NewVolume(EFI_HANDLE handle, uint64_t firstLba, uint64_t blocks, bool logical) {
  auto volume = std::make_unique<Volume>();
  volume->disk = this;
  volume->handle = handle;
  volume->firstLba = firstLba;
  volume->blocks = blocks;
  volume->media.MediaId = mediaId_;
  volume->media.MediaPresent = TRUE;
  volume->media.LogicalPartition = logical ? TRUE : FALSE;
  volume->media.ReadOnly = TRUE;
  volume->media.BlockSize = blockSize_;
  volume->media.IoAlign = 1;
  // LastBlock is an inclusive index: 4096 blocks give 4095. An empty volume also reports 0, the
  // same as a volume of one block, so reads check blocks instead.
  volume->media.LastBlock = blocks == 0 ? 0 : blocks - 1;
  volume->media.LogicalBlocksPerPhysicalBlock = 1;
  volume->blockIo.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION3;
  volume->blockIo.Media = &volume->media;
  volume->blockIo.Reset = Reset;
  volume->blockIo.ReadBlocks = ReadBlocks;
  volume->blockIo.WriteBlocks = WriteBlocks;
  volume->blockIo.FlushBlocks = FlushBlocks;
  volume->diskIo.Revision = EFI_DISK_IO_PROTOCOL_REVISION;
  volume->diskIo.ReadDisk = ReadDisk;
  volume->diskIo.WriteDisk = WriteDisk;
  HandleDatabase &handles = firmware_.Handles();
  if (handles.Install(&volume->handle, &gEfiBlockIoProtocolGuid, EFI_NATIVE_INTERFACE, &volume->blockIo) !=
          EFI_SUCCESS ||
      handles.Install(&volume->handle, &gEfiDiskIoProtocolGuid, EFI_NATIVE_INTERFACE, &volume->diskIo) != EFI_SUCCESS)
    throw std::runtime_error("Disk: the protocols cannot be installed");
  return volume;
}

// Lays out 42 bytes, integers low byte first: a 4-byte header, number at 4, start at 8, size at
// 16, signature at 24 and the two type bytes at 40 and 41. The length's high byte, node[3], stays
// 0.
std::vector<uint8_t> Disk::HardDriveNode(const Partition &partition) {
  std::vector<uint8_t> node(42, 0);
  node[0] = MEDIA_DEVICE_PATH;
  node[1] = 0x01;  // hard drive
  node[2] = uint8_t(node.size());
  auto put = [&node](size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) node[at + i] = uint8_t(value >> (8 * i));
  };
  put(4, partition.number, 4);
  put(8, partition.startLba, 8);
  put(16, partition.sizeLba, 8);
  std::memcpy(node.data() + 24, partition.signature.data(), 16);
  node[40] = partition.mbrType;
  node[41] = partition.signatureType;
  return node;
}

EFI_HANDLE Disk::AddPartition(const Partition &partition) {
  VOID *interface = nullptr;
  if (firmware_.Handles().HandleProtocol(diskHandle_, &gEfiDevicePathProtocolGuid, &interface) != EFI_SUCCESS)
    throw std::runtime_error("Disk: the disk's handle carries no device path");
  // Works on a copy of the path, so the disk's installed one is left unchanged.
  std::vector<uint8_t> diskPath = CopyDevicePath(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(interface));
  auto path = std::make_unique<DeviceHandle>(DevicePathAppendNode(diskPath, HardDriveNode(partition)), firmware_);
  std::unique_ptr<Volume> volume = NewVolume(path->Handle(), partition.startLba, partition.sizeLba, true);
  // From here the volume owns the partition's handle and path, which therefore live until the disk
  // is destroyed.
  volume->path = std::move(path);
  EFI_HANDLE handle = volume->handle;
  // The vector holds pointers, so its growth does not move the volumes whose structures are
  // installed.
  partitions_.push_back(std::move(volume));
  return handle;
}

// Each volume has its own media record, so all are updated along with mediaId_, which the reads
// compare against. The image itself is not touched.
void Disk::ChangeMedia() {
  ++mediaId_;
  disk_->media.MediaId = mediaId_;
  for (auto &partition : partitions_) partition->media.MediaId = mediaId_;
}

// Compares addresses only, so an unknown pointer is not dereferenced. Callers turn the null that
// follows the fault into EFI_INVALID_PARAMETER.
Disk::Volume *Disk::FromBlockIo(EFI_BLOCK_IO_PROTOCOL *This) {
  for (Disk *disk : Instances()) {
    if (&disk->disk_->blockIo == This) return disk->disk_.get();
    for (auto &partition : disk->partitions_)
      if (&partition->blockIo == This) return partition.get();
  }
  Firmware::Current().Fault("Disk: not a block I/O of ours");
  return nullptr;
}

Disk::Volume *Disk::FromDiskIo(EFI_DISK_IO_PROTOCOL *This) {
  for (Disk *disk : Instances()) {
    if (&disk->disk_->diskIo == This) return disk->disk_.get();
    for (auto &partition : disk->partitions_)
      if (&partition->diskIo == This) return partition.get();
  }
  Firmware::Current().Fault("Disk: not a disk I/O of ours");
  return nullptr;
}

EFI_STATUS EFIAPI Disk::Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  return FromBlockIo(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI Disk::ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                   VOID *Buffer) {
  Volume *volume = FromBlockIo(This);
  if (volume == nullptr) return EFI_INVALID_PARAMETER;
  Disk &disk = *volume->disk;
  // Logged before the checks, so refused and failed reads show up in Reads too.
  disk.reads_.push_back({volume->handle, MediaId, Lba, BufferSize});
  // A status set by FailNextRead is used up by one block read on any volume of this disk, even one
  // whose arguments would have been refused.
  if (disk.readFailure_ != EFI_SUCCESS) {
    const EFI_STATUS status = disk.readFailure_;
    disk.readFailure_ = EFI_SUCCESS;
    return status;
  }
  if (MediaId != disk.mediaId_) return EFI_MEDIA_CHANGED;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (BufferSize % disk.blockSize_ != 0) return EFI_BAD_BUFFER_SIZE;
  const uint64_t count = BufferSize / disk.blockSize_;
  // Written as a subtraction so that a huge Lba cannot wrap the sum. With 4096 blocks, Lba 4095
  // and count 2 fail as 2 > 1, while Lba 4096 with count 0 passes.
  if (Lba > volume->blocks || count > volume->blocks - Lba) return EFI_INVALID_PARAMETER;
  // Lba is relative to the volume: with firstLba 2048 and 512-byte blocks, Lba 1 starts at byte
  // 2049 * 512 = 1049088.
  const uint64_t offset = (volume->firstLba + Lba) * disk.blockSize_;
  // A partition described past the image's end reads as a device error there.
  if (offset > disk.image_.size() || BufferSize > disk.image_.size() - offset) return EFI_DEVICE_ERROR;
  std::memcpy(Buffer, disk.image_.data() + offset, BufferSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Disk::WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                    const VOID *Buffer) {
  return FromBlockIo(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI Disk::FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) {
  return FromBlockIo(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// Takes any byte offset and length within the volume, with no block alignment. It copies from the
// image directly, so it neither appears in Reads nor uses up a status from FailNextRead.
EFI_STATUS EFIAPI Disk::ReadDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                 VOID *Buffer) {
  Volume *volume = FromDiskIo(This);
  if (volume == nullptr) return EFI_INVALID_PARAMETER;
  Disk &disk = *volume->disk;
  if (MediaId != disk.mediaId_) return EFI_MEDIA_CHANGED;
  const uint64_t size = volume->blocks * disk.blockSize_;
  if (Offset > size || BufferSize > size - Offset) return EFI_INVALID_PARAMETER;
  const uint64_t start = volume->firstLba * disk.blockSize_ + Offset;
  if (start > disk.image_.size() || BufferSize > disk.image_.size() - start) return EFI_DEVICE_ERROR;
  std::memcpy(Buffer, disk.image_.data() + start, BufferSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Disk::WriteDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                  const VOID *Buffer) {
  return FromDiskIo(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_WRITE_PROTECTED;
}

}  // namespace host
