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

// "%lld byte(s)", "%.1f kilobytes", "%.1f megabytes".
std::string size_human(int64_t bytes);
// "%i second(s)", "%i:%02i seconds", "%i:%02i:%02i seconds".
std::string time_human(int seconds);
void print_version();
void print_help();

}  // namespace downloader
