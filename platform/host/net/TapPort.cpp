#include "platform/host/net/TapPort.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/host/net/EthernetSegment.h"

namespace host {

namespace {

std::string UniqueName() {
  static std::atomic<unsigned> next{0};
  // IFNAMSIZ leaves 15 characters: "tsl" + at most 7 pid digits + "t" + the counter.
  return "tsl" + std::to_string(getpid()) + "t" + std::to_string(next++ % 10000);
}

}  // namespace

std::unique_ptr<TapPort> TapPort::Open(EthernetSegment &segment, const TapOptions &options, std::string *error) {
  std::string name = options.name.empty() ? UniqueName() : options.name;
  if (name.size() >= IFNAMSIZ) {
    *error = "TAP device name '" + name + "' is longer than " + std::to_string(IFNAMSIZ - 1) + " characters";
    return nullptr;
  }
  int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
    return nullptr;
  }
  ifreq request{};
  request.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::memcpy(request.ifr_name, name.c_str(), name.size());
  if (ioctl(fd, TUNSETIFF, &request) < 0) {
    *error = "TUNSETIFF " + name + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<TapPort>(new TapPort(segment, fd, request.ifr_name, options));
}

TapPort::~TapPort() { close(fd_); }

void TapPort::Arrive(const Frame &frame) {
  ssize_t written = write(fd_, frame.data(), frame.size());
  if (written == static_cast<ssize_t>(frame.size()))
    ++counts_.toLinux;
  else
    ++counts_.writeErrors;
}

bool TapPort::Poll() {
  // 64 KiB holds any frame the device can hand over (its MTU can be raised that far). The
  // buffer is the port's own: a driver polling in a loop polls here each time, mostly to
  // find nothing, and a fresh zeroed 64 KiB each time cost more than the frames.
  static constexpr size_t kReadSize = 65536;
  Frame &buffer = readBuffer_;
  if (buffer.size() != kReadSize) buffer.resize(kReadSize);
  bool got = false;
  for (size_t i = 0; i < options_.readBurst; ++i) {
    ssize_t n = read(fd_, buffer.data(), buffer.size());
    if (n <= 0) break;  // EAGAIN: nothing more for now
    ++counts_.fromLinux;
    got = true;
    segment_.Send(*this, Frame(buffer.begin(), buffer.begin() + n));
  }
  return got;
}

bool TapPort::WaitReadable(std::chrono::microseconds timeout) const {
  pollfd entry{fd_, POLLIN, 0};
  auto us = timeout.count() < 0 ? 0 : timeout.count();
  timespec wait{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  return ppoll(&entry, 1, &wait, nullptr) > 0 && (entry.revents & POLLIN) != 0;
}

}  // namespace host
