// Images in the process: handles with EFI_LOADED_IMAGE_PROTOCOL (and the loaded image's
// device path) for in-process entry points, a registry of built-in images that LoadImage
// finds by file-path device path or by source buffer, and StartImage, Exit, UnloadImage.
//
// Exit returns from StartImage by longjmp to the frame StartImage set up: the frames of the
// image between them are abandoned without running destructors. Entry points of tests and
// of our firmware code hold no such objects across an Exit; keep it that way.
#pragma once

#include <uefi/Uefi.h>

#include <csetjmp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

class Firmware;

// What an image is: given to Create, or registered for LoadImage to find.
struct ImageInfo {
  EFI_IMAGE_ENTRY_POINT entry = nullptr;
  // A boot-service driver stays loaded after a successful start; an application (and any
  // image whose entry fails) is unloaded when its entry returns.
  bool driver = false;
  EFI_HANDLE parent = nullptr;
  EFI_HANDLE device = nullptr;
  std::vector<uint8_t> filePath;     // device path bytes, end node included; empty for none
  std::vector<uint8_t> loadOptions;  // handed to the image as LoadOptions
  VOID *imageBase = nullptr;
  uint64_t imageSize = 0;
  EFI_IMAGE_UNLOAD unload = nullptr;
};

class ImageService {
 public:
  explicit ImageService(Firmware &firmware) : firmware_(firmware) {}
  ~ImageService();
  ImageService(const ImageService &) = delete;
  ImageService &operator=(const ImageService &) = delete;

  // A new image handle, already loaded (not started). Null if the protocols cannot be
  // installed (recorded as a fault).
  EFI_HANDLE Create(const ImageInfo &info);
  // Marks an image as running without calling it (the fixture's own image is one).
  void MarkStarted(EFI_HANDLE image);

  // LoadImage finds the image under this device path (compared byte for byte, end node included)...
  void Register(std::vector<uint8_t> devicePath, ImageInfo info);
  // ...or, when given a source buffer, under these exact bytes.
  void RegisterSource(std::vector<uint8_t> source, ImageInfo info);

  EFI_STATUS Load(BOOLEAN bootPolicy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL *path, VOID *source,
                  UINTN sourceSize, EFI_HANDLE *image);
  EFI_STATUS Start(EFI_HANDLE image, UINTN *exitDataSize, CHAR16 **exitData);
  EFI_STATUS Exit(EFI_HANDLE image, EFI_STATUS status, UINTN exitDataSize, CHAR16 *exitData);
  EFI_STATUS Unload(EFI_HANDLE image);

  bool IsImage(EFI_HANDLE handle) const;
  size_t Count() const { return images_.size(); }

 private:
  struct Image {
    EFI_HANDLE handle = nullptr;
    ImageInfo info;
    EFI_LOADED_IMAGE_PROTOCOL loaded{};
    std::vector<uint8_t> devicePath;  // the loaded image's full device path
    bool started = false;
    bool running = false;
    std::jmp_buf *exitJump = nullptr;
    EFI_STATUS exitStatus = EFI_SUCCESS;
    UINTN exitDataSize = 0;
    CHAR16 *exitData = nullptr;
  };
  struct Registered {
    std::vector<uint8_t> key;
    ImageInfo info;
  };

  Image *Find(EFI_HANDLE handle) const;
  EFI_HANDLE CreateWithPath(const ImageInfo &info, std::vector<uint8_t> devicePath);
  // Closes what the image opened as agent, uninstalls its protocols, forgets it.
  void Remove(Image *image);

  Firmware &firmware_;
  std::vector<std::unique_ptr<Image>> images_;
  std::vector<EFI_HANDLE> running_;  // images inside StartImage, innermost last
  std::vector<Registered> byPath_;
  std::vector<Registered> bySource_;
};

}  // namespace host
