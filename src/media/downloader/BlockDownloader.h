// The block-map HTTP downloader: one file fetched in 256 KiB blocks over several connections,
// each on one whole block at a time, with the container's index block fetched early.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "media/downloader/Connection.h"
#include "media/downloader/DownloaderSettings.h"

namespace downloader {

struct axel_state {
  axel_state() = default;
  ~axel_state();
  axel_state(const axel_state&) = delete;
  axel_state& operator=(const axel_state&) = delete;

  std::unique_ptr<conn_record[]> connections;
  int num_connections = 0;  // connections in use (1 for a server without ranges)
  conf_record settings;
  std::string filename;       // the output path
  double start_time = 0;      // seconds (gettime) when the connections started
  double next_save_time = 0;  // the periodic save is due once the time passes it
  int64_t bytes_done = 0;     // bytes of the file present
  int64_t start_bytes = 0;    // bytes_done when the loop started
  int64_t size = 0;           // the file size (kUnknownSize: not given)
  int bytes_per_second = 0;
  int delay_us = 0;  // sleep per step of the speed limit
  int out_fd = -1;
  int ready = 0;           // 0 running, 1 complete, -1 failed
  int write_errno = 0;     // the system's reason when the output refused a write
  int64_t index_pos = -1;  // a byte whose block is fetched next; -1 none
  std::deque<std::string> messages;
  std::vector<std::string> urls;
  size_t url_next = 0;
  std::vector<char> buffer;  // one socket read
  int wake_fd = -1;          // readable when a connection's setup has finished
  int restarts_from_zero = 0;

  std::string next_url();
  bool rangeless() const { return !connections[0].ranges_supported; }
};

// Seconds of a monotonic clock.
double gettime();
// A name of the Caches folder made from outside text: its last path part, without control
// characters, never "." or ".." (fallback then), at most 200 bytes with its suffix kept.
std::string safe_base_name(const std::string& name, const std::string& fallback);

// Creates the download of urls (count 0: one URL) and probes it. Never null: a failed probe
// leaves ready = -1 and the reason in messages.
axel_state* axel_new(const conf_record& conf, int count, const std::vector<std::string>& urls);
// Opens the output and gives the connections their first blocks; 1 on success.
int axel_open(axel_state& axel);
void axel_divide(axel_state& axel);
// Starts one setup thread per connection that has a block.
void axel_start(axel_state& axel);
void setup_thread(conn_record* conn);
// One step of the download loop (waits at most 0.1 s for data).
void axel_do(axel_state& axel);
// Gives connection n its next missing block; 1 when one was given.
int axel_newtask(axel_state& axel, int n);
// Stops the connections, deletes (complete) or saves the state file, frees the record.
void axel_close(axel_state* axel);
void axel_message(axel_state& axel, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace downloader
