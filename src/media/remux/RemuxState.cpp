// The remuxer's process-wide state: reset at the start of a run, released at its end.
#include "media/remux/RemuxState.h"

#include "media/MediaInput.h"
#include "media/remux/CmdUtils.h"

// Defines the globals through which the option stage, the copy loop and outside threads share one
// remux run, plus the callbacks that let blocking I/O be given up. InitTransParamters restores the
// defaults but leaves the four file and stream lists alone, so it relies on exit_program2 having
// emptied them after the previous run. During I/O, FFmpeg polls the interrupt callbacks, which
// read flags that other threads may set at any moment. The progress figures outlive exit_program2,
// so a result can still be read after the release.
std::atomic<int64_t> nTransTotalTime{0};
std::atomic<int64_t> nTransCurrentTime{0};
std::atomic<int64_t> nTransCurrentTimeMill{0};
std::atomic<int64_t> nTransRealTime{0};
std::atomic<int64_t> bTransStopAutoFlag{0};
std::atomic<int> bIsH264Codec{1};
std::atomic<int> nMp4MutexFailReason{0};
std::atomic<int> nTransInputError{0};

namespace remux {

std::atomic<int> received_to_stop{0};
std::atomic<int> received_sigterm{0};
std::atomic<int> received_nb_signals{0};
std::atomic<int> received_abort{0};
std::atomic<int64_t> network_read_timeout{0};

std::vector<std::unique_ptr<InputFile>> input_files;
std::vector<std::unique_ptr<InputStream>> input_streams;
std::vector<std::unique_ptr<OutputFile>> output_files;
std::vector<std::unique_ptr<OutputStream>> output_streams;
std::vector<std::string> filtergraphs;

// Values for every run come from InitTransParamters, which each run calls first.
int video_sync_method;
int audio_sync_method;
float audio_drift_threshold;
int copy_ts;
int copy_tb;
int opt_shortest;
int audio_volume;
float dts_delta_threshold;
float dts_error_threshold;
int print_stats;
int intra_dc_precision;
char* video_codec_name;
char* audio_codec_name;
char* subtitle_codec_name;
int file_overwrite;
int no_file_overwrite;
int do_benchmark;
int do_benchmark_all;
int do_pkt_dump;
int do_hex_dump;
int do_pass;
char* pass_logfilename_prefix;
int exit_on_error;
int using_stdin;
int run_as_daemon;
int debug_ts;
int qp_hist;
int do_deinterlace;
int do_psnr;
char* vstats_filename;
int intra_only;
int same_quant;
int video_discard;
int input_sync;
int64_t video_size;
int64_t audio_size;
int64_t extra_size;
int nb_frames_dup;
int nb_frames_drop;

namespace {
bool g_bSignalLogged = false;  // the run's "Received signal" line, once
}  // namespace

// A count of 1 gives 0 and a count of 2 gives 1, so a single signal does not break I/O that is
// under way.
int decode_interrupt_cb(void*) { return received_nb_signals.load(std::memory_order_relaxed) > 1; }
const AVIOInterruptCB int_cb = {decode_interrupt_cb, nullptr};
namespace {
// A read of this run's input timed out.
std::atomic<int> g_inputTimedOut{0};
}  // namespace

int input_interrupt_cb(void* ctx) {
  // Called on the run's own thread, between and during the reads of the context it was given.
  const auto* ic = static_cast<const AVFormatContext*>(ctx);
  // The time-out is latched in its own flag, which stays set until InitTransParamters, so
  // input_read_error still reports it if pb later holds another error.
  if (ic && ic->pb && ic->pb->error == AVERROR(ETIMEDOUT)) g_inputTimedOut = 1;
  return decode_interrupt_cb(ctx) || received_abort.load(std::memory_order_relaxed) || g_inputTimedOut.load();
}
const AVIOInterruptCB input_int_cb = {input_interrupt_cb, nullptr};

int input_read_error(const AVIOContext* pb) {
  // The time-out has to be tested first: once it is latched, later reads are interrupted and may
  // leave AVERROR_EXIT in pb, which the next line turns into 0.
  if (g_inputTimedOut.load() || (pb && pb->error == AVERROR(ETIMEDOUT))) return AVERROR(ETIMEDOUT);
  if (!pb || !pb->error || pb->error == AVERROR_EOF || pb->error == AVERROR_EXIT) return 0;
  return pb->error;
}

void InitTransParamters() {
  video_sync_method = -1;
  audio_sync_method = 0;
  audio_drift_threshold = 0.1f;
  copy_ts = 0;
  copy_tb = -1;
  opt_shortest = 0;
  // transcode_init compares against this same 256 and refuses an audio copy with any other value.
  audio_volume = 256;
  dts_delta_threshold = 10;
  dts_error_threshold = 3600 * 30;
  print_stats = 1;
  intra_dc_precision = 8;
  // av_freep also nulls the pointer, so a name left by the last run is neither leaked nor reused.
  // These strings must therefore come from FFmpeg's allocator.
  av_freep(&video_codec_name);
  av_freep(&audio_codec_name);
  av_freep(&subtitle_codec_name);
  file_overwrite = no_file_overwrite = 0;
  do_benchmark = do_benchmark_all = do_pkt_dump = do_hex_dump = do_pass = 0;
  av_freep(&pass_logfilename_prefix);
  exit_on_error = using_stdin = run_as_daemon = debug_ts = qp_hist = do_deinterlace = do_psnr = 0;
  av_freep(&vstats_filename);
  intra_only = same_quant = video_discard = input_sync = 0;
  video_size = audio_size = extra_size = 0;
  nb_frames_dup = nb_frames_drop = 0;
  filtergraphs.clear();
  g_bSignalLogged = false;
  g_inputTimedOut = 0;

  // A stop or abort requested before this point is wiped, so it only counts once the run has got
  // past this reset.
  received_to_stop = 0;
  received_sigterm = 0;
  received_nb_signals = 0;
  received_abort = 0;
  nTransTotalTime = 0;
  nTransCurrentTime = 0;
  nTransCurrentTimeMill = 0;
  nTransRealTime = 0;
  bTransStopAutoFlag = 0;
  bIsH264Codec = 1;
  nMp4MutexFailReason = 0;
  nTransInputError = 0;
}

void exit_program2() {
  for (auto& of : output_files) {
    AVFormatContext* s = of->ctx;
    // avformat_free_context does not close pb, so the file is closed first. AVFMT_NOFILE formats
    // do their own I/O and are skipped.
    if (s && s->oformat && !(s->oformat->flags & AVFMT_NOFILE) && s->pb) avio_closep(&s->pb);
    avformat_free_context(s);
    av_dict_free(&of->opts);
  }
  output_files.clear();
  for (auto& ost : output_streams) av_dict_free(&ost->opts);
  output_streams.clear();
  for (auto& f : input_files) {
    // pb is saved before the close because f->ctx is handed over by address and cannot be relied
    // on to reach it afterwards.
    AVIOContext* pb = f->custom_io && f->ctx ? f->ctx->pb : nullptr;
    media_close_input(&f->ctx);
    if (pb) avio_closep(&pb);
  }
  input_files.clear();
  for (auto& ist : input_streams) av_dict_free(&ist->opts);
  input_streams.clear();
  filtergraphs.clear();
  uninit_opts();
  const int sig = received_sigterm.load();
  // AbortTranscode also sets received_sigterm, so an abort logs this line with signal 1. The flag
  // keeps it to one line when a refused output makes this function run twice.
  if (sig && !g_bSignalLogged) {
    g_bSignalLogged = true;
    av_log(nullptr, AV_LOG_INFO, "Received signal %d: terminating.\n", sig);
  }
}

}  // namespace remux
