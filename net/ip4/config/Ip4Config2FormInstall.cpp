// The setup form's child handle and package list.
#include <uefi/protocol/DevicePathNodes.h>
#include <uefi/protocol/ManagedNetwork.h>

#include "lib/devicepath/DevicePathUtilities.h"
#include "lib/hii/HiiLib.h"
#include "lib/print/Print.h"
#include "net/ip4/config/Ip4Config2Form.h"
#include "net/ip4/config/Ip4Config2FormAccess.h"
#include "net/ip4/config/Ip4Config2Items.h"

namespace {

// The longest form set help and MAC line, in characters with the terminator.
constexpr UINTN kMacLineLength = 64;

// Puts "text (MAC:...)" as the form set's help and "MAC:..." as string 5.
EFI_STATUS NameTheController(EFI_HII_HANDLE Handle, const CHAR16 *MacText) {
  // The fetched help is a pool copy, freed once it is formatted. The result goes back under the
  // same string id, so a second run on one package list would append the MAC twice.
  CHAR16 *help = HiiStringFetch(Handle, IP4_CFG_STR_FORM_SET_HELP, nullptr);
  if (help == nullptr) return EFI_OUT_OF_RESOURCES;
  CHAR16 line[kMacLineLength];
  // The size is passed in bytes: 64 characters of CHAR16 make 128.
  PrintUtf16(line, sizeof(line), u"%s (MAC:%s)", help, MacText);
  PoolFree(help);
  if (HiiStringStore(Handle, IP4_CFG_STR_FORM_SET_HELP, line, nullptr) == 0) return EFI_OUT_OF_RESOURCES;
  PrintUtf16(line, sizeof(line), u"MAC:%s", MacText);
  if (HiiStringStore(Handle, IP4_CFG_STR_MAC, line, nullptr) == 0) return EFI_OUT_OF_RESOURCES;
  return EFI_SUCCESS;
}

// Builds in the order path, handle, child link, packages. A failure returns at once with the
// earlier steps in place; Ip4CfgFormInstall then has Ip4CfgFormRemove undo them, going by which
// fields are set.
EFI_STATUS Install(IP4_CONFIG2_DATA *Config) {
  IP4_SERVICE_DATA *service = Ip4CfgServiceOf(Config);
  EFI_DEVICE_PATH_PROTOCOL *controllerPath = nullptr;
  EFI_STATUS status = gBS->HandleProtocol(service->NicController, &gEfiDevicePathProtocolGuid,
                                          reinterpret_cast<VOID **>(&controllerPath));
  if (EFI_ERROR(status)) return status;
  DEVICE_NODE_VENDOR vendor = {};
  // The node length is two bytes, low byte first: a 4-byte header and a 16-byte GUID give {20, 0}.
  vendor.Header = {HARDWARE_DEVICE_PATH, HW_SUBTYPE_VENDOR, {sizeof(vendor), 0}};
  vendor.Guid = Ip4SetupVendorPathGuid;
  Config->FormDevicePath = DevicePathAppendNode(controllerPath, &vendor.Header);
  if (Config->FormDevicePath == nullptr) return EFI_OUT_OF_RESOURCES;

  // Filled before the installation, since the protocol can be called as soon as it is on the
  // handle.
  Config->FormAccess = {Ip4CfgExtractConfig, Ip4CfgRouteConfig, Ip4CfgFormCallback};
  // FormChildHandle is null on entry, which makes the firmware create a new handle. The two
  // protocols go on together or not at all.
  status = gBS->InstallMultipleProtocolInterfaces(&Config->FormChildHandle, &gEfiDevicePathProtocolGuid,
                                                  Config->FormDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                                  &Config->FormAccess, nullptr);
  if (EFI_ERROR(status)) {
    // Null tells Ip4CfgFormRemove that there is no handle to close or uninstall.
    Config->FormChildHandle = nullptr;
    return status;
  }
  // The form's handle is a child of the controller.
  VOID *binding = nullptr;
  // The open is made for the parent-child record it leaves; the returned interface is not used.
  // Ip4CfgFormRemove closes it with the same agent and child handle.
  status = gBS->OpenProtocol(service->NicController, &gEfiManagedNetworkServiceBindingProtocolGuid, &binding,
                             service->DriverImage, Config->FormChildHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(status)) return status;

  // Registered only now because the list carries the child handle, where the browser looks for the
  // device path and the access protocol.
  Config->FormHiiHandle =
      HiiPackagesRegister(&Ip4SetupFormSetGuid, Config->FormChildHandle, Ip4SetupStrings.Bytes, Ip4SetupForms.Bytes,
                          static_cast<const UINT8 *>(nullptr));
  if (Config->FormHiiHandle == nullptr) return EFI_OUT_OF_RESOURCES;
  // The same text names the stored record.
  return NameTheController(Config->FormHiiHandle, service->MacText);
}

}  // namespace

EFI_STATUS Ip4CfgFormInstall(IP4_CONFIG2_DATA *Config) {
  Config->FormSignature = IP4_FORM_SIGNATURE;
  // Without these services the form's handles and pointers stay null, so a later Ip4CfgFormRemove
  // finds no form to take down.
  if (EFI_ERROR(HiiServicesFind())) {
    DEBUG_PRINT(DEBUG_INFO, "IPv4 config: no HII routing, string or database service: no setup form\n");
    return EFI_SUCCESS;
  }
  const EFI_STATUS status = Install(Config);
  if (EFI_ERROR(status)) Ip4CfgFormRemove(Config);
  return status;
}

// Serves both a complete form and one whose installation stopped part way. Handles and pointers
// are cleared as they are released, so a second call does not release them again.
VOID Ip4CfgFormRemove(IP4_CONFIG2_DATA *Config) {
  IP4_SERVICE_DATA *service = Ip4CfgServiceOf(Config);
  // The package list goes first: it names the handle for the browser.
  if (Config->FormHiiHandle != nullptr) {
    HiiPackagesUnregister(Config->FormHiiHandle);
    Config->FormHiiHandle = nullptr;
  }
  if (Config->FormChildHandle != nullptr) {
    gBS->CloseProtocol(service->NicController, &gEfiManagedNetworkServiceBindingProtocolGuid, service->DriverImage,
                       Config->FormChildHandle);
    // Uninstalling must name the same interface pointers that were installed, so the device path
    // may be freed only afterwards.
    gBS->UninstallMultipleProtocolInterfaces(Config->FormChildHandle, &gEfiDevicePathProtocolGuid,
                                             Config->FormDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                             &Config->FormAccess, nullptr);
    Config->FormChildHandle = nullptr;
  }
  PoolFree(Config->FormDevicePath);
  Config->FormDevicePath = nullptr;
  PoolFree(Config->NvManualAddress);
  PoolFree(Config->NvGateway);
  PoolFree(Config->NvDns);
  Config->NvManualAddress = Config->NvGateway = Config->NvDns = nullptr;
  // The counts go to zero with their pointers, so no count describes a freed list.
  Config->NvManualAddressCount = Config->NvGatewayCount = Config->NvDnsCount = 0;
}
