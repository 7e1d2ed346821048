/*
 * Runs the DHCPv4 client as a state machine that sends nothing itself: each call takes the current
 * time, a random number or a parsed reply and returns a decision for the caller to carry out.
 * Start opens the exchange, Receive judges replies, and Tick must be called regularly because
 * timeouts, retries, renewal and expiry are noticed only there. An offer does not move the state;
 * the caller either selects it at once or keeps it for Tick to select at the deadline. All
 * progress lives in the client structure, with times as absolute values on the clock of the input.
 */
#include "platform/drivers/dhcp4/Dhcp4Client.h"

#include "lib/base/Memory.h"
#include "net/lib/NetAddress.h"
#include "net/wire/DhcpWire.h"

namespace {

// The largest time value, so comparing the clock with it keeps an infinite lease from coming due.
constexpr UINT64 kNever = ~UINT64(0);

DHCP4_DECISION Decide(DHCP4_ACTION Action, bool Broadcast = true) {
  return {Action, Broadcast, EFI_SUCCESS, NetCheckPassed(), 0, 0};
}
DHCP4_DECISION DropFor(NET_DROP_REASON Reason, UINT32 Expected, UINT32 Came) {
  DHCP4_DECISION d = Decide(DHCP4_ACTION::Drop);
  d.Drop = NetCheckFailed(Reason, Expected, Came);
  return d;
}
// The client is reset before the decision is built, so the address, server and NAK count are gone
// by the time the caller sees the failure. The status survives only in the decision.
DHCP4_DECISION Fail(DHCP4_CLIENT *Client, EFI_STATUS Status) {
  Dhcp4ClientReset(Client, Dhcp4Init);
  DHCP4_DECISION d = Decide(DHCP4_ACTION::Failed);
  d.Status = Status;
  return d;
}

// A schedule missing either its count or its table is replaced as a whole, so later code can read
// the first timeout without checking. The table is kept by pointer and must outlive its use by the
// client.
DHCP4_SCHEDULE OrDefault(const DHCP4_SCHEDULE &Schedule) {
  if (Schedule.TryCount == 0 || Schedule.Timeouts == nullptr) return {DHCP4_DEFAULT_TRIES, DHCP4_DEFAULT_TIMEOUTS};
  return Schedule;
}

// Widening before the multiplication keeps a long lease from overflowing 32 bits.
UINT64 Seconds(UINT32 Value) { return UINT64(Value) * DHCP4_SECOND; }

// The first send of a message of Schedule; the deadline is its first timeout.
DHCP4_DECISION FirstSend(DHCP4_CLIENT *Client, const DHCP4_INPUT &In, const DHCP4_SCHEDULE &Schedule,
                         DHCP4_ACTION Action, bool Broadcast) {
  // Tries counts the sends made so far, which also makes it the index of the next timeout in
  // Retry.
  Client->Tries = 1;
  Client->Deadline = In.Now + Seconds(Schedule.Timeouts[0]);
  return Decide(Action, Broadcast);
}

// The next try of Schedule, or false when every try was made.
bool Retry(DHCP4_CLIENT *Client, const DHCP4_INPUT &In, const DHCP4_SCHEDULE &Schedule) {
  // With four tries, Retry succeeds with Tries at 1, 2 and 3, reading timeouts 1 to 3, and refuses
  // at 4, so the table is not read past its end.
  if (Client->Tries >= Schedule.TryCount) return false;
  Client->Deadline = In.Now + Seconds(Schedule.Timeouts[Client->Tries]);
  Client->Tries++;
  return true;
}

// The new transaction id makes late replies to an earlier exchange fail the check in
// ForThisClient. Started and Naks are left alone, so after a NAK the elapsed time and the refusal
// count carry on.
DHCP4_DECISION StartDiscovery(DHCP4_CLIENT *Client, const DHCP4_INPUT &In) {
  Client->State = Dhcp4Selecting;
  Client->Xid = In.Random;
  Client->HaveOffer = false;
  Client->Address = Client->ServerId = 0;
  return FirstSend(Client, In, Client->Discover, DHCP4_ACTION::SendDiscover, true);
}

// While renewing or rebinding: half the time to Until, at least a minute (RFC 2131 4.4.5).
UINT64 RenewWait(const DHCP4_INPUT &In, UINT64 Until) {
  // The comparison guards the unsigned subtraction when Until has passed. With 600 seconds left
  // the wait is 300; with 90 left, half is only 45, so the minimum applies. The result may lie
  // beyond Until, which is harmless to the state changes because Tick tests the lease times before
  // this deadline.
  const UINT64 half = Until > In.Now ? (Until - In.Now) / 2 : 0;
  return In.Now + (half > DHCP4_RENEW_MIN_WAIT ? half : DHCP4_RENEW_MIN_WAIT);
}

// Manual has to be set before this call, since it chooses between the request schedule and the
// lease-based wait. The exchange gets its own transaction id and start time.
DHCP4_DECISION EnterRenewal(DHCP4_CLIENT *Client, const DHCP4_INPUT &In, EFI_DHCP4_STATE State) {
  Client->State = State;
  Client->Xid = In.Random;
  Client->Started = In.Now;
  Client->Tries = 1;
  const bool rebind = State == Dhcp4Rebinding;
  if (Client->Manual)
    Client->Deadline = In.Now + Seconds(Client->Request.Timeouts[0]);
  else
    Client->Deadline = RenewWait(In, rebind ? Client->ExpireAt : Client->RebindAt);
  // Renewing addresses the server that gave the lease, while rebinding broadcasts so that any
  // server can answer.
  return Decide(DHCP4_ACTION::SendRequest, rebind);
}

// The lease of an ACK (RFC 2132 options 51, 58, 59): T1 and T2 default to half and seven
// eighths of it and must keep T1 <= T2 <= the lease.
VOID Bind(DHCP4_CLIENT *Client, const DHCP4_INPUT &In, const DHCP4_REPLY &Reply) {
  Client->State = Dhcp4Bound;
  Client->Manual = false;
  Client->Naks = 0;
  Client->Address = Reply.YourAddress;
  // An ACK without a server id leaves the known one in place, for the next renewal.
  if (Reply.HasServerId) Client->ServerId = Reply.ServerId;
  const UINT32 lease = Reply.LeaseTime;
  Client->LeaseTime = lease;
  // An infinite lease is handled before the arithmetic, which would otherwise treat the marker as
  // a number of seconds.
  if (lease == DHCP4_INFINITE_LEASE) {
    Client->RenewAt = Client->RebindAt = Client->ExpireAt = kNever;
    return;
  }
  // A lease of 3600 seconds without T1 and T2 gives 3150 for T2 and 1800 for T1. The product is
  // formed in 64 bits because seven times a long lease does not fit in 32. A T2 longer than the
  // lease is ignored in favour of the default.
  UINT32 t2 = Reply.RebindingTime != 0 && Reply.RebindingTime <= lease ? Reply.RebindingTime
                                                                        : UINT32((UINT64(lease) * 7) / 8);
  UINT32 t1 = Reply.RenewalTime != 0 && Reply.RenewalTime <= t2 ? Reply.RenewalTime : lease / 2;
  // Needed when T1 is defaulted but T2 was given short: with a lease of 3600 and T2 of 1000, half
  // the lease is 1800 and is cut to 1000.
  if (t1 > t2) t1 = t2;
  Client->RenewAt = In.Now + Seconds(t1);
  Client->RebindAt = In.Now + Seconds(t2);
  Client->ExpireAt = In.Now + Seconds(lease);
}

// Drop is written only when the result is false. The hardware length is matched before the
// addresses are compared, so the comparison covers the length both sides agree on.
bool ForThisClient(const DHCP4_CLIENT *Client, const DHCP4_REPLY &Reply, DHCP4_DECISION *Drop) {
  if (Reply.Op != DHCP_OP_REPLY || Reply.HwType != DHCP_HTYPE_ETHERNET || Reply.HwLength != Client->MacLength) {
    *Drop = DropFor(NET_DROP_REASON::NotReply, DHCP_OP_REPLY, Reply.Op);
    return false;
  }
  if (Reply.Xid != Client->Xid) {
    *Drop = DropFor(NET_DROP_REASON::WrongTransaction, Client->Xid, Reply.Xid);
    return false;
  }
  if (Reply.ClientHw == nullptr || CompareMem(Reply.ClientHw, Client->Mac, Client->MacLength) != 0) {
    *Drop = DropFor(NET_DROP_REASON::WrongClient, 0, 0);
    return false;
  }
  // Zero stands for a reply that carried no message type option.
  if (Reply.MessageType == 0) {
    *Drop = DropFor(NET_DROP_REASON::NoMessageType, DHCP_OPTION_MESSAGE_TYPE, 0);
    return false;
  }
  return true;
}

bool UsableAddress(UINT32 Address) { return IsUnicastAddress(Address, 0) && (Address >> 24) != 127; }

// An ACK for the address asked for, from the server asked (when the state names one).
DHCP4_DECISION Acknowledged(DHCP4_CLIENT *Client, const DHCP4_INPUT &In, const DHCP4_REPLY &Reply,
                            bool ServerMatters) {
  // A reply without a server id passes this test. All checks come before Bind, so a dropped ACK
  // changes nothing in the client and the running deadline still counts.
  if (ServerMatters && Reply.HasServerId && Reply.ServerId != Client->ServerId)
    return DropFor(NET_DROP_REASON::WrongServer, Client->ServerId, Reply.ServerId);
  if (Reply.YourAddress != Client->Address)
    return DropFor(NET_DROP_REASON::BadAddress, Client->Address, Reply.YourAddress);
  if (!Reply.HasLeaseTime) return DropFor(NET_DROP_REASON::MissingOption, DHCP_OPTION_LEASE_TIME, 0);
  Bind(Client, In, Reply);
  return Decide(DHCP4_ACTION::Bound);
}

}  // namespace

// Clears the whole structure, so it comes before any other call. An address longer than the field
// is cut to fit, and MacLength records the length kept.
VOID Dhcp4ClientInit(DHCP4_CLIENT *Client, const UINT8 *Mac, UINT8 MacLength) {
  ZeroMem(Client, sizeof(*Client));
  if (MacLength > sizeof(Client->Mac)) MacLength = sizeof(Client->Mac);
  CopyMem(Client->Mac, Mac, MacLength);
  Client->MacLength = MacLength;
  Client->State = Dhcp4Stopped;
}

// The hardware address, the schedules and the transaction id survive, so the client can be started
// again without a new init.
VOID Dhcp4ClientReset(DHCP4_CLIENT *Client, EFI_DHCP4_STATE State) {
  Client->State = State;
  Client->Tries = 0;
  Client->Naks = 0;
  Client->Manual = false;
  Client->HaveOffer = false;
  Client->Address = Client->ServerId = Client->LeaseTime = 0;
  Client->RenewAt = Client->RebindAt = Client->ExpireAt = 0;
}

// A nonzero Requested asks directly for an address held before, skipping discovery; zero starts
// with a DISCOVER. The schedules are stored first because both paths take their first timeout from
// them.
DHCP4_DECISION Dhcp4ClientStart(DHCP4_CLIENT *Client, const DHCP4_INPUT &In, const DHCP4_SCHEDULE &Discover,
                                const DHCP4_SCHEDULE &Request, UINT32 Requested) {
  Client->Discover = OrDefault(Discover);
  Client->Request = OrDefault(Request);
  Client->Started = In.Now;
  Client->Naks = 0;
  Client->Manual = false;
  if (Requested == 0) return StartDiscovery(Client, In);
  Client->State = Dhcp4Rebooting;
  Client->Xid = In.Random;
  Client->Address = Requested;
  // No server is known for a remembered address, so Receive does not compare server ids while
  // rebooting, and Bind takes the id from the ACK.
  Client->ServerId = 0;
  return FirstSend(Client, In, Client->Request, DHCP4_ACTION::SendRequest, true);
}

DHCP4_DECISION Dhcp4ClientReceive(DHCP4_CLIENT *Client, const DHCP4_INPUT &In, const DHCP4_REPLY &Reply) {
  DHCP4_DECISION drop;
  if (!ForThisClient(Client, Reply, &drop)) return drop;
  const UINT8 type = Reply.MessageType;
  switch (Client->State) {
    // The offer is only reported. The state and deadline stay as they are, so further offers can
    // arrive until one is selected.
    case Dhcp4Selecting: {
      if (type != DHCP_OFFER) return DropFor(NET_DROP_REASON::UnexpectedMessage, DHCP_OFFER, type);
      if (!Reply.HasServerId) return DropFor(NET_DROP_REASON::MissingOption, DHCP_OPTION_SERVER_ID, 0);
      if (!UsableAddress(Reply.YourAddress)) return DropFor(NET_DROP_REASON::BadAddress, 0, Reply.YourAddress);
      DHCP4_DECISION offered = Decide(DHCP4_ACTION::Offered);
      offered.Address = Reply.YourAddress;
      offered.ServerId = Reply.ServerId;
      return offered;
    }
    case Dhcp4Requesting:
    case Dhcp4Rebooting: {
      const bool requesting = Client->State == Dhcp4Requesting;
      if (type == DHCP_ACK) return Acknowledged(Client, In, Reply, requesting);
      if (type != DHCP_NAK) return DropFor(NET_DROP_REASON::UnexpectedMessage, DHCP_ACK, type);
      if (requesting && Reply.HasServerId && Reply.ServerId != Client->ServerId)
        return DropFor(NET_DROP_REASON::WrongServer, Client->ServerId, Reply.ServerId);
      // RFC 2131 4.4.1: a NAK sends the client back to INIT; a server that refuses every
      // address it offers is given up on.
      if (++Client->Naks >= DHCP4_NAK_LIMIT) return Fail(Client, EFI_NO_RESPONSE);
      const UINT32 naks = Client->Naks;
      DHCP4_DECISION again = StartDiscovery(Client, In);
      Client->Naks = naks;
      return again;
    }
    case Dhcp4Renewing:
    case Dhcp4Rebinding: {
      if (type == DHCP_ACK) {
        const bool manual = Client->Manual;
        // Only while renewing must the ACK come from the server holding the lease; when rebinding,
        // any server may extend it.
        DHCP4_DECISION bound = Acknowledged(Client, In, Reply, Client->State == Dhcp4Renewing);
        if (bound.Action != DHCP4_ACTION::Bound) Client->Manual = manual;
        return bound;
      }
      if (type != DHCP_NAK) return DropFor(NET_DROP_REASON::UnexpectedMessage, DHCP_ACK, type);
      if (Client->State == Dhcp4Renewing && Reply.HasServerId && Reply.ServerId != Client->ServerId)
        return DropFor(NET_DROP_REASON::WrongServer, Client->ServerId, Reply.ServerId);
      // A refused lease ends at once, even if its time has not run out, and the caller has to stop
      // using the address.
      Dhcp4ClientReset(Client, Dhcp4Init);
      return Decide(DHCP4_ACTION::AddressLost);
    }
    // In the remaining states no answer is awaited, so even a well-formed reply is dropped.
    default: return DropFor(NET_DROP_REASON::UnexpectedMessage, 0, type);
  }
}

// The first offer kept wins, and later calls do nothing until the flag is cleared by a new
// discovery, a selection or a reset.
VOID Dhcp4ClientKeep(DHCP4_CLIENT *Client, UINT32 Address, UINT32 ServerId) {
  if (Client->HaveOffer) return;
  Client->HaveOffer = true;
  Client->KeptAddress = Address;
  Client->KeptServer = ServerId;
}

// Used by the caller to take an offer immediately, and by Tick for a kept one. The address and
// server stored here are what the ACK is later checked against.
DHCP4_DECISION Dhcp4ClientSelect(DHCP4_CLIENT *Client, const DHCP4_INPUT &In, UINT32 Address, UINT32 ServerId) {
  Client->State = Dhcp4Requesting;
  Client->Address = Address;
  Client->ServerId = ServerId;
  Client->HaveOffer = false;
  // The REQUEST keeps the DISCOVER's xid and goes to the broadcast address as it did.
  return FirstSend(Client, In, Client->Request, DHCP4_ACTION::SendRequest, true);
}

DHCP4_DECISION Dhcp4ClientTick(DHCP4_CLIENT *Client, const DHCP4_INPUT &In) {
  switch (Client->State) {
    case Dhcp4Selecting:
      if (In.Now < Client->Deadline) return Decide(DHCP4_ACTION::None);
      // A kept offer is tested before the retry, so collecting ends at the first deadline that
      // finds one, and no further DISCOVER goes out.
      if (Client->HaveOffer) return Dhcp4ClientSelect(Client, In, Client->KeptAddress, Client->KeptServer);
      if (Retry(Client, In, Client->Discover)) return Decide(DHCP4_ACTION::SendDiscover);
      return Fail(Client, EFI_TIMEOUT);
    case Dhcp4Requesting:
      if (In.Now < Client->Deadline) return Decide(DHCP4_ACTION::None);
      if (Retry(Client, In, Client->Request)) return Decide(DHCP4_ACTION::SendRequest);
      return Fail(Client, EFI_TIMEOUT);
    case Dhcp4Rebooting:
      if (In.Now < Client->Deadline) return Decide(DHCP4_ACTION::None);
      if (Retry(Client, In, Client->Request)) return Decide(DHCP4_ACTION::SendRequest);
      // Nobody confirmed the old address: look for one afresh.
      Client->Started = In.Now;
      return StartDiscovery(Client, In);
    case Dhcp4Bound:
      if (In.Now < Client->RenewAt) return Decide(DHCP4_ACTION::None);
      // If the clock has already passed the rebinding time, for example because ticks came late,
      // renewing is skipped and the request is broadcast straight away.
      return EnterRenewal(Client, In, In.Now >= Client->RebindAt ? Dhcp4Rebinding : Dhcp4Renewing);
    case Dhcp4Renewing:
    case Dhcp4Rebinding: {
      // A renewal the caller asked for follows the request schedule and is settled before the
      // lease times are looked at.
      if (Client->Manual) {
        if (In.Now < Client->Deadline) return Decide(DHCP4_ACTION::None);
        if (Retry(Client, In, Client->Request)) return Decide(DHCP4_ACTION::SendRequest, Client->State == Dhcp4Rebinding);
        // The lease the caller asked to renew is still good.
        Client->State = Dhcp4Bound;
        Client->Manual = false;
        // Unlike Fail, this keeps the lease: the address and its times are unchanged, so automatic
        // renewal still happens when due.
        DHCP4_DECISION d = Decide(DHCP4_ACTION::Failed);
        d.Status = EFI_TIMEOUT;
        return d;
      }
      // Expiry is tested first and the move to rebinding second, so a late tick gives up a dead
      // lease instead of asking again.
      if (In.Now >= Client->ExpireAt) {
        Dhcp4ClientReset(Client, Dhcp4Init);
        return Decide(DHCP4_ACTION::AddressLost);
      }
      if (Client->State == Dhcp4Renewing && In.Now >= Client->RebindAt) return EnterRenewal(Client, In, Dhcp4Rebinding);
      if (In.Now < Client->Deadline) return Decide(DHCP4_ACTION::None);
      const bool rebind = Client->State == Dhcp4Rebinding;
      // No try limit applies here; the requests go on until the rebinding or expiry time ends
      // them.
      Client->Tries++;
      Client->Deadline = RenewWait(In, rebind ? Client->ExpireAt : Client->RebindAt);
      return Decide(DHCP4_ACTION::SendRequest, rebind);
    }
    default: return Decide(DHCP4_ACTION::None);
  }
}

DHCP4_DECISION Dhcp4ClientRenew(DHCP4_CLIENT *Client, const DHCP4_INPUT &In, bool Rebind) {
  // Set first, because EnterRenewal reads it to choose the deadline. The state is not checked
  // here, so the caller must hold a lease and have stored the schedules through a start.
  Client->Manual = true;
  return EnterRenewal(Client, In, Rebind ? Dhcp4Rebinding : Dhcp4Renewing);
}

UINT16 Dhcp4ClientSeconds(const DHCP4_CLIENT *Client, UINT64 Now) {
  // A clock at or before the start counts as zero, which keeps the unsigned subtraction from
  // wrapping.
  const UINT64 seconds = Now > Client->Started ? (Now - Client->Started) / DHCP4_SECOND : 0;
  // The result is 16 bits wide, so longer times stay at the maximum: 70000 seconds gives 65535
  // rather than wrapping to 4464.
  return seconds > 0xFFFF ? 0xFFFF : UINT16(seconds);
}
