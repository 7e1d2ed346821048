// The DHCP client's state machine without a segment: scripts of steps (start, a reply, a
// selection, time passing, a renewal the caller asks for), each with the action and the
// state it must lead to.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/wire/DhcpWire.h"
#include "platform/drivers/dhcp4/Dhcp4Client.h"

namespace {

constexpr UINT8 kMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
// Sixteen bytes because Play passes the pointer as ClientHw in place of its own 16-byte chaddr. It
// differs from kMac in the sixth byte; the ten bytes after that are zero.
constexpr UINT8 kOtherMac[16] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x02};
constexpr UINT32 kOffered = 0xC0000264;  // 192.0.2.100
constexpr UINT32 kServer = 0xC0000201;
constexpr UINT32 kOtherServer = 0xC0000202;

// What drives a step. Start and Reboot both call Dhcp4ClientStart, with 0 or kOffered as the last
// argument; Renew and Rebind both call Dhcp4ClientRenew, with false or true.
enum class Kind { Start, Reboot, Reply, Select, Keep, Tick, Renew, Rebind };

// A reply as the server scripts it; the xid is the client's unless told otherwise.
struct Reply {
  // The defaults describe an ACK that fits a request for kOffered from kServer, so a step that
  // leaves its reply as {} plays a plain ACK with a one-hour lease.
  UINT8 type = DHCP_ACK;
  UINT32 yiaddr = kOffered;
  UINT32 server = kServer;
  UINT32 lease = 3600;
  // Zero stands for times the server did not give. The scripts then expect half and seven eighths
  // of the lease: 1800 s and 3150 s for 3600 s.
  UINT32 t1 = 0, t2 = 0;
  bool noServer = false, noLease = false;
  // Added to the client's current xid, and signed so that a script can miss it on either side.
  INT64 xidDelta = 0;
  UINT8 op = DHCP_OP_REPLY, hlen = 6;
  // Null means the client's own address, zero-padded to 16 bytes.
  const UINT8 *chaddr = nullptr;
};

// One input to the client and what must come of it. Scripts fill it by position and leave off the
// tail, so a new field belongs at the end, and a step that sets drop or status has to spell out
// reply and broadcast before it.
struct Step {
  const char *what;
  Kind kind;
  // Counted from the start of the script, not from the step before. The client has no clock of its
  // own here: a deadline passes when a step carries a later time.
  double at;  // seconds
  DHCP4_ACTION action;
  EFI_DHCP4_STATE state;
  Reply reply = {};
  // For sends: broadcast or to the server. For drops: the reason. For failures: the status.
  bool broadcast = true;
  NET_DROP_REASON drop = NET_DROP_REASON::None;
  EFI_STATUS status = EFI_SUCCESS;
};

// A named run of steps for one client. The schedules are a count and a pointer to waits in
// seconds; with {0, nullptr} the client falls back on its own waits, which the scripts below
// expect to be 4, 8, 16 and 32 s.
struct Script {
  const char *name;
  std::vector<Step> steps;
  DHCP4_SCHEDULE discover = {0, nullptr}, request = {0, nullptr};
};

// Runs one script on a fresh client, so nothing carries over between scripts. Each step turns into
// one call on the client, and the decision and the state after it are compared with the step. The
// checks are EXPECTs, so a failing step does not stop the script and later steps may fail as a
// consequence.
void Play(const Script &script) {
  DHCP4_CLIENT client;
  Dhcp4ClientInit(&client, kMac, 6);
  UINT32 random = 0x1000;
  UINT8 chaddr[16] = {};
  std::memcpy(chaddr, kMac, 6);
  for (const Step &step : script.steps) {
    SCOPED_TRACE(std::string(script.name) + ": " + step.what);
    // Seconds become the client's time units here, and each step gets a new random number,
    // starting at 0x1001, so runs are repeatable.
    const DHCP4_INPUT in = {UINT64(step.at * DHCP4_SECOND), ++random};
    DHCP4_DECISION d{};
    switch (step.kind) {
      case Kind::Start: d = Dhcp4ClientStart(&client, in, script.discover, script.request, 0); break;
      case Kind::Reboot: d = Dhcp4ClientStart(&client, in, script.discover, script.request, kOffered); break;
      case Kind::Select: d = Dhcp4ClientSelect(&client, in, kOffered, kServer); break;
      // Keeping an offer yields no decision to compare, so None is filled in by hand and the step
      // really checks the state alone.
      case Kind::Keep:
        Dhcp4ClientKeep(&client, kOffered, kServer);
        d.Action = DHCP4_ACTION::None;
        break;
      case Kind::Tick: d = Dhcp4ClientTick(&client, in); break;
      case Kind::Renew: d = Dhcp4ClientRenew(&client, in, false); break;
      case Kind::Rebind: d = Dhcp4ClientRenew(&client, in, true); break;
      case Kind::Reply: {
        const Reply &r = step.reply;
        DHCP4_REPLY reply = {};
        reply.Op = r.op;
        reply.HwType = DHCP_HTYPE_ETHERNET;
        reply.HwLength = r.hlen;
        // Read from the client at this moment, so a reply follows the transaction the client is on
        // even after a restart has changed it. The sum is made in 64 bits and cut to 32, so a
        // delta of -1 on xid 0 would wrap to 0xFFFFFFFF.
        reply.Xid = UINT32(client.Xid + r.xidDelta);
        reply.ClientHw = r.chaddr != nullptr ? r.chaddr : chaddr;
        reply.MessageType = r.type;
        reply.YourAddress = r.yiaddr;
        // noServer and noLease clear just the flag; the value next to it stays filled in, so a
        // client that ignored the flag would accept the reply and fail the step.
        reply.HasServerId = !r.noServer;
        reply.ServerId = r.server;
        reply.HasLeaseTime = !r.noLease;
        reply.LeaseTime = r.lease;
        reply.RenewalTime = r.t1;
        reply.RebindingTime = r.t2;
        // Taken before the call, since Dhcp4ClientReceive works on the client in place.
        const EFI_DHCP4_STATE before = client.State;
        const UINT32 xid = client.Xid;
        d = Dhcp4ClientReceive(&client, in, reply);
        if (d.Action == DHCP4_ACTION::Drop) {
          EXPECT_EQ(client.State, before) << "a dropped reply changes nothing";
          EXPECT_EQ(client.Xid, xid);
        }
        break;
      }
    }
    // The enum class is cast to int so that a mismatch prints as plain numbers.
    EXPECT_EQ(int(d.Action), int(step.action));
    EXPECT_EQ(client.State, step.state);
    if (d.Action == DHCP4_ACTION::SendDiscover || d.Action == DHCP4_ACTION::SendRequest)
      EXPECT_EQ(d.Broadcast, step.broadcast);
    if (d.Action == DHCP4_ACTION::Drop) EXPECT_EQ(NetDropReasonText(d.Drop.Reason), NetDropReasonText(step.drop));
    if (d.Action == DHCP4_ACTION::Failed) EXPECT_EQ(d.Status, step.status);
    // The offer has to come back with the address and server of this step's own reply, the pair a
    // caller needs for its selection.
    if (d.Action == DHCP4_ACTION::Offered) {
      EXPECT_EQ(d.Address, step.reply.yiaddr);
      EXPECT_EQ(d.ServerId, step.reply.server);
    }
  }
}

using A = DHCP4_ACTION;

// DISCOVER, OFFER, REQUEST, ACK, then renewal at T1 to the server, its retransmission at
// half the time to T2, and a new lease counted from its ACK.
TEST(Dhcp4Client, TheExchangeAndTheLease) {
  Reply offer;
  offer.type = DHCP_OFFER;
  // The first ACK comes at 0.2 s, so T1 is 1800.2 and T2 is 3150.2. Half of the 1350 s between
  // them is 675 s, which puts the retransmission at 2475.2, between the ticks at 2474 and 2476.
  // The second ACK at 2477 moves T1 to 4277.
  Play({"exchange",
       {
           {"start", Kind::Start, 0, A::SendDiscover, Dhcp4Selecting},
           {"offer", Kind::Reply, 0.1, A::Offered, Dhcp4Selecting, offer},
           {"select", Kind::Select, 0.1, A::SendRequest, Dhcp4Requesting},
           {"ack", Kind::Reply, 0.2, A::Bound, Dhcp4Bound},
           {"before T1", Kind::Tick, 1800.1, A::None, Dhcp4Bound},
           {"T1: renew", Kind::Tick, 1800.2, A::SendRequest, Dhcp4Renewing, {}, false},
           {"no answer yet", Kind::Tick, 2474, A::None, Dhcp4Renewing},
           {"half-way to T2: again", Kind::Tick, 2476, A::SendRequest, Dhcp4Renewing, {}, false},
           {"ack", Kind::Reply, 2477, A::Bound, Dhcp4Bound},
           {"the old T1 is gone", Kind::Tick, 3000, A::None, Dhcp4Bound},
           {"the new T1", Kind::Tick, 2477 + 1800, A::SendRequest, Dhcp4Renewing, {}, false},
       }});
}

TEST(Dhcp4Client, RetransmissionsBackOffThenGiveUp) {
  // Waits of 4, 8, 16 and 32 s put the sends at 0, 4, 12 and 28 s. The last wait runs out at 60 s
  // with no further send, and the client fails and returns to Init.
  Play({"default discover",
       {
           {"start", Kind::Start, 0, A::SendDiscover, Dhcp4Selecting},
           {"3.9 s", Kind::Tick, 3.9, A::None, Dhcp4Selecting},
           {"4 s", Kind::Tick, 4, A::SendDiscover, Dhcp4Selecting},
           {"8 s later", Kind::Tick, 12, A::SendDiscover, Dhcp4Selecting},
           {"16 s later", Kind::Tick, 28, A::SendDiscover, Dhcp4Selecting},
           {"32 s later", Kind::Tick, 59.9, A::None, Dhcp4Selecting},
           {"given up", Kind::Tick, 60, A::Failed, Dhcp4Init, {}, true, NET_DROP_REASON::None, EFI_TIMEOUT},
       }});
  static const UINT32 two[] = {1, 2};
  Reply offer;
  offer.type = DHCP_OFFER;
  // Two waits mean two sends and then failure: at 0 and 1 s, giving up at 1 + 2 = 3 s. The same
  // client is then started again at 10 s, and its request runs through its own schedule from the
  // beginning: sent at 10 and 11 s, failed at 13 s.
  Play({"the caller's schedule",
       {
           {"start", Kind::Start, 0, A::SendDiscover, Dhcp4Selecting},
           {"1 s", Kind::Tick, 1, A::SendDiscover, Dhcp4Selecting},
           {"given up at 3 s", Kind::Tick, 3, A::Failed, Dhcp4Init, {}, true, NET_DROP_REASON::None, EFI_TIMEOUT},
           {"again", Kind::Start, 10, A::SendDiscover, Dhcp4Selecting},
           {"offer", Kind::Reply, 10, A::Offered, Dhcp4Selecting, offer},
           {"select", Kind::Select, 10, A::SendRequest, Dhcp4Requesting},
           {"1 s", Kind::Tick, 11, A::SendRequest, Dhcp4Requesting},
           {"no ack", Kind::Tick, 13, A::Failed, Dhcp4Init, {}, true, NET_DROP_REASON::None, EFI_TIMEOUT},
       },
       {2, two},
       {2, two}});
}

// Every reply that is not for this exchange is dropped for its reason, and changes nothing.
TEST(Dhcp4Client, RepliesForSomeoneElseAreDropped) {
  // Starts from an offer the client would take and spoils one thing, so the drop can have no other
  // cause.
  auto with = [](auto change) {
    Reply r;
    r.type = DHCP_OFFER;
    change(r);
    return r;
  };
  using R = NET_DROP_REASON;
  const std::vector<std::pair<Reply, R>> selecting = {
      {with([](Reply &r) { r.xidDelta = 1; }), R::WrongTransaction},
      {with([](Reply &r) { r.chaddr = kOtherMac; }), R::WrongClient},
      {with([](Reply &r) { r.op = DHCP_OP_REQUEST; }), R::NotReply},
      {with([](Reply &r) { r.hlen = 16; }), R::NotReply},
      {with([](Reply &r) { r.type = 0; }), R::NoMessageType},
      {with([](Reply &r) { r.type = DHCP_ACK; }), R::UnexpectedMessage},
      {with([](Reply &r) { r.noServer = true; }), R::MissingOption},
      {with([](Reply &r) { r.yiaddr = 0; }), R::BadAddress},
      {with([](Reply &r) { r.yiaddr = 0xFFFFFFFF; }), R::BadAddress},
      {with([](Reply &r) { r.yiaddr = 0xE0000001; }), R::BadAddress},
      {with([](Reply &r) { r.yiaddr = 0x7F000001; }), R::BadAddress},
  };
  for (const auto &[reply, reason] : selecting)
    Play({"selecting",
         {{"start", Kind::Start, 0, A::SendDiscover, Dhcp4Selecting},
          {NetDropReasonText(reason), Kind::Reply, 1, A::Drop, Dhcp4Selecting, reply, true, reason}}});

  auto ack = [](auto change) {
    Reply r;
    change(r);
    return r;
  };
  // The selection named kOffered and kServer, so here a well-formed ACK for another address or
  // from another server is refused too.
  const std::vector<std::pair<Reply, R>> requesting = {
      {ack([](Reply &r) { r.server = kOtherServer; }), R::WrongServer},
      {ack([](Reply &r) {
         // Without the server check, a NAK from a server that was not selected would throw away a
         // good exchange.
         r.type = DHCP_NAK;
         r.server = kOtherServer;
       }),
       R::WrongServer},
      {ack([](Reply &r) { r.yiaddr = kOffered + 1; }), R::BadAddress},
      {ack([](Reply &r) { r.noLease = true; }), R::MissingOption},
      {ack([](Reply &r) { r.type = DHCP_OFFER; }), R::UnexpectedMessage},
      {ack([](Reply &r) { r.xidDelta = -1; }), R::WrongTransaction},
  };
  // No offer is played first: Dhcp4ClientSelect is handed the address and server directly, which
  // is enough to reach Requesting.
  for (const auto &[reply, reason] : requesting)
    Play({"requesting",
         {{"start", Kind::Start, 0, A::SendDiscover, Dhcp4Selecting},
          {"select", Kind::Select, 0, A::SendRequest, Dhcp4Requesting},
          {NetDropReasonText(reason), Kind::Reply, 1, A::Drop, Dhcp4Requesting, reply, true, reason}}});

  Play({"bound",
       {{"start", Kind::Start, 0, A::SendDiscover, Dhcp4Selecting},
        {"select", Kind::Select, 0, A::SendRequest, Dhcp4Requesting},
        {"ack", Kind::Reply, 0, A::Bound, Dhcp4Bound},
        {"a second ack", Kind::Reply, 1, A::Drop, Dhcp4Bound, {}, true, R::UnexpectedMessage}}});
}

TEST(Dhcp4Client, NaksRestartTheDiscoveryAndEndIt) {
  Reply nak;
  nak.type = DHCP_NAK;
  std::vector<Step> steps = {{"start", Kind::Start, 0, A::SendDiscover, Dhcp4Selecting}};
  // Runs DHCP4_NAK_LIMIT - 1 times, and each NAK here leads to a new discovery. The NAK after the
  // loop reaches the limit and ends in EFI_NO_RESPONSE. The last pair sits at 9 s, so the times
  // stay in order as long as the limit is at most 10.
  for (UINT32 i = 1; i < DHCP4_NAK_LIMIT; ++i) {
    steps.push_back({"select", Kind::Select, double(i), A::SendRequest, Dhcp4Requesting});
    steps.push_back({"nak: discover again", Kind::Reply, double(i), A::SendDiscover, Dhcp4Selecting, nak});
  }
  steps.push_back({"select", Kind::Select, 9, A::SendRequest, Dhcp4Requesting});
  steps.push_back({"one nak too many", Kind::Reply, 9, A::Failed, Dhcp4Init, nak, true, NET_DROP_REASON::None,
                   EFI_NO_RESPONSE});
  Play({"naks", steps});
}

TEST(Dhcp4Client, RenewalRebindingAndExpiry) {
  Reply shortLease;
  shortLease.lease = 1000;
  shortLease.t1 = 100;
  shortLease.t2 = 200;
  Reply nak;
  nak.type = DHCP_NAK;
  const Step start = {"start", Kind::Start, 0, A::SendDiscover, Dhcp4Selecting};
  const Step select = {"select", Kind::Select, 0, A::SendRequest, Dhcp4Requesting};
  // From T1 at 100 s, half the way to T2 is 50 s, less than the one-minute minimum, so the repeat
  // comes at 160 s. From T2 at 200 s, half of the remaining 800 s is 400 s, hence 600 s.
  Play({"the server's T1 and T2, then expiry",
       {start, select,
        {"ack", Kind::Reply, 0, A::Bound, Dhcp4Bound, shortLease},
        {"T1", Kind::Tick, 100, A::SendRequest, Dhcp4Renewing, {}, false},
        {"a minute at least", Kind::Tick, 159, A::None, Dhcp4Renewing},
        {"again", Kind::Tick, 160, A::SendRequest, Dhcp4Renewing, {}, false},
        {"T2: broadcast", Kind::Tick, 200, A::SendRequest, Dhcp4Rebinding, {}, true},
        {"half-way to the end", Kind::Tick, 600, A::SendRequest, Dhcp4Rebinding, {}, true},
        {"the end", Kind::Tick, 1000, A::AddressLost, Dhcp4Init}}});
  // A T1 of 900 s would fit the lease by itself but is discarded along with T2, leaving 1000 / 2 =
  // 500 s and 1000 * 7 / 8 = 875 s.
  Reply badTimes;
  badTimes.lease = 1000;
  badTimes.t1 = 900;
  badTimes.t2 = 5000;  // past the lease: both defaults
  Play({"T1 and T2 that do not fit the lease",
       {start, select,
        {"ack", Kind::Reply, 0, A::Bound, Dhcp4Bound, badTimes},
        {"not at the given T1", Kind::Tick, 499, A::None, Dhcp4Bound},
        {"half the lease", Kind::Tick, 500, A::SendRequest, Dhcp4Renewing, {}, false},
        {"seven eighths", Kind::Tick, 875, A::SendRequest, Dhcp4Rebinding, {}, true}}});
  // While renewing, a NAK costs the address at once and leaves the client in Init; it does not
  // restart discovery as a NAK to a first request does.
  Play({"a renewal refused",
       {start, select,
        {"ack", Kind::Reply, 0, A::Bound, Dhcp4Bound},
        {"T1", Kind::Tick, 1800, A::SendRequest, Dhcp4Renewing, {}, false},
        {"nak", Kind::Reply, 1801, A::AddressLost, Dhcp4Init, nak}}});
  Reply forever;
  // Counted as an ordinary number of seconds, DHCP's 0xFFFFFFFF would put T1 near 2.1e9 s, before
  // the tick at 3.2e9, so this step shows that no timer is set.
  forever.lease = DHCP4_INFINITE_LEASE;
  Play({"an infinite lease", {start, select,
                             {"ack", Kind::Reply, 0, A::Bound, Dhcp4Bound, forever},
                             {"a century on", Kind::Tick, 3.2e9, A::None, Dhcp4Bound}}});
}

TEST(Dhcp4Client, InitRebootKeptOffersAndRenewalsOnRequest) {
  Reply nak;
  nak.type = DHCP_NAK;
  Play({"init-reboot confirmed", {{"reboot", Kind::Reboot, 0, A::SendRequest, Dhcp4Rebooting, {}, true},
                                 {"ack", Kind::Reply, 1, A::Bound, Dhcp4Bound}}});
  Play({"init-reboot refused", {{"reboot", Kind::Reboot, 0, A::SendRequest, Dhcp4Rebooting, {}, true},
                               {"nak", Kind::Reply, 1, A::SendDiscover, Dhcp4Selecting, nak}}});
  // Same waits as a discovery, but running out of them at 60 s falls back to a DISCOVER instead of
  // failing.
  Play({"init-reboot unanswered", {{"reboot", Kind::Reboot, 0, A::SendRequest, Dhcp4Rebooting},
                                  {"4 s", Kind::Tick, 4, A::SendRequest, Dhcp4Rebooting},
                                  {"12 s", Kind::Tick, 12, A::SendRequest, Dhcp4Rebooting},
                                  {"28 s", Kind::Tick, 28, A::SendRequest, Dhcp4Rebooting},
                                  {"60 s: discover", Kind::Tick, 60, A::SendDiscover, Dhcp4Selecting}}});
  Reply offer;
  offer.type = DHCP_OFFER;
  // With an offer kept, the end of the first 4 s wait sends the request for it where a DISCOVER
  // would otherwise be repeated.
  Play({"an offer kept until the collecting time ends",
       {{"start", Kind::Start, 0, A::SendDiscover, Dhcp4Selecting},
        {"offer", Kind::Reply, 1, A::Offered, Dhcp4Selecting, offer},
        {"kept", Kind::Keep, 1, A::None, Dhcp4Selecting},
        {"still collecting", Kind::Tick, 3, A::None, Dhcp4Selecting},
        {"selected at 4 s", Kind::Tick, 4, A::SendRequest, Dhcp4Requesting},
        {"ack", Kind::Reply, 5, A::Bound, Dhcp4Bound}}});
  // A renewal the caller asks for repeats after 4, 8 and 16 s, not at half the time to T2. Asked
  // at 20 s, it gives up at 80 s, yet the state goes back to Bound, because the lease from the ACK
  // at 11 s runs until 3611 s.
  Play({"renewal and rebinding asked for",
       {{"start", Kind::Start, 0, A::SendDiscover, Dhcp4Selecting},
        {"select", Kind::Select, 0, A::SendRequest, Dhcp4Requesting},
        {"ack", Kind::Reply, 0, A::Bound, Dhcp4Bound},
        {"renew now", Kind::Renew, 10, A::SendRequest, Dhcp4Renewing, {}, false},
        {"ack", Kind::Reply, 11, A::Bound, Dhcp4Bound},
        {"rebind now", Kind::Rebind, 20, A::SendRequest, Dhcp4Rebinding, {}, true},
        {"4 s", Kind::Tick, 24, A::SendRequest, Dhcp4Rebinding, {}, true},
        {"12 s", Kind::Tick, 32, A::SendRequest, Dhcp4Rebinding, {}, true},
        {"28 s", Kind::Tick, 48, A::SendRequest, Dhcp4Rebinding, {}, true},
        {"unanswered: still bound", Kind::Tick, 80, A::Failed, Dhcp4Bound, {}, true, NET_DROP_REASON::None,
         EFI_TIMEOUT}}});
}

}  // namespace
