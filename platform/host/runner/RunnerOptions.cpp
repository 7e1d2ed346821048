/*
 * Turns the command line into a checked RunnerOptions, and IPv4 addresses into host-order numbers
 * and back. One pass over the arguments stores flags and values as they come and stops at the
 * first bad one. The rules that tie options together are tested only after that pass, so the order
 * in which options are given does not matter. Octets and the prefix length go through one strict
 * number parser.
 */
#include "platform/host/runner/RunnerOptions.h"

#include <charconv>

namespace runner {

namespace {

// The whole text has to be digits: "24" gives 24, while "", "+24", "24x" and a number too big for
// 32 bits give nullopt.
std::optional<uint32_t> ParseNumber(const std::string &text, uint32_t max) {
  uint32_t value = 0;
  const char *end = text.data() + text.size();
  auto [at, failure] = std::from_chars(text.data(), end, value);
  if (text.empty() || failure != std::errc() || at != end || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::optional<uint32_t> ParseIpv4(const std::string &text) {
  uint32_t address = 0;
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    // The last part runs to the end of the text, so "1.2.3.4.5" leaves "4.5" as the fourth octet,
    // which ParseNumber refuses.
    const size_t dot = part < 3 ? text.find('.', start) : text.size();
    if (dot == std::string::npos) return std::nullopt;
    const std::optional<uint32_t> octet = ParseNumber(text.substr(start, dot - start), 255);
    if (!octet) return std::nullopt;
    address = (address << 8) | *octet;
    start = dot + 1;
  }
  return address;
}

std::string Ipv4Text(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<RunnerOptions> ParseRunnerOptions(const std::vector<std::string> &args, std::string *error) {
  RunnerOptions options;
  bool haveAddress = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg == "--verbose" || arg == "--dhcp" || arg == "--setup") {
      (arg == "--dhcp" ? options.dhcp : arg == "--setup" ? options.setup : options.verbose) = true;
      continue;
    }
    // Names are tested before the value is looked for, so an unknown option in last place is
    // reported as unknown, not as lacking a value.
    if (arg != "--tap" && arg != "--address" && arg != "--gateway" && arg != "--join" && arg != "--store") {
      *error = "unknown option '" + arg + "'";
      return std::nullopt;
    }
    if (i + 1 == args.size()) {
      *error = arg + " needs a value";
      return std::nullopt;
    }
    // The step of i keeps the loop from reading the value as an option.
    const std::string &value = args[++i];
    if (arg == "--tap") {
      options.tap = value;
    } else if (arg == "--store") {
      options.store = value;
    } else if (arg == "--address") {
      const size_t slash = value.find('/');
      // Without a slash this takes the whole text, and the missing prefix then refuses the value.
      const std::optional<uint32_t> address = ParseIpv4(value.substr(0, slash));
      const std::optional<uint32_t> prefix =
          slash == std::string::npos ? std::nullopt : ParseNumber(value.substr(slash + 1), 32);
      if (!address || *address == 0 || !prefix) {
        *error = "--address wants A.B.C.D/PREFIX, not '" + value + "'";
        return std::nullopt;
      }
      options.address = *address;
      options.prefix = *prefix;
      haveAddress = true;
    } else if (arg == "--gateway") {
      options.gateway = ParseIpv4(value);
      if (!options.gateway) {
        *error = "--gateway wants A.B.C.D, not '" + value + "'";
        return std::nullopt;
      }
    } else {
      const std::optional<uint32_t> group = ParseIpv4(value);
      // Groups have 1110 as their top four bits, so the first octet is 224 (0xE0) to 239 (0xEF).
      if (!group || (*group >> 28) != 0xE) {
        *error = "--join wants a multicast group (224.0.0.0/4), not '" + value + "'";
        return std::nullopt;
      }
      options.groups.push_back(*group);
    }
  }
  if (options.tap.empty()) {
    *error = "--tap is needed";
    return std::nullopt;
  }
  if (haveAddress && options.dhcp) {
    *error = "--address and --dhcp exclude each other";
    return std::nullopt;
  }
  if (options.gateway && !haveAddress) {
    *error = "--gateway goes with --address";
    return std::nullopt;
  }
  if (!haveAddress && !options.dhcp && options.store.empty()) {
    *error = "--address, --dhcp or --store is needed";
    return std::nullopt;
  }
  return options;
}

}  // namespace runner
