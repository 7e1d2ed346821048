/*
 * Keeps the set of loaded images and carries control into and out of their entry points. Load
 * finds a registered entry by source bytes or device path, splits the path into device and
 * remainder, and hands the result to CreateWithPath, which publishes the protocols on a new
 * handle. Start then calls the entry and regains control either by a normal return or through
 * Exit, which leaves its results in the Image record and jumps back. Remove is the common end for
 * applications, failed starts and unloads. Any of these calls may free an Image, so code that has
 * run image code looks its handle up again instead of reusing a pointer.
 */
#include "platform/host/ImageService.h"

#include <algorithm>
#include <cstring>

#include "platform/host/DevicePathWalk.h"
#include "platform/host/Firmware.h"

namespace host {

ImageService::~ImageService() = default;

ImageService::Image *ImageService::Find(EFI_HANDLE handle) const {
  // A null handle matches nothing, so callers may pass one unchecked.
  for (const auto &image : images_)
    if (image->handle == handle && handle != nullptr) return image.get();
  return nullptr;
}

bool ImageService::IsImage(EFI_HANDLE handle) const { return Find(handle) != nullptr; }

EFI_HANDLE ImageService::Create(const ImageInfo &info) { return CreateWithPath(info, info.filePath); }

// Builds the Image on the heap, because the protocol installed on the handle is a member of it and
// must keep its address while images_ grows.
EFI_HANDLE ImageService::CreateWithPath(const ImageInfo &info, std::vector<uint8_t> devicePath) {
  auto image = std::make_unique<Image>();
  image->info = info;
  EFI_LOADED_IMAGE_PROTOCOL &loaded = image->loaded;
  loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loaded.ParentHandle = info.parent;
  loaded.SystemTable = firmware_.SystemTable();
  loaded.DeviceHandle = info.device;
  // FilePath and LoadOptions point into the Image's own copy of info, not the caller's, so they
  // stay valid until Remove frees the Image.
  loaded.FilePath = info.filePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(image->info.filePath.data());
  loaded.LoadOptionsSize = uint32_t(info.loadOptions.size());
  loaded.LoadOptions = image->info.loadOptions.empty() ? nullptr : image->info.loadOptions.data();
  loaded.ImageBase = info.imageBase;
  loaded.ImageSize = info.imageSize;
  loaded.ImageCodeType = info.driver ? EfiBootServicesCode : EfiLoaderCode;
  loaded.ImageDataType = info.driver ? EfiBootServicesData : EfiLoaderData;
  loaded.Unload = info.unload;
  image->devicePath = std::move(devicePath);

  HandleDatabase &handles = firmware_.Handles();
  EFI_HANDLE handle = nullptr;
  // Installing on a null handle makes the database create one; the second install then adds to
  // that same handle.
  if (EFI_ERROR(handles.Install(&handle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &image->loaded))) {
    firmware_.Fault("could not install the loaded-image protocol on a new image handle");
    return nullptr;
  }
  VOID *path = image->devicePath.empty() ? nullptr : image->devicePath.data();
  handles.Install(&handle, &gEfiLoadedImageDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, path);
  image->handle = handle;
  images_.push_back(std::move(image));
  return handle;
}

void ImageService::MarkStarted(EFI_HANDLE handle) {
  // No exitJump is set here, so Exit refuses such an image, and Start refuses it as already
  // started.
  if (Image *image = Find(handle)) image->started = image->running = true;
}

void ImageService::Register(std::vector<uint8_t> devicePath, ImageInfo info) {
  byPath_.push_back(Registered{std::move(devicePath), std::move(info)});
}

void ImageService::RegisterSource(std::vector<uint8_t> source, ImageInfo info) {
  bySource_.push_back(Registered{std::move(source), std::move(info)});
}

EFI_STATUS ImageService::Load(BOOLEAN bootPolicy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL *path, VOID *source,
                              UINTN sourceSize, EFI_HANDLE *imageHandle) {
  // The parent must be an image still in images_, not just any handle in the database.
  if (imageHandle == nullptr || !IsImage(parent)) return EFI_INVALID_PARAMETER;
  if (path == nullptr && source == nullptr) return EFI_NOT_FOUND;
  std::vector<uint8_t> fullPath;
  if (path != nullptr) {
    fullPath = CopyDevicePath(path);
    if (fullPath.empty()) return EFI_INVALID_PARAMETER;
  }
  const Registered *found = nullptr;
  if (source != nullptr) {
    const auto *bytes = static_cast<const uint8_t *>(source);
    // Sizes are compared first, so the byte comparison never reads past the caller's buffer. The
    // search runs on after a match, so the latest of several equal registrations wins, here and in
    // the path search below.
    for (const Registered &entry : bySource_)
      if (entry.key.size() == sourceSize && std::equal(entry.key.begin(), entry.key.end(), bytes)) found = &entry;
  } else {
    for (const Registered &entry : byPath_)
      if (entry.key == fullPath) found = &entry;
  }
  if (found == nullptr) return source != nullptr ? EFI_UNSUPPORTED : EFI_NOT_FOUND;

  // The device is the handle whose device path is the longest prefix; the file path is the
  // rest. Without such a handle the whole path is the file path.
  ImageInfo info = found->info;
  info.parent = parent;
  info.device = nullptr;
  info.filePath = fullPath;
  if (!fullPath.empty()) {
    EFI_DEVICE_PATH_PROTOCOL *remaining = path;
    EFI_HANDLE device = nullptr;
    // On success remaining has moved past the part the device matched. If a device's path is A/B,
    // loading A/B/C gives that device and a file path of C plus the end node.
    if (firmware_.Handles().LocateDevicePath(&gEfiDevicePathProtocolGuid, &remaining, &device) == EFI_SUCCESS) {
      info.device = device;
      info.filePath = CopyDevicePath(remaining);
    }
  }
  // The loaded image's device path is the whole path it was loaded from.
  EFI_HANDLE handle = CreateWithPath(info, fullPath);
  if (handle == nullptr) return EFI_OUT_OF_RESOURCES;
  *imageHandle = handle;
  return EFI_SUCCESS;
}

EFI_STATUS ImageService::Start(EFI_HANDLE handle, UINTN *exitDataSize, CHAR16 **exitData) {
  Image *image = Find(handle);
  // An image starts once only: started is never reset, even for a driver that stays loaded.
  if (image == nullptr || image->started || image->info.entry == nullptr) return EFI_INVALID_PARAMETER;
  image->started = image->running = true;
  running_.push_back(handle);
  // The jump buffer lives in this stack frame, so exitJump may be used only while Start is active
  // and is cleared below once the entry has finished.
  std::jmp_buf jump;
  image->exitJump = &jump;
  EFI_STATUS status;
  // setjmp gives 0 on the direct call, which runs the entry, and 1 when Exit jumps back, in which
  // case the status comes from the Image record.
  if (setjmp(jump) == 0) {
    status = image->info.entry(handle, firmware_.SystemTable());
  } else {
    status = Find(handle)->exitStatus;  // Exit found it, so it is still there
  }
  // Exit accepts only the newest running handle and nested starts pop their own, so the last
  // element here is this image.
  running_.pop_back();
  image = Find(handle);
  if (image == nullptr) return status;  // the image unloaded itself
  image->exitJump = nullptr;
  image->running = false;

  // Exit data is pool memory that passes to the caller, who may not want it.
  UINTN dataSize = image->exitDataSize;
  CHAR16 *data = image->exitData;
  // Cleared before the data is handed on or freed, so the record keeps no pointer to memory it has
  // given up.
  image->exitDataSize = 0;
  image->exitData = nullptr;
  if (exitDataSize != nullptr) *exitDataSize = data != nullptr ? dataSize : 0;
  if (exitData != nullptr) *exitData = data;
  else if (data != nullptr) firmware_.Pool().Free(data);

  // Must come last, since Remove frees the Image that the lines above still read.
  if (!image->info.driver || EFI_ERROR(status)) Remove(image);
  return status;
}

EFI_STATUS ImageService::Exit(EFI_HANDLE handle, EFI_STATUS status, UINTN exitDataSize, CHAR16 *exitData) {
  Image *image = Find(handle);
  if (image == nullptr) return EFI_INVALID_PARAMETER;
  if (!image->started) {
    Remove(image);  // an image that never ran leaves by unloading
    return EFI_SUCCESS;
  }
  // Only the innermost running image can leave: its StartImage frame is the newest.
  if (!image->running || image->exitJump == nullptr || running_.empty() || running_.back() != handle)
    return EFI_INVALID_PARAMETER;
  // Start will free this block or pass it on as pool memory, so a foreign pointer is reported and
  // dropped while the exit itself goes ahead.
  if (exitData != nullptr && !firmware_.Pool().Owns(exitData)) {
    firmware_.Fault("Exit with exit data that is not a pool block");
    exitData = nullptr;
  }
  image->exitStatus = status;
  image->exitDataSize = exitData != nullptr ? exitDataSize : 0;
  image->exitData = exitData;
  // Control does not come back here; Start resumes at its setjmp.
  std::longjmp(*image->exitJump, 1);
}

EFI_STATUS ImageService::Unload(EFI_HANDLE handle) {
  Image *image = Find(handle);
  if (image == nullptr) return EFI_INVALID_PARAMETER;
  if (image->started) {
    // Reads the published protocol, not info.unload, so a handler that the image stored there
    // while running is honoured.
    if (image->loaded.Unload == nullptr) return EFI_UNSUPPORTED;
    EFI_STATUS status = image->loaded.Unload(handle);
    if (EFI_ERROR(status)) return status;
    // The handler ran image code and may already have removed the image.
    image = Find(handle);
    if (image == nullptr) return EFI_SUCCESS;
  }
  Remove(image);
  return EFI_SUCCESS;
}

// Frees the Image, so the caller's pointer is dead afterwards.
void ImageService::Remove(Image *image) {
  HandleDatabase &handles = firmware_.Handles();
  EFI_HANDLE handle = image->handle;
  // What the image opened as an agent is closed for it.
  handles.CloseAllByAgent(handle);
  // The handle may have left the database already; the record is still dropped below.
  if (handles.IsHandle(handle)) {
    // Must yield the same pointer that CreateWithPath installed, null for an empty path, because
    // Uninstall is given the interface to remove.
    VOID *path = image->devicePath.empty() ? nullptr : image->devicePath.data();
    handles.Uninstall(handle, &gEfiLoadedImageDevicePathProtocolGuid, path);
    handles.Uninstall(handle, &gEfiLoadedImageProtocolGuid, &image->loaded);
  }
  images_.erase(std::find_if(images_.begin(), images_.end(), [image](const auto &i) { return i.get() == image; }));
}

}  // namespace host
