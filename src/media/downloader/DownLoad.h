// The downloader's entry points: DownLoad, a command-line style front end over the block-map
// downloader (options, free space, output in the Caches folder, resume), and DownLoadFile.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace downloader {

struct axel_state;

// The running download's record (only the download thread dereferences it); null when none.
extern std::atomic<axel_state*> g_axel;

// Results of DownLoad.
enum : int {
  kDownLoadEnded = 0,     // the loop ended: complete, stopped or failed during the transfer
  kDownLoadError = 1,     // settings, options, URL, probe or output file
  kDownLoadNoSpace = 2,   // not enough free space, or an unreadable state file
  kDownLoadComplete = 3,  // the output exists without a state file: already complete
};

// argv[0] is a program name, then options and URLs (see print_help). Runs the download on the
// calling thread until it ends; SIGINT and SIGTERM stop it (their handlers stay installed).
int DownLoad(int argc, const char* const* argv);
// Into the Caches folder: DownLoad with {"download", url}, the signals left to the program (its
// caller stops the download); the result also goes to g_DownloadFileState.
int DownLoadFile(const std::string& url);
// How the last DownLoad loop ended: 1 complete, 0 stopped, -1 failed; -2 before any loop ran.
int DownLoadLastReady();
// The last message of the last DownLoad (printed or not): why it ended, when it failed.
std::string DownLoadLastMessage();

// What stopped the last DownLoad, in figures a caller can put in words of its own.
struct DownLoadProblem {
  enum Kind {
    kNone,
    kOutputBusy,       // result 1: another download holds the output
    kNotThisFile,      // result 1: the output exists without a state file and is not the server's file
    kNoRoom,           // result 2: the output's folder has less free space than the file needs
    kUnreadableState,  // result 2: the state file cannot be read
    kDiskFull,         // result 0, loop failed: the output's file system refused a write for want of room
  };
  Kind kind = kNone;
  std::string path;         // the output (kUnreadableState: the state file)
  std::string folder;       // the output's folder
  int64_t size = -1;        // the server's file size, -1 when the server gave none
  int64_t present = -1;     // kNotThisFile: the existing file's size (-1: not a plain file);
                            // kDiskFull: the bytes of the file present when the write failed
  int64_t free_bytes = -1;  // free bytes of the folder's file system (-1 when not known)
  int holder = 0;           // kOutputBusy: the holder's process id, 0 when not known
  std::string why;          // kUnreadableState, kDiskFull: the system's reason
};
DownLoadProblem DownLoadLastProblem();

// "%lld byte(s)", "%.1f kilobytes", "%.1f megabytes".
std::string size_human(int64_t bytes);
// "%i second(s)", "%i:%02i seconds", "%i:%02i:%02i seconds".
std::string time_human(int seconds);
void print_version();
void print_help();

}  // namespace downloader
