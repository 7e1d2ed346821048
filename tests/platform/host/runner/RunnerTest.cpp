// tessaline-run: its command line, its frame lines, and the program itself (built with the
// sanitizers in this build) on a TAP device inside a network namespace of the test's own:
// it answers pings, takes a burst of malformed frames and a fragment flood, still answers,
// and on SIGTERM exits 0 with nothing leaked. The namespace test is skipped with the reason
// when this machine cannot make namespaces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "platform/host/net/NetNamespace.h"
#include "platform/host/runner/FrameLine.h"
#include "platform/host/runner/RunnerOptions.h"

namespace runner {
namespace {

using namespace std::chrono_literals;

TEST(RunnerOptions, CommandLines) {
  std::string error;
  std::optional<RunnerOptions> full = ParseRunnerOptions(
      {"--tap", "tsl0", "--address", "192.0.2.2/24", "--gateway", "192.0.2.1", "--join", "239.1.1.1", "--join",
       "224.0.1.9", "--verbose"},
      &error);
  ASSERT_TRUE(full.has_value()) << error;
  EXPECT_EQ(full->tap, "tsl0");
  // Addresses are held as host-order numbers: C0 00 02 02 is 192.0.2.2.
  EXPECT_EQ(full->address, 0xC0000202u);
  EXPECT_EQ(full->prefix, 24u);
  EXPECT_EQ(full->gateway, 0xC0000201u);
  EXPECT_EQ(full->groups, (std::vector<uint32_t>{0xEF010101u, 0xE0000109u}));
  EXPECT_TRUE(full->verbose);

  // Covers missing options, a prefix above 32, wrong octet counts and values, a --join address
  // outside multicast, options lacking their value, an unknown option, the zero address, and
  // --dhcp mixed with a static address or gateway.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"--tap", "tsl0"},
      {"--address", "192.0.2.2/24"},
      {"--tap", "tsl0", "--address", "192.0.2.2"},
      {"--tap", "tsl0", "--address", "192.0.2.2/33"},
      {"--tap", "tsl0", "--address", "192.0.2.256/24"},
      {"--tap", "tsl0", "--address", "192.0.2/24"},
      {"--tap", "tsl0", "--address", "192.0.2.2.1/24"},
      {"--tap", "tsl0", "--address", "192.0.2.2/24", "--gateway", "x"},
      {"--tap", "tsl0", "--address", "192.0.2.2/24", "--join", "192.0.2.9"},
      {"--tap", "tsl0", "--address", "192.0.2.2/24", "--join"},
      {"--tap", "tsl0", "--address", "192.0.2.2/24", "--frobnicate"},
      {"--tap", "tsl0", "--address", "0.0.0.0/0"},
      {"--tap", "tsl0", "--address", "192.0.2.2/24", "--dhcp"},
      {"--tap", "tsl0", "--dhcp", "--gateway", "192.0.2.1"},
      {"--tap", "tsl0", "--store"},
  };
  std::optional<RunnerOptions> dhcp = ParseRunnerOptions({"--tap", "tsl0", "--dhcp", "--store", "/tmp/s"}, &error);
  ASSERT_TRUE(dhcp.has_value()) << error;
  EXPECT_TRUE(dhcp->dhcp);
  EXPECT_EQ(dhcp->store, "/tmp/s");
  // With DHCP the address stays zero, as none is known before a lease.
  EXPECT_EQ(dhcp->address, 0u);
  // --tap alone is among the refused lines; adding --store makes it acceptable, so a store can
  // take the place of --address and --dhcp.
  EXPECT_TRUE(ParseRunnerOptions({"--tap", "tsl0", "--store", "/tmp/s"}, &error).has_value())
      << "the stored configuration";

  for (const std::vector<std::string> &args : refused) {
    // Cleared for each line, so that a message left by the previous one cannot satisfy the check
    // that a refusal explains itself.
    error.clear();
    EXPECT_FALSE(ParseRunnerOptions(args, &error).has_value()) << ::testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
  }
}

TEST(FrameLine, SaysWhatTheWireLayerReads) {
  // An Ethernet header of 14 bytes and an ARP packet of 28, hence the 42 in the expected text.
  const host::Frame arp = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0, 0, 1, 0x08, 0x06,  // Ethernet
                           0, 1, 8, 0, 6, 4, 0, 1,                                          // a request
                           2, 0, 0, 0, 0, 1, 192, 0, 2, 1,                                  // from
                           0, 0, 0, 0, 0, 0, 192, 0, 2, 2};                                 // for
  EXPECT_EQ(FrameLine("in ", arp), "in  42 02:00:00:00:00:01 > ff:ff:ff:ff:ff:ff ARP who-has 192.0.2.2 tell 192.0.2.1");
  // Three bytes do not even hold an Ethernet header, so the line has a length but no addresses.
  host::Frame runt = {1, 2, 3};
  EXPECT_EQ(FrameLine("out", runt), "out 3 (truncated)");
  host::Frame badIp = arp;
  // Only the type changes, to 0x0800. The ARP bytes are then read as IPv4, and their first byte,
  // 0, gives version 0 where 4 is needed.
  badIp[12] = 0x08;
  badIp[13] = 0x00;
  EXPECT_NE(FrameLine("in ", badIp).find("IPv4 (bad version)"), std::string::npos) << FrameLine("in ", badIp);
}

class RunnerOnTap : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = host::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ns = std::make_unique<host::NetNamespace>();
    ASSERT_TRUE(ns->Ok()) << ns->Error();
  }
  void TearDown() override {
    // The process runs inside the namespace, so it goes first.
    runner.reset();
    ns.reset();
  }
  // Pings until one answer comes, a few times at most.
  bool Ping(const std::string &size, const std::string &address = "192.0.2.2") {
    // Early requests can be lost while either side is still getting ready, so a single miss is no
    // failure. With 5 s allowed per attempt, a dead target costs at most about 25 s.
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (ns->Exec({"ping", "-c", "1", "-W", "2", "-s", size, address}, 5s).exitCode == 0) return true;
    }
    return false;
  }
  // Starts the runner on tap with args, waits for the device it makes and puts Linux on it
  // as 192.0.2.1/24.
  ::testing::AssertionResult StartRunner(const std::string &tap, std::vector<std::string> args) {
    // The program and its device name go in front, so callers pass only the options that differ.
    args.insert(args.begin(), {TESSALINE_RUN, "--tap", tap});
    runner = ns->Spawn(args);
    bool created = false;
    // The device appears only when the program has made it, and ip cannot configure it earlier.
    // The loop sleeps for at most 100 * 50 ms = 5 s in all and stops early if the program exits.
    for (int i = 0; i < 100 && !created && runner->Running(); ++i) {
      created = ns->Exec({"ip", "link", "show", tap}).exitCode == 0;
      if (!created) std::this_thread::sleep_for(50ms);
    }
    if (!created) return ::testing::AssertionFailure() << "the runner made no device: " << runner->Wait(1s).output;
    for (const std::vector<std::string> &command : std::vector<std::vector<std::string>>{
             {"ip", "addr", "add", "192.0.2.1/24", "dev", tap}, {"ip", "link", "set", tap, "up"}}) {
      const host::CommandResult r = ns->Exec(command);
      if (r.exitCode != 0) return ::testing::AssertionFailure() << r.output;
    }
    return ::testing::AssertionSuccess();
  }
  // Waits for text in what the runner has written so far.
  bool WaitFor(const std::string &text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && runner->Running()) {
      if (runner->OutputSoFar().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    // One last look: the text may have arrived between the previous check and the deadline, or
    // just before the program exited.
    return runner->OutputSoFar().find(text) != std::string::npos;
  }
  // SIGTERM, and what the runner wrote; it must exit 0 with the firmware clean.
  std::string StopRunner() {
    // EXPECT is used throughout because the ASSERT macros return without a value and cannot stand
    // in a function that returns a string.
    EXPECT_TRUE(runner->Signal(SIGTERM));
    const host::CommandResult result = runner->Wait(20s);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.find("not left clean"), std::string::npos) << result.output;
    return result.output;
  }

  std::unique_ptr<host::NetNamespace> ns;
  // Declared after ns, so plain destruction also ends the process before its namespace.
  std::unique_ptr<host::ChildProcess> runner;
};

TEST_F(RunnerOnTap, AnswersPingsAfterHostileFramesAndExitsClean) {
  // The process id keeps test runs apart. At most five digits after four letters make nine
  // characters, within the 15 that Linux allows for an interface name.
  const std::string tap = "tslr" + std::to_string(getpid() % 100000);
  runner = ns->Spawn({TESSALINE_RUN, "--tap", tap, "--address", "192.0.2.2/24", "--gateway", "192.0.2.1", "--join",
                      "239.1.1.1"});
  bool created = false;
  for (int i = 0; i < 100 && !created && runner->Running(); ++i) {
    created = ns->Exec({"ip", "link", "show", tap}).exitCode == 0;
    if (!created) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(created) << "the runner made no device: " << runner->Wait(1s).output;
  for (const std::vector<std::string> &command : std::vector<std::vector<std::string>>{
           {"ip", "addr", "add", "192.0.2.1/24", "dev", tap}, {"ip", "link", "set", tap, "up"}}) {
    const host::CommandResult r = ns->Exec(command);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  ASSERT_TRUE(Ping("56"));
  // At the usual MTU of 1500 this tests fragments both ways: 4000 + 8 bytes of ICMP need three
  // fragments of up to 1480, and the 8000 used later needs six.
  EXPECT_TRUE(Ping("4000"));

  // The script is given the program's own MAC, the same one the ready line is checked for below.
  // Its exit code tells only whether the sending worked; how the program coped is checked next.
  const host::CommandResult hostile =
      ns->Exec({"/usr/bin/python3", HOSTILE_FRAMES, tap, "02:74:73:00:02:02", "192.0.2.1", "192.0.2.2"}, 60s);
  ASSERT_EQ(hostile.exitCode, 0) << hostile.output;
  EXPECT_TRUE(runner->Running()) << "the runner went";
  EXPECT_TRUE(Ping("56")) << "no answer after the hostile frames";
  EXPECT_TRUE(Ping("8000"));

  ASSERT_TRUE(runner->Signal(SIGTERM));
  const host::CommandResult result = runner->Wait(20s);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("tessaline-run: ready on " + tap + ", address 192.0.2.2/24, MAC 02:74:73:00:02:02"),
            std::string::npos)
      << result.output;
  // Shows that malformed frames really reached the IPv4 layer and were counted by reason; without
  // it, a script whose frames got lost on the way would pass as well.
  EXPECT_NE(result.output.find("IPv4 bad checksum"), std::string::npos) << "the drops by reason: " << result.output;
  EXPECT_EQ(result.output.find("not left clean"), std::string::npos) << result.output;
}

TEST_F(RunnerOnTap, AStaticAddressStoredIsThereOnTheNextRun) {
  const std::string tap = "tsls" + std::to_string(getpid() % 100000);
  const std::string store = "/tmp/" + tap + ".store";
  // A file left by an earlier run with the same name would hide a first run that stored nothing.
  std::filesystem::remove(store);
  ASSERT_TRUE(StartRunner(tap, {"--address", "192.0.2.2/24", "--gateway", "192.0.2.1", "--store", store}));
  ASSERT_TRUE(Ping("56"));
  // Has to finish before the second start: both runs use the same device name, and StartRunner
  // would otherwise take the old device for the new one.
  StopRunner();
  ASSERT_TRUE(std::filesystem::exists(store));

  // The next run is told nothing but the store.
  ASSERT_TRUE(StartRunner(tap, {"--store", store}));
  EXPECT_TRUE(WaitFor("ready on", 10s));
  EXPECT_TRUE(Ping("56"));
  // StartRunner put a new child in runner, so this is the second run's output alone. The address
  // and gateway in it can only come from the store, as neither was on that command line.
  const std::string output = StopRunner();
  EXPECT_NE(output.find("tessaline-run: ready on " + tap + ", address 192.0.2.2/24, MAC 02:74:73:00:02:02, gateway "
                        "192.0.2.1"),
            std::string::npos)
      << output;
  std::filesystem::remove(store);
}

TEST_F(RunnerOnTap, DhcpTakesTheLeaseOfDnsmasq) {
  const std::string tap = "tsld" + std::to_string(getpid() % 100000);
  const std::string files = "/tmp/" + tap;
  // The program starts before the DHCP server, since dnsmasq binds to the device the program
  // makes. Its first requests may therefore go unheard, which the 60 s wait for the lease allows
  // for.
  ASSERT_TRUE(StartRunner(tap, {"--dhcp"}));
  std::unique_ptr<host::ChildProcess> dnsmasq = ns->Spawn(
      {"dnsmasq", "--conf-file=/dev/null", "--keep-in-foreground", "--port=0", "--interface=" + tap,
       "--bind-interfaces", "--except-interface=lo", "--dhcp-range=192.0.2.100,192.0.2.150,255.255.255.0,10m",
       "--dhcp-option=option:router,192.0.2.1", "--dhcp-option=option:dns-server,192.0.2.53,192.0.2.54", "--no-ping",
       "--pid-file=" + files + ".pid", "--dhcp-leasefile=" + files + ".leases"});
  ASSERT_TRUE(dnsmasq->Running()) << "dnsmasq did not start";
  const bool leased = WaitFor("DHCP lease ", 60s);
  // The server is stopped and its files removed before the result is asserted, so a failed lease
  // leaves nothing behind in /tmp.
  dnsmasq->Signal(SIGTERM);
  dnsmasq->Wait(5s);
  std::filesystem::remove(files + ".pid");
  std::filesystem::remove(files + ".leases");
  ASSERT_TRUE(leased) << runner->OutputSoFar();

  const std::string &so_far = runner->OutputSoFar();
  const size_t at = so_far.find("DHCP lease ") + 11;
  const std::string address = so_far.substr(at, so_far.find('/', at) - at);
  // The server picks the address from its range, so the test pings what was reported, not a fixed
  // one. dnsmasq has already stopped, but the lease runs for ten minutes.
  EXPECT_TRUE(Ping("56", address)) << address;
  const std::string output = StopRunner();
  EXPECT_NE(output.find("tessaline-run: DHCP lease " + address +
                        "/24 from 192.0.2.1, router 192.0.2.1, DNS 192.0.2.53 192.0.2.54, lease time 600 s"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("ready on " + tap + ", address " + address + "/24"), std::string::npos) << output;
}

}  // namespace
}  // namespace runner
