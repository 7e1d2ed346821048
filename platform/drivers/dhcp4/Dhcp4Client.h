// The DHCP client's state machine (RFC 2131 section 4.4), with no I/O: the driver hands it
// the time, a random number and what a reply said, and it answers with what to do (send a
// DISCOVER or a REQUEST, and where; hand an offer to the caller; the lease is bound, lost or
// the exchange failed; drop the reply, with the reason). It keeps the transaction, the
// retransmission schedule and the lease's times.
//
// Times are in 100 ns units of the driver's clock. Retransmissions follow the caller's
// schedule (the UEFI configuration's timeouts, one per try) or the defaults, 4, 8, 16 and
// 32 s, RFC 2131's doubling without its random second. While bound, renewal starts at T1
// (unicast to the server) and rebinding at T2 (broadcast), each retransmitted at half the
// time left, but not more often than once a minute (section 4.4.5); at the lease's end the
// address is lost. A lease of 0xFFFFFFFF never ends.
#pragma once

#include <uefi/Types.h>
#include <uefi/protocol/Dhcp4.h>

#include "net/lib/NetDrop.h"

inline constexpr UINT64 DHCP4_SECOND = 10000000;
inline constexpr UINT32 DHCP4_INFINITE_LEASE = 0xFFFFFFFF;
// NAKs one Start takes before it gives up (each one restarts the discovery).
inline constexpr UINT32 DHCP4_NAK_LIMIT = 4;
// The shortest wait between retransmissions while renewing or rebinding.
inline constexpr UINT64 DHCP4_RENEW_MIN_WAIT = 60 * DHCP4_SECOND;
inline constexpr UINT32 DHCP4_DEFAULT_TIMEOUTS[4] = {4, 8, 16, 32};
inline constexpr UINT32 DHCP4_DEFAULT_TRIES = 4;

// Try count and one timeout per try, seconds.
struct DHCP4_SCHEDULE {
  UINT32 TryCount;
  const UINT32 *Timeouts;
};

// What the driver read from a reply that passed the wire checks (addresses host order).
struct DHCP4_REPLY {
  UINT8 Op;
  UINT8 HwType;
  UINT8 HwLength;
  UINT32 Xid;
  const UINT8 *ClientHw;  // the 16 bytes of chaddr
  UINT8 MessageType;      // 0: none
  UINT32 YourAddress;
  bool HasServerId;
  UINT32 ServerId;
  bool HasLeaseTime;
  UINT32 LeaseTime;  // seconds
  UINT32 RenewalTime, RebindingTime;  // seconds; 0: not given
};

enum class DHCP4_ACTION : UINT8 {
  None,
  SendDiscover,
  SendRequest,
  Offered,      // a usable offer (Address, ServerId): the driver keeps or selects it
  Bound,        // the lease is (again) the client's
  Failed,       // the exchange ended without a lease (Status)
  AddressLost,  // a renewal was refused, or the lease ran out
  Drop,         // the reply is not for this exchange (Drop)
};

struct DHCP4_DECISION {
  DHCP4_ACTION Action;
  bool Broadcast;  // a send to the limited broadcast, not to the server
  EFI_STATUS Status;
  NET_CHECK Drop;
  UINT32 Address, ServerId;  // an offer's
};

// What every step gets from the driver: its clock, and a random number for a new xid.
struct DHCP4_INPUT {
  UINT64 Now;
  UINT32 Random;
};

struct DHCP4_CLIENT {
  EFI_DHCP4_STATE State;
  UINT8 Mac[16];
  UINT8 MacLength;
  UINT32 Xid;
  UINT64 Started;  // of the exchange, for the seconds field
  DHCP4_SCHEDULE Discover;
  DHCP4_SCHEDULE Request;
  UINT32 Tries;      // sends of the current message so far
  UINT64 Deadline;   // of the current wait
  UINT32 Naks;
  bool Manual;       // a renewal the caller asked for: it fails back to Bound
  bool HaveOffer;    // an offer kept while collecting more
  UINT32 KeptAddress, KeptServer;
  // The address being requested, then the lease.
  UINT32 Address;
  UINT32 ServerId;
  UINT32 LeaseTime;
  UINT64 RenewAt, RebindAt, ExpireAt;
};

// A stopped client for a NIC with this hardware address.
VOID Dhcp4ClientInit(DHCP4_CLIENT *Client, const UINT8 *Mac, UINT8 MacLength);
// Starts an exchange: INIT (a DISCOVER) or, with a Requested address, INIT-REBOOT (a
// REQUEST for it). A try count of 0 takes the defaults.
DHCP4_DECISION Dhcp4ClientStart(DHCP4_CLIENT *Client, const DHCP4_INPUT &In, const DHCP4_SCHEDULE &Discover,
                                const DHCP4_SCHEDULE &Request, UINT32 Requested);
DHCP4_DECISION Dhcp4ClientReceive(DHCP4_CLIENT *Client, const DHCP4_INPUT &In, const DHCP4_REPLY &Reply);
// Keeps an offer to select when the collecting time ends (the first one kept stays).
VOID Dhcp4ClientKeep(DHCP4_CLIENT *Client, UINT32 Address, UINT32 ServerId);
// Requests the offer of Address from ServerId (SELECTING to REQUESTING).
DHCP4_DECISION Dhcp4ClientSelect(DHCP4_CLIENT *Client, const DHCP4_INPUT &In, UINT32 Address, UINT32 ServerId);
// Time passed: retransmissions, giving up, renewing, rebinding, expiry.
DHCP4_DECISION Dhcp4ClientTick(DHCP4_CLIENT *Client, const DHCP4_INPUT &In);
// A renewal (unicast) or rebinding (broadcast) now, at the caller's wish; a bound client only.
DHCP4_DECISION Dhcp4ClientRenew(DHCP4_CLIENT *Client, const DHCP4_INPUT &In, bool Rebind);
// Forgets the exchange and the lease: Init (after a release or an abort), or Stopped.
VOID Dhcp4ClientReset(DHCP4_CLIENT *Client, EFI_DHCP4_STATE State);
// The seconds field: time since the exchange started, saturated.
UINT16 Dhcp4ClientSeconds(const DHCP4_CLIENT *Client, UINT64 Now);
