/*
 * Publishes a scripted USB device by installing a USB I/O table on the given handle and answering
 * descriptor requests from the stored identity. The firmware calls plain static functions, so
 * every live device is kept in a list, and From matches the table pointer against it to find the
 * object. The device descriptor carries the index of the serial number string, which
 * GetStringDescriptor then accepts, in the one language that GetSupportedLanguages lists.
 */
#include "platform/host/boot/UsbDevice.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace host {

namespace {

std::vector<UsbDevice *> &Instances() {
  static std::vector<UsbDevice *> instances;
  return instances;
}

}  // namespace

UsbDevice::UsbDevice(EFI_HANDLE handle, Identity identity, Firmware &firmware)
    : firmware_(firmware), handle_(handle), identity_(std::move(identity)) {
  // Table entries not set here, the transfers among them, stay null because protocol_ is
  // value-initialised.
  protocol_.UsbGetDeviceDescriptor = GetDeviceDescriptor;
  protocol_.UsbGetInterfaceDescriptor = GetInterfaceDescriptor;
  protocol_.UsbGetStringDescriptor = GetStringDescriptor;
  protocol_.UsbGetSupportedLanguages = GetSupportedLanguages;
  protocol_.UsbPortReset = PortReset;
  Instances().push_back(this);
  if (firmware_.Handles().Install(&handle_, &gEfiUsbIoProtocolGuid, EFI_NATIVE_INTERFACE, &protocol_) != EFI_SUCCESS)
    throw std::runtime_error("UsbDevice: the protocol cannot be installed");
}

UsbDevice::~UsbDevice() {
  // The handle may already be gone from the database, so it is checked first. The device leaves
  // the list last, so its table can be resolved for as long as it is installed.
  if (firmware_.Handles().IsHandle(handle_)) firmware_.Handles().Uninstall(handle_, &gEfiUsbIoProtocolGuid, &protocol_);
  auto &instances = Instances();
  instances.erase(std::remove(instances.begin(), instances.end(), this), instances.end());
}

// Compares addresses rather than casting This back to a device, so a foreign pointer is reported
// as a fault instead of being dereferenced. The fault goes to the current firmware, since no
// device was found to name another.
UsbDevice *UsbDevice::From(EFI_USB_IO_PROTOCOL *This) {
  for (UsbDevice *device : Instances())
    if (&device->protocol_ == This) return device;
  Firmware::Current().Fault("UsbDevice: not a USB I/O of ours");
  return nullptr;
}

EFI_STATUS EFIAPI UsbDevice::GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor) {
  UsbDevice *device = From(This);
  if (device == nullptr || Descriptor == nullptr) return EFI_INVALID_PARAMETER;
  const Identity &id = device->identity_;
  EFI_USB_DEVICE_DESCRIPTOR d{};
  d.Length = sizeof(d);
  d.DescriptorType = 1;
  d.BcdUSB = 0x0200;
  d.DeviceClass = id.deviceClass;
  d.DeviceSubClass = id.deviceSubClass;
  d.DeviceProtocol = id.deviceProtocol;
  d.MaxPacketSize0 = 64;
  d.IdVendor = id.vendorId;
  d.IdProduct = id.productId;
  // In USB descriptors, string index 0 means there is no such string. GetStringDescriptor applies
  // the same rule by refusing the request when the serial is empty.
  d.StrSerialNumber = id.serial.empty() ? 0 : kSerialIndex;
  d.NumConfigurations = 1;
  std::memcpy(Descriptor, &d, sizeof(d));
  return EFI_SUCCESS;
}

// The values are positional and must follow the structure's field order: length, descriptor type 4
// (interface), interface number, alternate setting, two endpoints, the class triple, and no name
// string.
EFI_STATUS EFIAPI UsbDevice::GetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                                    EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
  UsbDevice *device = From(This);
  if (device == nullptr || Descriptor == nullptr) return EFI_INVALID_PARAMETER;
  const Identity &id = device->identity_;
  *Descriptor = {sizeof(EFI_USB_INTERFACE_DESCRIPTOR), 4, 0, 0, 2, id.interfaceClass, id.interfaceSubClass,
                 id.interfaceProtocol, 0};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbDevice::GetStringDescriptor(EFI_USB_IO_PROTOCOL *This, UINT16 LangId, UINT8 StringId,
                                                 CHAR16 **String) {
  UsbDevice *device = From(This);
  if (device == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  if (LangId != kLanguage || StringId != kSerialIndex || device->identity_.serial.empty()) return EFI_NOT_FOUND;
  const std::u16string &serial = device->identity_.serial;
  // One extra unit holds the terminator, which c_str() supplies to the copy: a serial of 4
  // characters takes (4 + 1) * 2 = 10 bytes. A new buffer is allocated on each successful call.
  auto *text = static_cast<CHAR16 *>(device->firmware_.Pool().AllocateForCaller((serial.size() + 1) * sizeof(CHAR16)));
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(text, serial.c_str(), (serial.size() + 1) * sizeof(CHAR16));
  *String = text;
  return EFI_SUCCESS;
}

// Hands out the device's own array, not a copy, so the caller must not free it and it is valid
// while the device lives. The size is in bytes: one language gives 2.
EFI_STATUS EFIAPI UsbDevice::GetSupportedLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIdTable,
                                                   UINT16 *TableSize) {
  UsbDevice *device = From(This);
  if (device == nullptr || LangIdTable == nullptr || TableSize == nullptr) return EFI_INVALID_PARAMETER;
  *LangIdTable = device->languages_;
  *TableSize = sizeof(device->languages_);
  return EFI_SUCCESS;
}

// Just checks that the table belongs to a live device; the identity and descriptors are the same
// after a reset.
EFI_STATUS EFIAPI UsbDevice::PortReset(EFI_USB_IO_PROTOCOL *This) {
  return From(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

}  // namespace host
