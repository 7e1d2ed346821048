/*
 * Serves a host directory tree through the UEFI simple file system and file protocols, without
 * ever writing to it. OpenVolume and Open both end in NewFile, which takes a snapshot of the
 * file's bytes or the directory's listing and keeps it in files_, keyed by the protocol pointer it
 * hands out. Later calls arrive with just that pointer, so FindFile searches the shared list of
 * live file systems for the record and its owner. Resolve turns a protocol path into a host path,
 * and Failing lets an armed failure replace the work of one call. A record lives until Close,
 * Delete or the end of its file system.
 */
#include "platform/host/boot/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace host {

namespace {

// Every file system alive, so that a protocol pointer can be checked before it is used.
std::vector<FileSystem *> &Instances() {
  // Built on first use inside a constructor, so it is ready for a FileSystem with static storage
  // and is destroyed after it.
  static std::vector<FileSystem *> instances;
  return instances;
}

// Folds A to Z alone and ignores the locale; other characters must match exactly.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// The sizes are compared first because this form of std::equal reads b for the full length of a,
// and would run past the end of a shorter b.
bool SameName(const std::u16string &a, const std::u16string &b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return Lower(x) == Lower(y); });
}

std::u16string Utf16Name(const std::filesystem::path &path) {
  std::u16string out;
  // The cast through unsigned char keeps bytes from 0x80 up from being sign-extended where char is
  // signed: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (char c : path.filename().string()) out.push_back(char16_t(static_cast<unsigned char>(c)));
  return out;
}

// The names between the separators; empty ones (doubled or trailing separators) dropped.
std::vector<std::u16string> SplitPath(const std::u16string &name) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t c : name) {
    if (c == u'\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  // The last name has no separator after it to push it, so it is added here.
  if (!part.empty()) parts.push_back(part);
  return parts;
}

}  // namespace

// One open of a file or directory. Two opens of the same path get separate records, each with its
// own position.
struct FileSystem::File {
  EFI_FILE_PROTOCOL protocol;  // first, so the protocol pointer is the record's
  std::filesystem::path hostPath;
  std::vector<std::u16string> components;  // from the root
  bool directory = false;
  std::vector<uint8_t> contents;                // a file's bytes
  std::vector<std::filesystem::path> entries;   // a directory's, in name order
  uint64_t position = 0;                        // byte of a file, entry of a directory
};

FileSystem::FileSystem(std::filesystem::path root, EFI_HANDLE handle, Firmware &firmware)
    : firmware_(firmware), root_(std::move(root)), handle_(handle) {
  protocol_.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  protocol_.OpenVolume = OpenVolume;
  // Registered before the protocol is installed, so that OpenVolume can find this object as soon
  // as the interface is published. The interface is a member of the object, whose address must
  // therefore stay fixed while it is installed.
  Instances().push_back(this);
  if (firmware_.Handles().Install(&handle_, &gEfiSimpleFileSystemProtocolGuid, EFI_NATIVE_INTERFACE, &protocol_) !=
      EFI_SUCCESS)
    firmware_.Fault("FileSystem: the protocol cannot be installed");
}

FileSystem::~FileSystem() {
  // The handle may have left the database already; the uninstall is tried just when it is still
  // known there.
  if (firmware_.Handles().IsHandle(handle_))
    firmware_.Handles().Uninstall(handle_, &gEfiSimpleFileSystemProtocolGuid, &protocol_);
  // Once off the list, the object can no longer be reached from a protocol pointer. The open
  // records go with files_ right after, so file protocols still held by callers dangle from here
  // on.
  auto &instances = Instances();
  instances.erase(std::remove(instances.begin(), instances.end(), this), instances.end());
}

// Takes the armed failure for op, if there is one. Status is written just when the result is true,
// so callers may pass an uninitialised variable and must not read it after false.
bool FileSystem::Failing(Operation op, EFI_STATUS *status) {
  auto it = failures_.find(op);
  if (it == failures_.end()) return false;
  *status = it->second;
  // Erasing the entry makes the failure strike once; the status had to be copied out first, as the
  // iterator dies here.
  failures_.erase(it);
  return true;
}

// Compares the pointer by value and does not read through it, so a closed or made-up protocol can
// be tested without touching freed memory. The owner is set on success alone. With no owner known,
// the fault goes to the current firmware.
FileSystem::File *FileSystem::FindFile(EFI_FILE_PROTOCOL *protocol, const char *member, FileSystem **owner) {
  for (FileSystem *fs : Instances()) {
    if (File *file = fs->Live(protocol)) {
      *owner = fs;
      return file;
    }
  }
  Firmware::Current().Fault(std::string("FileSystem.") + member + ": closed or unknown file");
  return nullptr;
}

FileSystem::File *FileSystem::Live(EFI_FILE_PROTOCOL *protocol) {
  auto it = files_.find(protocol);
  return it == files_.end() ? nullptr : it->second.get();
}

// Creates the record behind a new protocol pointer. The map owns it; the caller gets the pointer
// and gives it back through Close or Delete.
EFI_FILE_PROTOCOL *FileSystem::NewFile(std::filesystem::path hostPath, std::vector<std::u16string> components) {
  auto file = std::make_unique<File>();
  EFI_FILE_PROTOCOL &p = file->protocol;
  p.Revision = EFI_FILE_PROTOCOL_REVISION;
  p.Open = Open;
  p.Close = Close;
  p.Delete = Delete;
  p.Read = Read;
  p.Write = Write;
  p.GetPosition = GetPosition;
  p.SetPosition = SetPosition;
  p.GetInfo = GetInfo;
  p.SetInfo = SetInfo;
  p.Flush = Flush;
  file->hostPath = std::move(hostPath);
  file->components = std::move(components);
  // Asks about the record's path, because the parameter has been moved from.
  file->directory = std::filesystem::is_directory(file->hostPath);
  if (file->directory) {
    // The listing is fixed at open time, so host changes made later do not disturb a read in
    // progress. The iterator leaves out "." and "..", so reads do not report them.
    for (const auto &entry : std::filesystem::directory_iterator(file->hostPath)) file->entries.push_back(entry.path());
    // The iterator's order is unspecified; sorting gives callers the same sequence on each run.
    std::sort(file->entries.begin(), file->entries.end());
  } else {
    // Binary mode keeps the host from translating line ends, which would change the bytes and
    // their count.
    std::ifstream in(file->hostPath, std::ios::binary);
    file->contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Taken before the move below empties the pointer. Moving a unique_ptr does not move the File,
  // so this address stays good as the map key.
  EFI_FILE_PROTOCOL *protocol = &file->protocol;
  files_[protocol] = std::move(file);
  return protocol;
}

std::filesystem::path FileSystem::Resolve(const File &from, const std::u16string &name,
                                          std::vector<std::u16string> *components) const {
  *components = (!name.empty() && name[0] == u'\\') ? std::vector<std::u16string>{} : from.components;
  // Dots are settled on the names alone, before the disk is consulted. From \EFI\BOOT, the name
  // ..\Tools\.\a.efi gives EFI, Tools, a.efi; a missing directory followed by ".." cancels out
  // without an error.
  for (const std::u16string &part : SplitPath(name)) {
    if (part == u".") continue;
    if (part == u"..") {
      // At the root there is nothing to drop, so ".." stays there.
      if (!components->empty()) components->pop_back();
      continue;
    }
    components->push_back(part);
  }
  // Each name is looked up in its directory without regard to case, as on FAT.
  std::filesystem::path path = root_;
  // Taken by reference because each name is rewritten to its spelling on disk: a request for boot
  // that finds BOOT is stored as BOOT.
  for (std::u16string &part : *components) {
    // A name below a plain file cannot exist, and listing a non-directory would throw.
    if (!std::filesystem::is_directory(path)) return {};
    bool found = false;
    for (const auto &entry : std::filesystem::directory_iterator(path)) {
      if (!SameName(Utf16Name(entry.path()), part)) continue;
      path = entry.path();
      part = Utf16Name(entry.path());
      found = true;
      // The first match wins; where host names differ just in case, the choice follows the
      // iterator's unspecified order.
      break;
    }
    if (!found) return {};
  }
  // With no names left, as for "\", this is root_ itself, which InfoRecord recognises by
  // comparison.
  return path;
}

// Builds the variable-length record for path, which is the opened file itself for GetInfo and one
// of its entries for a directory Read. Attributes and size come from the disk at the time of the
// call, not from the snapshot.
std::vector<uint8_t> FileSystem::InfoRecord(const File &file, const std::filesystem::path &path) const {
  const std::u16string name = path == root_ ? std::u16string() : Utf16Name(path);
  // The extra character is the terminator, supplied by the zero fill. A name of 8 characters adds
  // (8 + 1) * 2 = 18 bytes; the root has an empty name and adds 2.
  std::vector<uint8_t> record(sizeof(EFI_FILE_INFO) + (name.size() + 1) * sizeof(CHAR16), 0);
  EFI_FILE_INFO info{};
  info.Size = record.size();
  const bool directory = std::filesystem::is_directory(path);
  info.FileSize = directory ? 0 : std::filesystem::file_size(path);
  // Rounds up to whole 512-byte blocks: 0 stays 0, 1 gives 512 and 513 gives 1024.
  info.PhysicalSize = (info.FileSize + 511) / 512 * 512;
  info.CreateTime = info.LastAccessTime = info.ModificationTime = Firmware::kBootTime;
  info.Attribute = EFI_FILE_READ_ONLY | (directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE);
  std::memcpy(record.data(), &info, sizeof(info));
  std::memcpy(record.data() + sizeof(info), name.data(), name.size() * sizeof(CHAR16));
  return record;
}

// ---- The protocol -------------------------------------------------------------------------

EFI_STATUS EFIAPI FileSystem::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  FileSystem *fs = nullptr;
  for (FileSystem *candidate : Instances())
    if (&candidate->protocol_ == This) fs = candidate;
  if (fs == nullptr) {
    Firmware::Current().Fault("FileSystem.OpenVolume: not a file system of ours");
    return EFI_INVALID_PARAMETER;
  }
  // Checked before Failing, so that a call with bad arguments does not use up an armed failure.
  if (Root == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status;
  if (fs->Failing(Operation::OpenVolume, &status)) return status;
  // Tested at each call, so a root directory that has been removed shows up as missing media. Each
  // success creates a separate root record that needs its own Close.
  if (!std::filesystem::is_directory(fs->root_)) return EFI_NO_MEDIA;
  *Root = fs->NewFile(fs->root_, {});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSystem::Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                                   UINT64 OpenMode, UINT64 Attributes) {
  FileSystem *owner = nullptr;
  File *found = FindFile(This, "Open", &owner);
  if (found == nullptr) return EFI_INVALID_PARAMETER;
  File &file = *found;
  if (NewHandle == nullptr || FileName == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string name(FileName);
  // Recorded before the mode, failure and existence checks, so refused and failed opens appear in
  // OpenedNames too.
  owner->opened_.push_back(name);
  // Just these three combinations are valid; write without read, for example, is a bad argument
  // rather than a protected write.
  if (OpenMode != EFI_FILE_MODE_READ && OpenMode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) &&
      OpenMode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE))
    return EFI_INVALID_PARAMETER;
  EFI_STATUS status;
  if (owner->Failing(Operation::Open, &status)) return status;
  // Comes before the lookup, so a write open gets this answer whether or not the file exists.
  if (OpenMode != EFI_FILE_MODE_READ) return EFI_WRITE_PROTECTED;
  // A plain file cannot serve as the starting point, even for an absolute name.
  if (!file.directory) return EFI_NOT_FOUND;
  std::vector<std::u16string> components;
  std::filesystem::path path = owner->Resolve(file, name, &components);
  if (path.empty()) return EFI_NOT_FOUND;
  *NewHandle = owner->NewFile(path, std::move(components));
  // The new record does not depend on This, which may be closed while the new file stays open.
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSystem::Close(EFI_FILE_PROTOCOL *This) {
  FileSystem *owner = nullptr;
  File *found = FindFile(This, "Close", &owner);
  if (found == nullptr) return EFI_INVALID_PARAMETER;
  // Destroys the record that contains *This, so nothing may read through This afterwards.
  owner->files_.erase(This);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSystem::Delete(EFI_FILE_PROTOCOL *This) {
  FileSystem *owner = nullptr;
  File *found = FindFile(This, "Delete", &owner);
  if (found == nullptr) return EFI_INVALID_PARAMETER;
  // As UEFI requires, Delete closes the handle even when it fails; the host file stays and the
  // warning says so.
  owner->files_.erase(This);
  return EFI_WARN_DELETE_FAILURE;
}

EFI_STATUS EFIAPI FileSystem::Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  FileSystem *owner = nullptr;
  File *found = FindFile(This, "Read", &owner);
  if (found == nullptr) return EFI_INVALID_PARAMETER;
  File &file = *found;
  // A null buffer is accepted for a request of zero bytes.
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) return EFI_INVALID_PARAMETER;
  EFI_STATUS status;
  if (owner->Failing(Operation::Read, &status)) return status;
  if (file.directory) {
    // The end of a directory is a success with size 0, not an error.
    if (file.position >= file.entries.size()) {
      *BufferSize = 0;
      return EFI_SUCCESS;
    }
    std::vector<uint8_t> record = owner->InfoRecord(file, file.entries[file.position]);
    // The position is left alone, so a retry with the reported size gets the same entry.
    if (*BufferSize < record.size()) {
      *BufferSize = record.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Buffer, record.data(), record.size());
    *BufferSize = record.size();
    ++file.position;
    return EFI_SUCCESS;
  }
  // Being exactly at the end is fine and reads 0 bytes. Beyond it is an error, which also keeps
  // the unsigned subtraction below from wrapping.
  if (file.position > file.contents.size()) return EFI_DEVICE_ERROR;
  size_t count = std::min<size_t>(*BufferSize, file.contents.size() - file.position);
  // With 10 bytes left and a limit of 4, large requests return 4, 4, 2 and then 0, so callers must
  // loop. Directory records are not cut.
  if (owner->readLimit_ != 0) count = std::min(count, owner->readLimit_);
  std::memcpy(Buffer, file.contents.data() + file.position, count);
  file.position += count;
  *BufferSize = count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSystem::Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  FileSystem *owner = nullptr;
  File *found = FindFile(This, "Write", &owner);
  if (found == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI FileSystem::GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  FileSystem *owner = nullptr;
  File *found = FindFile(This, "GetPosition", &owner);
  if (found == nullptr) return EFI_INVALID_PARAMETER;
  File &file = *found;
  if (Position == nullptr) return EFI_INVALID_PARAMETER;
  // A directory's position counts entries, which would mean nothing as a byte offset.
  if (file.directory) return EFI_UNSUPPORTED;
  *Position = file.position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSystem::SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  FileSystem *owner = nullptr;
  File *found = FindFile(This, "SetPosition", &owner);
  if (found == nullptr) return EFI_INVALID_PARAMETER;
  File &file = *found;
  if (file.directory) {
    // A directory can only be rewound.
    if (Position != 0) return EFI_UNSUPPORTED;
    // Replays the listing taken at open; the host directory is not read again.
    file.position = 0;
    return EFI_SUCCESS;
  }
  // The all-ones value means the end of the file. Other positions are stored unchecked, and one
  // past the end is reported by the next Read.
  file.position = Position == ~UINT64(0) ? file.contents.size() : Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSystem::GetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize,
                                      VOID *Buffer) {
  FileSystem *owner = nullptr;
  File *found = FindFile(This, "GetInfo", &owner);
  if (found == nullptr) return EFI_INVALID_PARAMETER;
  File &file = *found;
  if (InformationType == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status;
  if (owner->Failing(Operation::GetInfo, &status)) return status;
  std::vector<uint8_t> record;
  if (*InformationType == gEfiFileInfoGuid) {
    record = owner->InfoRecord(file, file.hostPath);
  } else if (*InformationType == gEfiFileSystemInfoGuid) {
    static constexpr char16_t kLabel[] = u"HOSTFS";
    // The label's size includes its terminator: 7 characters, 14 bytes.
    record.assign(sizeof(EFI_FILE_SYSTEM_INFO) + sizeof(kLabel), 0);
    EFI_FILE_SYSTEM_INFO info{};
    info.Size = record.size();
    info.ReadOnly = TRUE;
    info.BlockSize = 512;
    std::memcpy(record.data(), &info, offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel));
    std::memcpy(record.data() + offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel), kLabel, sizeof(kLabel));
  } else {
    return EFI_UNSUPPORTED;
  }
  // A null buffer counts as a size query, however large the size passed in.
  if (*BufferSize < record.size() || Buffer == nullptr) {
    *BufferSize = record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, record.data(), record.size());
  *BufferSize = record.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSystem::SetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN BufferSize,
                                      const VOID *Buffer) {
  FileSystem *owner = nullptr;
  File *found = FindFile(This, "SetInfo", &owner);
  if (found == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_WRITE_PROTECTED;
}

// No write is accepted, so there is nothing to flush, but an unknown pointer still faults.
EFI_STATUS EFIAPI FileSystem::Flush(EFI_FILE_PROTOCOL *This) {
  FileSystem *owner = nullptr;
  File *found = FindFile(This, "Flush", &owner);
  if (found == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

}  // namespace host
