// A program run as a child process for the engine tests: its standard output read a line at a
// time through a pipe (waiting on the pipe, with a bound), its standard error in a file, and an
// end by SIGTERM when the test is over.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

class CChildProgram {
 public:
  CChildProgram() = default;
  ~CChildProgram() { Stop(); }
  CChildProgram(const CChildProgram&) = delete;
  CChildProgram& operator=(const CChildProgram&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::string& errPath) {
    int fds[2];
    if (argv.empty() || m_pid > 0 || pipe(fds) != 0) return false;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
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
      close(fds[0]);
      execv(args[0], args.data());
      _exit(127);
    }
    close(fds[1]);
    m_out = fds[0];
    m_pid = pid;
    return true;
  }

  // The next line of the child's output (without its newline); empty when none came within
  // timeoutMs or the child closed its output.
  std::string ReadLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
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
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[512];
      const ssize_t n = read(m_out, buf, sizeof buf);
      if (n <= 0) return std::string();
      m_buffer.append(buf, static_cast<size_t>(n));
    }
  }

  // Ends the child (SIGTERM, then SIGKILL after 10 s); its exit status, -1 when it did not exit.
  int Stop() {
    if (m_out >= 0) {
      close(m_out);
      m_out = -1;
    }
    if (m_pid <= 0) return m_status;
    kill(m_pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(m_pid, &status, WNOHANG) != m_pid) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        break;
      }
      usleep(20000);
    }
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_pid = -1;
    return m_status;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  int m_status = -1;
  std::string m_buffer;
};
