// Records and internal operations of the MTFTP4 driver: TFTP reads (RFC 1350 with the options
// of RFC 2347, 2348, 2349 and 7440) over EFI_UDP4_PROTOCOL children.
//
// One MTFTP4_SERVICE_DATA per controller holds a UDP4 child of its own (its children are
// recorded on it, so that stopping the UDP4 layer reaches them). Each child of ours
// (MTFTP4_INSTANCE_DATA) has, once configured, a UDP4 child for its operations: one
// operation at a time (GetInfo or ReadFile), run by the reader (Mtftp4Reader.h), which
// decides; this driver only moves packets and keeps the clock.
//
// The clock is a periodic MTFTP4_TICK timer that runs while an operation is under way. A
// synchronous operation (no token event) polls the UDP4 child itself so that every packet is
// answered at once, and waits on the firmware only after MTFTP4_SPIN_POLLS polls in a row
// brought nothing: U-Boot fires timers only while someone calls into it, and the host
// firmware's clock moves only while someone waits.
//
// Every packet that changes nothing is counted in the service's drops with its reason. A
// packet from the server's address but not its transfer port is answered with error 5
// (unknown transfer ID, RFC 1350) and changes nothing; one from another address is dropped
// unanswered.
//
// Levels: protocol members work at TPL_CALLBACK; the receive, transmit and tick
// notifications run at TPL_CALLBACK. CheckPacket is called at TPL_CALLBACK.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/Mtftp4.h>
#include <uefi/protocol/Udp4.h>

#include "lib/base/Base.h"
#include "net/lib/NetDrop.h"
#include "platform/drivers/mtftp4/Mtftp4Reader.h"

inline constexpr UINT32 MTFTP4_SERVICE_SIGNATURE = Signature32('M', 'T', 'F', 'S');
inline constexpr UINT32 MTFTP4_INSTANCE_SIGNATURE = Signature32('M', 'T', 'F', 'I');

inline constexpr UINT32 MTFTP4_DRIVER_VERSION = 0x08;  // below UDP4's: binds after it

// The clock of an operation (100 ns units): MTFTP4_TICKS_PER_SECOND ticks a second.
inline constexpr UINT64 MTFTP4_TICK = 10000000 / MTFTP4_TICKS_PER_SECOND;
// A configuration's 0 tries or 0 seconds ask for these.
inline constexpr UINT16 MTFTP4_DEFAULT_TRY_COUNT = 5;
inline constexpr UINT16 MTFTP4_DEFAULT_TIMEOUT = 3;  // seconds
// The window a read proposes when its caller asks for no options (RFC 7440). A server sends
// a window in one burst, which the NIC's receive ring must hold together with whatever else
// arrives meanwhile: U-Boot's virtio-net ring holds 32 frames, and a frame past it stalls the
// NIC for the rest of the boot (docs/firmware-differences.md). 16 blocks leave half of that
// ring to other traffic. On U-Boot under QEMU, reads from atftpd went as fast with 16 as with
// 8 or 32 and lost nothing with any of them; on the host segment (bench/net/TftpRates.cpp),
// 16 reached 2.4 to 2.8 times the lockstep rate, 32 2.75 to 3.07 times.
inline constexpr UINT32 MTFTP4_DEFAULT_WINDOW_SIZE = 16;
// Sends in flight at once (requests, acknowledgements, error packets); a send finding every
// slot busy is left out, and the reader's tries cover it.
inline constexpr UINTN MTFTP4_TX_SLOTS = 4;
// Empty polls in a row before a synchronous operation waits on the firmware.
inline constexpr UINTN MTFTP4_SPIN_POLLS = 256;

enum class MTFTP4_OPERATION : UINT8 { None, GetInfo, ReadFile };

struct MTFTP4_SERVICE_DATA;

// One send: its packet stays here until UDP4 completes the token.
struct MTFTP4_TX_SLOT {
  EFI_UDP4_COMPLETION_TOKEN Token;
  EFI_UDP4_TRANSMIT_DATA TxData;
  EFI_UDP4_SESSION_DATA Session;
  bool Busy;
  UINT8 Packet[TFTP_REQUEST_MAX];
};

struct MTFTP4_INSTANCE_DATA {
  UINT32 Signature;
  EFI_MTFTP4_PROTOCOL Protocol;
  LIST_LINK Link;  // in the service's Children
  MTFTP4_SERVICE_DATA *Service;
  EFI_HANDLE Handle;
  bool Destroying;
  bool Configured;
  EFI_MTFTP4_CONFIG_DATA Config;  // defaults applied to TryCount and TimeoutValue

  // The UDP4 child of the operations, from Configure to the reset.
  EFI_HANDLE UdpChild;
  EFI_UDP4_PROTOCOL *Udp;
  bool UdpHeld;  // opened BY_CHILD_CONTROLLER for our child's handle
  bool UdpConfigured;
  EFI_UDP4_COMPLETION_TOKEN RxToken;
  bool RxPosted;
  MTFTP4_TX_SLOT Tx[MTFTP4_TX_SLOTS];
  EFI_EVENT Tick;  // periodic while an operation is under way
  EFI_EVENT Wake;  // signalled when a synchronous operation has something to do

  // The operation under way.
  MTFTP4_OPERATION Operation;
  bool Ended;               // the operation's end has been told
  EFI_MTFTP4_TOKEN *Token;  // ReadFile's; null for GetInfo
  MTFTP4_READER Reader;
  UINT64 Now;  // ticks since the operation started
  EFI_IPv4_ADDRESS ServerIp;
  UINT16 ServerPort;    // where requests go
  UINT16 TransferPort;  // where the server answers from; 0 until its first answer
  EFI_IPv4_ADDRESS Gateway;
  UINT32 RequestLength;
  UINT8 Request[TFTP_REQUEST_MAX];
  UINT32 PlainRequestLength;  // the request without our own options
  UINT8 PlainRequest[TFTP_REQUEST_MAX];
  UINT64 PacketsIn;   // datagrams received: a synchronous operation's sign of progress
  UINT8 *Scratch;     // a datagram that came in pieces, put together (allocated when needed)
  UINT32 ScratchSize;
  EFI_MTFTP4_PACKET *InfoPacket;  // GetInfo's answer, for the caller
  UINT32 InfoLength;
};

struct MTFTP4_SERVICE_DATA {
  UINT32 Signature;
  EFI_SERVICE_BINDING_PROTOCOL ServiceBinding;
  EFI_HANDLE Controller;
  EFI_HANDLE DriverImage;
  EFI_HANDLE UdpChild;  // the service's own: the parent of every child's records
  EFI_UDP4_PROTOCOL *Udp;
  LIST_LINK Children;
  UINTN ChildCount;
  NET_DROP_COUNTERS Drops;
};

inline MTFTP4_INSTANCE_DATA *Mtftp4InstanceFromProtocol(EFI_MTFTP4_PROTOCOL *Protocol) {
  return RECORD_FROM(Protocol, MTFTP4_INSTANCE_DATA, Protocol, MTFTP4_INSTANCE_SIGNATURE);
}

// ---- Mtftp4Protocol.cpp: the EFI_MTFTP4_PROTOCOL members
extern const EFI_MTFTP4_PROTOCOL gMtftp4ProtocolTemplate;

// ---- Mtftp4Request.cpp: what a request carries
// Builds the request of an operation into the instance (Request, and PlainRequest when the
// driver adds options of its own) and the reader's settings. Options are the caller's;
// a read whose caller gives none proposes the block size that fits the link's MTU, the
// default window and tsize. EFI_INVALID_PARAMETER for a malformed or out-of-range option,
// EFI_UNSUPPORTED for multicast, EFI_BAD_BUFFER_SIZE when the request exceeds 512 bytes.
EFI_STATUS Mtftp4BuildRequest(MTFTP4_INSTANCE_DATA *Instance, bool InfoOnly, const UINT8 *Filename,
                              const UINT8 *ModeStr, UINT32 OptionCount, const EFI_MTFTP4_OPTION *OptionList,
                              UINT64 BufferSize, MTFTP4_READER_SETTINGS *Settings);

// ---- Mtftp4Io.cpp: the UDP4 child and the operation
// Creates the instance's UDP4 child with its events; EFI_SUCCESS when it has one already.
EFI_STATUS Mtftp4UdpOpen(MTFTP4_INSTANCE_DATA *Instance);
// Ends any operation (EFI_ABORTED) and gives the UDP4 child back.
VOID Mtftp4UdpClose(MTFTP4_INSTANCE_DATA *Instance);
// Opens (Hold) or closes the UDP4 child BY_CHILD_CONTROLLER for the instance's handle.
VOID Mtftp4HoldUdp(MTFTP4_INSTANCE_DATA *Instance, BOOLEAN Hold);
// Configures the UDP4 child for an operation: the station, a port of its own, datagrams from
// any remote end, and a default route through Gateway when it is not 0.0.0.0. Runs at
// TPL_CALLBACK.
EFI_STATUS Mtftp4UdpConfigure(MTFTP4_INSTANCE_DATA *Instance, const EFI_IPv4_ADDRESS &Gateway);
// Starts an operation on the configured child (ServerIp, ServerPort and the request set):
// the reader's first decision is sent and the receive posted. A failure is returned and ends
// the operation. Runs at TPL_CALLBACK. The token of a read is the caller's to set after.
EFI_STATUS Mtftp4OperationStart(MTFTP4_INSTANCE_DATA *Instance, MTFTP4_OPERATION Operation,
                                const MTFTP4_READER_SETTINGS &Settings);
// Polls until the operation has ended; for synchronous operations, called at
// TPL_APPLICATION.
VOID Mtftp4OperationWait(MTFTP4_INSTANCE_DATA *Instance);
// Ends the operation with Status (a reset, a destroy): tells the server, completes the token,
// stops the clock. Nothing when no operation is under way.
VOID Mtftp4OperationAbort(MTFTP4_INSTANCE_DATA *Instance, EFI_STATUS Status);
// True while an operation is under way.
inline bool Mtftp4Busy(const MTFTP4_INSTANCE_DATA *Instance) {
  return Instance->Operation != MTFTP4_OPERATION::None && !Instance->Ended;
}
