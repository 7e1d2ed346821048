// A disk over a byte image: block I/O and disk I/O on the disk's handle and on a child handle
// per partition, each partition's path being the disk's followed by its hard-drive node. The
// partitions are described by the test, not read from a partition table, so any layout
// (overlapping, past the end, odd signatures) can be set up.
//
//   host::DeviceHandle controller(PathBytes(u"VenHw(...)"));
//   host::Disk disk(controller.Handle(), std::move(image), 512);
//   EFI_HANDLE part = disk.AddPartition({.number = 1, .startLba = 2048, .sizeLba = 4096,
//                                        .signature = guidBytes, .mbrType = 2, .signatureType = 2});
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/BlockIo.h>
#include <uefi/protocol/DiskIo.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/host/Firmware.h"
#include "platform/host/boot/DeviceHandle.h"

namespace host {

class Disk {
 public:
  struct Partition {
    uint32_t number = 1;
    uint64_t startLba = 0;
    uint64_t sizeLba = 0;
    std::array<uint8_t, 16> signature{};
    uint8_t mbrType = 2;        // 1 legacy MBR, 2 GPT
    uint8_t signatureType = 2;  // 0 none, 1 MBR, 2 GUID
  };
  struct Read {
    EFI_HANDLE handle;  // the disk's or a partition's
    uint32_t mediaId;
    uint64_t lba;
    size_t bytes;
  };

  // Installs block and disk I/O on diskHandle (which carries the disk's device path).
  Disk(EFI_HANDLE diskHandle, std::vector<uint8_t> image, uint32_t blockSize, Firmware &firmware = Firmware::Current());
  // Takes the partitions and the protocols away.
  ~Disk();
  Disk(const Disk &) = delete;
  Disk &operator=(const Disk &) = delete;

  // A partition's handle: the disk's path and the partition's hard-drive node, block I/O over
  // its blocks, disk I/O.
  EFI_HANDLE AddPartition(const Partition &partition);
  // The hard-drive node of a partition, as its path carries it.
  static std::vector<uint8_t> HardDriveNode(const Partition &partition);

  std::vector<uint8_t> &Image() { return image_; }
  // A new medium: block reads with the old MediaId answer EFI_MEDIA_CHANGED.
  void ChangeMedia();
  uint32_t MediaId() const { return mediaId_; }
  // The next block read answers status.
  void FailNextRead(EFI_STATUS status) { readFailure_ = status; }
  const std::vector<Read> &Reads() const { return reads_; }

 private:
  struct Volume;  // the disk itself or one partition

  static Volume *FromBlockIo(EFI_BLOCK_IO_PROTOCOL *This);
  static Volume *FromDiskIo(EFI_DISK_IO_PROTOCOL *This);
  std::unique_ptr<Volume> NewVolume(EFI_HANDLE handle, uint64_t firstLba, uint64_t blocks, bool logical);

  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
  static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                      VOID *Buffer);
  static EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                       const VOID *Buffer);
  static EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This);
  static EFI_STATUS EFIAPI ReadDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                    VOID *Buffer);
  static EFI_STATUS EFIAPI WriteDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                     const VOID *Buffer);

  Firmware &firmware_;
  EFI_HANDLE diskHandle_;
  std::vector<uint8_t> image_;
  uint32_t blockSize_;
  uint32_t mediaId_ = 1;
  std::unique_ptr<Volume> disk_;
  std::vector<std::unique_ptr<Volume>> partitions_;
  EFI_STATUS readFailure_ = EFI_SUCCESS;
  std::vector<Read> reads_;
};

}  // namespace host
