// The option parser, the library option sets, stream specifiers, numbers and times, log level
// and the report file.
#include "media/remux/CmdUtils.h"

#include <sys/resource.h>
#include <sys/time.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avstring.h>
#include <libavutil/cpu.h>
#include <libavutil/eval.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "port/PortLog.h"

// Turns command-line words into option values and holds the library options until codecs and
// formats are opened. parse_options walks the words and parse_option finds the table row, then
// stores the value or calls the row's handler; opt_default sorts library options into the shared
// dictionaries and the scaler and resampler contexts. filter_codec_opts later picks from such a
// dictionary what fits one stream. init_opts and uninit_opts create and free the shared sets under
// one lock, and a second lock guards the report file. exit_program only logs, so code after a
// fatal message still runs and must return a value.
const char program_name[] = "VEXO Player";

AVDictionary* codec_opts = nullptr;
AVDictionary* format_opts = nullptr;
SwsContext* sws_opts = nullptr;
SwrContext* swr_opts = nullptr;
FILE* report_file = nullptr;

namespace {

// Guards the option sets above against a remux and the player setting them up or freeing
// them at the same time.
std::recursive_mutex& OptsLock() {
  // Built on first use, which C++ makes thread-safe. It has to be recursive because opt_default
  // calls init_opts while already holding it.
  static std::recursive_mutex lock;
  return lock;
}

// Serialises the report file's lines and the line formatter's prefix state.
std::mutex g_reportLock;

}  // namespace

// Creates only what is missing, so repeated calls keep options already set. The 16x16 scaler
// context is a holder for option values; the resampler is allocated but not initialised.
void init_opts() {
  std::lock_guard<std::recursive_mutex> g(OptsLock());
  if (!sws_opts)
    sws_opts =
        sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!swr_opts) swr_opts = swr_alloc();
}

void uninit_opts() {
  std::lock_guard<std::recursive_mutex> g(OptsLock());
  sws_freeContext(sws_opts);
  // sws_freeContext takes the pointer by value and cannot clear it; the other three calls reset
  // theirs. Without this line init_opts would keep a freed context.
  sws_opts = nullptr;
  swr_free(&swr_opts);
  av_dict_free(&format_opts);
  av_dict_free(&codec_opts);
}

void exit_program(int ret) {
  (void)ret;
  port::Logf(port::kLogDebug, "exit_program...\n");
}

void prepare_app_arguments(int* argc_ptr, char*** argv_ptr) {
  (void)argc_ptr;
  (void)argv_ptr;
}

char get_media_type_char(enum AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return 'V';
    case AVMEDIA_TYPE_AUDIO: return 'A';
    case AVMEDIA_TYPE_DATA: return 'D';
    case AVMEDIA_TYPE_SUBTITLE: return 'S';
    case AVMEDIA_TYPE_ATTACHMENT: return 'T';
    default: return '?';
  }
}

// av_strerror returns a negative value when it has no text for the code; the system's message for
// the positive errno value is used then.
void print_error(const char* filename, int err) {
  char errbuf[128];
  const char* text = errbuf;
  if (av_strerror(err, errbuf, sizeof(errbuf)) < 0) text = std::strerror(AVUNERROR(err));
  av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", filename ? filename : "", text);
}

// Grows to new_size elements and clears the new ones. On failure the old array comes back and
// *size is unchanged, which is how parse_option notices that its list did not grow. An array
// already large enough is returned as it is.
void* grow_array(void* array, int elem_size, int* size, int new_size) {
  // Dividing avoids overflow in the test itself: with 16-byte elements new_size must be below
  // 134217727.
  if (elem_size <= 0 || new_size < 0 || new_size >= INT_MAX / elem_size) {
    av_log(nullptr, AV_LOG_ERROR, "Array too big.\n");
    exit_program(1);
    return array;
  }
  if (*size < new_size) {
    // new_size * elem_size < INT_MAX, checked above.
    auto* tmp = static_cast<uint8_t*>(av_realloc_array(array, static_cast<size_t>(new_size), elem_size));
    if (!tmp) {
      av_log(nullptr, AV_LOG_ERROR, "Could not alloc buffer.\n");
      exit_program(1);
      return array;
    }
    // Only the added tail is cleared; growing from 2 to 3 elements of 16 bytes clears bytes 32 to
    // 47.
    std::memset(tmp + static_cast<size_t>(*size) * elem_size, 0, static_cast<size_t>(new_size - *size) * elem_size);
    *size = new_size;
    return tmp;
  }
  return array;
}

// Parses as a double and then checks range and wholeness for the type. av_strtod takes SI
// suffixes, so "2k" is 2000; "1.5" fails for OPT_INT64, and text left after the number fails for
// every type. After an error the result is 0, which callers cannot tell from a real zero.
double parse_number_or_die(const char* context, const char* numstr, int type, double min, double max) {
  char* tail = nullptr;
  const char* error = nullptr;
  const double d = av_strtod(numstr, &tail);
  if (*tail) {
    error = "Expected number for %s but found: %s\n";
  } else if (std::isnan(d) || d < min || d > max) {
    // NaN needs its own test because it compares false with both bounds.
    error = "The value for %s was %s which is not within %f - %f\n";
  } else if (type == OPT_INT64 && (d >= 9223372036854775808.0 || static_cast<double>(static_cast<int64_t>(d)) != d)) {
    error = "Expected int64 for %s but found %s\n";
  } else if (type == OPT_INT && static_cast<double>(static_cast<int>(d)) != d) {
    error = "Expected int for %s but found %s\n";
  } else {
    return d;
  }
  av_log(nullptr, AV_LOG_FATAL, error, context, numstr, min, max);
  exit_program(1);
  return 0;
}

// Microseconds. With is_duration the text is a length such as "1:30", giving 90000000, otherwise a
// date. A failed parse returns 0 after the message.
int64_t parse_time_or_die(const char* context, const char* timestr, int is_duration) {
  int64_t us = 0;
  if (av_parse_time(&us, timestr, is_duration) < 0) {
    av_log(nullptr, AV_LOG_FATAL, "Invalid %s specification for %s: %s\n", is_duration ? "duration" : "date", context,
           timestr);
    exit_program(1);
    return 0;
  }
  return us;
}

// Compares only the part before ':', so "b:v" looks for "b", and the lengths must agree, so "b"
// does not match "bf". Never returns null: without a match it gives the terminating row, whose
// name is null, and callers test that.
const OptionDef* find_option(const OptionDef* po, const char* name) {
  const char* p = std::strchr(name, ':');
  const size_t len = p ? static_cast<size_t>(p - name) : std::strlen(name);
  while (po->name) {
    if (!std::strncmp(name, po->name, len) && std::strlen(po->name) == len) break;
    ++po;
  }
  return po;
}

// Returns how many following words were used, 1 or 0, or a negative error. An exact name is tried
// first, then a "no" prefix on a boolean, then the table's "default" row, so a real option that
// starts with "no" keeps its meaning.
int parse_option(void* optctx, const char* opt, const char* arg, const OptionDef* options) {
  int bool_val = 1;
  const OptionDef* po = find_option(options, opt);
  if (!po->name && opt[0] == 'n' && opt[1] == 'o') {
    po = find_option(options, opt + 2);
    if (po->name && (po->flags & OPT_BOOL)) bool_val = 0;
    else po = find_option(options, opt);  // the terminating row
  }
  if (!po->name) po = find_option(options, "default");
  if (!po->name) {
    av_log(nullptr, AV_LOG_ERROR, "Unrecognized option '%s'\n", opt);
    return AVERROR(EINVAL);
  }
  if ((po->flags & HAS_ARG) && !arg) {
    av_log(nullptr, AV_LOG_ERROR, "Missing argument for option '%s'\n", opt);
    return AVERROR(EINVAL);
  }

  // Stays null for rows that call a function. Offset and per-stream rows are placed inside optctx,
  // the others point at a fixed variable.
  void* dst = nullptr;
  if (po->flags & (OPT_STRING | OPT_BOOL | OPT_INT | OPT_INT64 | OPT_TIME | OPT_FLOAT | OPT_DOUBLE))
    dst = (po->flags & (OPT_OFFSET | OPT_SPEC)) ? static_cast<void*>(static_cast<uint8_t*>(optctx) + po->u.off)
                                                : po->u.dst_ptr;

  // Per-stream options add one list entry for each use: "b:v" stores the specifier "v", and "b"
  // stores an empty one, which matches every stream. The value branches below then write into the
  // new entry.
  if (dst && (po->flags & OPT_SPEC)) {
    auto* list = static_cast<SpecifierOptList*>(dst);
    const char* p = std::strchr(opt, ':');
    char* spec = av_strdup(p ? p + 1 : "");
    // GROW_ARRAY gives no result, so an unchanged count is the sign that it failed; the specifier
    // is not in the list yet and is freed here.
    const int before = list->nb_opt;
    if (spec) GROW_ARRAY(list->opt, list->nb_opt);
    if (!spec || list->nb_opt == before) {
      av_free(spec);
      return AVERROR(ENOMEM);
    }
    list->opt[list->nb_opt - 1].specifier = spec;
    dst = &list->opt[list->nb_opt - 1].u;
  }

  if (po->flags & OPT_STRING) {
    char* copy = av_strdup(arg);
    if (!copy) return AVERROR(ENOMEM);
    // A per-stream value is new; a single value replaces the previous one.
    if (!(po->flags & OPT_SPEC)) av_free(*static_cast<char**>(dst));
    *static_cast<char**>(dst) = copy;
  } else if (po->flags & OPT_BOOL) {
    *static_cast<int*>(dst) = bool_val;
  } else if (po->flags & OPT_INT) {
    *static_cast<int*>(dst) = static_cast<int>(parse_number_or_die(opt, arg, OPT_INT64, INT_MIN, INT_MAX));
  } else if (po->flags & OPT_INT64) {
    *static_cast<int64_t*>(dst) = static_cast<int64_t>(
        parse_number_or_die(opt, arg, OPT_INT64, static_cast<double>(INT64_MIN), static_cast<double>(INT64_MAX)));
  } else if (po->flags & OPT_TIME) {
    *static_cast<int64_t*>(dst) = parse_time_or_die(opt, arg, 1);
  } else if (po->flags & OPT_FLOAT) {
    // Converting a double beyond float's range is undefined, so such values become infinities by
    // hand.
    const double d = parse_number_or_die(opt, arg, OPT_FLOAT, -INFINITY, INFINITY);
    *static_cast<float*>(dst) = d > FLT_MAX ? INFINITY : d < -FLT_MAX ? -INFINITY : static_cast<float>(d);
  } else if (po->flags & OPT_DOUBLE) {
    *static_cast<double*>(dst) = parse_number_or_die(opt, arg, OPT_DOUBLE, -INFINITY, INFINITY);
  } else if (po->u.func_arg) {
    // func_arg and func2_arg share a union, so OPT_FUNC2 decides which signature is called; only
    // that form receives optctx.
    const int ret = (po->flags & OPT_FUNC2) ? po->u.func2_arg(optctx, opt, arg) : po->u.func_arg(opt, arg);
    if (ret < 0) {
      av_log(nullptr, AV_LOG_ERROR, "Failed to set value '%s' for option '%s'\n", arg ? arg : "", opt);
      return ret;
    }
  }
  if (po->flags & OPT_EXIT) exit_program(0);
  return (po->flags & HAS_ARG) ? 1 : 0;
}

// Starts at 1 to skip the program name. Words without a leading dash, a lone "-", and everything
// after "--" go to parse_arg_function, if there is one. The first bad option ends the walk with
// -1; options before it stay applied.
int parse_options(void* optctx, int argc, char** argv, const OptionDef* options,
                  void (*parse_arg_function)(void*, const char*)) {
  bool handleoptions = true;
  prepare_app_arguments(&argc, &argv);
  for (int optindex = 1; optindex < argc;) {
    const char* opt = argv[optindex++];
    if (handleoptions && opt[0] == '-' && opt[1] != '\0') {
      if (opt[1] == '-' && opt[2] == '\0') {
        handleoptions = false;
        continue;
      }
      ++opt;
      // At the end of the vector the argument is null, which parse_option reports for an option
      // that needs one.
      const int ret = parse_option(optctx, opt, optindex < argc ? argv[optindex] : nullptr, options);
      if (ret < 0) {
        exit_program(1);
        return -1;
      }
      // Steps over the argument when the option used it, so that it is not parsed as a word of its
      // own.
      optindex += ret;
    } else if (parse_arg_function) {
      parse_arg_function(optctx, opt);
    }
  }
  return 1;
}

// Finds an option without applying anything, so it can run before parse_options. Returns its
// index, or 0 when absent.
int locate_option(int argc, char** argv, const OptionDef* options, const char* optname) {
  for (int i = 1; i < argc; ++i) {
    const char* cur = argv[i];
    if (*cur++ != '-') continue;
    const OptionDef* po = find_option(options, cur);
    if (!po->name && cur[0] == 'n' && cur[1] == 'o') po = find_option(options, cur + 2);
    // An option in the table matches by its row name, so "-noX" also finds "X"; one outside the
    // table must match as typed.
    if ((!po->name && !std::strcmp(cur, optname)) || (po->name && !std::strcmp(optname, po->name))) return i;
    // Skips the value so that it is not taken for an option: after an option with an argument, the
    // word "-version" is its value. Options outside the table are assumed to have one too.
    if (!po->name || (po->flags & HAS_ARG)) ++i;
  }
  return 0;
}

namespace {

// The argument as a shell word: as it is when it holds only safe characters, else quoted.
void dump_argument(const char* a) {
  const char* p = a;
  // The ranges cover + , - . / digits and ':', then '@' with the capitals, '_' and the small
  // letters. The scan stops at the first other character, and reaching the end means that no
  // quoting is needed.
  for (; *p; ++p)
    if (!((*p >= '+' && *p <= ':') || (*p >= '@' && *p <= 'Z') || *p == '_' || (*p >= 'a' && *p <= 'z'))) break;
  if (!*p) {
    std::fputs(a, report_file);
    return;
  }
  std::fputc('"', report_file);
  for (p = a; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // These four keep a special meaning inside double quotes in a shell, so they get a backslash:
    // a b$c is written as "a b\$c". Bytes outside printable ASCII are written in hex, a newline as
    // \x0a.
    if (c == '\\' || c == '"' || c == '$' || c == '`') std::fprintf(report_file, "\\%c", c);
    else if (c < ' ' || c > '~') std::fprintf(report_file, "\\x%02x", c);
    else std::fputc(c, report_file);
  }
  std::fputc('"', report_file);
}

}  // namespace

void parse_loglevel(int argc, char** argv, const OptionDef* options) {
  int idx = locate_option(argc, argv, options, "loglevel");
  if (!idx) idx = locate_option(argc, argv, options, "v");
  // An option that is the last word has no value to read and is left alone here.
  if (idx && idx + 1 < argc && argv[idx + 1]) opt_loglevel("loglevel", argv[idx + 1]);
  idx = locate_option(argc, argv, options, "report");
  // Only the presence of FFREPORT counts here; its content is not read.
  if (std::getenv("FFREPORT") || idx) {
    opt_report("report");
    // Taken after opt_report has returned, since that function takes the same non-recursive lock.
    // Holding it keeps log lines from other threads out of the command line.
    std::lock_guard<std::mutex> g(g_reportLock);
    if (report_file) {
      std::fprintf(report_file, "Command line:\n");
      for (int i = 0; i < argc; ++i) {
        dump_argument(argv[i]);
        std::fputc(i < argc - 1 ? ' ' : '\n', report_file);
      }
      std::fflush(report_file);
    }
  }
}

int opt_loglevel(const char* opt, const char* arg) {
  (void)opt;
  static const struct {
    const char* name;
    int level;
  } log_levels[] = {
      {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC}, {"fatal", AV_LOG_FATAL},     {"error", AV_LOG_ERROR},
      {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},   {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},
  };
  for (const auto& l : log_levels) {
    if (!std::strcmp(l.name, arg)) {
      av_log_set_level(l.level);
      return 0;
    }
  }
  char* tail = nullptr;
  // strtol reports overflow through errno and leaves it alone on success, so an old value has to
  // be cleared first.
  errno = 0;
  const long level = std::strtol(arg, &tail, 10);
  // Refuses empty text, trailing characters and overflow. The int limits matter where long is
  // wider than int.
  if (*arg == '\0' || *tail || errno != 0 || level < INT_MIN || level > INT_MAX) {
    av_log(nullptr, AV_LOG_FATAL, "Invalid loglevel \"%s\". Possible levels are numbers or:\n", arg);
    for (const auto& l : log_levels) av_log(nullptr, AV_LOG_FATAL, "\"%s\"\n", l.name);
    exit_program(1);
    return 0;
  }
  av_log_set_level(static_cast<int>(level));
  return 0;
}

// Sends each message to the default logger and to the report. The default logger filters by level,
// but the report takes every message that reaches this callback.
void log_callback_report(void* ptr, int level, const char* fmt, va_list vl) {
  static int print_prefix = 1;
  char line[1024];
  va_list vl2;
  // The first use consumes vl, so the second formatting needs its own copy.
  va_copy(vl2, vl);
  av_log_default_callback(ptr, level, fmt, vl);
  {
    std::lock_guard<std::mutex> g(g_reportLock);
    // print_prefix carries over to the next call whether a new line begins, so messages built in
    // pieces get one prefix. That state is shared by all threads and must change under the lock. A
    // message longer than the buffer is cut.
    av_log_format_line(ptr, level, fmt, vl2, line, sizeof(line), &print_prefix);
    if (report_file) {
      std::fputs(line, report_file);
      // Flushing after each message keeps the report current if the process ends abruptly.
      std::fflush(report_file);
    }
  }
  va_end(vl2);
}

void log_callback_help(void* ptr, int level, const char* fmt, va_list vl) {
  (void)ptr;
  (void)level;
  std::vfprintf(stdout, fmt, vl);
}

int opt_report(const char* opt) {
  (void)opt;
  std::tm tm{};
  std::string filename;
  {
    std::lock_guard<std::mutex> g(g_reportLock);
    if (report_file) return 0;  // one report per process
    const std::time_t now = std::time(nullptr);
    // Fills the local tm, unlike localtime, whose shared result another thread could overwrite.
    localtime_r(&now, &tm);
    char name[256];
    std::snprintf(name, sizeof(name), "%s-%04d%02d%02d-%02d%02d%02d.log", program_name, tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // name ends with this block, while the start message below still needs the text.
    filename = name;
    report_file = std::fopen(name, "w");
    if (!report_file) {
      const int err = errno;
      av_log(nullptr, AV_LOG_ERROR, "Failed to open report \"%s\": %s\n", name, std::strerror(err));
      return AVERROR(err);
    }
  }
  // Must come after the block: log_callback_report takes g_reportLock, which is not recursive, so
  // logging through it with the lock held would deadlock.
  av_log_set_callback(log_callback_report);
  av_log(nullptr, AV_LOG_INFO,
         "%s started on %04d-%02d-%02d at %02d:%02d:%02d\n"
         "Report written to \"%s\"\n",
         program_name, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
         filename.c_str());
  // Raises the level to verbose but never lowers it: info becomes verbose, debug stays debug.
  av_log_set_level(FFMAX(av_log_get_level(), AV_LOG_VERBOSE));
  return 0;
}

int opt_report_handler(const char* opt, const char* arg) {
  (void)arg;
  return opt_report(opt);
}

int opt_max_alloc(const char* opt, const char* arg) {
  (void)opt;
  char* tail = nullptr;
  errno = 0;
  const long long max = std::strtoll(arg, &tail, 10);
  // The same checks as for a numeric log level, and negative sizes are refused because the cast to
  // size_t would make them huge.
  if (*arg == '\0' || *tail || errno != 0 || max < 0) {
    av_log(nullptr, AV_LOG_FATAL, "Invalid max_alloc \"%s\".\n", arg);
    exit_program(1);
    return 0;
  }
  av_max_alloc(static_cast<size_t>(max));
  return 0;
}

int opt_cpuflags(const char* opt, const char* arg) {
  (void)opt;
  // Starts from the current flags, which the parser then updates from the text; nothing is forced
  // if parsing fails.
  unsigned flags = static_cast<unsigned>(av_get_cpu_flags());
  const int ret = av_parse_cpu_caps(&flags, arg);
  if (ret < 0) return ret;
  av_force_cpu_flags(static_cast<int>(flags));
  return 0;
}

int opt_codec_debug(const char* opt, const char* arg) {
  av_log_set_level(AV_LOG_DEBUG);
  return opt_default(opt, arg);
}

int opt_timelimit(const char* opt, const char* arg) {
  const int lim = static_cast<int>(parse_number_or_die(opt, arg, OPT_INT64, 0, INT_MAX));
  // The hard limit is one second above the soft one: 60 gives 60 and 61. The process gets SIGXCPU
  // at the soft limit before the kernel kills it at the hard one. A failure is printed but does
  // not fail the option.
  struct rlimit rl = {static_cast<rlim_t>(lim), static_cast<rlim_t>(lim) + 1};
  if (setrlimit(RLIMIT_CPU, &rl)) std::fprintf(stderr, "setrlimit: %s\n", std::strerror(errno));
  return 0;
}

// Offers an option to the codec and format option sets first, and to the scaler and then the
// resampler only if neither knows it. Codec and format values are just stored as text, to be
// applied later; scaler and resampler values are set at once and can fail here.
int opt_default(const char* opt, const char* arg) {
  std::lock_guard<std::recursive_mutex> g(OptsLock());
  const AVClass* cc = avcodec_get_class();
  const AVClass* fc = avformat_get_class();
  const AVClass* sc = sws_get_class();
  const AVClass* swr_class = swr_get_class();
  const char* p = std::strchr(opt, ':');
  const size_t stripped_len = p ? static_cast<size_t>(p - opt) : std::strlen(opt);
  char opt_stripped[128];
  // The size includes the terminator: for "b:v" it is 2, which copies "b". Longer names are cut to
  // fit the buffer.
  av_strlcpy(opt_stripped, opt, FFMIN(sizeof(opt_stripped), stripped_len + 1));

  // A flags value with a leading sign changes an earlier one, so it is appended: "+a" followed by
  // "+b" is kept as "+a+b". Other values replace the old entry.
  auto dict_flags = [arg](const AVOption* o) {
    return (o->type == AV_OPT_TYPE_FLAGS && (arg[0] == '-' || arg[0] == '+')) ? AV_DICT_APPEND : 0;
  };
  bool consumed = false;
  const AVOption* o = av_opt_find(&cc, opt_stripped, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
  // Accepts the older spelling with the media letter in front: "ab" is looked up as "b". It is
  // still stored as "ab", and filter_codec_opts removes the letter when the codec type fits.
  if (!o && (opt[0] == 'v' || opt[0] == 'a' || opt[0] == 's') && opt_stripped[0] && opt_stripped[1])
    o = av_opt_find(&cc, opt_stripped + 1, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  if (o) {
    av_dict_set(&codec_opts, opt, arg, dict_flags(o));
    consumed = true;
  }
  // Checked even if the codec set took the option, because one name can exist in both and then
  // goes into both dictionaries.
  if ((o = av_opt_find(&fc, opt, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ))) {
    av_dict_set(&format_opts, opt, arg, dict_flags(o));
    consumed = true;
  }
  if (!consumed) {
    // The scaler's option holder, else the resampler's.
    if (!sws_opts || !swr_opts) init_opts();
    const struct {
      const AVClass* cls;
      void* holder;
    } holders[] = {{sc, sws_opts}, {swr_class, swr_opts}};
    for (const auto& h : holders) {
      if (!av_opt_find(const_cast<const AVClass**>(&h.cls), opt, nullptr, 0,
                       AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ))
        continue;
      // A holder can still be null if init_opts could not allocate it.
      const int ret = h.holder ? av_opt_set(h.holder, opt, arg, 0) : AVERROR(ENOMEM);
      if (ret < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Error setting option %s.\n", opt);
        return ret;
      }
      consumed = true;
      // The scaler is first in the list, so a name known to both goes to the scaler alone.
      break;
    }
  }
  if (consumed) return 0;
  av_log(nullptr, AV_LOG_ERROR, "Unrecognized option '%s'\n", opt);
  return AVERROR_OPTION_NOT_FOUND;
}

namespace {

// Reads a decimal number at *p (advancing it); false without digits or when it does not fit.
bool ReadNumber(const char*& p, long long& value) {
  if (*p < '0' || *p > '9') return false;
  value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Tests before multiplying, since signed overflow is undefined: value * 10 + digit fits
    // exactly when value is at most (LLONG_MAX - digit) / 10.
    if (value > (LLONG_MAX - (*p - '0')) / 10) return false;
    value = value * 10 + (*p - '0');
  }
  return true;
}

int InvalidSpecifier(const char* spec) {
  av_log(nullptr, AV_LOG_ERROR, "Invalid stream specifier: %s.\n", spec);
  return AVERROR(EINVAL);
}

}  // namespace

// Returns 1 for a match, 0 for none and a negative error for malformed text. The forms are an
// index "2", a type "a" or "a:1", a program "p:3" or "p:3:0", an id "#5" and the empty text. The
// number must end the text, so "2x" is an error and not index 2.
int check_stream_specifier(AVFormatContext* s, AVStream* st, const char* spec) {
  const char* p = spec;
  long long n = 0;
  if (*p >= '0' && *p <= '9') {
    if (!ReadNumber(p, n) || *p) return InvalidSpecifier(spec);
    return n == st->index;
  }
  if (*p == 'v' || *p == 'a' || *p == 's' || *p == 'd' || *p == 't') {
    enum AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    switch (*p) {
      case 'v': type = AVMEDIA_TYPE_VIDEO; break;
      case 'a': type = AVMEDIA_TYPE_AUDIO; break;
      case 's': type = AVMEDIA_TYPE_SUBTITLE; break;
      case 'd': type = AVMEDIA_TYPE_DATA; break;
      default: type = AVMEDIA_TYPE_ATTACHMENT; break;
    }
    ++p;
    if (*p == '\0') return st->codecpar->codec_type == type;
    if (*p++ != ':' || !ReadNumber(p, n) || *p) return InvalidSpecifier(spec);
    if (st->codecpar->codec_type != type) return 0;
    long long nth = 0;
    for (unsigned i = 0; i < s->nb_streams; ++i) {
      if (s->streams[i]->codecpar->codec_type != type) continue;
      // Counts only streams of the wanted type, from 0: with video, audio, audio in the file,
      // "a:1" is stream 2. Once the nth is reached, the answer is whether it is st.
      if (nth++ == n) return s->streams[i] == st;
    }
    return 0;
  }
  if (*p == 'p' && p[1] == ':') {
    p += 2;
    // -1 means that no stream number was given, so any stream of the program matches.
    long long prog_id = 0, nth = -1;
    if (!ReadNumber(p, prog_id)) return InvalidSpecifier(spec);
    if (*p == ':') {
      ++p;
      if (!ReadNumber(p, nth)) return InvalidSpecifier(spec);
    }
    if (*p) return InvalidSpecifier(spec);
    for (unsigned i = 0; i < s->nb_programs; ++i) {
      const AVProgram* prog = s->programs[i];
      if (prog->id != prog_id) continue;
      // The number is a position in the program's own list, which holds stream indexes of the
      // file: with the list 4, 7 the specifier "p:3:1" matches stream 7.
      if (nth >= 0) return nth < prog->nb_stream_indexes && prog->stream_index[nth] == static_cast<unsigned>(st->index);
      for (unsigned j = 0; j < prog->nb_stream_indexes; ++j)
        if (prog->stream_index[j] == static_cast<unsigned>(st->index)) return 1;
    }
    return 0;
  }
  if (*p == '#') {
    ++p;
    if (!ReadNumber(p, n) || *p) return InvalidSpecifier(spec);
    // Compares the container's own stream id, which can differ from the index.
    return st->id == n;
  }
  if (*p == '\0') return 1;
  return InvalidSpecifier(spec);
}

// Builds a new dictionary, owned by the caller, with the options that apply to this stream and its
// codec; opts is not changed. Keys are stored without specifier or media letter, so for a video
// stream "b:v" and "vb" both become "b". Null can mean that nothing matched, that no codec was
// found or that a specifier was malformed.
AVDictionary* filter_codec_opts(AVDictionary* opts, enum AVCodecID codec_id, AVFormatContext* s, AVStream* st,
                                const AVCodec* codec) {
  AVDictionary* ret = nullptr;
  // A context with an output format is being written, so encoder options count; otherwise decoder
  // options do. The codec look-up makes the same choice.
  int flags = s->oformat ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  char prefix = 0;
  const AVClass* cc = avcodec_get_class();
  if (!codec) codec = s->oformat ? avcodec_find_encoder(codec_id) : avcodec_find_decoder(codec_id);
  if (!codec) return nullptr;
  switch (codec->type) {
    case AVMEDIA_TYPE_VIDEO:
      prefix = 'v';
      flags |= AV_OPT_FLAG_VIDEO_PARAM;
      break;
    case AVMEDIA_TYPE_AUDIO:
      prefix = 'a';
      flags |= AV_OPT_FLAG_AUDIO_PARAM;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      prefix = 's';
      flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
      break;
    default: break;
  }
  const AVDictionaryEntry* t = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches each entry in turn; t carries the position.
  while ((t = av_dict_get(opts, "", t, AV_DICT_IGNORE_SUFFIX))) {
    // A copy, because the specifier is cut off below and the entry belongs to opts.
    std::string key = t->key;
    const size_t colon = key.find(':');
    if (colon != std::string::npos) {
      const int match = check_stream_specifier(s, st, key.c_str() + colon + 1);
      // One malformed specifier drops everything collected so far, not just its own entry.
      if (match < 0) {
        av_dict_free(&ret);
        return nullptr;
      }
      if (match == 0) continue;
      key.resize(colon);
    }
    // Accepts a name from the generic codec options or from this codec's private ones. The form
    // with the media letter is tried last and only against the generic set.
    if (av_opt_find(&cc, key.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) ||
        (codec->priv_class && av_opt_find(const_cast<const AVClass**>(&codec->priv_class), key.c_str(), nullptr, flags,
                                          AV_OPT_SEARCH_FAKE_OBJ)))
      av_dict_set(&ret, key.c_str(), t->value, 0);
    else if (prefix && key.size() > 1 && key[0] == prefix &&
             av_opt_find(&cc, key.c_str() + 1, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ))
      av_dict_set(&ret, key.c_str() + 1, t->value, 0);
  }
  return ret;
}

// Makes one dictionary per stream, in stream order, as avformat_find_stream_info expects. An entry
// is null when a stream has no matching options. The caller frees each dictionary and then the
// array; null comes back for a file without streams as well as for a failed allocation.
AVDictionary** setup_find_stream_info_opts(AVFormatContext* s, AVDictionary* opts) {
  if (!s->nb_streams) return nullptr;
  auto** result = static_cast<AVDictionary**>(av_calloc(s->nb_streams, sizeof(AVDictionary*)));
  if (!result) {
    av_log(nullptr, AV_LOG_ERROR, "Could not alloc memory for stream options.\n");
    return nullptr;
  }
  for (unsigned i = 0; i < s->nb_streams; ++i)
    result[i] = filter_codec_opts(opts, s->streams[i]->codecpar->codec_id, s, s->streams[i], nullptr);
  return result;
}
