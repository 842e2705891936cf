/*
 * Starts child processes with fork and collects their wait statuses, either in one blocking call
 * or through an object that keeps one background child. In the object, m_pid is positive while a
 * child has yet to be reaped: the start methods refuse to run then, and Running, WaitExit and Stop
 * go through ReapWithin and Reaped to turn an exit into a stored status. Output from the pipe
 * collects in m_buffer until ReadLine can cut a line from it.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace testsupport {

namespace {

// The pointers refer to the strings inside argv, so argv has to outlive the result. execvp finds
// the end of the list by the closing null pointer.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Waits until the child pid has exited, at most ms milliseconds (negative: no bound), woken by
// its exit through a process descriptor; without one, by looking every few milliseconds.
// True with its wait status when it was reaped.
bool ReapWithin(int pid, int ms, int& status) {
  // A child that has already exited is reaped here without waiting, which is the whole job when ms
  // is 0.
  if (waitpid(pid, &status, WNOHANG) == pid) return true;
  if (ms == 0) return false;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd pfd{pidfd, POLLIN, 0};
    const int r = poll(&pfd, 1, ms);
    close(pidfd);
    // After a timeout or a failed poll, one more look without blocking still catches a child that
    // exited in the meantime.
    if (r <= 0) return waitpid(pid, &status, WNOHANG) == pid;
    return waitpid(pid, &status, 0) == pid;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (ms < 0 || std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args = ArgvOf(argv);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execvp(args[0], args.data());
    // Reached when execvp failed. _exit skips the exit handlers and stdio buffers copied from the
    // parent by fork; 127 is the shell's code for a command not found.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return ExitStatus(status);
}

std::string ProgramOutput(const std::vector<std::string>& argv) {
  int fds[2];
  if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0) return std::string();
  std::vector<char*> args = ArgvOf(argv);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::string();
  }
  if (pid == 0) {
    // The copy made by dup2 does not inherit close-on-exec, so the program keeps descriptor 1
    // while the original pipe ends close at execvp.
    dup2(fds[1], 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  // While the parent held its own write end, read would never report the end of the output.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // The wait comes after the reading: a child with more output than the pipe holds would otherwise
  // block in write while the parent waited for it.
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

bool HaveProgram(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path || !name || !*name) return false;
  const std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    // With PATH "/bin:/usr/bin", the first colon is at 4, so "/bin" is tried and start becomes 5;
    // the second entry ends at the size, 13, and start 14 ends the loop.
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath) {
  if (argv.empty() || m_pid > 0) return false;
  std::vector<char*> args = ArgvOf(argv);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // 126 tells an output file that could not be opened from a failed execvp, which gives 127.
    if (out < 0 || err < 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  m_pid = pid;
  m_status = -1;
  return true;
}

bool ChildProcess::StartWithOutput(const std::vector<std::string>& argv, const std::string& errPath) {
  int fds[2];
  if (argv.empty() || m_pid > 0 || pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<char*> args = ArgvOf(argv);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0) _exit(126);
    dup2(fds[1], 1);
    dup2(err, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  // A pipe kept from an earlier child is closed and its leftover text dropped, so lines of two
  // runs do not mix.
  if (m_out >= 0) close(m_out);
  m_out = fds[0];
  m_buffer.clear();
  m_pid = pid;
  m_status = -1;
  return true;
}

std::string ChildProcess::ReadLine(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Buffered text is served before the deadline is looked at, so a complete line comes back even
    // with a timeout of 0. From "ab\ncd" the call returns "ab" and keeps "cd" for the next one.
    const size_t nl = m_buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = m_buffer.substr(0, nl);
      m_buffer.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || m_out < 0) return std::string();
    pollfd p{m_out, POLLIN, 0};
    // Going round again recomputes the time left, so an interrupted poll does not extend the
    // deadline.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[512];
    const ssize_t n = read(m_out, buf, sizeof buf);
    if (n <= 0) return std::string();
    m_buffer.append(buf, static_cast<size_t>(n));
  }
}

bool ChildProcess::StartFunction(const std::function<void()>& fn) {
  if (!fn || m_pid > 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    fn();
    _exit(0);
  }
  m_pid = pid;
  m_status = -1;
  return true;
}

void ChildProcess::Reaped(int status) {
  m_status = ExitStatus(status);
  m_pid = -1;
}

bool ChildProcess::Running() {
  if (m_pid <= 0) return false;
  int status = 0;
  if (ReapWithin(m_pid, 0, status)) {
    Reaped(status);
    return false;
  }
  return true;
}

void ChildProcess::Signal(int sig) {
  if (m_pid > 0) kill(m_pid, sig);
}

bool ChildProcess::WaitExit(int ms) {
  if (m_pid <= 0) return true;
  int status = 0;
  if (!ReapWithin(m_pid, ms, status)) return false;
  Reaped(status);
  return true;
}

int ChildProcess::Stop() {
  // The read end closes first, so a child blocked on a full pipe gets a write error or SIGPIPE
  // instead of staying stuck.
  if (m_out >= 0) {
    close(m_out);
    m_out = -1;
  }
  if (m_pid <= 0) return m_status;
  // A stopped process would not act on SIGTERM until continued, so SIGCONT is sent too.
  kill(m_pid, SIGCONT);
  kill(m_pid, SIGTERM);
  int status = 0;
  if (ReapWithin(m_pid, 10000, status)) {
    Reaped(status);
    return m_status;
  }
  kill(m_pid, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this wait has no time limit.
  waitpid(m_pid, &status, 0);
  m_pid = -1;
  m_status = -1;
  return m_status;
}

}  // namespace testsupport
