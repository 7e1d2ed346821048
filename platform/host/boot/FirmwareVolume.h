// A firmware volume in memory: files named by GUID, each a list of typed sections (or raw
// bytes), served through EFI_FIRMWARE_VOLUME2_PROTOCOL with the volume's buffer rules.
//
//   host::FirmwareVolume fv(handle);
//   fv.AddFile(guid, {{EFI_SECTION_USER_INTERFACE, name}, {EFI_SECTION_PE32, image}});
//   fv.AddRawFile(other, bytes);          // a file without sections
//   fv.FailNext(host::FirmwareVolume::Operation::ReadFile, EFI_DEVICE_ERROR);
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/FirmwareVolume2.h>

#include <cstdint>
#include <map>
#include <vector>

#include "platform/host/Firmware.h"

namespace host {

class FirmwareVolume {
 public:
  enum class Operation { ReadFile, ReadSection };
  struct Section {
    EFI_SECTION_TYPE type;
    std::vector<uint8_t> data;
  };
  struct Call {
    Operation op;
    bool sizeOnly;        // ReadFile with no buffer at all
    bool callerBuffer;    // the caller passed a buffer of its own
  };

  // Installs the protocol on handle (a new handle when null).
  explicit FirmwareVolume(EFI_HANDLE handle = nullptr, Firmware &firmware = Firmware::Current());
  ~FirmwareVolume();
  FirmwareVolume(const FirmwareVolume &) = delete;
  FirmwareVolume &operator=(const FirmwareVolume &) = delete;

  EFI_HANDLE Handle() const { return handle_; }
  void AddFile(const EFI_GUID &name, std::vector<Section> sections,
               EFI_FV_FILETYPE type = EFI_FV_FILETYPE_APPLICATION);
  void AddRawFile(const EFI_GUID &name, std::vector<uint8_t> bytes);
  // After `after` more calls of op that do their work, the next one answers status instead.
  void FailNext(Operation op, EFI_STATUS status, int after = 0) { failures_[op] = {after, status}; }
  const std::vector<Call> &Calls() const { return calls_; }

 private:
  struct File {
    EFI_FV_FILETYPE type;
    bool raw;
    std::vector<Section> sections;
    std::vector<uint8_t> bytes;  // the file's data: the sections with their headers, or the raw bytes
  };
  struct GuidLess {
    bool operator()(const EFI_GUID &a, const EFI_GUID &b) const;
  };

  static FirmwareVolume *From(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This);
  bool Failing(Operation op, EFI_STATUS *status);
  // Hands data out by the volume's rules (size only, a pool buffer, or the caller's).
  EFI_STATUS HandOut(const std::vector<uint8_t> &data, VOID **Buffer, UINTN *BufferSize);

  static EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                               EFI_FV_ATTRIBUTES *FvAttributes);
  static EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                               EFI_FV_ATTRIBUTES *FvAttributes);
  static EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                    VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                    EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus);
  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                       EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                       UINTN *BufferSize, UINT32 *AuthenticationStatus);
  static EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles,
                                     EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA *FileData);
  static EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key,
                                       EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                       EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
  static EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                                   UINTN *BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                                   UINTN BufferSize, const VOID *Buffer);

  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol_{};
  Firmware &firmware_;
  EFI_HANDLE handle_;
  std::map<EFI_GUID, File, GuidLess> files_;
  struct Failure {
    int after;
    EFI_STATUS status;
  };
  std::map<Operation, Failure> failures_;
  std::vector<Call> calls_;
};

}  // namespace host
