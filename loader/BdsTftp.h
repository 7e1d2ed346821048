// The TFTP source: the file an IPv4 device path names, downloaded from its TFTP server after
// DHCP (unless the path carries a static address), with a progress bar on the console.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/Mtftp4.h>

// The progress of one download, the Context of its MTFTP4 token.
struct TFTP_PROGRESS {
  UINT64 ExpectedSize;  // what the server announced; 0 when unknown
  UINT64 Received;      // data bytes of the current attempt
  UINT64 LastShown;     // Received at the last update of the console
};

// The buffer when the server announces no size, and the step by which a buffer that turned
// out too small grows.
inline constexpr UINT64 TFTP_DEFAULT_BUFFER_SIZE = 0x1000000;  // 16 MiB
inline constexpr UINT64 TFTP_BUFFER_GROWTH = 0x1000000;        // 16 MiB
// The largest buffer a download may take: room for the initrds of full distributions
// (hundreds of MiB) while a server cannot make the loader ask for all of memory. A larger
// announced size, or a download that outgrows it, fails the load.
inline constexpr UINT64 TFTP_DOWNLOAD_BOUND = 0x40000000;  // 1 GiB

// The bar: an opening bracket, TFTP_BAR_MARKS positions, a closing bracket, " %7d Kb".
inline constexpr UINTN TFTP_BAR_MARKS = 40;
inline constexpr UINTN TFTP_BAR_LINE = 53;
// Without a known size the count advances in steps of this many bytes.
inline constexpr UINT64 TFTP_COUNT_STEP = 51200;

// The CheckPacket of the download: counts the data of each data packet and redraws the bar
// (or the count) on the console. Always EFI_SUCCESS.
EFI_STATUS EFIAPI TftpProgressCheck(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token, UINT16 PacketLength,
                                    EFI_MTFTP4_PACKET *Packet);

bool TftpSourceSupported(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE Handle,
                         const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS TftpSourceLoad(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE Handle,
                          const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, EFI_ALLOCATE_TYPE AllocationType,
                          EFI_PHYSICAL_ADDRESS *ImageAddress, UINTN *ImageSize);
