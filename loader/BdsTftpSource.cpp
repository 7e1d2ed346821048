// The TFTP source: an IPv4 node followed by a file-path node, on a network controller with
// the MTFTP4 service. The station address comes from DHCP unless the node carries a static
// one; the file's size is asked first ("tsize", RFC 2349) so that the buffer fits it, and a
// download that outgrows its buffer is tried again with a larger one, up to a bound.
#include <uefi/protocol/DevicePathNodes.h>
#include <uefi/protocol/Dhcp4.h>
#include <uefi/protocol/Mtftp4.h>

#include "lib/base/Base.h"
#include "lib/devicepath/DevicePath.h"
#include "lib/print/Print.h"
#include "loader/BdsFilePath.h"
#include "loader/BdsTftp.h"
#include "net/lib/NetServiceChild.h"

namespace {

// DHCP options 1 (subnet mask) and 3 (router), asked for with the parameter request list (55).
constexpr UINT8 kParameterRequestList[] = {55, 2, 1, 3};

constexpr UINT16 kTryCount = 6;
constexpr UINT16 kTimeoutSeconds = 4;
constexpr CHAR8 kSizeOption[] = "tsize";

// The two children and what this source did with them, for the clean-up.
struct TFTP_SESSION {
  EFI_HANDLE Controller;
  EFI_HANDLE Dhcp4Child;
  EFI_DHCP4_PROTOCOL *Dhcp4;
  bool DhcpStarted;  // started here, so stopped here
  EFI_HANDLE Mtftp4Child;
  EFI_MTFTP4_PROTOCOL *Mtftp4;
  CHAR8 *FileName;
  TFTP_PROGRESS *Progress;
};

// The IPv4 node's fields, read byte by byte: the node carries no alignment.
struct IPV4_NODE_FIELDS {
  EFI_IPv4_ADDRESS Local;
  EFI_IPv4_ADDRESS Remote;
  bool Static;
  EFI_IPv4_ADDRESS Gateway;
  EFI_IPv4_ADDRESS SubnetMask;
};

IPV4_NODE_FIELDS Ipv4NodeRead(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const auto *bytes = reinterpret_cast<const UINT8 *>(Node);
  IPV4_NODE_FIELDS fields = {};
  CopyMem(&fields.Local, bytes + offsetof(DEVICE_NODE_IPV4, LocalIpAddress), sizeof(EFI_IPv4_ADDRESS));
  CopyMem(&fields.Remote, bytes + offsetof(DEVICE_NODE_IPV4, RemoteIpAddress), sizeof(EFI_IPv4_ADDRESS));
  fields.Static = bytes[offsetof(DEVICE_NODE_IPV4, StaticIpAddress)] != 0;
  // Older, shorter nodes end before the gateway and the mask.
  if (DevicePathNodeLength(Node) >= sizeof(DEVICE_NODE_IPV4)) {
    CopyMem(&fields.Gateway, bytes + offsetof(DEVICE_NODE_IPV4, GatewayIpAddress), sizeof(EFI_IPv4_ADDRESS));
    CopyMem(&fields.SubnetMask, bytes + offsetof(DEVICE_NODE_IPV4, SubnetMask), sizeof(EFI_IPv4_ADDRESS));
  }
  return fields;
}

// A child of Binding on the controller, its protocol opened by the loader.
EFI_STATUS ChildOpen(EFI_HANDLE Controller, const EFI_GUID *Binding, const EFI_GUID *Protocol, EFI_HANDLE *Child,
                     VOID **Interface) {
  EFI_STATUS status = ServiceChildCreate(Controller, gImageHandle, Binding, Child);
  if (EFI_ERROR(status)) {
    *Child = nullptr;
    return status;
  }
  status = gBS->OpenProtocol(*Child, Protocol, Interface, gImageHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) *Interface = nullptr;
  return status;
}

// Step 3: the station address by DHCP.
EFI_STATUS DhcpAcquire(TFTP_SESSION *Session, EFI_DHCP4_MODE_DATA *Mode) {
  EFI_DHCP4_PROTOCOL *dhcp = Session->Dhcp4;
  EFI_DHCP4_PACKET_OPTION *options[1] = {
      reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(const_cast<UINT8 *>(kParameterRequestList))};
  EFI_DHCP4_CONFIG_DATA config = {};
  config.OptionCount = 1;
  config.OptionList = options;
  EFI_STATUS status = dhcp->Configure(dhcp, &config);
  Session->DhcpStarted = true;
  // Another child of this controller may hold the configuration already.
  if (EFI_ERROR(status) && status != EFI_ACCESS_DENIED) {
    ConsolePrint(u"Error while configuring the DHCP4 protocol\n");
    return status;
  }
  status = dhcp->Start(dhcp, nullptr);
  if (status == EFI_ALREADY_STARTED) {
    Session->DhcpStarted = false;
  } else if (EFI_ERROR(status)) {
    ConsolePrint(u"DHCP configuration failed\n");
    return status;
  }
  status = dhcp->GetModeData(dhcp, Mode);
  if (EFI_ERROR(status)) return status;
  if (Mode->State != Dhcp4Bound) {
    ConsolePrint(u"DHCP configuration failed\n");
    return EFI_TIMEOUT;
  }
  return EFI_SUCCESS;
}

// Step 5: the file-path node's text as 8-bit characters. A character beyond 8 bits has no
// place in a TFTP request: such a name is refused rather than sent mangled.
EFI_STATUS FileNameMake(const EFI_DEVICE_PATH_PROTOCOL *FileNode, CHAR8 **FileName) {
  CHAR16 *text = DevicePathNodeToText(FileNode, FALSE, FALSE);
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  const UINTN length = StrLen(text);
  auto *name = static_cast<CHAR8 *>(PoolAlloc(length + 1));
  EFI_STATUS status = name == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  for (UINTN i = 0; !EFI_ERROR(status) && i < length; ++i) {
    if (text[i] > 0xFF) status = EFI_INVALID_PARAMETER;
    name[i] = CHAR8(text[i]);
  }
  PoolFree(text);
  if (EFI_ERROR(status)) {
    PoolFree(name);
    return status;
  }
  name[length] = 0;
  *FileName = name;
  return EFI_SUCCESS;
}

// Step 6: the size the server announces for the file, 0 when it announces none.
UINT64 AnnouncedSize(EFI_MTFTP4_PROTOCOL *Mtftp, CHAR8 *FileName) {
  UINT8 zero[] = "0";
  EFI_MTFTP4_OPTION request = {reinterpret_cast<UINT8 *>(const_cast<CHAR8 *>(kSizeOption)), zero};
  UINT32 packetLength = 0;
  EFI_MTFTP4_PACKET *packet = nullptr;
  EFI_STATUS status = Mtftp->GetInfo(Mtftp, nullptr, reinterpret_cast<UINT8 *>(FileName), nullptr, 1, &request,
                                     &packetLength, &packet);
  // An error packet comes back too, and is the caller's to release like any answer.
  if (EFI_ERROR(status)) {
    PoolFree(packet);
    return 0;
  }

  UINT64 size = 0;
  UINT32 count = 0;
  EFI_MTFTP4_OPTION *options = nullptr;
  if (!EFI_ERROR(Mtftp->ParseOptions(Mtftp, packetLength, packet, &count, &options)) && options != nullptr) {
    for (UINT32 i = 0; i < count; ++i) {
      const auto *name = reinterpret_cast<const CHAR8 *>(options[i].OptionStr);
      if (name == nullptr || options[i].ValueStr == nullptr || AsciiStrCompareN(name, kSizeOption, 5) != 0) continue;
      size = AsciiStrDecimalValue64(reinterpret_cast<const CHAR8 *>(options[i].ValueStr));
      break;
    }
  }
  PoolFree(options);
  PoolFree(packet);
  return size;
}

// The buffer after EFI_BUFFER_TOO_SMALL: the next multiple of the growth step, or more when
// the driver learnt a larger size on the way.
UINT64 BufferGrow(UINT64 BufferSize, UINT64 Reported) {
  UINT64 next = (BufferSize + TFTP_BUFFER_GROWTH) / TFTP_BUFFER_GROWTH * TFTP_BUFFER_GROWTH;
  if (Reported > next && Reported <= TFTP_DOWNLOAD_BOUND)
    next = (Reported + TFTP_BUFFER_GROWTH - 1) / TFTP_BUFFER_GROWTH * TFTP_BUFFER_GROWTH;
  return next;
}

// Steps 7 and 8: the download rounds.
EFI_STATUS Download(TFTP_SESSION *Session, UINT64 BufferSize, EFI_ALLOCATE_TYPE AllocationType,
                    EFI_PHYSICAL_ADDRESS *ImageAddress, UINTN *ImageSize) {
  // The first answer only ends when a round has run; a size beyond the bound gets none.
  EFI_STATUS status = EFI_BAD_BUFFER_SIZE;
  while (BufferSize <= TFTP_DOWNLOAD_BOUND) {
    const UINTN pages = EFI_SIZE_TO_PAGES(UINTN(BufferSize));
    EFI_PHYSICAL_ADDRESS address = *ImageAddress;
    status = gBS->AllocatePages(AllocationType, EfiBootServicesCode, pages, &address);
    if (EFI_ERROR(status)) {
      ConsolePrint(u"Failed to allocate space for image\n");
      return status;
    }

    Session->Progress->Received = 0;
    Session->Progress->LastShown = 0;
    EFI_MTFTP4_TOKEN token = {};
    token.Filename = reinterpret_cast<UINT8 *>(Session->FileName);
    token.BufferSize = BufferSize;
    token.Buffer = reinterpret_cast<VOID *>(UINTN(address));
    token.Context = Session->Progress;
    token.CheckPacket = TftpProgressCheck;
    ConsolePrint(u"Downloading the file <%a> from the TFTP server\n", Session->FileName);
    status = Session->Mtftp4->ReadFile(Session->Mtftp4, &token);
    ConsolePrint(u"\n");

    // A driver that claims more than the buffer held has not delivered the file; an empty
    // file is no image.
    if (!EFI_ERROR(status) && token.BufferSize > BufferSize) status = EFI_DEVICE_ERROR;
    if (!EFI_ERROR(status) && token.BufferSize == 0) status = EFI_END_OF_FILE;
    if (!EFI_ERROR(status)) {
      // The caller releases the pages of the image's own size: the rest of a buffer sized
      // before the file was known goes back now.
      const UINTN used = EFI_SIZE_TO_PAGES(UINTN(token.BufferSize));
      if (used < pages) gBS->FreePages(address + EFI_PAGES_TO_SIZE(used), pages - used);
      *ImageAddress = address;
      if (ImageSize != nullptr) *ImageSize = UINTN(token.BufferSize);
      return EFI_SUCCESS;
    }
    gBS->FreePages(address, pages);
    if (status != EFI_BUFFER_TOO_SMALL) return status;
    ConsolePrint(u"Downloading failed, file larger than expected.\n");
    BufferSize = BufferGrow(BufferSize, token.BufferSize);
  }
  return status;
}

// Steps 1 to 8.
EFI_STATUS TftpLoad(TFTP_SESSION *Session, const EFI_DEVICE_PATH_PROTOCOL *Ipv4Node,
                    EFI_ALLOCATE_TYPE AllocationType, EFI_PHYSICAL_ADDRESS *ImageAddress, UINTN *ImageSize) {
  const IPV4_NODE_FIELDS node = Ipv4NodeRead(Ipv4Node);
  VOID *interface = nullptr;
  EFI_STATUS status;
  if (!node.Static) {
    status = ChildOpen(Session->Controller, &gEfiDhcp4ServiceBindingProtocolGuid, &gEfiDhcp4ProtocolGuid,
                       &Session->Dhcp4Child, &interface);
    Session->Dhcp4 = static_cast<EFI_DHCP4_PROTOCOL *>(interface);
    if (EFI_ERROR(status)) {
      ConsolePrint(u"Unable to open DHCP4 protocol\n");
      return status;
    }
  }
  status = ChildOpen(Session->Controller, &gEfiMtftp4ServiceBindingProtocolGuid, &gEfiMtftp4ProtocolGuid,
                     &Session->Mtftp4Child, &interface);
  Session->Mtftp4 = static_cast<EFI_MTFTP4_PROTOCOL *>(interface);
  if (EFI_ERROR(status)) {
    ConsolePrint(u"Unable to open MTFTP4 protocol\n");
    return status;
  }

  EFI_MTFTP4_CONFIG_DATA config = {};
  if (node.Static) {
    config.StationIp = node.Local;
    config.SubnetMask = node.SubnetMask;
    config.GatewayIp = node.Gateway;
  } else {
    EFI_DHCP4_MODE_DATA mode = {};
    status = DhcpAcquire(Session, &mode);
    if (EFI_ERROR(status)) return status;
    config.StationIp = mode.ClientAddress;
    config.SubnetMask = mode.SubnetMask;
    config.GatewayIp = mode.RouterAddress;
  }
  config.UseDefaultSetting = FALSE;
  config.ServerIp = node.Remote;
  config.LocalPort = 0;
  config.InitialServerPort = 0;
  config.TryCount = kTryCount;
  config.TimeoutValue = kTimeoutSeconds;
  status = Session->Mtftp4->Configure(Session->Mtftp4, &config);
  if (EFI_ERROR(status)) {
    ConsolePrint(u"Error while configuring the MTFTP4 protocol\n");
    return status;
  }

  status = FileNameMake(DevicePathNextNode(Ipv4Node), &Session->FileName);
  if (EFI_ERROR(status)) return status;

  // A size of 0 says nothing a download could use: taken as unknown.
  const UINT64 announced = AnnouncedSize(Session->Mtftp4, Session->FileName);
  Session->Progress = PoolNewZero<TFTP_PROGRESS>();
  if (Session->Progress == nullptr) return EFI_OUT_OF_RESOURCES;
  Session->Progress->ExpectedSize = announced;
  return Download(Session, announced != 0 ? announced : TFTP_DEFAULT_BUFFER_SIZE, AllocationType, ImageAddress,
                  ImageSize);
}

// Step 9.
VOID SessionClose(TFTP_SESSION *Session) {
  if (Session->Dhcp4Child != nullptr) {
    if (Session->Dhcp4 != nullptr) {
      if (Session->DhcpStarted) Session->Dhcp4->Stop(Session->Dhcp4);
      gBS->CloseProtocol(Session->Dhcp4Child, &gEfiDhcp4ProtocolGuid, gImageHandle, Session->Controller);
    }
    ServiceChildDestroy(Session->Controller, gImageHandle, &gEfiDhcp4ServiceBindingProtocolGuid,
                        Session->Dhcp4Child);
  }
  PoolFree(Session->FileName);
  PoolFree(Session->Progress);
  if (Session->Mtftp4Child != nullptr) {
    if (Session->Mtftp4 != nullptr)
      gBS->CloseProtocol(Session->Mtftp4Child, &gEfiMtftp4ProtocolGuid, gImageHandle, Session->Controller);
    ServiceChildDestroy(Session->Controller, gImageHandle, &gEfiMtftp4ServiceBindingProtocolGuid,
                        Session->Mtftp4Child);
  }
}

bool IsIpv4Node(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathNodeIs(Node, MESSAGING_DEVICE_PATH, MSG_SUBTYPE_IPV4, IPV4_NODE_SHORT_LENGTH);
}

}  // namespace

bool TftpSourceSupported(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE Handle,
                         const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (Handle == nullptr || !IsIpv4Node(RemainingDevicePath) ||
      !DevicePathNodeIs(DevicePathNextNode(RemainingDevicePath), MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_FILE_PATH, 0))
    return false;
  VOID *interface = nullptr;
  return !EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &interface)) &&
         !EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiMtftp4ServiceBindingProtocolGuid, &interface));
}

EFI_STATUS TftpSourceLoad(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE Handle,
                          const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, EFI_ALLOCATE_TYPE AllocationType,
                          EFI_PHYSICAL_ADDRESS *ImageAddress, UINTN *ImageSize) {
  TFTP_SESSION session = {};
  session.Controller = Handle;
  const EFI_STATUS status = TftpLoad(&session, RemainingDevicePath, AllocationType, ImageAddress, ImageSize);
  SessionClose(&session);
  if (EFI_ERROR(status)) {
    *ImageAddress = 0;
    ConsolePrint(u"Failed to download the file - Error=%r\n", status);
  }
  return status;
}
