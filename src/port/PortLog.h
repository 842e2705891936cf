// The system's diagnostic lines, at a level. A line goes to standard error when its level is
// at or below the process's level. Library code and tests run at kLogDebug (every line, as
// before); the user-facing programs start at kLogWarning, so they print their own progress and
// results, and -v (or VEXO_LOG_LEVEL=0..3) brings back the rest.
#pragma once

namespace port {

enum LogLevel : int {
  kLogError = 0,    // a failure the user should see
  kLogWarning = 1,  // something went wrong but the work goes on
  kLogInfo = 2,     // the system's own progress messages
  kLogDebug = 3,    // everything else
};

void SetLogLevel(int level);
int GetLogLevel();
inline bool LogEnabled(int level) { return level <= GetLogLevel(); }

// A program's level: kLogWarning plus one per -v, unless VEXO_LOG_LEVEL (0..3) is set, which wins.
void SetCommandLogLevel(int verbosity);

// One printf-style diagnostic at `level` to standard error (as written: the format brings its own
// newline). While a program's status line is shown, the diagnostic starts on a new line.
void Logf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One printf-style line of a program's own (a result, a refusal) to standard error, whatever the
// level; while the program's status line is shown, it starts on a new line.
void Sayf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A program that keeps a status line on standard error (redrawn after '\r', no newline) marks
// it shown after each drawing, and not shown once it has ended the line.
void SetStatusLineShown(bool shown);

}  // namespace port
