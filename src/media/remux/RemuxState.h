// The remuxer's process-wide state in one place: the run's inputs and outputs, the tool
// settings the options reach, the control flags, and the progress figures other threads read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

// Progress and result figures of the one remux run: reset when a run starts, kept after it.
// Written by the running remux only; any thread reads them.
extern std::atomic<int64_t> nTransTotalTime;        // input duration, whole seconds (0 unknown)
extern std::atomic<int64_t> nTransCurrentTime;      // last packet's position, seconds after the start
extern std::atomic<int64_t> nTransCurrentTimeMill;  // the same in milliseconds, or the output position
extern std::atomic<int64_t> nTransRealTime;         // whole seconds of output written
extern std::atomic<int64_t> bTransStopAutoFlag;     // 1 once a run ended successfully
extern std::atomic<int> bIsH264Codec;               // last video stream is H.264, or no video
extern std::atomic<int> nMp4MutexFailReason;        // the MP4 writer refused a packet
// Why the input failed, as an FFmpeg error code: the error of its opening when that failed, or
// the I/O error of its reads that ended it before its end (a read time-out, a broken
// connection, a failing disk). 0 when it ended at its end, as a damaged film the demuxer gave
// up on (no I/O error), or by an abort.
extern std::atomic<int> nTransInputError;

namespace remux {

// Control flags: the stop request (at the next video key frame), the end-the-loop flag and
// the signal count. Lock-free, so a signal handler of a command-line front end may set them.
extern std::atomic<int> received_to_stop;
extern std::atomic<int> received_sigterm;
extern std::atomic<int> received_nb_signals;
// An abort of the running remux: its inputs give up blocking reads; its output is finished.
extern std::atomic<int> received_abort;
// Read time-out of network inputs (http:, tcp: and the like; not files, pipes or vxfilm://),
// in microseconds: a read that gets no byte for that long fails, which ends the input. 0: none.
// The caller's setting: kept from run to run.
extern std::atomic<int64_t> network_read_timeout;

struct InputStream {
  int file_index = 0;
  AVStream* st = nullptr;
  int discard = 1;  // no output takes its packets
  int decoding_needed = 0;
  const AVCodec* dec = nullptr;
  AVDictionary* opts = nullptr;
  // Clock in microseconds.
  int64_t next_dts = AV_NOPTS_VALUE;
  int64_t dts = 0;
  int64_t next_pts = AV_NOPTS_VALUE;
  int64_t pts = 0;
  double ts_scale = 1.0;
  int saw_first_ts = 0;
  int is_start = 1;
  // What the input declared, for reference.
  int resample_width = 0, resample_height = 0, resample_pix_fmt = -1;
  int resample_sample_fmt = -1, resample_sample_rate = 0, resample_channels = 0;
};

struct InputFile {
  AVFormatContext* ctx = nullptr;
  int eof_reached = 0;
  int ist_index = 0;  // first stream in the input stream list
  int nb_streams = 0;
  int64_t ts_offset = 0;  // microseconds
  int rate_emu = 0;
  bool custom_io = false;  // pb opened by the remuxer, closed with the context
};

struct OutputStream {
  int file_index = 0;
  int index = 0;
  int source_index = -1;
  AVStream* st = nullptr;
  enum AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  int encoding_needed = 0;
  int stream_copy = 0;
  const AVCodec* enc = nullptr;
  AVDictionary* opts = nullptr;
  int64_t frame_number = 0;
  int64_t max_frames = INT64_MAX;
  int is_past_recording_time = 0;
  int copy_initial_nonkeyframes = 0;
  std::vector<std::string> bitstream_filters;
  // Last dts handed to the muxer, in the output stream's time base (0 before the first).
  int64_t cur_dts = 0;
  bool wrote_any = false;
};

struct OutputFile {
  AVFormatContext* ctx = nullptr;
  AVDictionary* opts = nullptr;
  int ost_index = 0;
  int64_t recording_time = INT64_MAX;  // microseconds
  int64_t start_time = 0;
  uint64_t limit_filesize = UINT64_MAX;
};

struct StreamMap {
  int disabled = 0;
  int file_index = 0;
  int stream_index = 0;
  int sync_file_index = 0;
  int sync_stream_index = 0;
};

struct AudioChannelMap {
  int file_idx = 0, stream_idx = 0, channel_idx = 0;
  int ofile_idx = -1, ostream_idx = -1;
};

// The run's lists.
extern std::vector<std::unique_ptr<InputFile>> input_files;
extern std::vector<std::unique_ptr<InputStream>> input_streams;
extern std::vector<std::unique_ptr<OutputFile>> output_files;
extern std::vector<std::unique_ptr<OutputStream>> output_streams;
extern std::vector<std::string> filtergraphs;

// Tool settings (option targets), reset by InitTransParamters.
extern int video_sync_method;
extern int audio_sync_method;
extern float audio_drift_threshold;
extern int copy_ts;
extern int copy_tb;
extern int opt_shortest;
extern int audio_volume;
extern float dts_delta_threshold;
extern float dts_error_threshold;
extern int print_stats;
extern int intra_dc_precision;
extern char* video_codec_name;
extern char* audio_codec_name;
extern char* subtitle_codec_name;
extern int file_overwrite;
extern int no_file_overwrite;
extern int do_benchmark;
extern int do_benchmark_all;
extern int do_pkt_dump;
extern int do_hex_dump;
extern int do_pass;
extern char* pass_logfilename_prefix;
extern int exit_on_error;
extern int using_stdin;
extern int run_as_daemon;
extern int debug_ts;
extern int qp_hist;
extern int do_deinterlace;
extern int do_psnr;
extern char* vstats_filename;
extern int intra_only;
extern int same_quant;
extern int video_discard;
extern int input_sync;
extern int64_t video_size;
extern int64_t audio_size;
extern int64_t extra_size;
extern int nb_frames_dup;
extern int nb_frames_drop;

// Interrupt callback of every context of a run: abandon blocking I/O once more than one
// signal was recorded; the inputs' callback also on an abort, and, given the input's format
// context, once one of its reads has timed out (network_read_timeout): the demuxer's retries
// after that fail at once instead of waiting out the time-out again.
int decode_interrupt_cb(void* ctx);
extern const AVIOInterruptCB int_cb;
int input_interrupt_cb(void* ctx);
extern const AVIOInterruptCB input_int_cb;
// Why the input's reads failed, as nTransInputError keeps it: AVERROR(ETIMEDOUT) once a read
// timed out, else the I/O error pb recorded; 0 for none, the end of the input or an abort.
int input_read_error(const AVIOContext* pb);

// Resets the settings, flags and figures above for a new run.
void InitTransParamters();
// Releases the run: outputs closed (no trailer) and freed, inputs closed, lists emptied, the
// option sets freed. A second call finds nothing left to release.
void exit_program2();

}  // namespace remux
