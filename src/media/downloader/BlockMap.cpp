// The block-map state file and the downloader's process-wide state.
#include "media/downloader/BlockMap.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "media/downloader/BlockDownloader.h"
#include "media/downloader/HttpConnection.h"

namespace downloader {

// Keeps track of which blocks of the output are present, on disk in the ".st" file and in memory
// in g_completeBuffer, together with the state the download loop shares with other threads.
// save_state turns the connections' positions into flags in both places; the downloader picks
// missing blocks from them and DoesPacketExist answers readers from them. work_mutexer guards the
// map and its output name, while figures and requests pass through atomics. A state file beside
// the output means incomplete, and its absence means complete. A stop stays in force until
// starttask clears it.
std::atomic<int> run{1};
// A byte position whose block is wanted soon; axel_newtask takes it and puts 0 back, so 0 means no
// request.
std::atomic<int64_t> g_BufferPos{0};
std::atomic<int64_t> g_filetotalSize{0};
std::atomic<int> g_downloadSpeed{0};
std::atomic<float> g_DownloadFilePercent{0.0f};
std::atomic<int> g_DownloadFileState{0};
std::atomic<int> g_BufferingPercent{0};
std::atomic<int> g_ShowBufferBMP{0};
// While 0, save_state writes no flags from the connections; the first save sets it to 1.
int g_firstKeepState = 0;
std::recursive_mutex work_mutexer;
std::recursive_mutex speed_mutexer;
std::recursive_mutex buffer_mutexer;
// One entry per block, 1 for complete and 0 for missing; valid only while g_completeBufferLoaded
// is true.
std::vector<int32_t> g_completeBuffer;
bool g_completeBufferLoaded = false;
// 0 or more: the output is filled from the start and this many bytes are there. -1: the block map
// applies.
std::atomic<int64_t> g_rangelessBytes{-1};

namespace {

std::mutex g_namesMutex;  // the three texts below
std::string g_DownloadFileName;
std::string g_szFileName;
std::string g_inputFilenameSandbox;
std::string g_mapOutput;  // under work_mutexer

// The stop signal: an eventfd made at start-up, written by stop() (also from a signal handler).
const int g_stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
std::atomic<bool> g_inProgress{false};

// Fixes the byte order in the file whatever the processor's own: 0x0102 is stored as 02 01 00 00.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Loads the map from an open state file when it is not in memory (work_mutexer held).
void LoadMap(int fd, int64_t blocks) {
  // A map of the right length in memory wins over the file, so flags survive even when the file
  // could not be written.
  if (g_completeBufferLoaded && static_cast<int64_t>(g_completeBuffer.size()) == blocks) return;
  g_completeBuffer.assign(static_cast<size_t>(blocks), 0);
  g_completeBufferLoaded = true;
  if (fd < 0 || blocks == 0) return;
  std::vector<uint8_t> raw(static_cast<size_t>(blocks) * 4);
  // After a short read only whole flags are taken over; the rest stay 0, and those blocks are
  // fetched again.
  const ssize_t n = pread(fd, raw.data(), raw.size(), static_cast<off_t>(kStateHeader));
  for (int64_t b = 0; n > 0 && (b + 1) * 4 <= n; ++b)
    g_completeBuffer[static_cast<size_t>(b)] = GetLe32(&raw[static_cast<size_t>(b) * 4]) == 1 ? 1 : 0;
}

}  // namespace

// Rounds up: 1000000 bytes make 4 blocks. A size of 0 or below has none.
int64_t block_count(int64_t size) { return size <= 0 ? 0 : (size + kBlockSize - 1) / kBlockSize; }

std::string state_file_path(const std::string& output) { return output + ".st"; }

// Layout: connection count in 4 bytes, bytes done in 8, then 4 bytes per block from kStateHeader
// on. out is emptied first, so a failure leaves nothing old in it, and a partial flag at the end
// is ignored.
bool st_parse(const uint8_t* data, size_t len, st_contents& out) {
  out = st_contents();
  if (!data || len < kStateHeader) return false;
  out.connections = static_cast<int32_t>(GetLe32(data));
  out.bytes_done =
      static_cast<int64_t>(static_cast<uint64_t>(GetLe32(data + 4)) | static_cast<uint64_t>(GetLe32(data + 8)) << 32);
  const size_t n = (len - kStateHeader) / 4;
  out.flags.resize(n);
  for (size_t i = 0; i < n; ++i) out.flags[i] = static_cast<int32_t>(GetLe32(data + kStateHeader + 4 * i));
  return true;
}

// Counts from the flags alone, so bytes of unfinished blocks are left out. For size 1000000 and
// flags 1,0,0,1 the sum is 262144 + 213568 = 475712.
int64_t st_done_bytes(const std::vector<int32_t>& flags, int64_t size) {
  const int64_t blocks = block_count(size);
  int64_t sum = 0;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i] != 1) continue;
    const int64_t b = static_cast<int64_t>(i);
    // The last block of the file holds the remainder; blocks past the file count whole.
    sum += (b == blocks - 1 && size % kBlockSize) ? size % kBlockSize : kBlockSize;
  }
  return sum;
}

bool st_read(const std::string& path, st_contents& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // A file of kMaxFileSize has 2^32 blocks: a larger state file is not one of ours.
  const int64_t limit = static_cast<int64_t>(kStateHeader) + 4 * block_count(kMaxFileSize);
  if (fstat(fd, &st) != 0 || st.st_size > limit) {
    close(fd);
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // A file that ends early is parsed as far as it was read; st_parse refuses it only when the
    // header is cut short.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return st_parse(bytes.data(), got, out);
}

void SetDownLoadFileName(const std::string& path) {
  std::lock_guard<std::mutex> g(g_namesMutex);
  g_DownloadFileName = path;
}

std::string GetDownLoadFileName() {
  std::lock_guard<std::mutex> g(g_namesMutex);
  return g_DownloadFileName;
}

void SetChosenFileName(const std::string& name) {
  std::lock_guard<std::mutex> g(g_namesMutex);
  g_szFileName = name.size() > kMaxText ? name.substr(0, kMaxText) : name;
}

std::string GetChosenFileName() {
  std::lock_guard<std::mutex> g(g_namesMutex);
  return g_szFileName;
}

void SetInputFilenameSandbox(const std::string& folder) {
  std::lock_guard<std::mutex> g(g_namesMutex);
  g_inputFilenameSandbox = folder;
}

std::string GetInputFilenameSandbox() {
  std::lock_guard<std::mutex> g(g_namesMutex);
  return g_inputFilenameSandbox;
}

int GetDownloadSpeed() { return g_downloadSpeed.load(); }
int64_t GetFileSize() { return g_filetotalSize.load(); }
float GetDownloadFileSizePercent() { return g_DownloadFilePercent.load(); }
int GetDownloadFileState() { return g_DownloadFileState.load(); }

// Call before a download starts, as its probe already watches the stop descriptor. run is set
// before the drain, so a stop landing between the two still leaves run at 0.
void starttask() {
  run.store(1);
  uint64_t v;
  while (read(g_stopFd, &v, sizeof(v)) > 0) {
  }
}

// Sticks to atomics and calls allowed in a signal handler, so it takes no lock. run is cleared
// before the write, so a thread woken by the descriptor already sees 0. A sig of 0 is a plain call
// from the program.
void stop(int sig) {
  run.store(0);
  const uint64_t one = 1;
  const ssize_t n = write(g_stopFd, &one, sizeof(one));
  (void)n;
  if (sig != 0 && !g_inProgress.load()) {
    // No download to stop: the signal ends the process as it would without this handler.
    signal(sig, SIG_DFL);
    raise(sig);
  }
}

void StopDownloadThread() { stop(0); }

// Callers may poll it but must not read it: a read would take the stop away from the other
// waiters.
int dl_stop_fd() { return g_stopFd; }

void dl_set_in_progress(bool running) { g_inProgress.store(running); }

// While the name is empty, DoesPacketExist answers 0 for any range.
void SetBlockMapOutput(const std::string& output) {
  std::lock_guard<std::recursive_mutex> g(work_mutexer);
  g_mapOutput = output;
}

// Writes the header, makes sure the map is loaded, then stores the flag of each block a connection
// holds. Blocks no connection holds keep the flag they had, so a finished block must be saved
// before its connection moves on.
void save_state(axel_state& axel) {
  // Without ranges there are no blocks to flag; the header-only marker from axel_open stays as it
  // is.
  if (axel.rangeless()) return;
  const std::string path = state_file_path(axel.filename);
  const int64_t blocks = block_count(axel.size);
  std::lock_guard<std::recursive_mutex> g(work_mutexer);
  // Asked before the open, since O_CREAT would make the answer always yes.
  const bool existed = file_exists(path);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) {
    uint8_t header[kStateHeader];
    PutLe32(header, static_cast<uint32_t>(axel.settings.num_connections));
    PutLe32(header + 4, static_cast<uint32_t>(static_cast<uint64_t>(axel.bytes_done)));
    PutLe32(header + 8, static_cast<uint32_t>(static_cast<uint64_t>(axel.bytes_done) >> 32));
    bool ok = pwrite_all(fd, header, sizeof(header), 0);
    if (ok && !existed && blocks > 0) {
      // A new file gets all its flags as 0 at once, so later saves can overwrite a single one in
      // place.
      const std::vector<uint8_t> zeros(static_cast<size_t>(blocks) * 4, 0);
      ok = pwrite_all(fd, zeros.data(), zeros.size(), static_cast<int64_t>(kStateHeader));
    }
    if (!ok) dl_trace("State file write failed! \n");
  }
  // The map in memory follows every save, also when the file could not be written.
  LoadMap(fd, blocks);
  for (int i = 0; i < axel.num_connections; ++i) {
    const conn_record& c = axel.connections[i];
    if (c.block < 0 || c.block >= blocks) continue;
    const int32_t flag = c.current_byte == c.last_byte + 1 ? 1 : 0;
    if (flag) dl_trace("======>file complete block num = %lld <===========\n", static_cast<long long>(c.block));
    if (g_ShowBufferBMP.load() && !flag) {
      std::lock_guard<std::recursive_mutex> b(buffer_mutexer);
      const int64_t start = c.block * kBlockSize;
      const int64_t len = c.last_byte - start + 1;
      // Share of the block received, in percent: 65536 of 262144 bytes give 25. With several
      // unfinished blocks the last connection in the loop sets the figure.
      g_BufferingPercent.store(len > 0 ? static_cast<int>((c.current_byte - start) * 100 / len) : 0);
    }
    // axel_divide saves before it hands out blocks, when the records do not yet describe any; that
    // first save only prepares the file and the map.
    if (g_firstKeepState > 0) {
      uint8_t raw[4];
      PutLe32(raw, static_cast<uint32_t>(flag));
      // Flag of block 5 lies 20 bytes after the header.
      if (fd >= 0) pwrite_all(fd, raw, 4, static_cast<int64_t>(kStateHeader) + 4 * c.block);
      g_completeBuffer[static_cast<size_t>(c.block)] = flag;
    }
  }
  g_firstKeepState = 1;
  if (fd >= 0) close(fd);
}

// Needed between two files: LoadMap compares only the number of blocks, so a map left from another
// file of equal length would be kept as it is.
void release_block_map() {
  std::lock_guard<std::recursive_mutex> g(work_mutexer);
  g_completeBuffer.clear();
  g_completeBuffer.shrink_to_fit();
  g_completeBufferLoaded = false;
}

// 1 only when the whole range can be read from the output now; a range partly present gives 0.
int DoesPacketExist(int64_t offset, int64_t length) {
  std::lock_guard<std::recursive_mutex> g(work_mutexer);
  // The last test keeps offset + length from overflowing, which the sums below rely on.
  if (g_mapOutput.empty() || offset < 0 || length < 0 || length > INT64_MAX - offset) return 0;
  if (!file_exists(g_mapOutput)) {
    dl_trace("Download file not exist \n");
    return 0;
  }
  if (length == 0) return 1;
  const bool stExists = file_exists(state_file_path(g_mapOutput));
  if (!stExists) return 1;  // the output is complete
  dl_trace("st file exist \n");
  // offset + length cannot overflow: checked above.
  const int64_t rangeless = g_rangelessBytes.load();
  // The output grows from the front, so only the end of the range has to be compared.
  if (rangeless >= 0) return offset + length <= rangeless ? 1 : 0;
  if (!g_completeBufferLoaded) return 0;
  const int64_t first = offset / kBlockSize;
  // The block of the last byte, inclusive: offset 262000 with length 200 ends at byte 262199, so
  // blocks 0 and 1 must both be complete.
  const int64_t last = (offset + length - 1) / kBlockSize;
  for (int64_t b = first; b <= last; ++b)
    if (b >= static_cast<int64_t>(g_completeBuffer.size()) || g_completeBuffer[static_cast<size_t>(b)] != 1) return 0;
  return 1;
}

}  // namespace downloader
