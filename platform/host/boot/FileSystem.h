// A simple file system over a host directory, read-only, as FAT would serve it: names match
// without regard to ASCII case, '\' separates them, "." and ".." work and ".." never leaves
// the root. Files are read whole at Open; a directory reads as one EFI_FILE_INFO per Read.
//
//   host::DeviceHandle partition(PathBytes(u"VenHw(...)/HD(1,GPT,...)"));
//   host::FileSystem fs(rootDirectory, partition.Handle());
//   fs.FailNext(host::FileSystem::Operation::Read, EFI_DEVICE_ERROR);
//
// Every file protocol handed out is checked on each call: a closed or made-up one is a
// firmware fault.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/SimpleFileSystem.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/host/Firmware.h"

namespace host {

class FileSystem {
 public:
  enum class Operation { OpenVolume, Open, GetInfo, Read };

  // Installs the protocol on handle.
  FileSystem(std::filesystem::path root, EFI_HANDLE handle, Firmware &firmware = Firmware::Current());
  // Uninstalls the protocol; files still open are closed.
  ~FileSystem();
  FileSystem(const FileSystem &) = delete;
  FileSystem &operator=(const FileSystem &) = delete;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &protocol_; }
  EFI_HANDLE Handle() const { return handle_; }

  // The next call of op answers status instead of doing its work.
  void FailNext(Operation op, EFI_STATUS status) { failures_[op] = status; }
  // Each Read hands out at most this many bytes (0: no limit), as some file systems do.
  void SetReadLimit(size_t bytes) { readLimit_ = bytes; }
  // File protocols handed out and not yet closed (the root included).
  size_t OpenFiles() const { return files_.size(); }
  // The names passed to Open, as given.
  const std::vector<std::u16string> &OpenedNames() const { return opened_; }

 private:
  struct File;

  bool Failing(Operation op, EFI_STATUS *status);
  File *Live(EFI_FILE_PROTOCOL *protocol);
  EFI_FILE_PROTOCOL *NewFile(std::filesystem::path hostPath, std::vector<std::u16string> components);
  // The host path of name (absolute from the root, or relative to from), or empty when some
  // component does not exist; components is filled with the names along the way.
  std::filesystem::path Resolve(const File &from, const std::u16string &name,
                                std::vector<std::u16string> *components) const;
  std::vector<uint8_t> InfoRecord(const File &file, const std::filesystem::path &path) const;

  // The record of a file protocol handed out, with its file system; a fault when there is none.
  static File *FindFile(EFI_FILE_PROTOCOL *protocol, const char *member, FileSystem **owner);
  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                                UINT64 OpenMode, UINT64 Attributes);
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This);
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This);
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position);
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position);
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize,
                                   VOID *Buffer);
  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN BufferSize,
                                   const VOID *Buffer);
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *This);

  Firmware &firmware_;
  std::filesystem::path root_;
  EFI_HANDLE handle_;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol_{};
  std::map<EFI_FILE_PROTOCOL *, std::unique_ptr<File>> files_;
  std::map<Operation, EFI_STATUS> failures_;
  size_t readLimit_ = 0;
  std::vector<std::u16string> opened_;
};

}  // namespace host
