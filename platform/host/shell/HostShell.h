// The shell protocol of the host firmware: mapped names over device handles, current
// directories, page-break mode; the rest of the table answers EFI_UNSUPPORTED (or null,
// false).
//
//   host::Shell shell;                           // on a handle of its own
//   shell.Map(u"fs0:", diskHandle);              // a handle carrying a device path
//   shell.SetCurrentDirectory(u"fs0:", u"\\boot");
//
// GetDevicePathFromFilePath turns "fs0:\boot\Image", "fs0:Image" (against fs0:'s current
// directory) or "Image" (against the current mapping's) into the mapped handle's device path
// followed by one file-path node holding the full path ("\boot\Image", '/' read as '\'). A
// path whose mapping is unknown, or a relative one without a current mapping, gives null;
// whether the file exists is not checked. Results are firmware pool memory for the caller.
//
// The protocol's members take no interface pointer, so one Shell is current at a time (the
// most recent one alive).
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/Shell.h>

#include <string>
#include <vector>

#include "platform/host/Firmware.h"

namespace host {

class Shell {
 public:
  // Installs the protocol on handle (a new handle when null).
  explicit Shell(EFI_HANDLE handle = nullptr, Firmware &firmware = Firmware::Current());
  ~Shell();
  Shell(const Shell &) = delete;
  Shell &operator=(const Shell &) = delete;

  EFI_SHELL_PROTOCOL *Protocol() { return &protocol_; }
  EFI_HANDLE Handle() const { return handle_; }

  // Maps name ("fs0:", matched without regard to case) to a device handle; the first mapping
  // becomes the current one.
  void Map(std::u16string name, EFI_HANDLE device);
  // The current directory of a mapping ("\" until set), and the current mapping itself.
  void SetCurrentDirectory(std::u16string mapping, std::u16string directory);
  bool PageBreak() const { return pageBreak_; }
  // Calls of GetDevicePathFromFilePath so far.
  const std::vector<std::u16string> &FilePathQueries() const { return queries_; }

 private:
  struct Mapping {
    std::u16string name;  // with its ':'
    EFI_HANDLE device;
    std::u16string directory;
    std::u16string curDirText;  // "fs0:\dir", what GetCurDir hands out
  };

  static Shell &Current();
  Mapping *Find(const std::u16string &name);
  EFI_DEVICE_PATH_PROTOCOL *FilePathToDevicePath(const std::u16string &path);

  static const EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromMap(const CHAR16 *Mapping);
  static EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromFilePath(const CHAR16 *Path);
  static const CHAR16 *EFIAPI GetCurDir(const CHAR16 *FileSystemMapping);
  static EFI_STATUS EFIAPI SetCurDir(const CHAR16 *FileSystem, const CHAR16 *Dir);
  static VOID EFIAPI EnablePageBreak();
  static VOID EFIAPI DisablePageBreak();
  static BOOLEAN EFIAPI GetPageBreak();
  static BOOLEAN EFIAPI BatchIsActive();
  static BOOLEAN EFIAPI IsRootShell();

  Firmware &firmware_;
  EFI_HANDLE handle_;
  Shell *previous_ = nullptr;
  EFI_SHELL_PROTOCOL protocol_{};
  std::vector<Mapping> mappings_;
  std::u16string currentMapping_;  // the current mapping's name
  bool pageBreak_ = false;
  std::vector<std::u16string> queries_;
  static Shell *active_;
};

}  // namespace host
