// Hostile option vectors for the remuxer's option table: words split at newlines or NULs go
// through the parser (no option may crash it, leak or write outside its targets), and each word
// is also tried as a stream specifier, a number and a time. Options that open, read or write
// files, print listings or change the process's log level or limits are left out.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "media/remux/CmdUtils.h"
#include "media/remux/RemuxOptions.h"
#include "media/remux/RemuxState.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// A file with a video, two audio, a subtitle and a data stream, and one program.
AVFormatContext* SpecifierContext() {
  static AVFormatContext* ctx = [] {
    AVFormatContext* c = avformat_alloc_context();
    const AVMediaType types[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE,
                                 AVMEDIA_TYPE_DATA};
    for (AVMediaType t : types) {
      AVStream* st = avformat_new_stream(c, nullptr);
      st->codecpar->codec_type = t;
      st->id = 0x100 + st->index;
    }
    av_new_program(c, 3);
    av_program_add_stream_index(c, 3, 1);
    av_program_add_stream_index(c, 3, 2);
    return c;
  }();
  return ctx;
}

bool Refused(const std::string& word) {
  static const std::set<std::string> kLeftOut = {
      "i",      "report",  "timelimit", "max_alloc", "cpuflags", "loglevel",  "v",          "debug",    "fdebug",
      "L",      "version", "formats",   "codecs",    "bsfs",     "protocols", "filters",    "pix_fmts", "sample_fmts",
      "attach", "apre",    "vpre",      "spre",      "fpre",     "vstats",    "vstats_file"};
  if (word.size() < 2 || word[0] != '-') return false;
  std::string name = word.substr(1, word.find(':') == std::string::npos ? std::string::npos : word.find(':') - 1);
  const OptionDef* po = find_option(options, name.c_str());
  if (!po->name && name.rfind("no", 0) == 0) po = find_option(options, name.c_str() + 2);
  return po->name && kLeftOut.count(po->name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  std::vector<std::string> words = {"ffmpeg"};
  std::string cur;
  for (size_t i = 0; i < size && words.size() < 40; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n' || c == '\0') {
      if (!Refused(cur)) words.push_back(cur);
      cur.clear();
    } else if (cur.size() < 200) {
      cur.push_back(c);
    }
  }
  if (!cur.empty() && !Refused(cur)) words.push_back(cur);

  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  remux::InitTransParamters();
  OptionsContext o{};
  reset_options(&o);
  parse_options(&o, static_cast<int>(words.size()), argv.data(), options, nullptr);
  for (const auto& w : words) {
    AVFormatContext* s = SpecifierContext();
    for (unsigned i = 0; i < s->nb_streams; ++i) check_stream_specifier(s, s->streams[i], w.c_str());
    parse_number_or_die("fuzz", w.c_str(), OPT_INT64, -1e18, 1e18);
    parse_time_or_die("fuzz", w.c_str(), 1);
  }
  uninit_options(&o);
  uninit_opts();
  remux::InitTransParamters();
  return 0;
}
