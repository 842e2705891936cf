// Option machinery shared by the remuxer and the decoding player: a table-driven parser of
// argument vectors with stream specifiers, the library option dictionaries, log level and report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

struct SwsContext;
struct SwrContext;

// Option flag bits.
inline constexpr int HAS_ARG = 0x0001;
inline constexpr int OPT_BOOL = 0x0002;
inline constexpr int OPT_EXPERT = 0x0004;
inline constexpr int OPT_STRING = 0x0008;
inline constexpr int OPT_VIDEO = 0x0010;
inline constexpr int OPT_AUDIO = 0x0020;
inline constexpr int OPT_GRAB = 0x0040;
inline constexpr int OPT_INT = 0x0080;
inline constexpr int OPT_FLOAT = 0x0100;
inline constexpr int OPT_SUBTITLE = 0x0200;
inline constexpr int OPT_INT64 = 0x0400;
inline constexpr int OPT_EXIT = 0x0800;
inline constexpr int OPT_DATA = 0x1000;
inline constexpr int OPT_FUNC2 = 0x2000;
inline constexpr int OPT_OFFSET = 0x4000;
inline constexpr int OPT_SPEC = 0x8000;
inline constexpr int OPT_TIME = 0x10000;
inline constexpr int OPT_DOUBLE = 0x20000;

// Kinds for parse_number_or_die.
inline constexpr int OPT_KIND_INT = OPT_INT;
inline constexpr int OPT_KIND_INT64 = OPT_INT64;
inline constexpr int OPT_KIND_FLOAT = OPT_FLOAT;
inline constexpr int OPT_KIND_DOUBLE = OPT_DOUBLE;

// One value of a per-stream option: the specifier text (what followed ':' in the option's
// name, empty when nothing did) and the value.
struct SpecifierOpt {
  char* specifier;
  union {
    uint8_t* str;
    int i;
    int64_t i64;
    float f;
    double dbl;
  } u;
};

// A per-stream option's values in the order given.
struct SpecifierOptList {
  SpecifierOpt* opt;
  int nb_opt;
};

using OptHandler = int (*)(const char* opt, const char* arg);
using OptHandler2 = int (*)(void* optctx, const char* opt, const char* arg);

// One row of an option table; a table ends with a row whose name is null. Per-stream rows
// (OPT_SPEC) always name an offset into the per-file option set.
struct OptionDef {
  const char* name;
  int flags;
  union {
    void* dst_ptr;
    OptHandler func_arg;
    OptHandler2 func2_arg;
    size_t off;
  } u;
  const char* help;
  const char* argname;
};

// "VEXO Player": the name in the banner and in report files.
extern const char program_name[];

// Library option sets handed to the demuxers, muxers and codecs. Process-wide; guarded for
// init_opts, uninit_opts and opt_default, read by the player when it opens a stream.
extern AVDictionary* codec_opts;
extern AVDictionary* format_opts;
extern SwsContext* sws_opts;
extern SwrContext* swr_opts;

// Creates the scaler and resampler option holders (a second call keeps the first ones).
void init_opts();
// Frees both holders and both dictionaries.
void uninit_opts();

// Prints "exit_program..." and returns: no failure ends the process.
void exit_program(int ret);

// 1 when the whole vector was parsed, -1 after a failing option. Arguments that are not
// options (after "--" too) go to parse_arg_function when given.
int parse_options(void* optctx, int argc, char** argv, const OptionDef* options,
                  void (*parse_arg_function)(void* optctx, const char*));
// Arguments consumed (0 or 1), or a negative error code.
int parse_option(void* optctx, const char* opt, const char* arg, const OptionDef* options);
// The row whose name equals name up to its first ':', else the terminating row.
const OptionDef* find_option(const OptionDef* po, const char* name);
// Index of "-name" (or "-" + name for a boolean with "no" prefix) in argv, 0 when absent.
int locate_option(int argc, char** argv, const OptionDef* options, const char* optname);
// Generic option of the FFmpeg libraries: 0, or a negative error code.
int opt_default(const char* opt, const char* arg);
// Applies "-loglevel"/"-v" and "-report" (or FFREPORT) found anywhere in the vector.
void parse_loglevel(int argc, char** argv, const OptionDef* options);

int opt_loglevel(const char* opt, const char* arg);
int opt_report(const char* opt);
int opt_report_handler(const char* opt, const char* arg);
int opt_max_alloc(const char* opt, const char* arg);
int opt_cpuflags(const char* opt, const char* arg);
int opt_codec_debug(const char* opt, const char* arg);
int opt_timelimit(const char* opt, const char* arg);

// 1 the stream matches, 0 not, AVERROR(EINVAL) for an invalid specifier.
int check_stream_specifier(AVFormatContext* s, AVStream* st, const char* spec);
// The entries of opts that apply to this stream's codec (encode direction for an output
// context); null without a codec or for an invalid specifier. The caller frees it.
AVDictionary* filter_codec_opts(AVDictionary* opts, enum AVCodecID codec_id, AVFormatContext* s, AVStream* st,
                                const AVCodec* codec);
// One filtered dictionary per stream of an input (av_freep each and the array), or null.
AVDictionary** setup_find_stream_info_opts(AVFormatContext* s, AVDictionary* codec_opts);

// Grows array (elements of elem_size) from *size to new_size, zeroing the new elements;
// answers the array (unchanged on failure, with a message).
void* grow_array(void* array, int elem_size, int* size, int new_size);
#define GROW_ARRAY(array, nb_elems) \
  array = static_cast<decltype(array)>(grow_array(array, sizeof(*array), &nb_elems, nb_elems + 1))

// A number of the kind within [min, max]; 0 after a message otherwise.
double parse_number_or_die(const char* context, const char* numstr, int type, double min, double max);
// A date or duration in microseconds; 0 after a message when the text is not one.
int64_t parse_time_or_die(const char* context, const char* timestr, int is_duration);

// "%s: %s\n" at error level with the library's text for err.
void print_error(const char* filename, int err);

// 'V', 'A', 'D', 'S', 'T' or '?'.
char get_media_type_char(enum AVMediaType type);

// Leaves the vector as it is (no conversion is needed on this system).
void prepare_app_arguments(int* argc_ptr, char*** argv_ptr);

// The report file (null when none) and the log callback that also writes to it.
extern FILE* report_file;
void log_callback_report(void* ptr, int level, const char* fmt, va_list vl);
void log_callback_help(void* ptr, int level, const char* fmt, va_list vl);
