// A USB device's interface as a USB bus driver publishes it: USB I/O on a handle whose path
// ends in a USB node, with the device's descriptors and its serial number string (language
// 0x0409). No transfer is offered.
//
//   host::DeviceHandle port(PathBytes(u"PciRoot(0x0)/Pci(0x1,0x0)/USB(0x1,0x0)"));
//   host::UsbDevice stick(port.Handle(), {.vendorId = 0x0781, .productId = 0x5581,
//                                         .interfaceClass = 8, .interfaceSubClass = 6,
//                                         .interfaceProtocol = 0x50, .serial = u"4C53..."});
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/UsbIo.h>

#include <cstdint>
#include <string>

#include "platform/host/Firmware.h"

namespace host {

class UsbDevice {
 public:
  struct Identity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // The device's class; 0 means each interface names its own.
    uint8_t deviceClass = 0;
    uint8_t deviceSubClass = 0;
    uint8_t deviceProtocol = 0;
    uint8_t interfaceClass = 0;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    std::u16string serial;  // empty: the device has no serial number string
  };

  UsbDevice(EFI_HANDLE handle, Identity identity, Firmware &firmware = Firmware::Current());
  ~UsbDevice();
  UsbDevice(const UsbDevice &) = delete;
  UsbDevice &operator=(const UsbDevice &) = delete;

  EFI_HANDLE Handle() const { return handle_; }

 private:
  static constexpr uint16_t kLanguage = 0x0409;
  static constexpr uint8_t kSerialIndex = 3;

  static UsbDevice *From(EFI_USB_IO_PROTOCOL *This);
  static EFI_STATUS EFIAPI GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor);
  static EFI_STATUS EFIAPI GetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor);
  static EFI_STATUS EFIAPI GetStringDescriptor(EFI_USB_IO_PROTOCOL *This, UINT16 LangId, UINT8 StringId,
                                               CHAR16 **String);
  static EFI_STATUS EFIAPI GetSupportedLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIdTable, UINT16 *TableSize);
  static EFI_STATUS EFIAPI PortReset(EFI_USB_IO_PROTOCOL *This);

  Firmware &firmware_;
  EFI_HANDLE handle_;
  Identity identity_;
  EFI_USB_IO_PROTOCOL protocol_{};
  UINT16 languages_[1] = {kLanguage};
};

}  // namespace host
