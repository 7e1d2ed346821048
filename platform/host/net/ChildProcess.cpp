/*
 * Spawns a command with its output going into a pipe, then follows it by polling. The constructor
 * sets up the pipe and the child. Running moves new bytes into the result and reaps the child once
 * it has exited, and Signal and Wait go through it, so exit detection lives in one place. Wait
 * falls back to Kill at the deadline. The process id may be signalled only until the child is
 * reaped, which exited_ records.
 */
#include "platform/host/net/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char **environ;

namespace host {

ChildProcess::ChildProcess(const std::vector<std::string> &argv) {
  if (argv.empty()) return;
  int pipeFds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the new program; the copies dup2 makes
  // at 1 and 2 do not carry the flag.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    result_.output = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end open, read could never report end of file.
  close(pipeFds[1]);
  // posix_spawnp returns the error number instead of setting errno.
  if (rc != 0) {
    pid_ = -1;
    close(pipeFds[0]);
    result_.output = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return;
  }
  out_ = pipeFds[0];
  fcntl(out_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exited_) Kill();
  if (out_ >= 0) close(out_);
}

void ChildProcess::ReadOutput() {
  if (out_ < 0) return;
  char buffer[4096];
  // Bounded: a chatty child cannot keep us here; the rest is read next time.
  for (int i = 0; i < 64; ++i) {
    ssize_t n = read(out_, buffer, sizeof(buffer));
    if (n == 0) {  // every writer is gone: stop polling a closed pipe
      close(out_);
      out_ = -1;
      return;
    }
    if (n < 0) return;
    result_.output.append(buffer, static_cast<size_t>(n));
  }
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || exited_) return false;
  ReadOutput();
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exited_ = true;
  // Picks up what the child wrote between the first read and its exit.
  ReadOutput();
  result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

bool ChildProcess::Signal(int signal) { return Running() && kill(pid_, signal) == 0; }

void ChildProcess::Kill() {
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  exited_ = true;
  result_.exitCode = -1;
}

CommandResult ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // At most one round per 10 ms of the timeout, each waiting for output or 10 ms.
  const auto rounds = timeout / std::chrono::milliseconds(10) + 2;
  for (long long round = 0; round < rounds && Running(); ++round) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Once the pipe is closed the entry count is 0, so poll merely sleeps 10 ms.
    pollfd entry{out_, POLLIN, 0};
    poll(&entry, out_ >= 0 ? 1 : 0, 10);
  }
  if (Running()) {
    Kill();
    result_.timedOut = true;
  }
  return result_;
}

CommandResult RunCommand(const std::vector<std::string> &argv, std::chrono::milliseconds timeout) {
  ChildProcess child(argv);
  return child.Wait(timeout);
}

std::string CommandText(const std::vector<std::string> &argv) {
  std::string text;
  for (const std::string &a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

}  // namespace host
