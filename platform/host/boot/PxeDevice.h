// A network controller's boot code as a PXE-capable firmware offers it: the PXE base code and
// a load file that hands out the network boot file.
//
//   host::PxeDevice nic(handle);            // both protocols on the NIC's handle
//   nic.SetBootFile(bytes);
//   nic.SetStarted(true);                   // another user holds the base code: LoadFile
//                                           // answers EFI_ALREADY_STARTED until Stop
//   nic.ScriptLoadFile({EFI_DEVICE_ERROR}); // the next answers, before the normal ones
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/LoadFile.h>
#include <uefi/protocol/PxeBaseCode.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/host/Firmware.h"

namespace host {

class PxeDevice {
 public:
  struct LoadFileCall {
    bool bootPolicy;
    bool filePathIsEnd;
    UINTN bufferSize;  // as passed in
    bool buffer;       // a buffer was passed
  };

  // Installs the PXE base code, and the load file unless withLoadFile is false.
  explicit PxeDevice(EFI_HANDLE handle, bool withLoadFile = true, Firmware &firmware = Firmware::Current());
  ~PxeDevice();
  PxeDevice(const PxeDevice &) = delete;
  PxeDevice &operator=(const PxeDevice &) = delete;

  void SetBootFile(std::vector<uint8_t> bytes) { bootFile_ = std::move(bytes); }
  void SetStarted(bool started) { started_ = started; }
  bool Started() const { return started_; }
  // The next LoadFile calls answer these statuses (with the boot file's size) before the
  // device answers normally again.
  void ScriptLoadFile(std::vector<EFI_STATUS> answers) { scripted_.assign(answers.begin(), answers.end()); }
  // Each Stop stops the base code; false makes it answer EFI_NOT_STARTED and stay as it is.
  void SetStopWorks(bool works) { stopWorks_ = works; }

  const std::vector<LoadFileCall> &LoadFileCalls() const { return loadFileCalls_; }
  int StopCalls() const { return stopCalls_; }

 private:
  static PxeDevice *FromLoadFile(EFI_LOAD_FILE_PROTOCOL *This);
  static PxeDevice *FromPxe(EFI_PXE_BASE_CODE_PROTOCOL *This);
  static EFI_STATUS EFIAPI LoadFile(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                    BOOLEAN BootPolicy, UINTN *BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI Start(EFI_PXE_BASE_CODE_PROTOCOL *This, BOOLEAN UseIpv6);
  static EFI_STATUS EFIAPI Stop(EFI_PXE_BASE_CODE_PROTOCOL *This);

  Firmware &firmware_;
  EFI_HANDLE handle_;
  bool withLoadFile_;
  EFI_LOAD_FILE_PROTOCOL loadFile_{};
  EFI_PXE_BASE_CODE_PROTOCOL pxe_{};
  std::vector<uint8_t> bootFile_;
  bool started_ = false;
  bool stopWorks_ = true;
  std::deque<EFI_STATUS> scripted_;
  std::vector<LoadFileCall> loadFileCalls_;
  int stopCalls_ = 0;
};

}  // namespace host
