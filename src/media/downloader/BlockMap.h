// The ".st" block-map state file beside a download's output, its copy in memory, and the
// process-wide figures and controls of the one HTTP download that runs at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace downloader {

struct axel_state;

constexpr int64_t kBlockSize = 262144;
// Header of the state file: int32 connection count, int64 bytes done (little-endian).
constexpr size_t kStateHeader = 12;

// Blocks of a file of size bytes (size / 262144 rounded up).
int64_t block_count(int64_t size);
// "<output>.st".
std::string state_file_path(const std::string& output);

// The state file read: its header and one flag per block (1 complete, anything else missing).
struct st_contents {
  int32_t connections = 0;
  int64_t bytes_done = 0;
  std::vector<int32_t> flags;  // as many as whole 4-byte flags follow the header
};
// False when the bytes are shorter than the header.
bool st_parse(const uint8_t* data, size_t len, st_contents& out);
// Bytes the complete blocks hold: 262144 per flag 1, the last block its own length.
int64_t st_done_bytes(const std::vector<int32_t>& flags, int64_t size);
// Reads a state file whole (at most what a file of kMaxFileSize needs); false when unreadable.
bool st_read(const std::string& path, st_contents& out);

// Process-wide controls and figures. Any thread may read them.
extern std::atomic<int> run;                      // 0 asks the download loop to end
extern std::atomic<int64_t> g_BufferPos;          // a byte whose block is wanted next; 0 none
extern std::atomic<int64_t> g_filetotalSize;      // size of the running download
extern std::atomic<int> g_downloadSpeed;          // KB/s, written under speed_mutexer
extern std::atomic<float> g_DownloadFilePercent;  // bytes done * 100 / size
extern std::atomic<int> g_DownloadFileState;      // result of the last download (0 while one runs)
extern std::atomic<int> g_BufferingPercent;       // percent of the current block, when shown
extern std::atomic<int> g_ShowBufferBMP;          // asks save_state for g_BufferingPercent
// First-save marker: block flags are written only when above 0 (download thread only).
extern int g_firstKeepState;

// Guards the block map (file and memory) and the current download's output path.
extern std::recursive_mutex work_mutexer;
extern std::recursive_mutex speed_mutexer;
extern std::recursive_mutex buffer_mutexer;
// The block map in memory (under work_mutexer); empty and not loaded when released.
extern std::vector<int32_t> g_completeBuffer;
extern bool g_completeBufferLoaded;

// Output path of the running download (g_DownloadFileName).
void SetDownLoadFileName(const std::string& path);
std::string GetDownLoadFileName();
// The output name a caller chose (g_szFileName); "" for the name taken from the URL.
void SetChosenFileName(const std::string& name);
std::string GetChosenFileName();
// The folder that receives outputs (input_filename_sandbox).
void SetInputFilenameSandbox(const std::string& folder);
std::string GetInputFilenameSandbox();

int GetDownloadSpeed();
int64_t GetFileSize();
float GetDownloadFileSizePercent();
int GetDownloadFileState();

// run = 1 (and the stop signal cleared).
void starttask();
// run = 0 and the stop signal raised; async-signal-safe. As the handler of SIGINT or SIGTERM
// while no download is in progress, the signal takes its default action instead.
void stop(int sig);
void StopDownloadThread();
// Readable while a stop is asked (for waits that end on a stop).
int dl_stop_fd();
// Whether a download call is in progress (the signal handler's test).
void dl_set_in_progress(bool running);

// The download the block query answers for: its output path and, for a download from a server
// without ranges, how many bytes from 0 are written (-1 for a ranged download).
void SetBlockMapOutput(const std::string& output);
extern std::atomic<int64_t> g_rangelessBytes;

// Writes the header and the connections' block flags and updates the map in memory.
void save_state(axel_state& axel);
// Drops the map in memory (before another download starts).
void release_block_map();
// 1 when every byte of [offset, offset + length) of the current output is present.
int DoesPacketExist(int64_t offset, int64_t length);

}  // namespace downloader
