// Device-path node records: the fixed part of every node kind we print, by type and subtype.
//
// Each record starts with the 4-byte node header and ends where the node's fixed fields end,
// so sizeof(record) is the shortest valid node of that kind; variable data (strings, vendor
// bytes, extra addresses) follows it inside the node's Length. Nodes inside a path carry no
// alignment: read them through an aligned copy, through a packed record (marked below), or
// byte by byte. Records whose natural C++ layout would add padding or misplace a field are
// packed; the others have the exact layout without it. Multi-byte fields are little-endian
// unless a comment says otherwise.
#pragma once

#include <uefi/Types.h>
#include <uefi/protocol/DevicePath.h>
// ---------------------------------------------------------------------------------------
// Hardware (type 1)

inline constexpr UINT8 HW_SUBTYPE_PCI = 0x01;
inline constexpr UINT8 HW_SUBTYPE_PCCARD = 0x02;
inline constexpr UINT8 HW_SUBTYPE_MEMORY_MAPPED = 0x03;
inline constexpr UINT8 HW_SUBTYPE_VENDOR = 0x04;
inline constexpr UINT8 HW_SUBTYPE_CONTROLLER = 0x05;
inline constexpr UINT8 HW_SUBTYPE_BMC = 0x06;

struct DEVICE_NODE_PCI {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
static_assert(sizeof(DEVICE_NODE_PCI) == 6);
static_assert(offsetof(DEVICE_NODE_PCI, Device) == 5);

struct DEVICE_NODE_PCCARD {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;
};
static_assert(sizeof(DEVICE_NODE_PCCARD) == 5);

struct DEVICE_NODE_MEMORY_MAPPED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;  // an EFI_MEMORY_TYPE
  UINT64 StartingAddress;
  UINT64 EndingAddress;
};
static_assert(sizeof(DEVICE_NODE_MEMORY_MAPPED) == 24);
static_assert(offsetof(DEVICE_NODE_MEMORY_MAPPED, StartingAddress) == 8);
static_assert(offsetof(DEVICE_NODE_MEMORY_MAPPED, EndingAddress) == 16);

// Hardware, messaging and media vendor nodes share this layout; vendor data follows.
struct DEVICE_NODE_VENDOR {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(DEVICE_NODE_VENDOR) == 20);
static_assert(offsetof(DEVICE_NODE_VENDOR, Guid) == 4);

struct DEVICE_NODE_CONTROLLER {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};
static_assert(sizeof(DEVICE_NODE_CONTROLLER) == 8);

struct DEVICE_NODE_BMC {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;
  UINT8 BaseAddress[8];  // 64-bit, unaligned
};
static_assert(sizeof(DEVICE_NODE_BMC) == 13);
static_assert(offsetof(DEVICE_NODE_BMC, BaseAddress) == 5);

// ---------------------------------------------------------------------------------------
// ACPI (type 2)

inline constexpr UINT8 ACPI_SUBTYPE_HID = 0x01;
inline constexpr UINT8 ACPI_SUBTYPE_EXTENDED_HID = 0x02;
inline constexpr UINT8 ACPI_SUBTYPE_ADR = 0x03;

// A compressed EISA identifier: three 5-bit letters in the low 16 bits, the product number
// in the high 16 bits. 0x41D0 is "PNP".
inline constexpr UINT32 EISA_PNP_ID_CONST = 0x41d0;
constexpr UINT32 EisaPnpId(UINT32 Product) { return (Product << 16) | EISA_PNP_ID_CONST; }
constexpr bool EisaIsPnp(UINT32 Id) { return (Id & 0xffff) == EISA_PNP_ID_CONST; }
constexpr UINT32 EisaProduct(UINT32 Id) { return Id >> 16; }

struct DEVICE_NODE_ACPI_HID {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
};
static_assert(sizeof(DEVICE_NODE_ACPI_HID) == 12);
static_assert(offsetof(DEVICE_NODE_ACPI_HID, UID) == 8);

// Followed by three NUL-terminated ASCII strings: HIDSTR, UIDSTR, CIDSTR (in that order).
struct DEVICE_NODE_ACPI_EXTENDED_HID {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  UINT32 CID;
};
static_assert(sizeof(DEVICE_NODE_ACPI_EXTENDED_HID) == 16);
static_assert(offsetof(DEVICE_NODE_ACPI_EXTENDED_HID, CID) == 12);
// The fixed part and three empty strings.
inline constexpr UINT16 ACPI_EXTENDED_HID_MIN_LENGTH = 19;

// One _ADR value; further 32-bit _ADR values may follow.
struct DEVICE_NODE_ACPI_ADR {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ADR;
};
static_assert(sizeof(DEVICE_NODE_ACPI_ADR) == 8);

// ---------------------------------------------------------------------------------------
// Messaging (type 3)

inline constexpr UINT8 MSG_SUBTYPE_ATAPI = 0x01;
inline constexpr UINT8 MSG_SUBTYPE_SCSI = 0x02;
inline constexpr UINT8 MSG_SUBTYPE_FIBRE_CHANNEL = 0x03;
inline constexpr UINT8 MSG_SUBTYPE_1394 = 0x04;
inline constexpr UINT8 MSG_SUBTYPE_USB = 0x05;
inline constexpr UINT8 MSG_SUBTYPE_I2O = 0x06;
inline constexpr UINT8 MSG_SUBTYPE_INFINIBAND = 0x09;
inline constexpr UINT8 MSG_SUBTYPE_VENDOR = 0x0a;
inline constexpr UINT8 MSG_SUBTYPE_MAC_ADDRESS = 0x0b;
inline constexpr UINT8 MSG_SUBTYPE_IPV4 = 0x0c;
inline constexpr UINT8 MSG_SUBTYPE_IPV6 = 0x0d;
inline constexpr UINT8 MSG_SUBTYPE_UART = 0x0e;
inline constexpr UINT8 MSG_SUBTYPE_USB_CLASS = 0x0f;
inline constexpr UINT8 MSG_SUBTYPE_USB_WWID = 0x10;
inline constexpr UINT8 MSG_SUBTYPE_DEVICE_LOGICAL_UNIT = 0x11;
inline constexpr UINT8 MSG_SUBTYPE_SATA = 0x12;
inline constexpr UINT8 MSG_SUBTYPE_ISCSI = 0x13;
inline constexpr UINT8 MSG_SUBTYPE_VLAN = 0x14;
inline constexpr UINT8 MSG_SUBTYPE_FIBRE_CHANNEL_EX = 0x15;
inline constexpr UINT8 MSG_SUBTYPE_SAS_EX = 0x16;
inline constexpr UINT8 MSG_SUBTYPE_NVME_NAMESPACE = 0x17;
inline constexpr UINT8 MSG_SUBTYPE_URI = 0x18;
inline constexpr UINT8 MSG_SUBTYPE_UFS = 0x19;
inline constexpr UINT8 MSG_SUBTYPE_SD = 0x1a;
inline constexpr UINT8 MSG_SUBTYPE_BLUETOOTH = 0x1b;
inline constexpr UINT8 MSG_SUBTYPE_WIFI = 0x1c;

struct DEVICE_NODE_ATAPI {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;  // 0 primary, 1 secondary
  UINT8 SlaveMaster;       // 0 master, 1 slave
  UINT16 Lun;
};
static_assert(sizeof(DEVICE_NODE_ATAPI) == 8);
static_assert(offsetof(DEVICE_NODE_ATAPI, Lun) == 6);

struct DEVICE_NODE_SCSI {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};
static_assert(sizeof(DEVICE_NODE_SCSI) == 8);
static_assert(offsetof(DEVICE_NODE_SCSI, Lun) == 6);

struct DEVICE_NODE_FIBRE_CHANNEL {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
};
static_assert(sizeof(DEVICE_NODE_FIBRE_CHANNEL) == 24);
static_assert(offsetof(DEVICE_NODE_FIBRE_CHANNEL, WWN) == 8);
static_assert(offsetof(DEVICE_NODE_FIBRE_CHANNEL, Lun) == 16);

// World wide name and LUN as the fabric sends them: byte arrays, most significant first.
struct DEVICE_NODE_FIBRE_CHANNEL_EX {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT8 WWN[8];
  UINT8 Lun[8];
};
static_assert(sizeof(DEVICE_NODE_FIBRE_CHANNEL_EX) == 24);
static_assert(offsetof(DEVICE_NODE_FIBRE_CHANNEL_EX, WWN) == 8);
static_assert(offsetof(DEVICE_NODE_FIBRE_CHANNEL_EX, Lun) == 16);

struct DEVICE_NODE_1394 {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 Guid;  // the device's 64-bit unique identifier
};
static_assert(sizeof(DEVICE_NODE_1394) == 16);
static_assert(offsetof(DEVICE_NODE_1394, Guid) == 8);

struct DEVICE_NODE_USB {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
static_assert(sizeof(DEVICE_NODE_USB) == 6);

struct DEVICE_NODE_I2O {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
};
static_assert(sizeof(DEVICE_NODE_I2O) == 8);

// The port GID reads as a GUID in text; the fourth identifier is the IOC GUID or the
// service ID, as ResourceFlags bit 0 says.
struct DEVICE_NODE_INFINIBAND {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
};
static_assert(sizeof(DEVICE_NODE_INFINIBAND) == 48);
static_assert(offsetof(DEVICE_NODE_INFINIBAND, PortGid) == 8);
static_assert(offsetof(DEVICE_NODE_INFINIBAND, ServiceId) == 24);
static_assert(offsetof(DEVICE_NODE_INFINIBAND, DeviceId) == 40);

struct DEVICE_NODE_MAC_ADDRESS {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_MAC_ADDRESS MacAddress;
  UINT8 IfType;  // the network interface type of RFC 3232 (1 = Ethernet)
};
static_assert(sizeof(DEVICE_NODE_MAC_ADDRESS) == 37);
static_assert(offsetof(DEVICE_NODE_MAC_ADDRESS, IfType) == 36);

// Older nodes end after StaticIpAddress (length 19); current ones carry the gateway and
// subnet mask (length 27).
struct __attribute__((packed)) DEVICE_NODE_IPV4 {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv4_ADDRESS LocalIpAddress;
  EFI_IPv4_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  BOOLEAN StaticIpAddress;
  EFI_IPv4_ADDRESS GatewayIpAddress;
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert(sizeof(DEVICE_NODE_IPV4) == 27);
static_assert(offsetof(DEVICE_NODE_IPV4, RemoteIpAddress) == 8);
static_assert(offsetof(DEVICE_NODE_IPV4, Protocol) == 16);
static_assert(offsetof(DEVICE_NODE_IPV4, StaticIpAddress) == 18);
static_assert(offsetof(DEVICE_NODE_IPV4, GatewayIpAddress) == 19);
static_assert(offsetof(DEVICE_NODE_IPV4, SubnetMask) == 23);
inline constexpr UINT16 IPV4_NODE_SHORT_LENGTH = 19;

// Older nodes end after the origin byte, then called StaticIpAddress (length 43); current
// ones carry the prefix length and gateway (length 60).
struct DEVICE_NODE_IPV6 {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv6_ADDRESS LocalIpAddress;
  EFI_IPv6_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 IpAddressOrigin;  // 0 static, 1 stateless auto-configuration, 2 stateful
  UINT8 PrefixLength;
  EFI_IPv6_ADDRESS GatewayIpAddress;
};
static_assert(sizeof(DEVICE_NODE_IPV6) == 60);
static_assert(offsetof(DEVICE_NODE_IPV6, RemoteIpAddress) == 20);
static_assert(offsetof(DEVICE_NODE_IPV6, Protocol) == 40);
static_assert(offsetof(DEVICE_NODE_IPV6, IpAddressOrigin) == 42);
static_assert(offsetof(DEVICE_NODE_IPV6, PrefixLength) == 43);
static_assert(offsetof(DEVICE_NODE_IPV6, GatewayIpAddress) == 44);
inline constexpr UINT16 IPV6_NODE_SHORT_LENGTH = 43;

struct __attribute__((packed)) DEVICE_NODE_UART {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 BaudRate;  // 0: the device's default
  UINT8 DataBits;   // 0: default
  UINT8 Parity;     // 0 default, 1 none, 2 even, 3 odd, 4 mark, 5 space
  UINT8 StopBits;   // 0 default, 1 one, 2 one and a half, 3 two
};
static_assert(sizeof(DEVICE_NODE_UART) == 19);
static_assert(offsetof(DEVICE_NODE_UART, BaudRate) == 8);
static_assert(offsetof(DEVICE_NODE_UART, StopBits) == 18);

struct __attribute__((packed)) DEVICE_NODE_USB_CLASS {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};
static_assert(sizeof(DEVICE_NODE_USB_CLASS) == 11);
static_assert(offsetof(DEVICE_NODE_USB_CLASS, DeviceClass) == 8);
static_assert(offsetof(DEVICE_NODE_USB_CLASS, DeviceProtocol) == 10);

// Followed by the serial number: UTF-16 characters up to the node's end, no terminator.
struct DEVICE_NODE_USB_WWID {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
};
static_assert(sizeof(DEVICE_NODE_USB_WWID) == 10);
static_assert(offsetof(DEVICE_NODE_USB_WWID, ProductId) == 8);

struct DEVICE_NODE_DEVICE_LOGICAL_UNIT {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};
static_assert(sizeof(DEVICE_NODE_DEVICE_LOGICAL_UNIT) == 5);

struct DEVICE_NODE_SATA {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  UINT16 PortMultiplierPortNumber;  // 0xFFFF: attached directly
  UINT16 Lun;
};
static_assert(sizeof(DEVICE_NODE_SATA) == 10);
static_assert(offsetof(DEVICE_NODE_SATA, Lun) == 8);

// Followed by the target name: ASCII up to the node's end, no terminator.
struct __attribute__((packed)) DEVICE_NODE_ISCSI {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;  // 0 TCP
  UINT16 LoginOption;      // ISCSI_LOGIN_* bits
  UINT8 Lun[8];            // as the target sends it, most significant first
  UINT16 TargetPortalGroupTag;
};
static_assert(sizeof(DEVICE_NODE_ISCSI) == 18);
static_assert(offsetof(DEVICE_NODE_ISCSI, Lun) == 8);
static_assert(offsetof(DEVICE_NODE_ISCSI, TargetPortalGroupTag) == 16);
inline constexpr UINT16 ISCSI_LOGIN_HEADER_DIGEST_CRC32C = 0x0002;
inline constexpr UINT16 ISCSI_LOGIN_DATA_DIGEST_CRC32C = 0x0008;
inline constexpr UINT16 ISCSI_LOGIN_AUTH_NONE = 0x0800;
inline constexpr UINT16 ISCSI_LOGIN_AUTH_CHAP_UNI = 0x1000;

struct DEVICE_NODE_VLAN {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};
static_assert(sizeof(DEVICE_NODE_VLAN) == 6);

// SAS address and LUN as byte arrays, most significant first.
struct DEVICE_NODE_SAS_EX {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SasAddress[8];
  UINT8 Lun[8];
  UINT16 DeviceTopology;  // SAS_TOPOLOGY_* fields
  UINT16 RelativeTargetPort;
};
static_assert(sizeof(DEVICE_NODE_SAS_EX) == 24);
static_assert(offsetof(DEVICE_NODE_SAS_EX, Lun) == 12);
static_assert(offsetof(DEVICE_NODE_SAS_EX, DeviceTopology) == 20);

struct DEVICE_NODE_NVME_NAMESPACE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  UINT64 NamespaceUuid;  // the namespace's IEEE EUI-64
};
static_assert(sizeof(DEVICE_NODE_NVME_NAMESPACE) == 16);
static_assert(offsetof(DEVICE_NODE_NVME_NAMESPACE, NamespaceUuid) == 8);

// Followed by the URI: ASCII up to the node's end, no terminator (RFC 3986).
struct DEVICE_NODE_URI {
  EFI_DEVICE_PATH_PROTOCOL Header;
};
static_assert(sizeof(DEVICE_NODE_URI) == 4);

struct DEVICE_NODE_UFS {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Pun;
  UINT8 Lun;
};
static_assert(sizeof(DEVICE_NODE_UFS) == 6);

struct DEVICE_NODE_SD {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
static_assert(sizeof(DEVICE_NODE_SD) == 5);

// The device address as the controller reports it: least significant byte first.
struct DEVICE_NODE_BLUETOOTH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Address[6];
};
static_assert(sizeof(DEVICE_NODE_BLUETOOTH) == 10);

// The SSID: up to 32 octets, NUL-terminated when shorter.
struct DEVICE_NODE_WIFI {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SSId[32];
};
static_assert(sizeof(DEVICE_NODE_WIFI) == 36);

// Messaging vendor nodes with a layout of their own after the vendor GUID.

inline constexpr EFI_GUID gEfiPcAnsiGuid = {
    0xe0c14753, 0xf9be, 0x11d2, {0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID gEfiVt100Guid = {
    0xdfa66065, 0xb419, 0x11d3, {0x9a, 0x2d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID gEfiVt100PlusGuid = {
    0x7baec70b, 0x57e0, 0x4c76, {0x8e, 0x87, 0x2f, 0x9e, 0x28, 0x08, 0x83, 0x43}};
inline constexpr EFI_GUID gEfiVtUtf8Guid = {
    0xad15a0d6, 0x8bec, 0x4acf, {0xa0, 0x73, 0xd0, 0x1d, 0xe7, 0x7e, 0x2d, 0x88}};
inline constexpr EFI_GUID gEfiUartFlowControlGuid = {
    0x37499a9d, 0x542f, 0x4c89, {0xa0, 0x26, 0x35, 0xda, 0x14, 0x20, 0x94, 0xe4}};
inline constexpr EFI_GUID gEfiSasDevicePathGuid = {
    0xd487ddb4, 0x008b, 0x11d9, {0xaf, 0xdc, 0x00, 0x10, 0x83, 0xff, 0xca, 0x4d}};
inline constexpr EFI_GUID gEfiDebugPortGuid = {
    0xeba4e8d2, 0x3858, 0x41ec, {0xa2, 0x81, 0x26, 0x47, 0xba, 0x96, 0x60, 0xd0}};

struct DEVICE_NODE_UART_FLOW_CONTROL {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;  // gEfiUartFlowControlGuid
  UINT32 FlowControlMap;  // UART_FLOW_CONTROL_* in bits 0-1
};
static_assert(sizeof(DEVICE_NODE_UART_FLOW_CONTROL) == 24);
static_assert(offsetof(DEVICE_NODE_UART_FLOW_CONTROL, FlowControlMap) == 20);
inline constexpr UINT32 UART_FLOW_CONTROL_HARDWARE = 0x1;
inline constexpr UINT32 UART_FLOW_CONTROL_XON_XOFF = 0x2;

struct __attribute__((packed)) DEVICE_NODE_SAS {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;  // gEfiSasDevicePathGuid
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;  // SAS_TOPOLOGY_* fields
  UINT16 RelativeTargetPort;
};
static_assert(sizeof(DEVICE_NODE_SAS) == 44);
static_assert(offsetof(DEVICE_NODE_SAS, Reserved) == 20);
static_assert(offsetof(DEVICE_NODE_SAS, SasAddress) == 24);
static_assert(offsetof(DEVICE_NODE_SAS, DeviceTopology) == 40);
static_assert(offsetof(DEVICE_NODE_SAS, RelativeTargetPort) == 42);

// Device topology of the SAS nodes. Bits 0-3: how much is known (0 nothing, 1 the bits
// below, 2 also the drive bay in bits 8-15, counted from 0); bit 4 SATA (else SAS); bit 5
// external (else internal); bit 6 through an expander (else direct).
inline constexpr UINT16 SAS_TOPOLOGY_INFO_MASK = 0x000f;
inline constexpr UINT16 SAS_TOPOLOGY_INFO_NONE = 0x0;
inline constexpr UINT16 SAS_TOPOLOGY_INFO_BASIC = 0x1;
inline constexpr UINT16 SAS_TOPOLOGY_INFO_DRIVE_BAY = 0x2;
inline constexpr UINT16 SAS_TOPOLOGY_SATA = 0x0010;
inline constexpr UINT16 SAS_TOPOLOGY_EXTERNAL = 0x0020;
inline constexpr UINT16 SAS_TOPOLOGY_EXPANDED = 0x0040;

// ---------------------------------------------------------------------------------------
// Media (type 4)

inline constexpr UINT8 MEDIA_SUBTYPE_HARD_DRIVE = 0x01;
inline constexpr UINT8 MEDIA_SUBTYPE_CDROM = 0x02;
inline constexpr UINT8 MEDIA_SUBTYPE_VENDOR = 0x03;
inline constexpr UINT8 MEDIA_SUBTYPE_FILE_PATH = 0x04;
inline constexpr UINT8 MEDIA_SUBTYPE_PROTOCOL = 0x05;
inline constexpr UINT8 MEDIA_SUBTYPE_FV_FILE = 0x06;
inline constexpr UINT8 MEDIA_SUBTYPE_FV = 0x07;
inline constexpr UINT8 MEDIA_SUBTYPE_RELATIVE_OFFSET_RANGE = 0x08;
inline constexpr UINT8 MEDIA_SUBTYPE_RAM_DISK = 0x09;

struct __attribute__((packed)) DEVICE_NODE_HARD_DRIVE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  UINT64 PartitionStart;  // in blocks
  UINT64 PartitionSize;   // in blocks
  UINT8 Signature[16];    // MBR: 32-bit disk signature in the first 4 bytes; GPT: the partition GUID
  UINT8 MBRType;          // 1 legacy MBR, 2 GPT
  UINT8 SignatureType;    // HARD_DRIVE_SIGNATURE_*
};
static_assert(sizeof(DEVICE_NODE_HARD_DRIVE) == 42);
static_assert(offsetof(DEVICE_NODE_HARD_DRIVE, PartitionStart) == 8);
static_assert(offsetof(DEVICE_NODE_HARD_DRIVE, Signature) == 24);
static_assert(offsetof(DEVICE_NODE_HARD_DRIVE, MBRType) == 40);
static_assert(offsetof(DEVICE_NODE_HARD_DRIVE, SignatureType) == 41);
inline constexpr UINT8 HARD_DRIVE_SIGNATURE_NONE = 0x00;
inline constexpr UINT8 HARD_DRIVE_SIGNATURE_MBR = 0x01;
inline constexpr UINT8 HARD_DRIVE_SIGNATURE_GUID = 0x02;

struct DEVICE_NODE_CDROM {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
};
static_assert(sizeof(DEVICE_NODE_CDROM) == 24);
static_assert(offsetof(DEVICE_NODE_CDROM, PartitionStart) == 8);

// Followed by the path name: UTF-16, NUL-terminated, up to the node's end.
struct DEVICE_NODE_FILE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
};
static_assert(sizeof(DEVICE_NODE_FILE_PATH) == 4);

struct DEVICE_NODE_MEDIA_PROTOCOL {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
};
static_assert(sizeof(DEVICE_NODE_MEDIA_PROTOCOL) == 20);

struct DEVICE_NODE_FV_FILE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};
static_assert(sizeof(DEVICE_NODE_FV_FILE) == 20);

struct DEVICE_NODE_FV {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
};
static_assert(sizeof(DEVICE_NODE_FV) == 20);

struct DEVICE_NODE_RELATIVE_OFFSET_RANGE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
};
static_assert(sizeof(DEVICE_NODE_RELATIVE_OFFSET_RANGE) == 24);
static_assert(offsetof(DEVICE_NODE_RELATIVE_OFFSET_RANGE, StartingOffset) == 8);

struct __attribute__((packed)) DEVICE_NODE_RAM_DISK {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT64 StartingAddress;  // unaligned
  UINT64 EndingAddress;    // unaligned
  EFI_GUID TypeGuid;
  UINT16 Instance;
};
static_assert(sizeof(DEVICE_NODE_RAM_DISK) == 38);
static_assert(offsetof(DEVICE_NODE_RAM_DISK, EndingAddress) == 12);
static_assert(offsetof(DEVICE_NODE_RAM_DISK, TypeGuid) == 20);
static_assert(offsetof(DEVICE_NODE_RAM_DISK, Instance) == 36);

inline constexpr EFI_GUID gEfiVirtualDiskGuid = {
    0x77ab535a, 0x45fc, 0x624b, {0x55, 0x60, 0xf7, 0xb2, 0x81, 0xd1, 0xf9, 0x6e}};
inline constexpr EFI_GUID gEfiVirtualCdGuid = {
    0x3d5abd30, 0x4175, 0x87ce, {0x6d, 0x64, 0xd2, 0xad, 0xe5, 0x23, 0xc4, 0xbb}};
inline constexpr EFI_GUID gEfiPersistentVirtualDiskGuid = {
    0x5cea02c9, 0x4d07, 0x69d3, {0x26, 0x9f, 0x44, 0x96, 0xfb, 0xe0, 0x96, 0xf9}};
inline constexpr EFI_GUID gEfiPersistentVirtualCdGuid = {
    0x08018188, 0x42cd, 0xbb48, {0x10, 0x0f, 0x53, 0x87, 0xd5, 0x3d, 0xed, 0x3d}};

// ---------------------------------------------------------------------------------------
// BBS legacy boot (type 5)

inline constexpr UINT8 BBS_SUBTYPE_BBS = 0x01;

// Followed by the description: ASCII, NUL-terminated, up to the node's end.
struct DEVICE_NODE_BBS {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;  // BBS_TYPE_*
  UINT16 StatusFlag;
};
static_assert(sizeof(DEVICE_NODE_BBS) == 8);
static_assert(offsetof(DEVICE_NODE_BBS, StatusFlag) == 6);
inline constexpr UINT16 BBS_TYPE_FLOPPY = 0x01;
inline constexpr UINT16 BBS_TYPE_HARD_DRIVE = 0x02;
inline constexpr UINT16 BBS_TYPE_CDROM = 0x03;
inline constexpr UINT16 BBS_TYPE_PCMCIA = 0x04;
inline constexpr UINT16 BBS_TYPE_USB = 0x05;
inline constexpr UINT16 BBS_TYPE_EMBEDDED_NETWORK = 0x06;
