/*
 * Emulates a firmware volume whose files are held in memory and served through the firmware volume
 * protocol. AddFile and AddRawFile fill a map ordered by GUID; ReadFile and ReadSection look files
 * up there and pass the bytes to HandOut, which applies the buffer rules, while GetNextFile walks
 * the same map by index. The protocol functions are static and recover their object through From,
 * which searches the shared list of live volumes. Both read functions log the call and then ask
 * Failing whether an armed failure should replace the answer.
 */
#include "platform/host/boot/FirmwareVolume.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace host {

namespace {

// A function-local static, so the list exists before the first volume registers, whatever the
// order of static initialisation.
std::vector<FirmwareVolume *> &Instances() {
  static std::vector<FirmwareVolume *> instances;
  return instances;
}

// Key of GetNextFile: the index of the next file.
constexpr UINT32 kKeySize = sizeof(UINT64);

}  // namespace

// Compares raw bytes, which suffices for a map key but is not numeric order: on a little-endian
// machine a first field of 0x100 sorts before 1. GetNextFile enumerates files in this order.
bool FirmwareVolume::GuidLess::operator()(const EFI_GUID &a, const EFI_GUID &b) const {
  return std::memcmp(&a, &b, sizeof(EFI_GUID)) < 0;
}

FirmwareVolume::FirmwareVolume(EFI_HANDLE handle, Firmware &firmware) : firmware_(firmware), handle_(handle) {
  protocol_.GetVolumeAttributes = GetVolumeAttributes;
  protocol_.SetVolumeAttributes = SetVolumeAttributes;
  protocol_.ReadFile = ReadFile;
  protocol_.ReadSection = ReadSection;
  protocol_.WriteFile = WriteFile;
  protocol_.GetNextFile = GetNextFile;
  // Tells callers how many bytes to reserve for the key, which must match what GetNextFile copies
  // in and out.
  protocol_.KeySize = kKeySize;
  protocol_.GetInfo = GetInfo;
  protocol_.SetInfo = SetInfo;
  Instances().push_back(this);
  if (firmware_.Handles().Install(&handle_, &gEfiFirmwareVolume2ProtocolGuid, EFI_NATIVE_INTERFACE, &protocol_) !=
      EFI_SUCCESS)
    throw std::runtime_error("FirmwareVolume: the protocol cannot be installed");
}

FirmwareVolume::~FirmwareVolume() {
  // Skips the uninstall when the handle is no longer in the database.
  if (firmware_.Handles().IsHandle(handle_))
    firmware_.Handles().Uninstall(handle_, &gEfiFirmwareVolume2ProtocolGuid, &protocol_);
  auto &instances = Instances();
  instances.erase(std::remove(instances.begin(), instances.end(), this), instances.end());
}

// Builds the file's byte image once, so that ReadFile can hand it out as it stands. The sections
// are kept as well, for ReadSection. A file already stored under the same name is replaced.
void FirmwareVolume::AddFile(const EFI_GUID &name, std::vector<Section> sections, EFI_FV_FILETYPE type) {
  File file{type, false, std::move(sections), {}};
  // Walks the record's sections, since the parameter was moved into it.
  for (const Section &section : file.sections) {
    const size_t size = sizeof(EFI_COMMON_SECTION_HEADER) + section.data.size();
    // The header's size field has 24 bits, so header and data together may reach 0xFFFFFF bytes.
    // The throw comes before files_ is changed.
    if (size >= (1u << 24)) throw std::invalid_argument("FirmwareVolume: section too large for its header");
    // The size is stored low byte first and covers header and data: 5 bytes of data give 9,
    // written as 09 00 00, then the type.
    file.bytes.insert(file.bytes.end(), {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), section.type});
    file.bytes.insert(file.bytes.end(), section.data.begin(), section.data.end());
    // Sections start at 4-byte boundaries.
    while (file.bytes.size() % 4 != 0) file.bytes.push_back(0);
  }
  files_[name] = std::move(file);
}

void FirmwareVolume::AddRawFile(const EFI_GUID &name, std::vector<uint8_t> bytes) {
  // With no sections listed, ReadSection answers EFI_NOT_FOUND for such a file, whatever the bytes
  // contain.
  files_[name] = File{EFI_FV_FILETYPE_RAW, true, {}, std::move(bytes)};
}

// Compares addresses without reading through This, so a foreign pointer ends in a fault and a null
// result.
FirmwareVolume *FirmwareVolume::From(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
  for (FirmwareVolume *fv : Instances())
    if (&fv->protocol_ == This) return fv;
  Firmware::Current().Fault("FirmwareVolume: not a volume of ours");
  return nullptr;
}

bool FirmwareVolume::Failing(Operation op, EFI_STATUS *status) {
  auto it = failures_.find(op);
  if (it == failures_.end()) return false;
  // Counts down on calls that got past their argument checks: with after at 2, two calls go
  // through and the third fails. Erasing the entry then restores normal service.
  if (it->second.after > 0) {
    --it->second.after;
    return false;
  }
  *status = it->second.status;
  failures_.erase(it);
  return true;
}

EFI_STATUS FirmwareVolume::HandOut(const std::vector<uint8_t> &data, VOID **Buffer, UINTN *BufferSize) {
  if (Buffer == nullptr) {
    *BufferSize = data.size();
    return EFI_SUCCESS;
  }
  // The size passed in is ignored here, as the buffer is allocated to fit and becomes the
  // caller's.
  if (*Buffer == nullptr) {
    // Empty data still asks for one byte, so that the caller gets a real buffer, while the
    // reported size is 0.
    VOID *pool = firmware_.Pool().AllocateForCaller(data.size() == 0 ? 1 : data.size());
    // Returns before either output is changed.
    if (pool == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memcpy(pool, data.data(), data.size());
    *Buffer = pool;
    *BufferSize = data.size();
    return EFI_SUCCESS;
  }
  // A short buffer gets the leading part: 10 bytes into a buffer of 4 copies 4, reports 4 and
  // returns a warning. Warnings are not errors in UEFI, so a caller testing just for errors would
  // miss the cut.
  const size_t count = std::min<size_t>(*BufferSize, data.size());
  std::memcpy(*Buffer, data.data(), count);
  const bool whole = count == data.size();
  *BufferSize = count;
  return whole ? EFI_SUCCESS : EFI_WARN_BUFFER_TOO_SMALL;
}

EFI_STATUS EFIAPI FirmwareVolume::GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                      EFI_FV_ATTRIBUTES *FvAttributes) {
  if (From(This) == nullptr || FvAttributes == nullptr) return EFI_INVALID_PARAMETER;
  *FvAttributes = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FirmwareVolume::SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                      EFI_FV_ATTRIBUTES *FvAttributes) {
  // From runs even though the answer is fixed, so that a foreign pointer still faults; the other
  // refusing functions do the same.
  return From(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_ACCESS_DENIED;
}

EFI_STATUS EFIAPI FirmwareVolume::ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                           VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                           EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus) {
  FirmwareVolume *fv = From(This);
  if (fv == nullptr || NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr ||
      FileAttributes == nullptr || AuthenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  // Logged before the failure check and the lookup, so failed and unsuccessful reads are in Calls
  // too.
  fv->calls_.push_back({Operation::ReadFile, Buffer == nullptr, Buffer != nullptr && *Buffer != nullptr});
  EFI_STATUS status;
  if (fv->Failing(Operation::ReadFile, &status)) return status;
  auto it = fv->files_.find(*NameGuid);
  if (it == fv->files_.end()) return EFI_NOT_FOUND;
  *FoundType = it->second.type;
  *FileAttributes = 0;
  *AuthenticationStatus = 0;
  // The type and attributes are already set, so a size-only call receives them as well.
  return fv->HandOut(it->second.bytes, Buffer, BufferSize);
}

EFI_STATUS EFIAPI FirmwareVolume::ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                              UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  FirmwareVolume *fv = From(This);
  // Unlike ReadFile, a null Buffer is refused, so HandOut's size-only case is not reached from
  // here.
  if (fv == nullptr || NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
      AuthenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  fv->calls_.push_back({Operation::ReadSection, false, *Buffer != nullptr});
  EFI_STATUS status;
  if (fv->Failing(Operation::ReadSection, &status)) return status;
  auto it = fv->files_.find(*NameGuid);
  if (it == fv->files_.end()) return EFI_NOT_FOUND;
  *AuthenticationStatus = 0;
  UINTN seen = 0;
  for (const Section &section : it->second.sections) {
    if (SectionType != EFI_SECTION_ALL && section.type != SectionType) continue;
    // Instances count from 0 among the matching sections: of a user interface section and two PE32
    // sections, PE32 instance 1 is the third. The data goes out without its section header.
    if (seen++ == SectionInstance) return fv->HandOut(section.data, Buffer, BufferSize);
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FirmwareVolume::WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles,
                                            EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA *FileData) {
  return From(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI FirmwareVolume::GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key,
                                              EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                              EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  FirmwareVolume *fv = From(This);
  if (fv == nullptr || Key == nullptr || FileType == nullptr || NameGuid == nullptr || Attributes == nullptr ||
      Size == nullptr)
    return EFI_INVALID_PARAMETER;
  UINT64 index;
  // Copied rather than cast, because the caller's key buffer need not be aligned for a 64-bit
  // integer.
  std::memcpy(&index, Key, sizeof(index));
  UINT64 at = 0;
  for (const auto &[name, file] : fv->files_) {
    // After the increment, at is the index following this file, which becomes the new key. With
    // index 2, two files are passed over and the third is returned with key 3. Adding a file that
    // sorts earlier shifts these indices during a walk.
    if (at++ < index) continue;
    // FileType is both filter and result: it is overwritten with the type found, so a caller
    // listing all types must set it again before each call.
    if (*FileType != EFI_FV_FILETYPE_ALL && *FileType != file.type) continue;
    *FileType = file.type;
    *NameGuid = name;
    *Attributes = 0;
    *Size = file.bytes.size();
    std::memcpy(Key, &at, sizeof(at));
    return EFI_SUCCESS;
  }
  // The key and the outputs are left as they were.
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FirmwareVolume::GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                                          UINTN *BufferSize, VOID *Buffer) {
  return From(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FirmwareVolume::SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                                          UINTN BufferSize, const VOID *Buffer) {
  return From(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

}  // namespace host
