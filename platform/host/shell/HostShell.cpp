/*
 * Implements the host's shell protocol over a list of mappings, each a name, a device handle and a
 * current directory. The static protocol functions reach their object through Current(), then read
 * or change its mappings and page-break flag. Paths are resolved in FilePathToDevicePath, which
 * picks a mapping, completes the path with that mapping's directory and appends it to the device's
 * own path. Shells nest: each remembers the one that was current before it and brings it back when
 * it ends.
 */
#include "platform/host/shell/HostShell.h"

#include <algorithm>
#include <cstring>

#include "platform/host/DevicePathWalk.h"
#include "platform/host/Unoffered.h"

namespace host {

namespace {

// Folds ASCII letters only; other characters have to match exactly.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has.
bool SameName(const std::u16string &a, const std::u16string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return Upper(x) == Upper(y);
         });
}

}  // namespace

// Top of a stack of live shells, linked through previous_.
Shell *Shell::active_ = nullptr;

Shell::Shell(EFI_HANDLE handle, Firmware &firmware) : firmware_(firmware), handle_(handle) {
  EFI_SHELL_PROTOCOL &p = protocol_;
  Unoffer(p.Execute);
  Unoffer(p.GetEnv);
  Unoffer(p.SetEnv);
  Unoffer(p.GetAlias);
  Unoffer(p.SetAlias);
  Unoffer(p.GetHelpText);
  p.GetDevicePathFromMap = GetDevicePathFromMap;
  Unoffer(p.GetMapFromDevicePath);
  p.GetDevicePathFromFilePath = GetDevicePathFromFilePath;
  Unoffer(p.GetFilePathFromDevicePath);
  Unoffer(p.SetMap);
  p.GetCurDir = GetCurDir;
  p.SetCurDir = SetCurDir;
  Unoffer(p.OpenFileList);
  Unoffer(p.FreeFileList);
  Unoffer(p.RemoveDupInFileList);
  p.BatchIsActive = BatchIsActive;
  p.IsRootShell = IsRootShell;
  p.EnablePageBreak = EnablePageBreak;
  p.DisablePageBreak = DisablePageBreak;
  p.GetPageBreak = GetPageBreak;
  Unoffer(p.GetDeviceName);
  Unoffer(p.GetFileInfo);
  Unoffer(p.SetFileInfo);
  Unoffer(p.OpenFileByName);
  Unoffer(p.CloseFile);
  Unoffer(p.CreateFile);
  Unoffer(p.ReadFile);
  Unoffer(p.WriteFile);
  Unoffer(p.DeleteFile);
  Unoffer(p.DeleteFileByName);
  Unoffer(p.GetFilePosition);
  Unoffer(p.SetFilePosition);
  Unoffer(p.FlushFile);
  Unoffer(p.FindFiles);
  Unoffer(p.FindFilesInDir);
  Unoffer(p.GetFileSize);
  Unoffer(p.OpenRoot);
  Unoffer(p.OpenRootByHandle);
  // This slot is an event, not a function, so it is left null: there is no break event to wait on.
  p.ExecutionBreak = nullptr;
  p.MajorVersion = EFI_SHELL_MAJOR_VERSION;
  p.MinorVersion = EFI_SHELL_MINOR_VERSION;
  Unoffer(p.RegisterGuidName);
  Unoffer(p.GetGuidName);
  Unoffer(p.GetGuidFromName);
  Unoffer(p.GetEnvEx);

  if (EFI_ERROR(firmware_.Handles().Install(&handle_, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &protocol_))) {
    firmware_.Fault("could not install the shell protocol");
  }
  previous_ = active_;
  active_ = this;
}

Shell::~Shell() {
  firmware_.Handles().Uninstall(handle_, &gEfiShellProtocolGuid, &protocol_);
  // Shells have to end in the reverse order of their construction; otherwise this could bring back
  // a pointer to one already gone.
  active_ = previous_;
}

// Serves the static members, which get no object from their caller. It has to return a reference,
// so with no shell alive it records a fault and aborts.
Shell &Shell::Current() {
  if (active_ == nullptr) {
    Firmware::Current().Fault("a shell protocol member was called with no host shell alive");
    std::abort();
  }
  return *active_;
}

void Shell::Map(std::u16string name, EFI_HANDLE device) {
  // Mapping a known name again swaps the device only; its directory, its spelling and the current
  // mapping stay.
  if (Mapping *existing = Find(name)) {
    existing->device = device;
    return;
  }
  mappings_.push_back(Mapping{name, device, u"\\", name + u"\\"});
  if (currentMapping_.empty()) currentMapping_ = name;
}

void Shell::SetCurrentDirectory(std::u16string mapping, std::u16string directory) {
  Mapping *m = Find(mapping);
  if (m == nullptr) {
    firmware_.Fault("SetCurrentDirectory of an unmapped name");
    return;
  }
  // Slashes are turned first, so that "/boot" counts as starting at the root. "boot" becomes
  // "\boot" and an empty text "\": a name without a leading backslash is taken from the root, not
  // from the directory set before. The stored directory is thus never empty, which
  // FilePathToDevicePath relies on when it looks at its last character.
  std::replace(directory.begin(), directory.end(), u'/', u'\\');
  if (directory.empty() || directory.front() != u'\\') directory.insert(directory.begin(), u'\\');
  m->directory = directory;
  m->curDirText = m->name + directory;
  // Setting a directory also makes its mapping the current one, for calls through SetCurDir too.
  currentMapping_ = m->name;
}

// The pointer leads into mappings_, so it must not be kept across a Map that adds an entry.
Shell::Mapping *Shell::Find(const std::u16string &name) {
  for (Mapping &m : mappings_)
    if (SameName(m.name, name)) return &m;
  return nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *Shell::FilePathToDevicePath(const std::u16string &path) {
  std::u16string mappingName;
  std::u16string rest;
  const size_t colon = path.find(u':');
  if (colon != std::u16string::npos) {
    // The colon stays with the name, as mappings are stored with theirs.
    mappingName = path.substr(0, colon + 1);
    rest = path.substr(colon + 1);
  } else {
    if (currentMapping_.empty()) return nullptr;
    mappingName = currentMapping_;
    rest = path;
  }
  Mapping *mapping = Find(mappingName);
  if (mapping == nullptr) return nullptr;

  VOID *interface = nullptr;
  if (EFI_ERROR(firmware_.Handles().HandleProtocol(mapping->device, &gEfiDevicePathProtocolGuid, &interface)) ||
      interface == nullptr)
    return nullptr;
  const auto *device = static_cast<const uint8_t *>(interface);
  const size_t deviceBytes = DevicePathSize(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(interface));
  // Anything shorter than an end node would make the prefix length below wrap around.
  if (deviceBytes < END_DEVICE_PATH_LENGTH) return nullptr;

  std::replace(rest.begin(), rest.end(), u'/', u'\\');
  std::u16string full;
  if (!rest.empty() && rest.front() == u'\\') {
    full = rest;
  } else {
    full = mapping->directory;
    if (!rest.empty()) {
      // "\boot" needs a separator before "Image", while the root "\" already ends in one.
      if (full.back() != u'\\') full += u'\\';
      full += rest;
    }
  }

  // The device's nodes, one file-path node, the end node.
  const size_t nodeBytes = 4 + (full.size() + 1) * sizeof(char16_t);
  // The node's length field has 16 bits, so a longer path cannot be expressed.
  if (nodeBytes > 0xffff) return nullptr;
  const size_t prefix = deviceBytes - END_DEVICE_PATH_LENGTH;
  const size_t total = prefix + nodeBytes + END_DEVICE_PATH_LENGTH;
  auto *out = static_cast<uint8_t *>(firmware_.Pool().AllocateForCaller(total));
  if (out == nullptr) return nullptr;
  // The device's end node is left out, since a reader of the path would stop there and miss the
  // file node.
  std::memcpy(out, device, prefix);
  uint8_t *node = out + prefix;
  node[0] = MEDIA_DEVICE_PATH;
  node[1] = 4;  // file path
  // Low byte first: "\boot\Image" has 11 characters, so with its terminating null the node takes 4
  // + 12 * 2 = 28 bytes, stored as 0x1C, 0x00.
  node[2] = uint8_t(nodeBytes);
  node[3] = uint8_t(nodeBytes >> 8);
  std::memcpy(node + 4, full.c_str(), (full.size() + 1) * sizeof(char16_t));
  uint8_t *end = node + nodeBytes;
  end[0] = END_DEVICE_PATH_TYPE;
  end[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  end[2] = END_DEVICE_PATH_LENGTH;
  end[3] = 0;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(out);
}

// Hands out the very interface found on the device handle, not a new path as
// GetDevicePathFromFilePath does, so the caller must not free it.
const EFI_DEVICE_PATH_PROTOCOL *EFIAPI Shell::GetDevicePathFromMap(const CHAR16 *Mapping) {
  if (Mapping == nullptr) return nullptr;
  Shell &self = Current();
  Shell::Mapping *m = self.Find(Mapping);
  if (m == nullptr) return nullptr;
  VOID *interface = nullptr;
  if (EFI_ERROR(self.firmware_.Handles().HandleProtocol(m->device, &gEfiDevicePathProtocolGuid, &interface)))
    return nullptr;
  return static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(interface);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI Shell::GetDevicePathFromFilePath(const CHAR16 *Path) {
  if (Path == nullptr) return nullptr;
  Shell &self = Current();
  // Recorded before the path is resolved, so queries that fail are listed too; a null path is not.
  self.queries_.emplace_back(Path);
  return self.FilePathToDevicePath(Path);
}

// A null mapping name means the current mapping; before the first Map the answer is null. The text
// belongs to the mapping, so a caller should copy it before a directory is set or a mapping added.
const CHAR16 *EFIAPI Shell::GetCurDir(const CHAR16 *FileSystemMapping) {
  Shell &self = Current();
  const std::u16string name = FileSystemMapping != nullptr ? std::u16string(FileSystemMapping) : self.currentMapping_;
  Shell::Mapping *m = self.Find(name);
  return m == nullptr ? nullptr : m->curDirText.c_str();
}

EFI_STATUS EFIAPI Shell::SetCurDir(const CHAR16 *FileSystem, const CHAR16 *Dir) {
  if (Dir == nullptr) return EFI_INVALID_PARAMETER;
  Shell &self = Current();
  const std::u16string name = FileSystem != nullptr ? std::u16string(FileSystem) : self.currentMapping_;
  // Checked here because SetCurrentDirectory records an unknown name as a firmware fault, while a
  // caller of the protocol just gets an error status.
  if (self.Find(name) == nullptr) return EFI_NOT_FOUND;
  self.SetCurrentDirectory(name, Dir);
  return EFI_SUCCESS;
}

VOID EFIAPI Shell::EnablePageBreak() { Current().pageBreak_ = true; }
VOID EFIAPI Shell::DisablePageBreak() { Current().pageBreak_ = false; }
BOOLEAN EFIAPI Shell::GetPageBreak() { return Current().pageBreak_ ? TRUE : FALSE; }
// Both answers are fixed: no script runs in this shell, and it has no parent shell.
BOOLEAN EFIAPI Shell::BatchIsActive() { return FALSE; }
BOOLEAN EFIAPI Shell::IsRootShell() { return TRUE; }

}  // namespace host
