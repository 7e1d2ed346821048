// tessaline-run: see Runner.h. Exits 0 on SIGINT or SIGTERM after a clean shutdown, 1 when
// the stack cannot start or the firmware is left unclean, 2 on a bad command line.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/runner/Runner.h"

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string error;
  const std::optional<runner::RunnerOptions> options =
      runner::ParseRunnerOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::fprintf(stderr, "tessaline-run: %s\n%s", error.c_str(), runner::kUsage);
    return 2;
  }
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  runner::Runner stack(*options);
  if (!stack.Start(&error)) {
    std::fprintf(stderr, "tessaline-run: %s\n", error.c_str());
    return 1;
  }
  return stack.Serve(gStop);
}
