// Child processes for tests: run a program and wait for its exit status or its output, or keep
// one running in the background (its output in files) until the test ends it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Runs a program (argv[0] searched in PATH when it has no '/'; no shell) and waits for it: its
// exit status, -1 when it could not run or did not exit normally.
int RunProgram(const std::vector<std::string>& argv);
// A program's standard output (no shell), whatever its exit status.
std::string ProgramOutput(const std::vector<std::string>& argv);
// Whether an executable of that name is in PATH.
bool HaveProgram(const char* name);

// A program (or a function in a forked copy of this process) running in the background; ended
// (SIGCONT, SIGTERM, then SIGKILL after ten seconds) when the object goes.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Standard output and error go to the two files (created or truncated; "/dev/null" to drop).
  bool Start(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath);
  // Standard output comes through a pipe, read with ReadLine; standard error goes to the file.
  bool StartWithOutput(const std::vector<std::string>& argv, const std::string& errPath);
  // The next line of output of a program started with StartWithOutput (without its newline):
  // waits on the pipe up to timeoutMs; empty when no line came or the output was closed.
  std::string ReadLine(int timeoutMs);
  // The child runs fn and exits with status 0 when fn returns.
  bool StartFunction(const std::function<void()>& fn);
  // Whether it still runs (reaps it when it has exited).
  bool Running();
  void Signal(int sig);
  // Waits up to ms milliseconds for it to exit by itself: true when it has.
  bool WaitExit(int ms);
  // Ends the program; its exit status (-1 when it did not exit normally).
  int Stop();
  int Pid() const { return m_pid; }

 private:
  void Reaped(int status);

  int m_pid = -1;
  int m_status = -1;
  int m_out = -1;  // read end of the output pipe (StartWithOutput)
  std::string m_buffer;
};

}  // namespace testsupport
