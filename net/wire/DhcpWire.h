// DHCP messages (RFC 2131) and their options (RFC 2132): the fixed BOOTP header, the magic
// cookie, then options as code, length, data; codes 0 (pad) and 255 (end) stand alone.
//
// DhcpWireParse checks a whole message once: every option of the options field, and of the
// file and sname fields when option 52 overloads them, lies inside its field. After that the
// option walk and the lookups read only checked bytes. An option field without an end option
// ends with the field (RFC 2131 asks for one; nothing is ambiguous without it). Options split
// over several instances (RFC 3396) are not joined: a lookup finds the first.
#pragma once

#include <uefi/Types.h>

#include "net/lib/NetDrop.h"
#include "net/wire/WireField.h"

inline constexpr UINT32 DHCP_HEADER_SIZE = 236;
inline constexpr UINT32 DHCP_OPTIONS_OFFSET = 240;  // past the header and the magic cookie
inline constexpr UINT32 DHCP_MAGIC = 0x63825363;    // 99.130.83.99
// The shortest message a BOOTP relay must forward (RFC 1542): what we send is padded to it.
inline constexpr UINT32 DHCP_MIN_MESSAGE = 300;
inline constexpr UINT16 DHCP_SERVER_PORT = 67;
inline constexpr UINT16 DHCP_CLIENT_PORT = 68;

inline constexpr UINT8 DHCP_OP_REQUEST = 1;
inline constexpr UINT8 DHCP_OP_REPLY = 2;
inline constexpr UINT8 DHCP_HTYPE_ETHERNET = 1;
inline constexpr UINT16 DHCP_FLAG_BROADCAST = 0x8000;

// Option codes.
inline constexpr UINT8 DHCP_OPTION_PAD = 0;
inline constexpr UINT8 DHCP_OPTION_SUBNET_MASK = 1;
inline constexpr UINT8 DHCP_OPTION_ROUTER = 3;
inline constexpr UINT8 DHCP_OPTION_DNS = 6;
inline constexpr UINT8 DHCP_OPTION_HOST_NAME = 12;
inline constexpr UINT8 DHCP_OPTION_DOMAIN_NAME = 15;
inline constexpr UINT8 DHCP_OPTION_BROADCAST = 28;
inline constexpr UINT8 DHCP_OPTION_REQUESTED_ADDRESS = 50;
inline constexpr UINT8 DHCP_OPTION_LEASE_TIME = 51;
inline constexpr UINT8 DHCP_OPTION_OVERLOAD = 52;
inline constexpr UINT8 DHCP_OPTION_MESSAGE_TYPE = 53;
inline constexpr UINT8 DHCP_OPTION_SERVER_ID = 54;
inline constexpr UINT8 DHCP_OPTION_PARAMETER_LIST = 55;
inline constexpr UINT8 DHCP_OPTION_MESSAGE = 56;
inline constexpr UINT8 DHCP_OPTION_MAX_MESSAGE_SIZE = 57;
inline constexpr UINT8 DHCP_OPTION_RENEWAL_TIME = 58;
inline constexpr UINT8 DHCP_OPTION_REBINDING_TIME = 59;
inline constexpr UINT8 DHCP_OPTION_CLIENT_ID = 61;
inline constexpr UINT8 DHCP_OPTION_END = 255;

// Option 52's values: which fields carry options too.
inline constexpr UINT8 DHCP_OVERLOAD_FILE = 1;
inline constexpr UINT8 DHCP_OVERLOAD_SNAME = 2;

// Message types (option 53).
inline constexpr UINT8 DHCP_DISCOVER = 1;
inline constexpr UINT8 DHCP_OFFER = 2;
inline constexpr UINT8 DHCP_REQUEST = 3;
inline constexpr UINT8 DHCP_DECLINE = 4;
inline constexpr UINT8 DHCP_ACK = 5;
inline constexpr UINT8 DHCP_NAK = 6;
inline constexpr UINT8 DHCP_RELEASE = 7;
inline constexpr UINT8 DHCP_INFORM = 8;

struct DHCP_HEADER {
  UINT8 Op;
  UINT8 HwType;
  UINT8 HwLength;
  UINT8 Hops;
  NET_BE32 Xid;
  NET_BE16 Seconds;
  NET_BE16 Flags;
  UINT8 ClientAddress[4];   // ciaddr
  UINT8 YourAddress[4];     // yiaddr
  UINT8 ServerAddress[4];   // siaddr
  UINT8 GatewayAddress[4];  // giaddr
  UINT8 ClientHw[16];       // chaddr
  UINT8 ServerName[64];     // sname
  UINT8 BootFile[128];      // file
  NET_BE32 Magic;
};
static_assert(sizeof(DHCP_HEADER) == DHCP_OPTIONS_OFFSET);
static_assert(offsetof(DHCP_HEADER, ClientHw) == 28 && offsetof(DHCP_HEADER, ServerName) == 44);
static_assert(offsetof(DHCP_HEADER, BootFile) == 108 && offsetof(DHCP_HEADER, Magic) == DHCP_HEADER_SIZE);

// One option: Record points at its code byte, Data at its Length data bytes.
struct DHCP_OPTION_VIEW {
  UINT8 Code;
  UINT8 Length;
  const UINT8 *Data;
  const UINT8 *Record;
};

// A message that passed DhcpWireParse.
struct DHCP_WIRE_VIEW {
  const DHCP_HEADER *Header;
  const UINT8 *Options;  // the options field
  UINT32 OptionsLength;
  UINT8 Overload;        // option 52's value, 0 without one
};

// Truncated under 240 bytes; BadMagic without the cookie; BadOption when an option has no
// length byte or runs past its field, or option 52 is not one byte of 1 to 3 in the options
// field. Nothing past Length is read.
NET_CHECK DhcpWireParse(const UINT8 *Message, UINT32 Length, DHCP_WIRE_VIEW *View);

// The options of a parsed message in order: the options field, then file and sname when
// overloaded (RFC 2131 section 4.1); pad and end are not options.
struct DHCP_OPTION_CURSOR {
  const DHCP_WIRE_VIEW *View;
  UINT32 Field;   // 0 options, 1 file, 2 sname, 3 done
  UINT32 Offset;  // in the field
};
DHCP_OPTION_CURSOR DhcpWireOptions(const DHCP_WIRE_VIEW &View);
bool DhcpWireNextOption(DHCP_OPTION_CURSOR *Cursor, DHCP_OPTION_VIEW *Option);

// The first option with Code; false without one.
bool DhcpWireFindOption(const DHCP_WIRE_VIEW &View, UINT8 Code, DHCP_OPTION_VIEW *Option);
// Option 53's value; 0 without a one-byte option 53.
UINT8 DhcpWireMessageType(const DHCP_WIRE_VIEW &View);
// The first address of an option of addresses (a multiple of 4 bytes), host order.
bool DhcpWireAddressOption(const DHCP_WIRE_VIEW &View, UINT8 Code, UINT32 *Address);
// A four-byte number (a lease time), host order.
bool DhcpWireUint32Option(const DHCP_WIRE_VIEW &View, UINT8 Code, UINT32 *Value);

// Builds a message: Begin zeroes the header and writes the cookie, each Add appends an option
// (false, and nothing written, when it would leave no room for the end option), End writes
// the end option and pads to DHCP_MIN_MESSAGE where the room allows. Returns the length, or 0
// when something did not fit.
struct DHCP_WIRE_WRITER {
  UINT8 *Buffer;
  UINT32 Room;
  UINT32 Length;
  bool Overflow;
};
bool DhcpWireBegin(DHCP_WIRE_WRITER *Writer, UINT8 *Buffer, UINT32 Room);
DHCP_HEADER *DhcpWireHeader(DHCP_WIRE_WRITER *Writer);
bool DhcpWireAddOption(DHCP_WIRE_WRITER *Writer, UINT8 Code, UINT8 Length, const VOID *Data);
UINT32 DhcpWireEnd(DHCP_WIRE_WRITER *Writer);
