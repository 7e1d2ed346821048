// A command run without a shell, its standard output and error captured, bounded in time:
// for the iproute2 and ping commands of the network-namespace tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace host {

struct CommandResult {
  int exitCode = -1;  // -1 when it could not start, was killed or timed out
  bool timedOut = false;
  std::string output;  // standard output and error together
};

class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH); Running() is false when it could not start.
  explicit ChildProcess(const std::vector<std::string> &argv);
  // A child still running is killed.
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // Collects output and notices the exit without waiting.
  bool Running();
  // What the child has written so far, as of the last Running.
  const std::string &OutputSoFar() const { return result_.output; }
  // Sends signal to a child that is still running (SIGTERM, to ask it to finish); false
  // when it has exited.
  bool Signal(int signal);
  // Waits up to timeout; kills the child when it is still running then.
  CommandResult Wait(std::chrono::milliseconds timeout);

 private:
  void ReadOutput();
  void Kill();

  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  CommandResult result_;
};

// Runs argv to completion or until timeout.
CommandResult RunCommand(const std::vector<std::string> &argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// "ip netns add x" for messages.
std::string CommandText(const std::vector<std::string> &argv);

}  // namespace host
