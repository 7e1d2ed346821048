// The command line of tessaline-run:
//
//   tessaline-run --tap NAME [--address A.B.C.D/PREFIX [--gateway A.B.C.D] | --dhcp]
//                 [--store FILE] [--join GROUP]... [--setup] [--verbose]
//
// Without --address or --dhcp the configuration stored in FILE is used (the DHCP policy when
// there is none).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace runner {

struct RunnerOptions {
  std::string tap;
  uint32_t address = 0;  // host order
  uint32_t prefix = 0;
  std::optional<uint32_t> gateway;
  std::vector<uint32_t> groups;
  bool dhcp = false;
  std::string store;  // the variable store's file; empty: none kept
  bool setup = false;
  bool verbose = false;
};

inline constexpr const char *kUsage =
    "usage: tessaline-run --tap NAME [--address A.B.C.D/PREFIX [--gateway A.B.C.D] | --dhcp] [--store FILE]\n"
    "                     [--join GROUP]... [--setup] [--verbose]\n"
    "  --tap NAME        the TAP device: a persistent one of that name, else a new one\n"
    "  --address A/P     the static policy with this station address and prefix length\n"
    "  --gateway A       and a default gateway\n"
    "  --dhcp            the DHCP policy: the address, router and DNS servers of a DHCP server\n"
    "  --store FILE      the firmware's variable store, kept in FILE across runs\n"
    "                    (without --address or --dhcp: the configuration stored there)\n"
    "  --join GROUP      an IGMP group the child joins (repeatable)\n"
    "  --setup           the setup form \"IPv4 Network Configuration\" on this terminal first\n"
    "  --verbose         one line for each frame in and out\n";

// The options, or nullopt with *error saying what is wrong.
std::optional<RunnerOptions> ParseRunnerOptions(const std::vector<std::string> &args, std::string *error);

// A.B.C.D in host order, or nullopt.
std::optional<uint32_t> ParseIpv4(const std::string &text);
std::string Ipv4Text(uint32_t address);

}  // namespace runner
