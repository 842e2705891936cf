// The block-map HTTP downloader.
#include "media/downloader/BlockDownloader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <system_error>

#include "media/downloader/BlockMap.h"
#include "media/downloader/ContainerIndex.h"
#include "media/downloader/HttpConnection.h"
#include "media/downloader/HttpUrl.h"
#include "port/PortTick.h"

namespace downloader {

namespace {

// A connection whose setup failed is tried again this much later.
constexpr int64_t kRetryDelayMs = 1000;
// A server without ranges that closes early is asked again from byte 0 this many times.
constexpr int kMaxRestartsFromZero = 5;
// Longest base name of an output (the ".st" beside it must fit a file name too).
constexpr size_t kMaxBaseName = 200;

int64_t NowMs() { return static_cast<int64_t>(GetTickCount64()); }

// Adds one to the descriptor's counter. Signals sent before the next DrainFd merge into one wake,
// which is enough because the woken side looks at the state of each connection itself.
void SignalFd(int fd) {
  const uint64_t one = 1;
  const ssize_t n = write(fd, &one, sizeof(one));
  (void)n;
}

// Needs a non-blocking eventfd: the first read takes the whole counter and the next one fails,
// which ends the loop. On a blocking descriptor that second read would hang.
void DrainFd(int fd) {
  uint64_t v;
  while (read(fd, &v, sizeof(v)) > 0) {
  }
}

// The acquire load pairs with the release store at the end of setup_thread. Once 0 is seen here,
// the plain fields the setup thread wrote (enabled, setup_failed, the socket) are visible to the
// download thread.
bool SetupIdle(const conn_record& c) { return c.setup_running.load(std::memory_order_acquire) == 0; }

// Starts the setup thread of connection i; false when no thread could be made.
bool StartSetup(axel_state& axel, int i) {
  conn_record& c = axel.connections[i];
  assert(SetupIdle(c) && "a second setup for one connection");
  // An idle setup may still have a finished but unjoined thread object, and assigning to a
  // joinable std::thread ends the process.
  if (c.setup_thread.joinable()) c.setup_thread.join();
  // A cancel sent while the previous setup was ending would still be readable and would hit the
  // new one.
  DrainFd(c.cancel_fd);
  c.setup_failed = 0;
  c.last_transfer.store(NowMs());
  // Set before the thread exists. Set afterwards, it could overwrite the 0 of a setup that had
  // already ended, and the connection would look busy for good.
  c.setup_running.store(1, std::memory_order_release);
  try {
    c.setup_thread = std::thread(setup_thread, &c);
  } catch (const std::system_error&) {
    c.setup_running.store(0, std::memory_order_release);
    return false;
  }
  return true;
}

// Clearing enabled takes the connection out of the poll set. block_done is left to the caller,
// since only it knows whether the block ended or has to be resumed.
void CloseConn(conn_record& c) {
  conn_disconnect(c);
  c.enabled = 0;
}

// The block's last byte: the file's last byte at most.
int64_t BlockEnd(int64_t block, int64_t size) {
  const int64_t end = (block + 1) * kBlockSize - 1;
  return end < size - 1 ? end : size - 1;
}

// last_byte is inclusive, so a block is complete when current_byte is last_byte + 1. Block 3 of a
// 1000000-byte file starts at 786432, and BlockEnd cuts its end from 1048575 to 999999.
void Assign(conn_record& c, int64_t block, int64_t size) {
  c.block = block;
  c.current_byte = block * kBlockSize;
  c.last_byte = BlockEnd(block, size);
  c.block_done = 0;
}

// A header-only state file that marks the output of a download from a server without ranges
// as incomplete until it ends.
bool WriteMarker(axel_state& axel) {
  // O_TRUNC drops block flags left by an earlier download. st_parse reads the result as one
  // connection, 0 bytes done and no flags.
  const int fd = open(state_file_path(axel.filename).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  uint8_t header[kStateHeader] = {1, 0, 0, 0};
  const bool ok = pwrite(fd, header, sizeof(header), 0) == static_cast<ssize_t>(sizeof(header));
  close(fd);
  return ok;
}

}  // namespace

// Setup threads signal wake_fd by its number, so they must have been joined before this runs;
// axel_close does that before its delete.
axel_state::~axel_state() {
  if (wake_fd >= 0) close(wake_fd);
  if (out_fd >= 0) close(out_fd);
}

// Hands the URLs out in turn: with two URLs, three calls give the first, the second and the first
// again. An empty list gives an empty string.
std::string axel_state::next_url() {
  if (urls.empty()) return std::string();
  const std::string& u = urls[url_next % urls.size()];
  url_next = (url_next + 1) % urls.size();
  return u;
}

double gettime() { return static_cast<double>(GetTickCount64()) / 1000.0; }

// Works on bytes and leaves those from 0x80 up alone, so UTF-8 text survives. A name ending in '/'
// has an empty last part and takes the fallback.
std::string safe_base_name(const std::string& name, const std::string& fallback) {
  std::string s = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
  for (char& c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '\\') c = '_';
  }
  if (s.empty() || s == "." || s == "..") {
    if (fallback.empty()) return "default";
    // The second call has an empty fallback, so the recursion ends there: an unusable fallback
    // gives "default".
    return safe_base_name(fallback, std::string());
  }
  if (s.size() > kMaxBaseName) {
    const size_t dot = s.find_last_of('.');
    // A suffix counts only up to 16 bytes with its dot; a longer tail is cut like the rest of the
    // name. A 250-byte name ending in ".mp4" keeps 196 bytes plus the suffix, 200 in all.
    const std::string suffix = dot != std::string::npos && s.size() - dot <= 16 ? s.substr(dot) : std::string();
    size_t keep = kMaxBaseName - suffix.size();
    // Cut at a character boundary of UTF-8 text.
    while (keep > 0 && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80) --keep;
    s = s.substr(0, keep) + suffix;
  }
  return s;
}

void axel_message(axel_state& axel, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  axel.messages.push_back(text_vformat(kMaxText, format, ap));
  va_end(ap);
}

// Uses connection 0 for the probe, whose answer supplies the size and the range support that
// axel_open and rangeless() go by. After a failure the caller still owns the record and frees it
// with axel_close.
axel_state* axel_new(const conf_record& conf, int count, const std::vector<std::string>& urls) {
  axel_state* axel = new axel_state;
  axel->settings = conf;
  conf_record& s = axel->settings;
  axel->num_connections = s.num_connections;
  axel->connections.reset(new conn_record[static_cast<size_t>(s.num_connections)]);
  axel->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s.max_speed > 0) {
    // True when one buffer holds more than two seconds of data at the limit. With a limit of 1000
    // and a buffer of 5000 the ratio is 0.2, and the buffer shrinks to 1000 so that the pauses
    // come in smaller steps.
    if (static_cast<float>(s.max_speed) / static_cast<float>(s.buffer_size) < 0.5f) {
      if (s.verbose > 1) axel_message(*axel, "Buffer resized for this speed.");
      s.buffer_size = s.max_speed;
    }
    // First guess of the pause: the time the limit allows for one full buffer from each
    // connection. 100000 bytes a second, a 5000-byte buffer and 4 connections give 200000 us;
    // axel_do corrects it from the measured speed.
    axel->delay_us = static_cast<int>(1000000.0 / s.max_speed * s.buffer_size * s.num_connections);
  }
  // axel_do receives up to buffer_size bytes into this vector, so it is sized only after the speed
  // limit has had its say on buffer_size.
  axel->buffer.resize(static_cast<size_t>(s.buffer_size > 1024 ? s.buffer_size : 1024));
  const size_t n = count == 0 ? 1 : static_cast<size_t>(count);
  for (size_t i = 0; i < n && i < urls.size(); ++i) axel->urls.push_back(urls[i]);

  conn_record& c0 = axel->connections[0];
  c0.settings = &s;
  c0.wake_fd = axel->wake_fd;
  std::string why;
  if (axel->urls.empty() || !conn_set(c0, axel->next_url(), &why)) {
    axel_message(*axel, "Could not parse URL, %s\n", why.c_str());
    axel->ready = -1;
    return axel;
  }
  c0.local_if = s.next_interface();

  std::string name = c0.file;
  // Decoding comes before safe_base_name, so an encoded slash becomes a real one and is cut off
  // with the path in front of it.
  http_decode(name);
  if (s.strip_cgi_parameters) name = name.substr(0, name.find('?'));
  axel->filename = safe_base_name(name, s.default_filename);

  // The probe waits at most connection_timeout per exchange and ends on a stop.
  c0.http.limits.stop_fd = dl_stop_fd();
  c0.http.limits.deadline_ms = GetTickCount64() + static_cast<uint64_t>(s.connection_timeout) * 1000;
  if (!conn_init(c0) || !conn_info(c0)) {
    axel_message(*axel, "%s", c0.message ? c0.message->c_str() : "");
    axel->ready = -1;
    return axel;
  }
  // The deadline was meant for the probe alone and must not stay on the connection.
  c0.http.limits = io_limits();
  // Later conn_set calls start from the address connection 0 holds after the probe, not from the
  // one passed in.
  axel->urls[0] = conn_url(c0);
  axel->size = c0.size;
  if (s.verbose > 0 && c0.size_known) axel_message(*axel, "File size: %lld bytes", static_cast<long long>(axel->size));
  // Such a name is built again from the undecoded file part that connection 0 holds after the
  // probe.
  if (axel->filename.find_first_of("*?") != std::string::npos)
    axel->filename = safe_base_name(c0.file, s.default_filename);
  axel->index_pos = -1;
  return axel;
}

// Hands out the first missing blocks in file order. The save comes first because it creates the
// state file or loads the flags of an existing one, and the loop below reads those flags. With
// flags 1,0,1,0,0 and two connections, blocks 1 and 3 are given.
void axel_divide(axel_state& axel) {
  save_state(axel);
  axel.index_pos = -1;
  if (!file_exists(state_file_path(axel.filename))) return;
  std::lock_guard<std::recursive_mutex> g(work_mutexer);
  const int64_t blocks = block_count(axel.size);
  int next = 0;
  for (int64_t b = 0; b < blocks && next < axel.num_connections; ++b) {
    if (g_completeBuffer[static_cast<size_t>(b)] == 1) continue;
    Assign(axel.connections[next++], b, axel.size);
  }
  // Block -1 marks a connection without work; axel_start and axel_do pass over it.
  for (; next < axel.num_connections; ++next) axel.connections[next].block = -1;
}

// Takes one of three ways: a server without ranges starts from byte 0 on one connection, an
// existing state file resumes its output, and otherwise both files are created. Needs a successful
// axel_new and must come before axel_start.
int axel_open(axel_state& axel) {
  const conf_record& s = axel.settings;
  if (s.verbose > 0) axel_message(axel, "Opening output file %s", axel.filename.c_str());
  axel.out_fd = -1;
  axel.index_pos = 0;
  const std::string stPath = state_file_path(axel.filename);

  if (axel.rangeless()) {
    axel_message(axel, "Server unsupported starting from scratch with one connection.");
    axel.num_connections = 1;
    conn_record& c = axel.connections[0];
    c.block = 0;
    c.current_byte = 0;
    // With an unknown size the end is set as far out as it can be, so the server's close ends the
    // download rather than the byte count.
    c.last_byte = axel.connections[0].size_known ? axel.size - 1 : kMaxFileSize - 1;
    c.block_done = 0;
    axel.bytes_done = 0;
    g_rangelessBytes.store(0);
    // The marker goes down before the output: DoesPacketExist takes an output without a state file
    // for complete, so a process ending between the two steps must not leave one.
    if (!WriteMarker(axel)) {
      axel_message(axel, "Cannot write the state file %s", stPath.c_str());
      return 0;
    }
    axel.out_fd = open(axel.filename.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0666);
    if (axel.out_fd < 0) {
      axel_message(axel, "Error opening local file");
      return 0;
    }
    return 1;
  }

  // -1 makes DoesPacketExist answer from the block map instead of a count of bytes from the start.
  g_rangelessBytes.store(-1);
  if (file_exists(stPath)) {
    axel_divide(axel);
    axel_message(axel, "State file found: %lld bytes downloaded, %lld to go.", static_cast<long long>(axel.bytes_done),
                 static_cast<long long>(axel.size - axel.bytes_done));
    // Opened without O_CREAT: the flags describe bytes inside this very output, so if it is gone
    // the open must fail instead of giving an empty file that counts as partly done.
    axel.out_fd = open(axel.filename.c_str(), O_RDWR | O_CLOEXEC);
    if (axel.out_fd < 0) {
      axel_message(axel, "Error opening local file");
      return 0;
    }
  }
  if (axel.out_fd < 0) {
    axel_divide(axel);
    // Without its state file a stopped output would later pass for a complete one.
    if (!file_exists(stPath)) {
      axel_message(axel, "Cannot write the state file %s", stPath.c_str());
      return 0;
    }
    axel.out_fd = open(axel.filename.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (axel.out_fd < 0) {
      axel_message(axel, "Error opening local file");
      return 0;
    }
    dl_trace(".......Create output file..... \n");
    // Gives the file its full length at once, since blocks are written at their own offsets and
    // not in order. If that fails with several connections, the length is made by writing zeros;
    // with one connection the failure is accepted.
    if (ftruncate(axel.out_fd, static_cast<off_t>(axel.size)) != 0 && axel.num_connections > 1) {
      axel_message(axel, "Crappy filesystem/OS.. Working around. :-(");
      std::vector<char> zeros(static_cast<size_t>(s.buffer_size), 0);
      for (int64_t at = 0; at < axel.size; at += static_cast<int64_t>(zeros.size())) {
        const int64_t left = axel.size - at;
        const size_t n = left < static_cast<int64_t>(zeros.size()) ? static_cast<size_t>(left) : zeros.size();
        if (!pwrite_all(axel.out_fd, zeros.data(), n, at)) {
          axel_message(axel, "Error opening local file");
          return 0;
        }
      }
    }
  }
  return 1;
}

// Expects the blocks axel_open gave out. After it, axel_do is called in a loop for as long as
// ready stays 0.
void axel_start(axel_state& axel) {
  conf_record& s = axel.settings;
  for (int i = 0; i < axel.num_connections; ++i) {
    conn_record& c = axel.connections[i];
    conn_set(c, axel.next_url());
    c.local_if = s.next_interface();
    c.settings = &s;
    c.wake_fd = axel.wake_fd;
    c.size = axel.size;
    // Connection 0 keeps the probe's answer, because rangeless() reads it. The others are in use
    // only when that answer was yes.
    if (i > 0) c.ranges_supported = 1;
  }
  if (s.verbose > 0) axel_message(axel, "Starting download");
  for (int i = 0; i < axel.num_connections; ++i) {
    conn_record& c = axel.connections[i];
    if (c.block < 0) continue;
    if (s.verbose > 1)
      axel_message(axel, "Connection %i downloading from %s:%i using interface %s", i, c.host.c_str(), c.port,
                   c.local_if.c_str());
    // Not the end of the download: the restart pass of axel_do finds the connection idle and tries
    // again, and only a failure there is final.
    if (!StartSetup(axel, i)) axel_message(axel, "pthread error!!!");
  }
  axel.start_time = gettime();
  axel.next_save_time = axel.start_time + s.save_state_interval;
  axel.ready = 0;
}

// Runs on the connection's own thread and has the record to itself while setup_running is 1;
// meanwhile the download loop touches only last_transfer and cancel_fd. The outcome is left in
// enabled or setup_failed for axel_do to pick up.
void setup_thread(conn_record* conn) {
  conn_record& c = *conn;
  c.http.limits.cancel_fd = c.cancel_fd;
  c.http.limits.stop_fd = dl_stop_fd();
  c.http.limits.deadline_ms = GetTickCount64() + static_cast<uint64_t>(c.settings->reconnect_delay) * 1000;
  bool ok = false;
  if (conn_setup(c)) {
    // Restarts the clock by which axel_do decides that a setup hangs and signals cancel_fd.
    c.last_transfer.store(NowMs());
    if (conn_exec(c)) {
      c.last_transfer.store(NowMs());
      c.enabled = 1;
      c.block_done = 0;
      ok = true;
    }
  }
  if (!ok) {
    conn_disconnect(c);
    c.setup_failed = 1;
  }
  const int wake = c.wake_fd;
  c.setup_running.store(0, std::memory_order_release);
  // The record may be reused by the download thread from here on; only the descriptor is used.
  if (wake >= 0) SignalFd(wake);
}

// One step: save if due, wait, take one read from each ready connection, start connections again,
// then work out the figures and the speed pause. The result is left in ready, and once that is not
// 0 the later parts are skipped.
void axel_do(axel_state& axel) {
  conf_record& s = axel.settings;
  const bool verbose = s.verbose != 0;

  if (gettime() > axel.next_save_time) {
    save_state(axel);
    axel.next_save_time = gettime() + s.save_state_interval;
  }

  // Wait for data, a finished setup or a stop.
  std::vector<pollfd> fds;
  std::vector<int> which;
  for (int i = 0; i < axel.num_connections; ++i) {
    conn_record& c = axel.connections[i];
    // A record in setup belongs to its thread, so even its descriptor is not read here.
    if (!SetupIdle(c) || !c.enabled) continue;
    fds.push_back({c.fd, POLLIN, 0});
    // Maps a poll slot back to its connection: with 0 and 2 enabled, slot 1 is connection 2.
    which.push_back(i);
  }
  const size_t nConns = fds.size();
  fds.push_back({axel.wake_fd, POLLIN, 0});
  // A stop only ends the wait. The descriptor is not drained here, so it stays readable for other
  // waiters until starttask.
  fds.push_back({dl_stop_fd(), POLLIN, 0});
  // The 100 ms cap keeps timeouts, retries and the periodic save running while no data arrives.
  int r = poll(fds.data(), fds.size(), 100);
  if (r < 0 && errno != EINTR) {
    axel.ready = -1;
    return;
  }
  if (r < 0) r = 0;
  if (fds[nConns].revents) DrainFd(axel.wake_fd);

  const int64_t now = NowMs();
  for (size_t k = 0; k < nConns; ++k) {
    const int i = which[k];
    conn_record& c = axel.connections[i];
    if (!fds[k].revents) {
      if (now > c.last_transfer.load() + static_cast<int64_t>(s.connection_timeout) * 1000) {
        if (verbose) axel_message(axel, "Connection %i timed out", i);
        // Block and current_byte are kept, so the restart pass below sets the connection up again
        // for the same block.
        CloseConn(c);
        c.block_done = 0;
      }
      continue;
    }
    c.last_transfer.store(now);
    ssize_t n = recv(c.fd, axel.buffer.data(), static_cast<size_t>(s.buffer_size), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n < 0) {
      if (verbose) axel_message(axel, "Error on connection %i! Connection closed", i);
      CloseConn(c);
      c.block_done = 0;
      continue;
    }
    if (n == 0) {
      if (axel.rangeless()) {
        // With an unknown size the server's close is the only sign of the end; with a known one
        // the close counts as the end only at exactly that size.
        if (!axel.connections[0].size_known || c.current_byte == axel.size) {
          if (verbose) axel_message(axel, "Connection %i finished", i);
          c.block_done = 1;
          axel.ready = 1;
        } else if (++axel.restarts_from_zero > kMaxRestartsFromZero) {
          // Reached at the sixth early close, when the counter goes to 6 and the five restarts are
          // used up.
          axel_message(axel, "The server closed the connection early and cannot resume; giving up.");
          axel.ready = -1;
        } else {
          // Without ranges nothing can be asked from the middle: start again from byte 0.
          if (verbose) axel_message(axel, "Connection %i unexpectedly closed; starting again from scratch", i);
          c.current_byte = 0;
          axel.bytes_done = 0;
          // The bytes in the output are about to be written again, so readers are told that none
          // is there.
          g_rangelessBytes.store(0);
          c.block_done = 0;
        }
      } else if (c.current_byte <= c.last_byte) {
        if (verbose) axel_message(axel, "Connection %i unexpectedly closed", i);
        c.block_done = 0;
      } else {
        if (verbose) axel_message(axel, "Connection %i finished", i);
        c.block_done = 1;
      }
      CloseConn(c);
      continue;
    }
    const int64_t remaining = c.last_byte - c.current_byte + 1;
    // Bytes past the block's end are dropped, as they belong to a block another connection may be
    // writing. With current_byte 262000 and last_byte 262143, at most 144 bytes are kept.
    if (n > remaining) n = static_cast<ssize_t>(remaining);
    // Cleared so that a failure which sets no errno is reported as EIO and not as some older
    // error.
    errno = 0;
    if (!pwrite_all(axel.out_fd, axel.buffer.data(), static_cast<size_t>(n), c.current_byte)) {
      axel.write_errno = errno ? errno : EIO;
      axel_message(axel, "Write error!");
      axel.ready = -1;
      return;
    }
    // Moves only after the write succeeded: save_state flags a block as complete from
    // current_byte, and DoesPacketExist lets readers at it from then on.
    c.current_byte += n;
    axel.bytes_done += n;
    if (axel.rangeless()) g_rangelessBytes.store(c.current_byte);
    if (c.current_byte > c.last_byte) {
      if (verbose) axel_message(axel, "Connection %i finished", i);
      c.block_done = 1;
      CloseConn(c);
      if (axel.rangeless()) axel.ready = 1;
    }
  }
  if (axel.ready != 0) return;

  // Restarts: finished blocks get their successors, broken connections start again.
  for (int i = 0; i < axel.num_connections; ++i) {
    conn_record& c = axel.connections[i];
    if (!SetupIdle(c)) {
      // The thread is not stopped from here, only told to give up; it then ends by itself and
      // reports through setup_failed.
      if (now > c.last_transfer.load() + static_cast<int64_t>(s.reconnect_delay) * 1000) SignalFd(c.cancel_fd);
      continue;
    }
    if (c.block < 0) continue;
    if (c.block_done) {
      // Must come before axel_newtask: save_state learns of a finished block only from this
      // record, and Assign overwrites it. In the other order the block would stay flagged missing
      // and be fetched again.
      save_state(axel);
      if (!axel_newtask(axel, i)) {
        // No missing block is free for this connection, so it is retired; a connection with block
        // -1 gets no new task later.
        c.block = -1;
        c.block_done = 0;
        continue;
      }
    } else if (c.enabled || c.current_byte > c.last_byte) {
      continue;
    }
    if (c.setup_failed) {
      if (c.setup_thread.joinable()) c.setup_thread.join();
      // A fatal setup error on one connection ends the whole download, while others are retried
      // after a pause.
      if (c.fatal) {
        axel_message(axel, "Connection %i: %s", i, c.message ? c.message->c_str() : "");
        axel.ready = -1;
        return;
      }
      if (verbose && c.message) {
        std::string text = *c.message;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        axel_message(axel, "Connection %i: %s", i, text.c_str());
      }
      c.setup_failed = 0;
      // The retry is a time to wait for, not a sleep, so the other connections go on receiving.
      c.retry_at_ms = now + kRetryDelayMs;
    }
    if (now < c.retry_at_ms) continue;
    // Each new attempt takes the next URL, so a failing server is left for another when there are
    // several.
    conn_set(c, axel.next_url());
    if (s.verbose > 1)
      axel_message(axel, "Connection %i downloading from %s:%i using interface %s", i, c.host.c_str(), c.port,
                   c.local_if.c_str());
    if (!StartSetup(axel, i)) {
      axel_message(axel, "pthread error!!!");
      axel.ready = -1;
      return;
    }
  }

  // Figures.
  const double elapsed = gettime() - axel.start_time;
  // An average since the start that leaves out bytes from an earlier run: 3000000 done, 1000000 at
  // the start and 10 s give 200000 bytes a second.
  axel.bytes_per_second = elapsed > 0 ? static_cast<int>((axel.bytes_done - axel.start_bytes) / elapsed) : 0;
  g_DownloadFilePercent.store(axel.size > 0 ? static_cast<float>(axel.bytes_done * 100.0 / axel.size) : 100.0f);
  {
    std::lock_guard<std::recursive_mutex> g(speed_mutexer);
    g_downloadSpeed.store(axel.bytes_per_second / 1024);
  }

  // Speed limit.
  if (s.max_speed > 0) {
    const float ratio = static_cast<float>(axel.bytes_per_second) / static_cast<float>(s.max_speed);
    // Between 95 and 105 percent of the limit the pause stays as it is, so it doesn't swing. At
    // 120000 against a limit of 100000 it grows by 10 ms a step; when too slow it shrinks by the
    // same amount and drops to 0 once under 10 ms.
    if (ratio > 1.05f && axel.delay_us < 10000000) axel.delay_us += 10000;  // at most 10 s a step
    else if (ratio < 0.95f && axel.delay_us >= 10000) axel.delay_us -= 10000;
    else if (ratio < 0.95f) axel.delay_us = 0;
    if (axel.delay_us > 0) {
      // The pause ends early on a stop.
      pollfd p{dl_stop_fd(), POLLIN, 0};
      poll(&p, 1, axel.delay_us / 1000);
    }
  }

  // With ranges this is where the download becomes complete. An empty file gets here without any
  // block, as 0 equals 0.
  if (axel.connections[0].size_known && axel.bytes_done == axel.size) axel.ready = 1;
}

// Searches from the block this connection just finished, or from index_pos when one is set, and
// wraps at the end of the file. Call it after save_state, or the finished block still counts as
// missing.
int axel_newtask(axel_state& axel, int n) {
  std::lock_guard<std::recursive_mutex> g(work_mutexer);
  conn_record& c = axel.connections[n];
  const int64_t blocks = block_count(axel.size);
  // Flags of another length would belong to a different size, and indexing them by block could run
  // past their end.
  if (blocks == 0 || !g_completeBufferLoaded || static_cast<int64_t>(g_completeBuffer.size()) != blocks) return 0;
  int64_t start = c.last_byte / kBlockSize;
  if (start == 0) {
    // The head has arrived: the block of the container's index comes next.
    int bitrate = 0;
    int64_t pos = 0;
    if (Is_MKVTypeFile2(axel.out_fd)) get_mkvfile_index_bitstream2(axel.out_fd, bitrate, pos, axel.size);
    else if (Is_RMTypeFile2(axel.out_fd)) get_rmfile_index_bitstream2(axel.out_fd, bitrate, pos);
    axel.index_pos = pos;
    dl_trace("outindexpos = %lld \n", static_cast<long long>(pos));
  }
  if (axel.index_pos > 0) {
    // An index at byte 10000000 lies in block 38. A position past the end is moved to the last
    // block, and index_pos is cleared because it steers one search only.
    start = axel.index_pos / kBlockSize;
    if (start >= blocks) start = blocks - 1;
    axel.index_pos = -1;
  }
  // exchange takes a request exactly once. It is put in index_pos, so it steers the next call, by
  // whichever connection finishes first, and not this one.
  const int64_t wanted = g_BufferPos.exchange(0);
  if (wanted > 0) {
    axel.index_pos = wanted;
    dl_trace("request block from %lld \n", static_cast<long long>(wanted / kBlockSize));
  }
  if (axel.bytes_done == axel.size) return 0;
  for (int64_t k = 0; k < blocks; ++k) {
    // With 5 blocks and start 3 the order is 3, 4, 0, 1, 2.
    const int64_t b = (start + k) % blocks;
    if (g_completeBuffer[static_cast<size_t>(b)] == 1) continue;
    bool taken = false;
    for (int j = 0; j < axel.num_connections && !taken; ++j) taken = j != n && axel.connections[j].block == b;
    if (taken) continue;  // one block is never fetched by two connections at once
    Assign(c, b, axel.size);
    dl_trace("conn[%d] new task currenttype=%lld,lastbytt=%lld\n", n, static_cast<long long>(b),
             static_cast<long long>(c.last_byte / kBlockSize));
    return 1;
  }
  // Each block still missing is in the hands of another connection.
  return 0;
}

// Accepts null. The order matters: setups are cancelled and joined before the records are saved,
// disconnected and freed, because a running setup still writes to them.
void axel_close(axel_state* axel) {
  if (!axel) return;
  // All are signalled before the first join, so their endings overlap instead of adding up.
  for (int i = 0; i < axel->num_connections; ++i) SignalFd(axel->connections[i].cancel_fd);
  for (int i = 0; i < axel->num_connections; ++i) {
    conn_record& c = axel->connections[i];
    if (c.setup_thread.joinable()) c.setup_thread.join();
  }
  if (axel->connections && !axel->filename.empty()) {
    if (axel->ready == 1) {
      std::lock_guard<std::recursive_mutex> g(work_mutexer);
      // Removing the state file is what declares the output complete to DoesPacketExist and to a
      // later run.
      unlink(state_file_path(axel->filename).c_str());
    } else if (axel->bytes_done > 0) {
      // Records blocks finished since the last save. A half-fetched block is saved as missing and
      // is fetched from its start next time.
      save_state(*axel);
    }
  }
  axel->messages.clear();
  if (axel->out_fd >= 0) {
    close(axel->out_fd);
    axel->out_fd = -1;
  }
  if (axel->connections)
    for (int i = 0; i < axel->num_connections; ++i) conn_disconnect(axel->connections[i]);
  delete axel;
}

}  // namespace downloader
