// The remuxer's options: the table and its handlers, opening and positioning the input,
// input stream records and stream-copy output streams.
#include "media/remux/RemuxOptions.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
}

#include "media/MediaInput.h"
#include "media/VxFilmFile.h"
#include "media/remux/CmdListings.h"

using namespace remux;

namespace {

// Bounds the slots "-streamid" may name, 0 to 1023, and with them the size its array can grow to.
constexpr int kMaxStreams = 1024;

// Target of "-bits_per_raw_sample" (an encoder setting).
int frame_bits_per_raw_sample = 0;

// The last value of a per-stream option whose specifier matches the stream; out is left as it
// is when none matches. A negative answer is an invalid specifier.
template <typename T, typename Get>
int MatchPerStream(const SpecifierOptList& list, AVFormatContext* s, AVStream* st, T& out, Get get) {
  // The whole list is walked because a later match replaces an earlier one: after "-c copy -c:a
  // aac" an audio stream matches both and gets aac, a video stream gets copy. When an invalid
  // specifier ends the walk, out may already hold an earlier match.
  for (int i = 0; i < list.nb_opt; ++i) {
    const int r = check_stream_specifier(s, st, list.opt[i].specifier);
    if (r < 0) return r;
    if (r > 0) out = get(list.opt[i].u);
  }
  return 0;
}
// Text values are stored as uint8_t* and read as char*. The pointer still belongs to the option
// list, so what MatchPerStream returns through it lasts until uninit_options frees the list.
const auto kStr = [](const auto& u) { return reinterpret_cast<const char*>(u.str); };
// The getter must fit the type flag of the option's table row, since the union does not record
// which member was written: this one for OPT_INT and for boolean rows, kI64 for OPT_INT64, kDbl
// for OPT_DOUBLE.
const auto kInt = [](const auto& u) { return u.i; };
const auto kI64 = [](const auto& u) { return u.i64; };
const auto kDbl = [](const auto& u) { return u.dbl; };

// The last value given for a per-stream option, whatever its specifier (input-side settings).
const SpecifierOpt* LastOf(const SpecifierOptList& list) { return list.nb_opt ? &list.opt[list.nb_opt - 1] : nullptr; }

// Saturating addition for timestamps that come from files.
int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  // Overflow needs two terms of the same sign, so b's sign tells which end was passed.
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// "-tag": a number, or else the first four characters as a fourcc.
uint32_t ParseCodecTag(const char* text) {
  char* next = nullptr;
  // Base 0 accepts decimal, hexadecimal with 0x and octal with a leading 0.
  const uint32_t tag = static_cast<uint32_t>(std::strtoul(text, &next, 0));
  // The text counts as a number when strtoul used it up to its end; one left-over character makes
  // it a fourcc.
  if (!*next) return tag;
  uint8_t four[4] = {0, 0, 0, 0};
  // Shorter texts are padded with zero bytes. "avc1" becomes 0x31637661: the first character ends
  // up in the lowest byte, the order in which codec_tag keeps it.
  for (int i = 0; i < 4 && text[i]; ++i) four[i] = static_cast<uint8_t>(text[i]);
  return AV_RL32(four);
}

// The OPT_FUNC2 handlers get the option set as an untyped pointer; whoever calls parse_option with
// this table must pass an OptionsContext.
OptionsContext* Ctx(void* optctx) { return static_cast<OptionsContext*>(optctx); }

// ---- handlers --------------------------------------------------------------------------------

int opt_frame_crop(const char* opt, const char*) {
  // Refuses whatever value is given. The negative answer makes parse_options stop at this option.
  av_log(nullptr, AV_LOG_FATAL, "Option '%s' has been removed, use the crop filter instead\n", opt);
  return AVERROR(EINVAL);
}

// Same refusal for the padding options; both handlers serve several rows of the table, so opt
// tells the message which name was used.
int opt_pad(const char* opt, const char*) {
  av_log(nullptr, AV_LOG_FATAL, "Option '%s' has been removed, use the pad filter instead\n", opt);
  return AVERROR(EINVAL);
}

// Kept as another name for a library option: the value is not checked here but by opt_default,
// whose answer is passed on.
int opt_video_channel(const char*, const char* arg) {
  av_log(nullptr, AV_LOG_WARNING, "This option is deprecated, use -channel.\n");
  return opt_default("channel", arg);
}

int opt_video_standard(const char*, const char* arg) {
  av_log(nullptr, AV_LOG_WARNING, "This option is deprecated, use -standard.\n");
  return opt_default("standard", arg);
}

// Replaces one of the global codec names, which own their text. The copy is made before the old
// name is freed, so running out of memory leaves the old name in place.
int SetForcedName(char** name, const char* arg) {
  char* copy = av_strdup(arg);
  if (!copy) return AVERROR(ENOMEM);
  av_free(*name);
  *name = copy;
  return 0;
}

// The name is recorded twice. The global one is read by opt_input_file, to force the decoder, and
// by opt_preset, to find a preset file; the "codec:a" entry is what choose_decoder and
// choose_encoder match against a stream.
int opt_audio_codec(void* optctx, const char*, const char* arg) {
  const int ret = SetForcedName(&audio_codec_name, arg);
  return ret < 0 ? ret : parse_option(optctx, "codec:a", arg, options);
}

// Works as opt_audio_codec does, for video. opt_target also calls it directly to set the encoder
// of a disc target.
int opt_video_codec(void* optctx, const char*, const char* arg) {
  const int ret = SetForcedName(&video_codec_name, arg);
  return ret < 0 ? ret : parse_option(optctx, "codec:v", arg, options);
}

// The third global name. reset_options does not touch these globals, so a forced name outlives the
// option set of one file.
int opt_subtitle_codec(void* optctx, const char*, const char* arg) {
  const int ret = SetForcedName(&subtitle_codec_name, arg);
  return ret < 0 ? ret : parse_option(optctx, "codec:s", arg, options);
}

// Data streams have no global name, so the per-stream entry is the whole effect.
int opt_data_codec(void* optctx, const char*, const char* arg) { return parse_option(optctx, "codec:d", arg, options); }

// The syntax of -map, shown with its refusals.
constexpr const char* kMapSyntax = "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]";

// "<input index>" or "<input index>:<stream specifier>": the input's index, or -1 when the text
// names no open input. spec gets the specifier ("" selects every stream).
int InputReference(const std::string& text, std::string* spec) {
  // Asking for a digit first refuses a sign, a blank and an empty text, which a library number
  // parser might let through.
  if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
  size_t digits = 0;
  long index = 0;
  // The bound on index stops the loop before the number can overflow. Digits left over after that
  // are not a ':' and lead to the refusal below.
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && index < 100000)
    index = index * 10 + (text[digits++] - '0');
  if (digits < text.size() && text[digits] != ':') return -1;
  // Inputs count from 0 in the order they were opened, so an option that refers to one must come
  // after its "-i".
  if (index >= static_cast<long>(input_files.size())) return -1;
  *spec = digits < text.size() ? text.substr(digits + 1) : std::string();
  // For "0:a:1" this is 0 with the specifier "a:1"; for "0" the specifier is empty.
  return static_cast<int>(index);
}

// Turns one "-map" into entries of stream_maps. The sync part is resolved first, then the input
// part; a leading '-' disables earlier entries instead of adding new ones. A request that selects
// nothing is an error, so a mistyped specifier does not pass unnoticed.
int opt_map(void* optctx, const char*, const char* arg) {
  OptionsContext* o = Ctx(optctx);
  const bool exclude = arg[0] == '-';
  const std::string text = exclude ? arg + 1 : arg;
  const size_t comma = text.find(',');

  // The optional sync reference: the first stream it selects.
  int syncFile = -1, syncStream = -1;
  if (comma != std::string::npos) {
    std::string syncSpec;
    // Only the text after the first comma is the reference; "0:v,1:a" takes video from input 0 and
    // its sync from input 1.
    syncFile = InputReference(text.substr(comma + 1), &syncSpec);
    if (syncFile < 0) {
      av_log(nullptr, AV_LOG_FATAL, "-map %s: the sync part names no open input (%s)\n", arg, kMapSyntax);
      return AVERROR(EINVAL);
    }
    const InputFile& sync = *input_files[syncFile];
    // The search ends at the first match. A specifier the library finds invalid answers a negative
    // value, matches no stream and so ends in the message below.
    for (int i = 0; i < sync.nb_streams && syncStream < 0; ++i)
      if (check_stream_specifier(sync.ctx, sync.ctx->streams[i], syncSpec.c_str()) == 1) syncStream = i;
    if (syncStream < 0) {
      av_log(nullptr, AV_LOG_FATAL, "-map %s: the sync part selects no stream of input %d\n", arg, syncFile);
      return AVERROR(EINVAL);
    }
  }

  std::string spec;
  // Without a comma find answers npos, and substr then takes the whole text.
  const int file = InputReference(text.substr(0, comma), &spec);
  if (file < 0) {
    av_log(nullptr, AV_LOG_FATAL, "-map %s: names no open input (%s)\n", arg, kMapSyntax);
    return AVERROR(EINVAL);
  }
  const InputFile& in = *input_files[file];
  int selected = 0;
  if (exclude) {
    // Takes back what earlier maps of this input chose.
    for (int i = 0; i < o->nb_stream_maps; ++i) {
      // Entries are switched off, not removed, so the positions of the others stay the same and
      // later code has to look at disabled.
      StreamMap& earlier = o->stream_maps[i];
      if (earlier.file_index != file) continue;
      // An invalid specifier counts as no match here, which leads to the "selects no stream" error
      // instead of a separate one.
      if (check_stream_specifier(in.ctx, in.ctx->streams[earlier.stream_index], spec.c_str()) <= 0) continue;
      earlier.disabled = 1;
      // An entry that was already disabled counts again, so repeating the same exclusion is not an
      // error.
      ++selected;
    }
  } else {
    // Entries are added in stream order. With audio at streams 1 and 2, "0:a" adds 0:1 and then
    // 0:2. Nothing looks for duplicates: mapping a stream twice adds it twice.
    for (int i = 0; i < in.nb_streams; ++i) {
      const int match = check_stream_specifier(in.ctx, in.ctx->streams[i], spec.c_str());
      if (match < 0) return match;
      if (match == 0) continue;
      const int count = o->nb_stream_maps;
      GROW_ARRAY(o->stream_maps, o->nb_stream_maps);
      // grow_array reports failure by leaving the count unchanged; writing to the slot anyway
      // would go past the end of the array.
      if (o->nb_stream_maps == count) return AVERROR(ENOMEM);
      StreamMap& added = o->stream_maps[count];
      added.file_index = file;
      added.stream_index = i;
      // Without a sync part a stream is its own reference.
      added.sync_file_index = syncFile < 0 ? file : syncFile;
      added.sync_stream_index = syncFile < 0 ? i : syncStream;
      ++selected;
    }
  }
  if (selected == 0) {
    av_log(nullptr, AV_LOG_FATAL, "-map %s: selects no stream\n", arg);
    return AVERROR(EINVAL);
  }
  return 0;
}

// Reads a decimal number (a leading '-' allowed) at *p and moves past it; false when none is
// there or it does not fit an int.
bool TakeNumber(const char** p, int* out) {
  // strtol reports a range error through errno but does not clear it on success, so an old ERANGE
  // would otherwise be taken for a new one.
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(*p, &end, 10);
  // On failure neither the position nor out is changed. The test against int matters where long is
  // wider: 3000000000 fits a 64-bit long but is refused.
  if (end == *p || errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
  *out = static_cast<int>(n);
  *p = end;
  return true;
}

// "file.stream.channel" (or "-1" for a silent channel), then optionally ":file.stream" of the
// output stream the channel is for.
int opt_map_channel(void* optctx, const char*, const char* arg) {
  // Reads the text from left to right with p as the position, then checks the input side against
  // the open inputs, and stores the entry once everything has passed. "0.1.0:0.2" means channel 0
  // of stream 1 of input 0, for stream 2 of output 0.
  OptionsContext* o = Ctx(optctx);
  AudioChannelMap m;
  const char* p = arg;
  auto syntax = [arg] {
    av_log(nullptr, AV_LOG_FATAL,
           "-map_channel %s: expected input.stream.channel or -1, then optionally :output.stream\n", arg);
    return AVERROR(EINVAL);
  };
  int first = 0;
  if (!TakeNumber(&p, &first)) return syntax();
  // A lone -1 is the silent channel. The look at the next character separates it from "-1.0.0",
  // which is read as an input number and refused by the range check below.
  const bool silent = first == -1 && (*p == '\0' || *p == ':');
  if (silent) {
    // The three input fields at -1 mark the silent channel in the stored entry.
    m.file_idx = m.stream_idx = m.channel_idx = -1;
  } else {
    m.file_idx = first;
    if (*p != '.') return syntax();
    ++p;
    if (!TakeNumber(&p, &m.stream_idx) || *p != '.') return syntax();
    ++p;
    if (!TakeNumber(&p, &m.channel_idx)) return syntax();
  }
  // The output part is optional; without it the two output fields keep the values AudioChannelMap
  // starts with.
  if (*p == ':') {
    ++p;
    if (!TakeNumber(&p, &m.ofile_idx) || *p != '.') return syntax();
    ++p;
    if (!TakeNumber(&p, &m.ostream_idx)) return syntax();
  }
  // Anything left after a complete entry, as in "0.1.0x", makes the whole text invalid.
  if (*p != '\0') return syntax();
  if (!silent) {
    // The checks go from file to stream to channel, because each index is used to reach what the
    // next one is compared with.
    if (m.file_idx < 0 || m.file_idx >= static_cast<int>(input_files.size())) {
      av_log(nullptr, AV_LOG_FATAL, "-map_channel %s: there is no input %d\n", arg, m.file_idx);
      return AVERROR(EINVAL);
    }
    const InputFile& in = *input_files[m.file_idx];
    if (m.stream_idx < 0 || m.stream_idx >= in.nb_streams) {
      av_log(nullptr, AV_LOG_FATAL, "-map_channel %s: input %d has no stream %d\n", arg, m.file_idx, m.stream_idx);
      return AVERROR(EINVAL);
    }
    const AVCodecParameters* par = in.ctx->streams[m.stream_idx]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO) {
      av_log(nullptr, AV_LOG_FATAL, "-map_channel %s: stream %d:%d carries no sound\n", arg, m.file_idx, m.stream_idx);
      return AVERROR(EINVAL);
    }
    // Channels count from 0, so a stereo stream allows 0 and 1.
    if (m.channel_idx < 0 || m.channel_idx >= par->ch_layout.nb_channels) {
      av_log(nullptr, AV_LOG_FATAL, "-map_channel %s: stream %d:%d has %d channels\n", arg, m.file_idx, m.stream_idx,
             par->ch_layout.nb_channels);
      return AVERROR(EINVAL);
    }
  }
  const int count = o->nb_audio_channel_maps;
  GROW_ARRAY(o->audio_channel_maps, o->nb_audio_channel_maps);
  // As in opt_map, an unchanged count is the sign that no slot was added.
  if (o->nb_audio_channel_maps == count) return AVERROR(ENOMEM);
  o->audio_channel_maps[count] = m;
  return 0;
}

int opt_recording_timestamp(void* optctx, const char* opt, const char* arg) {
  // The parser answers microseconds and time_t counts seconds: 86400000000 becomes 86400.
  const time_t t = static_cast<time_t>(parse_time_or_die(opt, arg, 0) / 1000000);
  std::tm tm{};
  char buf[128];
  // gmtime_r fills in UTC, so the tag does not depend on the time zone of the machine.
  if (!gmtime_r(&t, &tm) || !std::strftime(buf, sizeof(buf), "creation_time=%Y-%m-%d %H:%M:%S", &tm))
    return AVERROR(EINVAL);
  // The date becomes an ordinary "-metadata" entry without a specifier, stored and freed with the
  // others.
  const int ret = parse_option(optctx, "metadata", buf, options);
  av_log(nullptr, AV_LOG_WARNING, "%s is deprecated, set the 'creation_time' metadata tag instead.\n", opt);
  // A positive answer of parse_option is a count of arguments, not an error, and is turned into 0.
  return ret < 0 ? ret : 0;
}

// The three frame limits below are short names for "-frames:d", ":v" and ":a". They share the
// max_frames list, so of two limits that match a stream the later one on the command line counts.
int opt_data_frames(void* optctx, const char*, const char* arg) {
  return parse_option(optctx, "frames:d", arg, options);
}
int opt_video_frames(void* optctx, const char*, const char* arg) {
  return parse_option(optctx, "frames:v", arg, options);
}
int opt_audio_frames(void* optctx, const char*, const char* arg) {
  return parse_option(optctx, "frames:a", arg, options);
}

// Disc and tape targets: the formats and figures their standards fix. A row's value applies to
// PAL; the NTSC value, where it differs, follows it. "@rate" is the norm's frame rate.
struct TargetSetting {
  // Chooses the route in opt_target: true sends the key to the library's dictionaries, false sends
  // it through the option table into the option set.
  bool codecOption;  // a codec or format default (opt_default) rather than a table option
  const char* key;
  // Also the value for both norms when ntsc is null.
  const char* pal;
  const char* ntsc;  // null: as for PAL
};
// One row per disc or tape kind. opt_target applies the two codecs first, then the settings in
// order, then the preload.
struct Target {
  const char* name;
  const char* video;  // encoder names; null keeps the stream's own
  const char* audio;
  float preload;  // seconds of mux preload; 0 keeps the default
  std::vector<TargetSetting> settings;
};

const std::vector<Target>& Targets() {
  // Built once, at the first call, and constant afterwards, so the pointer opt_target keeps into
  // it stays valid.
  static const std::vector<Target> table = {
      {"vcd",
       "mpeg1video",
       "mp2",
       0.44f,
       {{false, "f", "vcd", nullptr},
        {false, "s", "352x288", "352x240"},
        {false, "r", "@rate", nullptr},
        {true, "g", "15", "18"},
        {true, "b:v", "1150000", nullptr},
        {true, "maxrate", "1150000", nullptr},
        {true, "minrate", "1150000", nullptr},
        {true, "bufsize", "327680", nullptr},
        {true, "b:a", "224000", nullptr},
        {false, "ar", "44100", nullptr},
        {false, "ac", "2", nullptr},
        {true, "packetsize", "2324", nullptr},
        {true, "muxrate", "1411200", nullptr}}},
      {"svcd",
       "mpeg2video",
       "mp2",
       0,
       {{false, "f", "svcd", nullptr},
        {false, "s", "480x576", "480x480"},
        {false, "r", "@rate", nullptr},
        {false, "pix_fmt", "yuv420p", nullptr},
        {true, "g", "15", "18"},
        {true, "b:v", "2040000", nullptr},
        {true, "maxrate", "2516000", nullptr},
        {true, "minrate", "0", nullptr},
        {true, "bufsize", "1835008", nullptr},
        {true, "scan_offset", "1", nullptr},
        {true, "b:a", "224000", nullptr},
        {false, "ar", "44100", nullptr},
        {true, "packetsize", "2324", nullptr}}},
      {"dvd",
       "mpeg2video",
       "ac3",
       0,
       {{false, "f", "dvd", nullptr},
        {false, "s", "720x576", "720x480"},
        {false, "r", "@rate", nullptr},
        {false, "pix_fmt", "yuv420p", nullptr},
        {true, "g", "15", "18"},
        {true, "b:v", "6000000", nullptr},
        {true, "maxrate", "9000000", nullptr},
        {true, "minrate", "0", nullptr},
        {true, "bufsize", "1835008", nullptr},
        {true, "packetsize", "2048", nullptr},
        {true, "muxrate", "10080000", nullptr},
        {true, "b:a", "448000", nullptr},
        {false, "ar", "48000", nullptr}}},
      {"dv",
       nullptr,
       nullptr,
       0,
       {{false, "f", "dv", nullptr},
        {false, "s", "720x576", "720x480"},
        {false, "pix_fmt", "yuv420p", "yuv411p"},
        {false, "r", "@rate", nullptr},
        {false, "ar", "48000", nullptr},
        {false, "ac", "2", nullptr}}},
      {"dv50",
       nullptr,
       nullptr,
       0,
       {{false, "f", "dv", nullptr},
        {false, "s", "720x576", "720x480"},
        {false, "pix_fmt", "yuv422p", nullptr},
        {false, "r", "@rate", nullptr},
        {false, "ar", "48000", nullptr},
        {false, "ac", "2", nullptr}}},
  };
  return table;
}

// Unknown stands for a target written without a prefix. Film comes from the "film-" prefix alone:
// NormOfInputs counts 23.976 fps as NTSC.
enum class Norm { Unknown, Pal, Ntsc, Film };

// The norm the inputs' video frame rates point to: 25 fps PAL, 29.97 or 23.976 fps NTSC.
Norm NormOfInputs() {
  // Inputs are searched in the order they were opened, and the first video stream with a
  // recognised rate decides, whatever the later ones have.
  for (const auto& in : input_files)
    for (int i = 0; i < in->nb_streams; ++i) {
      const AVStream* st = in->ctx->streams[i];
      // The denominator is tested because it divides below; a stream whose rate is not known may
      // have 0 there.
      if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || st->r_frame_rate.den <= 0) continue;
      // Thousandths of a frame per second, cut to an integer: 30000/1001 gives 29970 and
      // 24000/1001 gives 23976. The product is computed in 64 bits, as the numerator times 1000
      // can pass the int range.
      const int64_t milli = int64_t{st->r_frame_rate.num} * 1000 / st->r_frame_rate.den;
      if (milli == 25000) return Norm::Pal;
      // Any other rate, 50 or exactly 30 among them, decides nothing and the search goes on.
      if (milli == 29970 || milli == 23976) return Norm::Ntsc;
    }
  return Norm::Unknown;
}

// Expands one target name into many options, as if they had been written at this place on the
// command line. Per-stream options given after it therefore override what it sets.
int opt_target(void* optctx, const char*, const char* arg) {
  const std::string given = arg;
  Norm norm = Norm::Unknown;
  std::string name = given;
  // rfind with position 0 tests the start of the text: "pal-dvd" gives Pal and "dvd". A name
  // without a prefix stays whole and leaves the norm open.
  for (const auto& [prefix, n] :
       {std::pair{"pal-", Norm::Pal}, std::pair{"ntsc-", Norm::Ntsc}, std::pair{"film-", Norm::Film}})
    if (given.rfind(prefix, 0) == 0) {
      norm = n;
      name = given.substr(std::strlen(prefix));
    }
  const Target* target = nullptr;
  for (const Target& t : Targets())
    if (name == t.name) target = &t;
  if (!target) {
    av_log(nullptr, AV_LOG_ERROR, "Unknown target: %s\n", arg);
    return AVERROR(EINVAL);
  }
  // Reached without a prefix; the norm then comes from the inputs, which must already be open at
  // this point.
  if (norm == Norm::Unknown) {
    norm = NormOfInputs();
    if (norm == Norm::Unknown) {
      av_log(nullptr, AV_LOG_FATAL, "-target %s: no input tells PAL from NTSC; write pal-%s, ntsc-%s or film-%s\n", arg,
             arg, arg, arg);
      return AVERROR(EINVAL);
    }
    av_log(nullptr, AV_LOG_INFO, "-target %s: the inputs' frame rate makes it %s\n", arg,
           norm == Norm::Pal ? "PAL" : "NTSC");
  }
  // Film shares the NTSC column for sizes and the like and differs in its frame rate.
  const bool pal = norm == Norm::Pal;
  const char* rate = pal ? "25" : norm == Norm::Ntsc ? "30000/1001" : "24000/1001";
  // The dv rows have null here, which leaves the codec choice to the muxer's defaults or to other
  // options.
  if (target->video) opt_video_codec(optctx, "c:v", target->video);
  if (target->audio) opt_audio_codec(optctx, "c:a", target->audio);
  for (const TargetSetting& set : target->settings) {
    // For "ntsc-dvd" the size is 720x480 from the second column, while b:v has no second value and
    // uses 6000000 for both norms.
    const char* value = !pal && set.ntsc ? set.ntsc : set.pal;
    // The marker stands for a value that depends on three norms, which the two columns cannot
    // express.
    if (!std::strcmp(value, "@rate")) value = rate;
    // Keys such as "b:v" are codec settings kept by the library; "s" or "r" are rows of the
    // options table.
    if (set.codecOption) opt_default(set.key, value);
    else parse_option(optctx, set.key, value, options);
  }
  // Written straight into the option set; 0 in the table leaves a value given by "-muxpreload"
  // alone.
  if (target->preload > 0) Ctx(optctx)->mux_preload = target->preload;
  return 0;
}

int opt_vsync(const char* opt, const char* arg) {
  // The names are compared without regard to case. A text that is none of them is read as a number
  // from -1 to 2, so the drop mode, 0xFF, can be chosen by name but not by number.
  if (!av_strcasecmp(arg, "cfr")) video_sync_method = 1;
  else if (!av_strcasecmp(arg, "vfr")) video_sync_method = 2;
  else if (!av_strcasecmp(arg, "passthrough")) video_sync_method = 0;
  else if (!av_strcasecmp(arg, "drop")) video_sync_method = 0xFF;
  else video_sync_method = static_cast<int>(parse_number_or_die("vsync", arg, OPT_INT, -1, 2));
  (void)opt;
  return 0;
}

// An option written without a stream type where one is expected: taken for video, with a
// note, as name + ":v".
int ForVideoWithNote(void* optctx, const char* opt, const char* name, const char* arg) {
  av_log(nullptr, AV_LOG_WARNING, "-%s names no stream type and is taken as -%s:v (write :v or :a)\n", opt, name);
  // "-qscale 5" arrives with the name "q" and is stored as "q:v" with the value 5.
  const std::string forVideo = std::string(name) + ":v";
  return parse_option(optctx, forVideo.c_str(), arg, options);
}

// "-qscale" (video) and "-qscale:<spec>" (the quality of those streams, as "-q:<spec>").
int opt_qscale(void* optctx, const char* opt, const char* arg) {
  // The option name is handed over with its specifier, so the ':' tells the two forms apart.
  const char* spec = std::strchr(opt, ':');
  if (!spec) return ForVideoWithNote(optctx, opt, "q", arg);
  // spec still begins with ':', so "qscale:a" turns into "q:a" without adding one.
  const std::string quality = std::string("q") + spec;
  return parse_option(optctx, quality.c_str(), arg, options);
}

// "-profile" (video) and "-profile:<spec>" (a codec setting of those streams).
int opt_profile(void* optctx, const char* opt, const char* arg) {
  // The call for the short form returns here through the options table as "profile:v". This time
  // the ':' is present, so it goes on to opt_default and the detour happens once.
  if (!std::strchr(opt, ':')) return ForVideoWithNote(optctx, opt, "profile", arg);
  return opt_default(opt, arg);
}

int opt_filter_complex(const char*, const char* arg) {
  // The description is stored as text; nothing is parsed at this point, so a mistake in it is not
  // reported here.
  filtergraphs.emplace_back(arg);
  return 0;
}

int opt_attach(void* optctx, const char*, const char* arg) {
  OptionsContext* o = Ctx(optctx);
  // The name is copied first: once the array has grown, nothing can fail any more, and the new
  // slot is sure to be filled.
  char* copy = av_strdup(arg);
  if (!copy) return AVERROR(ENOMEM);
  const int before = o->nb_attachments;
  GROW_ARRAY(o->attachments, o->nb_attachments);
  if (o->nb_attachments == before) {
    // The copy belongs to nobody yet and would leak without this.
    av_free(copy);
    return AVERROR(ENOMEM);
  }
  // From here the option set owns the text; uninit_options frees it together with the array.
  o->attachments[o->nb_attachments - 1] = copy;
  return 0;
}

int opt_vstats_file(const char*, const char* arg) {
  // Same order as in SetForcedName: copy, then free the old name, so a failure keeps the earlier
  // file name.
  char* copy = av_strdup(arg);
  if (!copy) return AVERROR(ENOMEM);
  av_free(vstats_filename);
  vstats_filename = copy;
  return 0;
}

// Video statistics to a file of the current folder named after the moment.
int opt_vstats(const char* opt, const char*) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The fixed name remains when the local time cannot be found.
  char name[64] = "vstats.log";
  if (localtime_r(&now, &local)) std::strftime(name, sizeof(name), "vstats-%Y%m%d-%H%M%S.log", &local);
  // Continues in the handler for an explicit name, which makes its own copy; the local buffer may
  // go out of scope.
  return opt_vstats_file(opt, name);
}

// The two filter shortcuts store into the same list as "-filter", which new_output_stream searches
// for each output stream.
int opt_video_filters(void* optctx, const char*, const char* arg) {
  return parse_option(optctx, "filter:v", arg, options);
}
int opt_audio_filters(void* optctx, const char*, const char* arg) {
  return parse_option(optctx, "filter:a", arg, options);
}

// "vtag" -> "tag:v", "absf" -> "bsf:a" and so on.
int opt_old2new(void* optctx, const char* opt, const char* arg) {
  // The first letter of the old name moves behind the ':' as the specifier. This suits the rows
  // that use the handler because their names begin with v, a or s, the letters the specifiers use
  // for those stream types.
  const std::string s = std::string(opt + 1) + ":" + opt[0];
  return parse_option(optctx, s.c_str(), arg, options);
}

// "<output stream index>:<stream id>": the id the next output's stream of that index gets.
int opt_streamid(void* optctx, const char* opt, const char* arg) {
  OptionsContext* o = Ctx(optctx);
  const std::string text = arg;
  const size_t colon = text.find(':');
  // Both sides must have text: "5", ":5" and "5:" are refused before any number is parsed.
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    av_log(nullptr, AV_LOG_FATAL, "-%s %s: expected output_stream_index:stream_id\n", opt, arg);
    return AVERROR(EINVAL);
  }
  const int slot =
      static_cast<int>(parse_number_or_die(opt, text.substr(0, colon).c_str(), OPT_INT, 0, kMaxStreams - 1));
  const int id = static_cast<int>(parse_number_or_die(opt, text.c_str() + colon + 1, OPT_INT, 0, INT_MAX));
  // Grown to the slot asked for, with zeros in between: "3:257" as the first entry makes four
  // slots, and the ids of streams 0 to 2 become 0. A smaller slot later reuses the array.
  if (slot >= o->nb_streamid_map) {
    o->streamid_map =
        static_cast<int*>(grow_array(o->streamid_map, sizeof(*o->streamid_map), &o->nb_streamid_map, slot + 1));
    // grow_array leaves the size as it was on failure, so the slot is still out of range.
    if (slot >= o->nb_streamid_map) return AVERROR(ENOMEM);
  }
  o->streamid_map[slot] = id;
  return 0;
}

int opt_bitrate(void* optctx, const char* opt, const char* arg) {
  // A plain "-b" comes back through the options table as "b:v", no longer equals "b" and goes to
  // opt_default, as "-b:a" does at once.
  if (!std::strcmp(opt, "b")) {
    av_log(nullptr, AV_LOG_WARNING, "Please use -b:a or -b:v, -b is ambiguous\n");
    return parse_option(optctx, "b:v", arg, options);
  }
  return opt_default(opt, arg);
}

// Another name for "-q:a", stored in the same per-stream list as "-q" and "-qscale".
int opt_audio_qscale(void* optctx, const char*, const char* arg) { return parse_option(optctx, "q:a", arg, options); }

// "-channel_layout[:<spec>]": the layout as a codec setting, and the channel count it implies
// for the same streams.
int opt_channel_layout(void* optctx, const char* opt, const char* arg) {
  // The layout is parsed to check the name and to count its channels; the library option gets the
  // original text. "5.1" has 6 channels and so also sets "-ac 6".
  AVChannelLayout layout{};
  if (av_channel_layout_from_string(&layout, arg) < 0) {
    av_log(nullptr, AV_LOG_ERROR, "-%s %s: not a channel layout this library knows\n", opt, arg);
    return AVERROR(EINVAL);
  }
  // Read before the uninit call, which clears the structure.
  const int channels = layout.nb_channels;
  av_channel_layout_uninit(&layout);
  const int set = opt_default(opt, arg);
  if (set < 0) return set;
  const char* spec = std::strchr(opt, ':');
  // The specifier is carried over with its ':', so "channel_layout:a:1" sets "ac:a:1" and the two
  // settings reach the same streams.
  const std::string count = std::string("ac") + (spec ? spec : "");
  const int counted = parse_option(optctx, count.c_str(), std::to_string(channels).c_str(), options);
  return counted < 0 ? counted : 0;
}

// The codec option that a preset file's key sets: the four codec names go through their own
// handlers, anything else is a codec or format default.
int ApplyPresetLine(void* optctx, const std::string& key, const std::string& value) {
  // The codec keys need their own handlers because those fill the global names and the per-stream
  // list. A key like "g" is not among them and becomes a library default.
  static const std::pair<const char*, int (*)(void*, const char*, const char*)> kCodecKeys[] = {
      {"acodec", opt_audio_codec},
      {"vcodec", opt_video_codec},
      {"scodec", opt_subtitle_codec},
      {"dcodec", opt_data_codec}};
  for (const auto& [name, handler] : kCodecKeys)
    if (key == name) return handler(optctx, key.c_str(), value.c_str());
  return opt_default(key.c_str(), value.c_str());
}

// "-apre", "-vpre", "-spre" (a preset named for the codec of that type) and "-fpre" (a preset
// file's path): each line "key=value"; empty lines and lines starting with '#' are skipped.
int opt_preset(void* optctx, const char* opt, const char* arg) {
  // The first letter of the option name tells which of the four preset options was used.
  const char kind = opt[0];
  const char* codec = kind == 'a' ? audio_codec_name : kind == 'v' ? video_codec_name : subtitle_codec_name;
  char path[1000];
  // get_preset_file also fills path, which the messages below print. The codec name is the one
  // forced so far, so a codec option has to come before the preset that depends on it.
  FILE* file = get_preset_file(path, sizeof(path), arg, kind == 'f', codec);
  if (!file) {
    av_log(nullptr, AV_LOG_FATAL, "File for preset '%s' not found\n", arg);
    return AVERROR(ENOENT);
  }
  int result = 0;
  int lineNumber = 0;
  char buffer[1000];
  while (result == 0 && std::fgets(buffer, sizeof(buffer), file)) {
    ++lineNumber;
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    // The first '=' splits the line, so a value may contain others: "a=b=c" sets a to "b=c". Key
    // and value must both have text.
    if (eq == std::string::npos || eq == 0 || eq + 1 == line.size()) {
      av_log(nullptr, AV_LOG_FATAL, "preset %s, line %d: expected key=value\n", path, lineNumber);
      result = AVERROR(EINVAL);
      break;
    }
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    result = ApplyPresetLine(optctx, key, value);
    if (result < 0)
      av_log(nullptr, AV_LOG_FATAL, "preset %s, line %d: %s=%s is not taken\n", path, lineNumber, key.c_str(),
             value.c_str());
  }
  // The loop is left with break or by its condition, never by a return, so the file is closed here
  // in each case.
  std::fclose(file);
  // Argument counts from the handlers are no errors and become 0.
  return result < 0 ? result : 0;
}

#define OFFSET(x) offsetof(OptionsContext, x)
// The four macros below choose the member of OptionDef's union. The flags of a row decide which
// member is read, so they must agree: OPT_OFFSET and OPT_SPEC need OFF, OPT_FUNC2 needs FN2, a
// typed row without an offset needs PTR, and a plain handler needs FN1.
#define FN1(f) \
  { .func_arg = f }
#define FN2(f) \
  { .func2_arg = f }
#define PTR(v) \
  { .dst_ptr = &v }
#define OFF(x) \
  { .off = OFFSET(x) }

}  // namespace

// The table that drives parsing and, in uninit_options, freeing. A row's type flag must fit the
// field it names: an OPT_SPEC row needs a SpecifierOptList, and OPT_STRING declares that the text
// belongs to the option set. Rows may share a field, as "c" and "codec" do, and then keep the
// order of the command line. Handlers call parse_option with this table again, under names such as
// "codec:a", so a row they refer to cannot be renamed alone. The null name at the end stops every
// walk.
const OptionDef options[] = {
    // information and common options
    {"L", OPT_EXIT, FN1(opt_license), "show license", nullptr},
    {"version", OPT_EXIT, FN1(opt_version), "show version", nullptr},
    {"formats", OPT_EXIT, FN1(opt_formats), "show available formats", nullptr},
    {"codecs", OPT_EXIT, FN1(opt_codecs), "show available codecs", nullptr},
    {"bsfs", OPT_EXIT, FN1(opt_bsfs), "show available bit stream filters", nullptr},
    {"protocols", OPT_EXIT, FN1(opt_protocols), "show available protocols", nullptr},
    {"filters", OPT_EXIT, FN1(opt_filters), "show available filters", nullptr},
    {"pix_fmts", OPT_EXIT, FN1(opt_pix_fmts), "show available pixel formats", nullptr},
    {"sample_fmts", OPT_EXIT, FN1(show_sample_fmts), "show available audio sample formats", nullptr},
    {"loglevel", HAS_ARG, FN1(opt_loglevel), "set libav* logging level", "loglevel"},
    {"v", HAS_ARG, FN1(opt_loglevel), "set libav* logging level", "loglevel"},
    {"debug", HAS_ARG, FN1(opt_codec_debug), "set debug flags", "flags"},
    {"fdebug", HAS_ARG, FN1(opt_default), "set debug flags", "flags"},
    {"report", 0, FN1(opt_report_handler), "generate a report", nullptr},
    {"max_alloc", HAS_ARG, FN1(opt_max_alloc), "set maximum size of a single allocated block", "bytes"},
    {"cpuflags", HAS_ARG | OPT_EXPERT, FN1(opt_cpuflags), "force specific cpu flags", "flags"},
    // per-file and main options
    {"f", HAS_ARG | OPT_STRING | OPT_OFFSET, OFF(format), "force format", "fmt"},
    {"i", HAS_ARG | OPT_FUNC2, FN2(opt_input_file), "input file name", "filename"},
    {"y", OPT_BOOL, PTR(file_overwrite), "overwrite output files", nullptr},
    {"n", OPT_BOOL, PTR(no_file_overwrite), "do not overwrite output files", nullptr},
    {"c", HAS_ARG | OPT_STRING | OPT_SPEC, OFF(codec_names), "codec name", "codec"},
    {"codec", HAS_ARG | OPT_STRING | OPT_SPEC, OFF(codec_names), "codec name", "codec"},
    {"pre", HAS_ARG | OPT_STRING | OPT_SPEC, OFF(presets), "preset name", "preset"},
    {"map", HAS_ARG | OPT_EXPERT | OPT_FUNC2, FN2(opt_map), "set input stream mapping",
     "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]"},
    {"map_channel", HAS_ARG | OPT_EXPERT | OPT_FUNC2, FN2(opt_map_channel),
     "map an audio channel from one stream to another", "file.stream.channel[:syncfile.syncstream]"},
    {"map_metadata", HAS_ARG | OPT_STRING | OPT_SPEC, OFF(metadata_map),
     "set metadata information of outfile from infile", "outfile[,metadata]:infile[,metadata]"},
    {"map_chapters", HAS_ARG | OPT_INT | OPT_EXPERT | OPT_OFFSET, OFF(chapters_input_file), "set chapters mapping",
     "input_file_index"},
    {"t", HAS_ARG | OPT_TIME | OPT_OFFSET, OFF(recording_time),
     "record or transcode \"duration\" seconds of audio/video", "duration"},
    {"fs", HAS_ARG | OPT_INT64 | OPT_OFFSET, OFF(limit_filesize), "set the limit file size in bytes", "limit_size"},
    {"ss", HAS_ARG | OPT_TIME | OPT_OFFSET, OFF(start_time), "set the start time offset", "time_off"},
    {"itsoffset", HAS_ARG | OPT_TIME | OPT_OFFSET, OFF(input_ts_offset), "set the input ts offset", "time_off"},
    {"itsscale", HAS_ARG | OPT_DOUBLE | OPT_SPEC, OFF(ts_scale), "set the input ts scale", "scale"},
    {"timestamp", HAS_ARG | OPT_FUNC2, FN2(opt_recording_timestamp),
     "set the recording timestamp ('now' to set the current time)", "time"},
    {"metadata", HAS_ARG | OPT_STRING | OPT_SPEC, OFF(metadata), "add metadata", "string=string"},
    {"dframes", HAS_ARG | OPT_FUNC2, FN2(opt_data_frames), "set the number of data frames to record", "number"},
    {"benchmark", OPT_BOOL | OPT_EXPERT, PTR(do_benchmark), "add timings for benchmarking", nullptr},
    {"benchmark_all", OPT_BOOL | OPT_EXPERT, PTR(do_benchmark_all), "add timings for each task", nullptr},
    {"timelimit", HAS_ARG, FN1(opt_timelimit), "set max runtime in seconds", "limit"},
    {"dump", OPT_BOOL | OPT_EXPERT, PTR(do_pkt_dump), "dump each input packet", nullptr},
    {"hex", OPT_BOOL | OPT_EXPERT, PTR(do_hex_dump), "when dumping packets, also dump the payload", nullptr},
    {"re", OPT_BOOL | OPT_EXPERT | OPT_OFFSET, OFF(rate_emu), "read input at native frame rate", ""},
    {"target", HAS_ARG | OPT_FUNC2, FN2(opt_target),
     "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\", \"dv50\", \"pal-vcd\", \"ntsc-svcd\", ...)",
     "type"},
    {"vsync", HAS_ARG | OPT_EXPERT, FN1(opt_vsync), "video sync method", ""},
    {"async", HAS_ARG | OPT_INT | OPT_EXPERT, PTR(audio_sync_method), "audio sync method", ""},
    {"adrift_threshold", HAS_ARG | OPT_FLOAT | OPT_EXPERT, PTR(audio_drift_threshold), "audio drift threshold",
     "threshold"},
    {"copyts", OPT_BOOL | OPT_EXPERT, PTR(copy_ts), "copy timestamps", nullptr},
    {"copytb", HAS_ARG | OPT_INT | OPT_EXPERT, PTR(copy_tb), "copy input stream time base when stream copying", "mode"},
    {"shortest", OPT_BOOL | OPT_EXPERT, PTR(opt_shortest), "finish encoding within shortest input", nullptr},
    {"dts_delta_threshold", HAS_ARG | OPT_FLOAT | OPT_EXPERT, PTR(dts_delta_threshold),
     "timestamp discontinuity delta threshold", "threshold"},
    {"dts_error_threshold", HAS_ARG | OPT_FLOAT | OPT_EXPERT, PTR(dts_error_threshold),
     "timestamp error delta threshold", "threshold"},
    {"xerror", OPT_BOOL, PTR(exit_on_error), "exit on error", "error"},
    {"copyinkf", OPT_BOOL | OPT_EXPERT | OPT_SPEC, OFF(copy_initial_nonkeyframes), "copy initial non-keyframes",
     nullptr},
    {"frames", OPT_INT64 | HAS_ARG | OPT_SPEC, OFF(max_frames), "set the number of frames to record", "number"},
    {"tag", OPT_STRING | HAS_ARG | OPT_SPEC | OPT_EXPERT, OFF(codec_tags), "force codec tag/fourcc", "fourcc/tag"},
    {"q", HAS_ARG | OPT_EXPERT | OPT_DOUBLE | OPT_SPEC, OFF(qscale), "use fixed quality scale (VBR)", "q"},
    {"qscale", HAS_ARG | OPT_EXPERT | OPT_FUNC2, FN2(opt_qscale), "use fixed quality scale (VBR)", "q"},
    {"profile", HAS_ARG | OPT_EXPERT | OPT_FUNC2, FN2(opt_profile), "set profile", "profile"},
    {"filter", HAS_ARG | OPT_STRING | OPT_SPEC, OFF(filters), "set stream filterchain", "filter_list"},
    {"filter_complex", HAS_ARG | OPT_EXPERT, FN1(opt_filter_complex), "create a complex filtergraph",
     "graph_description"},
    {"stats", OPT_BOOL, PTR(print_stats), "print progress report during encoding", nullptr},
    {"attach", HAS_ARG | OPT_FUNC2, FN2(opt_attach), "add an attachment to the output file", "filename"},
    {"dump_attachment", HAS_ARG | OPT_STRING | OPT_SPEC, OFF(dump_attachment), "extract an attachment into a file",
     "filename"},
    {"debug_ts", OPT_BOOL | OPT_EXPERT, PTR(debug_ts), "print timestamp debugging info", ""},
    // video options
    {"vframes", OPT_VIDEO | HAS_ARG | OPT_FUNC2, FN2(opt_video_frames), "set the number of video frames to record",
     "number"},
    {"r", OPT_VIDEO | HAS_ARG | OPT_STRING | OPT_SPEC, OFF(frame_rates),
     "set frame rate (Hz value, fraction or abbreviation)", "rate"},
    {"s", OPT_VIDEO | HAS_ARG | OPT_STRING | OPT_SPEC, OFF(frame_sizes), "set frame size (WxH or abbreviation)",
     "size"},
    {"aspect", OPT_VIDEO | HAS_ARG | OPT_STRING | OPT_SPEC, OFF(frame_aspect_ratios),
     "set aspect ratio (4:3, 16:9 or 1.3333, 1.7777)", "aspect"},
    {"pix_fmt", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC, OFF(frame_pix_fmts), "set pixel format",
     "format"},
    {"bits_per_raw_sample", OPT_VIDEO | OPT_INT | HAS_ARG, PTR(frame_bits_per_raw_sample),
     "set the number of bits per raw sample", "number"},
    {"croptop", OPT_VIDEO | HAS_ARG, FN1(opt_frame_crop), "Removed, use the crop filter instead", "size"},
    {"cropbottom", OPT_VIDEO | HAS_ARG, FN1(opt_frame_crop), "Removed, use the crop filter instead", "size"},
    {"cropleft", OPT_VIDEO | HAS_ARG, FN1(opt_frame_crop), "Removed, use the crop filter instead", "size"},
    {"cropright", OPT_VIDEO | HAS_ARG, FN1(opt_frame_crop), "Removed, use the crop filter instead", "size"},
    {"padtop", OPT_VIDEO | HAS_ARG, FN1(opt_pad), "Removed, use the pad filter instead", "size"},
    {"padbottom", OPT_VIDEO | HAS_ARG, FN1(opt_pad), "Removed, use the pad filter instead", "size"},
    {"padleft", OPT_VIDEO | HAS_ARG, FN1(opt_pad), "Removed, use the pad filter instead", "size"},
    {"padright", OPT_VIDEO | HAS_ARG, FN1(opt_pad), "Removed, use the pad filter instead", "size"},
    {"padcolor", OPT_VIDEO | HAS_ARG, FN1(opt_pad), "Removed, use the pad filter instead", "color"},
    {"intra", OPT_VIDEO | OPT_BOOL | OPT_EXPERT, PTR(intra_only), "deprecated use -g 1", nullptr},
    {"vn", OPT_VIDEO | OPT_BOOL | OPT_OFFSET, OFF(video_disable), "disable video", nullptr},
    {"vdt", OPT_VIDEO | OPT_INT | HAS_ARG | OPT_EXPERT, PTR(video_discard), "discard threshold", "n"},
    {"rc_override", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC, OFF(rc_overrides),
     "rate control override for specific intervals", "override"},
    {"vcodec", OPT_VIDEO | HAS_ARG | OPT_FUNC2, FN2(opt_video_codec), "force video codec ('copy' to copy stream)",
     "codec"},
    {"sameq", OPT_VIDEO | OPT_BOOL | OPT_EXPERT, PTR(same_quant), "use same quantizer as source (implies VBR)",
     nullptr},
    {"same_quant", OPT_VIDEO | OPT_BOOL | OPT_EXPERT, PTR(same_quant), "use same quantizer as source (implies VBR)",
     nullptr},
    {"pass", OPT_VIDEO | HAS_ARG | OPT_INT, PTR(do_pass), "select the pass number (1 to 3)", "n"},
    {"passlogfile", OPT_VIDEO | HAS_ARG | OPT_STRING, PTR(pass_logfilename_prefix),
     "select two pass log file name prefix", "prefix"},
    {"deinterlace", OPT_VIDEO | OPT_BOOL | OPT_EXPERT, PTR(do_deinterlace), "deinterlace pictures", nullptr},
    {"psnr", OPT_VIDEO | OPT_BOOL | OPT_EXPERT, PTR(do_psnr), "calculate PSNR of compressed frames", nullptr},
    {"vstats", OPT_VIDEO | OPT_EXPERT, FN1(opt_vstats), "dump video coding statistics to file", nullptr},
    {"vstats_file", OPT_VIDEO | HAS_ARG | OPT_EXPERT, FN1(opt_vstats_file), "dump video coding statistics to file",
     "file"},
    {"vf", OPT_VIDEO | HAS_ARG | OPT_FUNC2, FN2(opt_video_filters), "video filters", "filter list"},
    {"intra_matrix", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC, OFF(intra_matrices),
     "specify intra matrix coeffs", "matrix"},
    {"inter_matrix", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC, OFF(inter_matrices),
     "specify inter matrix coeffs", "matrix"},
    {"top", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_INT | OPT_SPEC, OFF(top_field_first),
     "top=1/bottom=0/auto=-1 field first", ""},
    {"dc", OPT_VIDEO | OPT_INT | HAS_ARG | OPT_EXPERT, PTR(intra_dc_precision), "intra_dc_precision", "precision"},
    {"vtag", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_FUNC2, FN2(opt_old2new), "force video tag/fourcc", "fourcc/tag"},
    {"qphist", OPT_VIDEO | OPT_BOOL | OPT_EXPERT, PTR(qp_hist), "show QP histogram", nullptr},
    {"force_fps", OPT_VIDEO | OPT_BOOL | OPT_EXPERT | OPT_SPEC, OFF(force_fps),
     "force the selected framerate, disable the best supported framerate selection", nullptr},
    {"streamid", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_FUNC2, FN2(opt_streamid),
     "set the value of an outfile streamid", "streamIndex:value"},
    {"force_key_frames", OPT_VIDEO | OPT_STRING | HAS_ARG | OPT_EXPERT | OPT_SPEC, OFF(forced_key_frames),
     "force key frames at specified timestamps", "timestamps"},
    {"b", OPT_VIDEO | HAS_ARG | OPT_FUNC2, FN2(opt_bitrate), "video bitrate (please use -b:v)", "bitrate"},
    // audio options
    {"aframes", OPT_AUDIO | HAS_ARG | OPT_FUNC2, FN2(opt_audio_frames), "set the number of audio frames to record",
     "number"},
    {"aq", OPT_AUDIO | HAS_ARG | OPT_FUNC2, FN2(opt_audio_qscale), "set audio quality (codec-specific)", "quality"},
    {"ar", OPT_AUDIO | HAS_ARG | OPT_INT | OPT_SPEC, OFF(audio_sample_rate), "set audio sampling rate (in Hz)", "rate"},
    {"ac", OPT_AUDIO | HAS_ARG | OPT_INT | OPT_SPEC, OFF(audio_channels), "set number of audio channels", "channels"},
    {"an", OPT_AUDIO | OPT_BOOL | OPT_OFFSET, OFF(audio_disable), "disable audio", nullptr},
    {"acodec", OPT_AUDIO | HAS_ARG | OPT_FUNC2, FN2(opt_audio_codec), "force audio codec ('copy' to copy stream)",
     "codec"},
    {"atag", OPT_AUDIO | HAS_ARG | OPT_EXPERT | OPT_FUNC2, FN2(opt_old2new), "force audio tag/fourcc", "fourcc/tag"},
    {"vol", OPT_AUDIO | HAS_ARG | OPT_INT, PTR(audio_volume), "change audio volume (256=normal)", "volume"},
    {"sample_fmt", OPT_AUDIO | HAS_ARG | OPT_EXPERT | OPT_SPEC | OPT_STRING, OFF(sample_fmts), "set sample format",
     "format"},
    {"channel_layout", OPT_AUDIO | HAS_ARG | OPT_EXPERT | OPT_FUNC2, FN2(opt_channel_layout), "set channel layout",
     "layout"},
    {"af", OPT_AUDIO | HAS_ARG | OPT_FUNC2, FN2(opt_audio_filters), "audio filters", "filter list"},
    // subtitle options
    {"sn", OPT_SUBTITLE | OPT_BOOL | OPT_OFFSET, OFF(subtitle_disable), "disable subtitle", nullptr},
    {"scodec", OPT_SUBTITLE | HAS_ARG | OPT_FUNC2, FN2(opt_subtitle_codec),
     "force subtitle codec ('copy' to copy stream)", "codec"},
    {"stag", OPT_SUBTITLE | HAS_ARG | OPT_EXPERT | OPT_FUNC2, FN2(opt_old2new), "force subtitle tag/fourcc",
     "fourcc/tag"},
    // grab options
    {"vc", HAS_ARG | OPT_EXPERT | OPT_VIDEO | OPT_GRAB, FN1(opt_video_channel), "deprecated, use -channel", "channel"},
    {"tvstd", HAS_ARG | OPT_EXPERT | OPT_VIDEO | OPT_GRAB, FN1(opt_video_standard), "deprecated, use -standard",
     "standard"},
    {"isync", OPT_BOOL | OPT_EXPERT | OPT_GRAB, PTR(input_sync), "sync read on input", ""},
    // muxer options
    {"muxdelay", OPT_FLOAT | HAS_ARG | OPT_EXPERT | OPT_OFFSET, OFF(mux_max_delay),
     "set the maximum demux-decode delay", "seconds"},
    {"muxpreload", OPT_FLOAT | HAS_ARG | OPT_EXPERT | OPT_OFFSET, OFF(mux_preload),
     "set the initial demux-decode delay", "seconds"},
    {"bsf", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_EXPERT, OFF(bitstream_filters),
     "A comma-separated list of bitstream filters", "bitstream_filters"},
    {"absf", HAS_ARG | OPT_AUDIO | OPT_EXPERT | OPT_FUNC2, FN2(opt_old2new), "deprecated", "audio bitstream_filters"},
    {"vbsf", HAS_ARG | OPT_VIDEO | OPT_EXPERT | OPT_FUNC2, FN2(opt_old2new), "deprecated", "video bitstream_filters"},
    {"apre", HAS_ARG | OPT_AUDIO | OPT_EXPERT | OPT_FUNC2, FN2(opt_preset),
     "set the audio options to the indicated preset", "preset"},
    {"vpre", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_FUNC2, FN2(opt_preset),
     "set the video options to the indicated preset", "preset"},
    {"spre", HAS_ARG | OPT_SUBTITLE | OPT_EXPERT | OPT_FUNC2, FN2(opt_preset),
     "set the subtitle options to the indicated preset", "preset"},
    {"fpre", HAS_ARG | OPT_EXPERT | OPT_FUNC2, FN2(opt_preset), "set options from indicated preset file", "filename"},
    // data codec support
    {"dcodec", HAS_ARG | OPT_DATA | OPT_FUNC2, FN2(opt_data_codec), "force data codec ('copy' to copy stream)",
     "codec"},
    {"dn", OPT_BOOL | OPT_VIDEO | OPT_OFFSET, OFF(data_disable), "disable data", nullptr},
    {"default", HAS_ARG | OPT_AUDIO | OPT_VIDEO | OPT_EXPERT, FN1(opt_default), "generic catch all option", ""},
    {nullptr, 0, {.dst_ptr = nullptr}, nullptr, nullptr},
};

#undef OFFSET
#undef FN1
#undef FN2
#undef PTR
#undef OFF

// ---- option set ------------------------------------------------------------------------------

void uninit_options(OptionsContext* o) {
  // The table itself tells which fields own memory, so a new per-file text option is freed without
  // a change here.
  for (const OptionDef* po = options; po->name; ++po) {
    // Other rows hold a global's address or a handler in the same union; reading that as an offset
    // would give a wild pointer.
    if (!(po->flags & (OPT_OFFSET | OPT_SPEC))) continue;
    void* dst = reinterpret_cast<uint8_t*>(o) + po->u.off;
    if (po->flags & OPT_SPEC) {
      auto* list = static_cast<SpecifierOptList*>(dst);
      for (int i = 0; i < list->nb_opt; ++i) {
        // A per-stream entry owns its specifier whatever the type of its value.
        av_freep(&list->opt[i].specifier);
        // For a number the same union bytes are no pointer, so the type flag has to be asked
        // before freeing.
        if (po->flags & OPT_STRING) av_freep(&list->opt[i].u.str);
      }
      // av_freep also clears the pointer. With the count at 0 the list is empty again and a second
      // call does nothing.
      av_freep(&list->opt);
      list->nb_opt = 0;
    } else if (po->flags & OPT_STRING) {
      // The single texts of a file, such as the format given with "-f".
      av_freep(static_cast<char**>(dst));
    }
  }
  // The arrays below are filled by handlers, so no table row describes them and each is freed by
  // name.
  av_freep(&o->stream_maps);
  o->nb_stream_maps = 0;
  av_freep(&o->audio_channel_maps);
  o->nb_audio_channel_maps = 0;
  av_freep(&o->streamid_map);
  o->nb_streamid_map = 0;
  // The texts go before the array that holds their addresses.
  for (int i = 0; i < o->nb_attachments; ++i) av_free(const_cast<char*>(o->attachments[i]));
  av_freep(&o->attachments);
  o->nb_attachments = 0;
}

void reset_options(OptionsContext* o) {
  // Must come before the memset, which would lose the addresses of memory still owned. For the
  // same reason the set has to be zeroed or properly filled before its first reset.
  uninit_options(o);
  std::memset(o, 0, sizeof(*o));
  // These four defaults are not zero. The largest values stand for "no limit" in recording time
  // and file size: check_output_constraints tests for INT64_MAX, and no file position reaches
  // UINT64_MAX.
  o->mux_max_delay = 0.7f;
  o->recording_time = INT64_MAX;
  o->limit_filesize = UINT64_MAX;
  o->chapters_input_file = INT_MAX;
  // Called at each reset, which is harmless because existing holders are kept.
  init_opts();
}

// ---- codecs ----------------------------------------------------------------------------------

const AVCodec* find_codec_or_die(const char* name, enum AVMediaType type, int encoder) {
  const char* codec_string = encoder ? "encoder" : "decoder";
  av_log(nullptr, AV_LOG_VERBOSE, "codec name = %s \n", name);
  // Encoders and decoders are looked up separately, since a name can exist on one side only.
  const AVCodec* codec = encoder ? avcodec_find_encoder_by_name(name) : avcodec_find_decoder_by_name(name);
  if (!codec) {
    av_log(nullptr, AV_LOG_FATAL, "Unknown %s '%s'\n", codec_string, name);
    return nullptr;
  }
  // Catches a codec given for the wrong kind of stream, such as "aac" for video. Both refusals
  // answer null, and the caller has to stop by itself.
  if (codec->type != type) {
    av_log(nullptr, AV_LOG_FATAL, "Invalid %s type '%s'\n", codec_string, name);
    return nullptr;
  }
  return codec;
}

const AVCodec* choose_decoder(OptionsContext* o, AVFormatContext* s, AVStream* st) {
  const char* codec_name = nullptr;
  // An invalid specifier in any earlier or matching entry gives null, the same answer as an
  // unknown decoder.
  if (MatchPerStream(o->codec_names, s, st, codec_name, kStr) < 0) return nullptr;
  if (codec_name) return find_codec_or_die(codec_name, st->codecpar->codec_type, 0);
  // Without a forced name the codec id found by the demuxer decides. Null here means the library
  // has no decoder for it, which a stream copy does not need.
  return avcodec_find_decoder(st->codecpar->codec_id);
}

int choose_encoder(OptionsContext* o, AVFormatContext* s, OutputStream* ost) {
  // Three cases: no name takes the muxer's usual codec for this type of stream, "copy" marks a
  // stream copy and leaves enc as it is, and any other name must be an encoder of the right type.
  const char* codec_name = nullptr;
  const int r = MatchPerStream(o->codec_names, s, ost->st, codec_name, kStr);
  if (r < 0) return r;
  if (!codec_name) {
    // The guess uses the output format and the file name.
    ost->st->codecpar->codec_id = av_guess_codec(s->oformat, nullptr, s->url, nullptr, ost->type);
    ost->enc = avcodec_find_encoder(ost->st->codecpar->codec_id);
  } else if (!std::strcmp(codec_name, "copy")) {
    ost->stream_copy = 1;
  } else {
    ost->enc = find_codec_or_die(codec_name, ost->type, 1);
    if (!ost->enc) return AVERROR(EINVAL);
    // The stream's codec id follows the encoder, because one format can have several encoders with
    // names unlike its own.
    ost->st->codecpar->codec_id = ost->enc->id;
  }
  return 0;
}

// ---- inputs ----------------------------------------------------------------------------------

void add_input_streams(OptionsContext* o, AVFormatContext* ic) {
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    auto ist = std::make_unique<InputStream>();
    ist->st = st;
    // The index the file is about to get: opt_input_file adds the InputFile after this call, so
    // the size is still the right number. Adding the file first would shift it by one.
    ist->file_index = static_cast<int>(input_files.size());
    // Streams start unused, for the loop and for the demuxer alike; new_output_stream clears both
    // marks for a stream that is chosen.
    ist->discard = 1;
    st->discard = AVDISCARD_ALL;
    // The default is set first, as MatchPerStream leaves it alone when no entry matches.
    ist->ts_scale = 1.0;
    MatchPerStream(o->ts_scale, ic, st, ist->ts_scale, kDbl);
    const char* codec_tag = nullptr;
    MatchPerStream(o->codec_tags, ic, st, codec_tag, kStr);
    if (codec_tag) st->codecpar->codec_tag = ParseCodecTag(codec_tag);
    ist->dec = choose_decoder(o, ic, st);
    // Keeps the library codec settings that fit this stream in a dictionary of its own.
    ist->opts = filter_codec_opts(codec_opts, st->codecpar->codec_id, ic, st, ist->dec);
    AVCodecParameters* par = st->codecpar;
    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        ist->resample_width = par->width;
        ist->resample_height = par->height;
        ist->resample_pix_fmt = par->format;
        break;
      case AVMEDIA_TYPE_AUDIO:
        // The file gives a channel count but no arrangement. The library's usual layout for that
        // count is taken, stereo for 2, and the guess is logged.
        if (par->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && par->ch_layout.nb_channels > 0) {
          // Saved first, because the uninit call resets the count too.
          const int channels = par->ch_layout.nb_channels;
          av_channel_layout_uninit(&par->ch_layout);
          av_channel_layout_default(&par->ch_layout, channels);
          char name[256];
          av_channel_layout_describe(&par->ch_layout, name, sizeof(name));
          av_log(nullptr, AV_LOG_WARNING, "Guessed Channel Layout for  Input Stream #%d.%u : %s\n", ist->file_index, i,
                 name);
        }
        ist->resample_sample_fmt = par->format;
        ist->resample_sample_rate = par->sample_rate;
        ist->resample_channels = par->ch_layout.nb_channels;
        break;
      default: break;
    }
    // Added in stream order and without gaps, which lets the loop find a record as ist_index plus
    // the packet's stream index.
    input_streams.push_back(std::move(ist));
  }
}

void dump_attachment(AVStream* st, const char* filename) {
  // An attachment's bytes are held in the stream's extradata, so it can be written out without
  // reading a packet.
  const AVCodecParameters* par = st->codecpar;
  if (par->extradata_size <= 0) {
    av_log(nullptr, AV_LOG_WARNING, "stream %d: the attachment is empty; no file written\n", st->index);
    return;
  }
  // A name given by the user is taken as it stands, folders included; the plain-name rule below
  // applies to names that come from the file.
  std::string name = filename ? filename : "";
  if (name.empty()) {
    // The attachment's own name, from the file: a bare name in the current folder, never a path.
    const AVDictionaryEntry* tag = av_dict_get(st->metadata, "filename", nullptr, 0);
    const std::string own = tag ? tag->value : "";
    if (own.empty()) {
      av_log(nullptr, AV_LOG_FATAL, "stream %d: the attachment has no name of its own; give one\n", st->index);
      return;
    }
    if (own.find('/') != std::string::npos || own == "." || own == "..") {
      av_log(nullptr, AV_LOG_ERROR, "stream %d: the attachment's name '%s' is not a plain file name; no file written\n",
             st->index, own.c_str());
      return;
    }
    name = own;
  }
  // Refuses or asks when the file exists; the reason has already been printed, so nothing is added
  // here.
  if (assert_file_overwrite(name.c_str()) < 0) return;
  AVIOContext* out = nullptr;
  if (avio_open2(&out, name.c_str(), AVIO_FLAG_WRITE, &int_cb, nullptr) < 0) {
    av_log(nullptr, AV_LOG_FATAL, "stream %d: cannot write the attachment to %s\n", st->index, name.c_str());
    return;
  }
  avio_write(out, par->extradata, par->extradata_size);
  // Closing writes out what is still in the buffer.
  avio_closep(&out);
}

namespace {

// Sets the option in format_opts when the last value given for it is an int or text.
void SetFormatOptInt(const SpecifierOptList& list, const char* key) {
  // The last entry wins whatever its specifier, since these settings go to the demuxer before any
  // stream is known. The list must come from an OPT_INT row.
  if (const SpecifierOpt* so = LastOf(list)) av_dict_set_int(&format_opts, key, so->u.i, 0);
}
void SetFormatOptStr(const SpecifierOptList& list, const char* key) {
  // The dictionary makes its own copy, so the entry outlives the option set that held the text.
  if (const SpecifierOpt* so = LastOf(list))
    av_dict_set(&format_opts, key, reinterpret_cast<const char*>(so->u.str), 0);
}

// A plain local path (or a "file:" URL): the input is opened here with the file protocol only.
bool IsLocalPath(const char* filename) {
  // A name without a scheme is reported as "file", and null means no protocol fits.
  const char* proto = avio_find_protocol_name(filename);
  return proto && !std::strcmp(proto, "file");
}

// An input read over the network (http:, tcp: and the like), which may stall: not a file, a
// pipe or a film this process fetches.
bool IsNetworkInput(const char* filename) {
  const char* proto = avio_find_protocol_name(filename);
  // Decides whether opt_input_file sets a read time-out for the input.
  return proto && std::strcmp(proto, "file") && std::strcmp(proto, "pipe") && !IsVxFilmUrl(filename);
}

}  // namespace

// Opens one input with the options collected so far: demuxer and forced decoders, the I/O, the
// probe, the seek, then the stream and file records. The records are added after the last step
// that can refuse the input, so a failure leaves input_files and input_streams unchanged. On
// success the option set is reset for the next file.
int opt_input_file(void* optctx, const char*, const char* filename) {
  OptionsContext* o = Ctx(optctx);
  const AVInputFormat* file_iformat = nullptr;
  // An unknown name is an error; without "-f" the format stays null and is detected from the
  // content.
  if (o->format && !(file_iformat = av_find_input_format(o->format))) {
    av_log(nullptr, AV_LOG_FATAL, "Unknown input format: '%s'\n", o->format);
    exit_program2();
    return -1;
  }
  if (!std::strcmp(filename, "-")) filename = "pipe:";
  // Once set it stays set for later inputs. assert_file_overwrite then no longer asks a question,
  // because the answer would be read from the film's data.
  using_stdin |= !std::strncmp(filename, "pipe:", 5) || !std::strcmp(filename, "/dev/stdin");

  AVFormatContext* ic = avformat_alloc_context();
  if (!ic) {
    print_error(filename, AVERROR(ENOMEM));
    exit_program2();
    return -1;
  }
  if (const SpecifierOpt* so = LastOf(o->audio_sample_rate)) av_dict_set_int(&format_opts, "sample_rate", so->u.i, 0);
  // "channels" is passed on when the chosen demuxer declares such an option; otherwise it would be
  // left over after opening and be reported as not found.
  if (o->audio_channels.nb_opt && file_iformat && file_iformat->priv_class &&
      av_opt_find(const_cast<const AVClass**>(&file_iformat->priv_class), "channels", nullptr, 0,
                  AV_OPT_SEARCH_FAKE_OBJ))
    SetFormatOptInt(o->audio_channels, "channels");
  SetFormatOptStr(o->frame_rates, "framerate");
  SetFormatOptStr(o->frame_sizes, "video_size");
  SetFormatOptStr(o->frame_pix_fmts, "pixel_format");
  // Pairs each global codec name with the field of the context that forces the decoder of that
  // type, so one loop handles the three.
  const struct {
    const char* name;
    enum AVMediaType type;
    enum AVCodecID* id;
  } forced[] = {{video_codec_name, AVMEDIA_TYPE_VIDEO, &ic->video_codec_id},
                {audio_codec_name, AVMEDIA_TYPE_AUDIO, &ic->audio_codec_id},
                {subtitle_codec_name, AVMEDIA_TYPE_SUBTITLE, &ic->subtitle_codec_id}};
  for (const auto& f : forced) {
    if (!f.name) continue;
    // Checked as a decoder of the right type; a wrong name ends the opening before the file is
    // touched.
    const AVCodec* c = find_codec_or_die(f.name, f.type, 0);
    if (!c) {
      avformat_free_context(ic);
      exit_program2();
      return -1;
    }
    *f.id = c->id;
  }
  // Set before anything is opened, so a blocked open can be broken off as well. The context passed
  // as opaque tells the callback which input is asking.
  ic->interrupt_callback = input_int_cb;
  ic->interrupt_callback.opaque = ic;

  // A local film file is opened here, and the demuxer may open nothing further: the film's
  // bytes come from peers and must not name other files or URLs to read.
  bool custom_io = false;
  if (IsLocalPath(filename)) {
    AVIOContext* pb = nullptr;
    const int err = avio_open2(&pb, filename, AVIO_FLAG_READ, &input_int_cb, nullptr);
    if (err < 0) {
      print_error(filename, err);
      // The library did not get the context yet, so it is freed here and not closed as an input.
      avformat_free_context(ic);
      exit_program2();
      return err;
    }
    // With pb set beforehand the library reads through it and does not close it. That stays the
    // duty of this code, and custom_io carries the fact on into the InputFile.
    ic->pb = pb;
    ic->protocol_whitelist = av_strdup("");
    custom_io = true;
  }
  // Kept apart from ic, because the failure paths need it after the context is gone.
  AVIOContext* own_pb = custom_io ? ic->pb : nullptr;
  // A network input that stops sending fails its read after the caller's time-out instead of
  // holding the run for ever; the connection's protocol takes the setting.
  const int64_t rw_timeout = network_read_timeout.load();
  // A time-out of 0 or less switches this off, and local files and pipes do not get it.
  const bool timed = rw_timeout > 0 && IsNetworkInput(filename);
  if (timed) av_dict_set_int(&format_opts, "rw_timeout", rw_timeout, 0);
  int err = media_open_input(&ic, filename, file_iformat, &format_opts);
  // Taken out again after the open, whether or not the protocol used it. Left in, it would count
  // as an unknown option below and would also reach the next input.
  if (timed) av_dict_set(&format_opts, "rw_timeout", nullptr, 0);
  if (err < 0) {
    if (own_pb) avio_closep(&own_pb);
    // AVERROR_EXIT says that the interrupt callback broke the open off, not why; the cause is then
    // asked for separately. Other codes are the cause themselves.
    nTransInputError = err == AVERROR_EXIT ? input_read_error(nullptr) : err;
    print_error(filename, err);
    exit_program2();
    return err;
  }
  // Leftover format options were not used by the demuxer.
  if (const AVDictionaryEntry* t = av_dict_get(format_opts, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
    av_log(nullptr, AV_LOG_FATAL, "Option %s not found.\n", t->key);
    // This prints and returns, so opening goes on after the message.
    exit_program(1);
  }
  for (unsigned i = 0; i < ic->nb_streams; ++i) choose_decoder(o, ic, ic->streams[i]);
  AVDictionary** opts = setup_find_stream_info_opts(ic, codec_opts);
  // The probe can find further streams, but opts has one entry per stream known now; freeing by
  // the new count would read past its end.
  const unsigned orig_nb_streams = ic->nb_streams;
  const int ret = avformat_find_stream_info(ic, opts);
  if (opts) {
    for (unsigned i = 0; i < orig_nb_streams; ++i) av_dict_free(&opts[i]);
    av_freep(&opts);
  }
  if (ret < 0) {
    // Asked for before the context and its pb are closed.
    nTransInputError = input_read_error(ic->pb);
    av_log(nullptr, AV_LOG_FATAL, "%s: could not find codec parameters\n", filename);
    // The context is closed first, since closing the demuxer may still use the pb that is closed
    // next.
    media_close_input(&ic);
    if (own_pb) avio_closep(&own_pb);
    exit_program2();
    return -1;
  }

  // The duration in whole seconds; 0 when the input declares none.
  nTransTotalTime = ic->duration > 0 ? ic->duration / 1000000 : 0;

  // The start is given from the beginning of the film, while seeking uses the file's own times.
  // For 10 s in a file that begins at 1.4 s the position is 11400000.
  int64_t timestamp = o->start_time;
  if (ic->start_time != AV_NOPTS_VALUE) timestamp = SatAdd(timestamp, ic->start_time);
  // Without a start the input is read from where the probe left it, its first packets
  // included: a seek to the start makes the Matroska demuxer drop the audio before the first
  // video key frame.
  if (o->start_time != 0 && av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD) < 0)
    av_log(nullptr, AV_LOG_WARNING, "%s: could not seek to position %0.3f\n", filename,
           static_cast<double>(timestamp) / AV_TIME_BASE);

  // Must run before input_files grows, as it takes the current size for the new file's index.
  add_input_streams(o, ic);
  av_dump_format(ic, static_cast<int>(input_files.size()), filename, 0);

  auto f = std::make_unique<InputFile>();
  f->ctx = ic;
  f->custom_io = custom_io;
  // The streams of this input were just added at the end, so the first one's place is the total
  // less their number: 5 records with 2 new ones give 3.
  f->ist_index = static_cast<int>(input_streams.size()) - static_cast<int>(ic->nb_streams);
  f->nb_streams = static_cast<int>(ic->nb_streams);
  f->rate_emu = o->rate_emu;
  // Moves the chosen position to zero: 11400000 gives an offset of -11400000, plus whatever
  // "-itsoffset" adds. With copy_ts the file's times stay. INT64_MIN is treated apart because it
  // cannot be negated.
  f->ts_offset = SatAdd(o->input_ts_offset, copy_ts ? 0 : (timestamp == INT64_MIN ? INT64_MAX : -timestamp));
  input_files.push_back(std::move(f));

  for (int i = 0; i < o->dump_attachment.nb_opt; ++i) {
    const SpecifierOpt& so = o->dump_attachment.opt[i];
    // One entry can match several attachments, and each match is written in turn.
    for (unsigned j = 0; j < ic->nb_streams; ++j)
      if (check_stream_specifier(ic, ic->streams[j], so.specifier) == 1)
        dump_attachment(ic->streams[j], reinterpret_cast<const char*>(so.u.str));
  }
  // What was given before this "-i" applied to this input alone. It also frees the texts that o
  // points to, so they must not be used afterwards.
  reset_options(o);
  return 0;
}

// ---- outputs ---------------------------------------------------------------------------------

namespace {

// The encoder's preset file "<dir>/<name>.avpreset" or "<dir>/<codec>-<name>.avpreset".
int get_preset_file_2(const char* preset_name, const char* codec_name, AVIOContext** s) {
  // A '/' in either name could lead out of the preset folders.
  if (std::strchr(preset_name, '/') || (codec_name && std::strchr(codec_name, '/'))) return AVERROR(EINVAL);
  const char* home = std::getenv("HOME");
  const std::string home_dir = home ? std::string(home) + "/.avconv" : std::string();
  // Searched in this order: the folder from the environment, the user's own, the system's. A null
  // entry is skipped.
  const char* base[3] = {std::getenv("AVCONV_DATADIR"), home ? home_dir.c_str() : nullptr, "/usr/local/share/ffmpeg"};
  int ret = AVERROR(ENOENT);
  for (int i = 0; i < 3 && ret < 0; ++i) {
    if (!base[i]) continue;
    std::string path;
    // In each folder the file made for the codec comes first: for "fast" with libx264,
    // "libx264-fast.avpreset" and then "fast.avpreset". The plain file of an earlier folder still
    // beats the codec's file of a later one.
    if (codec_name) {
      path = std::string(base[i]) + "/" + codec_name + "-" + preset_name + ".avpreset";
      ret = avio_open2(s, path.c_str(), AVIO_FLAG_READ, &int_cb, nullptr);
    }
    if (ret < 0) {
      path = std::string(base[i]) + "/" + preset_name + ".avpreset";
      ret = avio_open2(s, path.c_str(), AVIO_FLAG_READ, &int_cb, nullptr);
    }
  }
  // When not negative, s is open and the caller has to close it.
  return ret;
}

// One line of a preset, without its end.
std::string get_line(AVIOContext* s) {
  std::string line;
  // An int, as avio_r8 answers a byte from 0 to 255. It also answers 0 at the end of the data, so
  // a zero byte ends the line as well.
  int c;
  while ((c = avio_r8(s)) && c != '\n' && !avio_feof(s)) line.push_back(static_cast<char>(c));
  return line;
}

}  // namespace

// Adds a stream to the newest output file, which must already be in output_files because its index
// is taken as the size less one. The steps depend on each other: encoder choice, then filters and
// presets, then limits, bitstream filters and tag, and last the link to the source. A null answer
// can come after the record was added to output_streams.
OutputStream* new_output_stream(OptionsContext* o, AVFormatContext* oc, enum AVMediaType type, int source_index) {
  AVStream* st = avformat_new_stream(oc, nullptr);
  if (!st) {
    av_log(nullptr, AV_LOG_FATAL, "Could not alloc stream.\n");
    exit_program(1);
    return nullptr;
  }
  const int idx = static_cast<int>(oc->nb_streams) - 1;
  // Streams beyond the end of the "-streamid" array keep the id the library gave them.
  if (idx < o->nb_streamid_map) st->id = o->streamid_map[idx];
  st->codecpar->codec_type = type;

  auto owned = std::make_unique<OutputStream>();
  OutputStream* ost = owned.get();
  ost->file_index = static_cast<int>(output_files.size()) - 1;
  ost->index = idx;
  ost->st = st;
  ost->type = type;
  // The vector takes ownership, while ost stays valid: when the vector grows it moves the
  // pointers, not the records.
  output_streams.push_back(std::move(owned));

  if (choose_encoder(o, oc, ost) < 0) return nullptr;
  const char* filters = nullptr;
  MatchPerStream(o->filters, oc, st, filters, kStr);
  // A copied stream is never decoded, so there are no pictures or samples a filter could work on.
  if (filters && ost->stream_copy) {
    av_log(nullptr, AV_LOG_FATAL, "Filter '%s' given for stream #%d:%d, which is a stream copy.\n", filters,
           ost->file_index, ost->index);
    return nullptr;
  }
  // A stream copy has no encoder and needs neither codec settings nor a preset.
  if (ost->enc) {
    ost->opts = filter_codec_opts(codec_opts, ost->enc->id, oc, st, ost->enc);
    const char* preset = nullptr;
    MatchPerStream(o->presets, oc, st, preset, kStr);
    if (preset) {
      AVIOContext* s = nullptr;
      if (get_preset_file_2(preset, ost->enc->name, &s) < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Preset %s specified for stream %d:%d, but could not be opened.\n", preset,
               ost->file_index, ost->index);
        return nullptr;
      }
      while (!avio_feof(s)) {
        const std::string line = get_line(s);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        // Unlike opt_preset this accepts an empty value: "key=" passes, "=value" and a line
        // without '=' do not.
        if (eq == std::string::npos || eq == 0) {
          av_log(nullptr, AV_LOG_FATAL, "Invalid line found in the preset file.\n");
          // The preset file is open at this point and would leak on the way out.
          avio_closep(&s);
          return nullptr;
        }
        // Settings already in the dictionary came from the command line and win over the preset.
        // Of two lines with the same key the first counts.
        av_dict_set(&ost->opts, line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), AV_DICT_DONT_OVERWRITE);
      }
      avio_closep(&s);
    }
  }
  MatchPerStream(o->max_frames, oc, st, ost->max_frames, kI64);

  const char* bsf = nullptr;
  MatchPerStream(o->bitstream_filters, oc, st, bsf, kStr);
  // Splits the list at the commas: "a,b" gives the names "a" and "b". The walk ends when p becomes
  // null after the last name.
  for (const char* p = bsf; p && *p;) {
    const char* comma = std::strchr(p, ',');
    const std::string name = comma ? std::string(p, comma) : std::string(p);
    // The check needs the name alone; the filter is not created here, and the name is kept in the
    // order given.
    if (!av_bsf_get_by_name(name.c_str())) {
      av_log(nullptr, AV_LOG_FATAL, "Unknown bitstream filter %s\n", name.c_str());
      return nullptr;
    }
    ost->bitstream_filters.push_back(name);
    p = comma ? comma + 1 : nullptr;
  }

  const char* codec_tag = nullptr;
  MatchPerStream(o->codec_tags, oc, st, codec_tag, kStr);
  if (codec_tag) st->codecpar->codec_tag = ParseCodecTag(codec_tag);

  // A negative index means that no input stream feeds this one.
  if (source_index >= 0) {
    ost->source_index = source_index;
    InputStream* ist = input_streams[source_index].get();
    // Undoes what add_input_streams set. Both marks are needed: this one for the loop, the next
    // for the demuxer, which would otherwise not deliver the stream's packets.
    ist->discard = 0;
    ist->st->discard = AVDISCARD_NONE;
  }
  return ost;
}

OutputStream* new_video_stream(OptionsContext* o, AVFormatContext* oc, int source_index) {
  OutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_VIDEO, source_index);
  // The setting matters to a copy alone: do_streamcopy uses it to let a stream begin before its
  // first key frame.
  if (ost && ost->stream_copy)
    MatchPerStream(o->copy_initial_nonkeyframes, oc, ost->st, ost->copy_initial_nonkeyframes, kInt);
  return ost;
}

OutputStream* new_audio_stream(OptionsContext* o, AVFormatContext* oc, int source_index) {
  return new_output_stream(o, oc, AVMEDIA_TYPE_AUDIO, source_index);
}

OutputStream* new_subtitle_stream(OptionsContext* o, AVFormatContext* oc, int source_index) {
  OutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_SUBTITLE, source_index);
  // Read whether the stream is copied or not, unlike for video.
  if (ost) MatchPerStream(o->copy_initial_nonkeyframes, oc, ost->st, ost->copy_initial_nonkeyframes, kInt);
  return ost;
}

OutputStream* new_data_stream(OptionsContext* o, AVFormatContext* oc, int source_index) {
  OutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_DATA, source_index);
  // choose_encoder may have found no name and guessed a codec, which leaves stream_copy at 0; data
  // streams therefore need an explicit "copy".
  if (ost && !ost->stream_copy) {
    av_log(nullptr, AV_LOG_FATAL, "Data stream encoding not supported yet (only streamcopy)\n");
    return nullptr;
  }
  return ost;
}

OutputStream* new_attachment_stream(OptionsContext* o, AVFormatContext* oc, int source_index) {
  // The general set-up may have picked an encoder; attachments are always copied, so its choice is
  // overruled here.
  OutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_ATTACHMENT, source_index);
  if (ost) {
    ost->stream_copy = 1;
    ost->enc = nullptr;
  }
  return ost;
}

// ---- metadata and chapters -------------------------------------------------------------------

int parse_meta_type(const char* arg, char* type, int* index, const char** stream_spec) {
  *index = 0;
  *stream_spec = "";
  // No specifier at all means the file's global tags.
  if (!*arg) {
    *type = 'g';
    return 0;
  }
  *type = *arg;
  switch (*arg) {
    case 'g': return 0;
    case 's':
      // "s" alone or "s:" followed by a stream specifier; "sx" is refused. For "s:a:0" the
      // specifier is "a:0".
      if (arg[1] && arg[1] != ':') break;
      *stream_spec = arg[1] == ':' ? arg + 2 : "";
      return 0;
    case 'c':
    case 'p':
      // Chapters and programs share this form: "c:2" is index 2, "c" alone index 0. Whether the
      // index exists is checked later, in copy_metadata.
      if (arg[1] == ':') {
        char* end = nullptr;
        const long v = std::strtol(arg + 2, &end, 0);
        // Refuses "c:" without a number, trailing text such as "c:2x" and numbers beyond an int.
        if (end == arg + 2 || *end || v < INT_MIN || v > INT_MAX) break;
        *index = static_cast<int>(v);
      } else if (arg[1]) {
        break;
      }
      return 0;
    default: break;
  }
  av_log(nullptr, AV_LOG_FATAL, "Invalid metadata specifier %s.\n", arg);
  return AVERROR(EINVAL);
}

int copy_metadata(const char* outspec, const char* inspec, AVFormatContext* oc, AVFormatContext* ic,
                  OptionsContext* o) {
  // Both specifiers are parsed before anything changes, so a bad one leaves the option set and the
  // dictionaries as they were.
  char type_in = 0, type_out = 0;
  const char* istream_spec = "";
  const char* ostream_spec = "";
  int idx_in = 0, idx_out = 0;
  if (parse_meta_type(inspec, &type_in, &idx_in, &istream_spec) < 0 ||
      parse_meta_type(outspec, &type_out, &idx_out, &ostream_spec) < 0)
    return AVERROR(EINVAL);

  // Without a source nothing is copied. The call then just records which kinds of tags were dealt
  // with by hand; an empty target names all three.
  if (!ic) {
    if (type_out == 'g' || !*outspec) o->metadata_global_manual = 1;
    if (type_out == 's' || !*outspec) o->metadata_streams_manual = 1;
    if (type_out == 'c' || !*outspec) o->metadata_chapters_manual = 1;
    return 0;
  }
  // A kind counts as handled by hand when either side names it.
  if (type_in == 'g' || type_out == 'g') o->metadata_global_manual = 1;
  if (type_in == 's' || type_out == 's') o->metadata_streams_manual = 1;
  if (type_in == 'c' || type_out == 'c') o->metadata_chapters_manual = 1;

  // The dictionary of one side, or null after a message for an index out of range.
  auto side = [](AVFormatContext* ctx, char type, int index, AVDictionary*** out) -> int {
    // Answers the address of the dictionary pointer, not the dictionary, since av_dict_copy has to
    // create one where the target has none. Streams are not handled here because a specifier can
    // match several.
    switch (type) {
      case 'g': *out = &ctx->metadata; return 0;
      case 'c':
        if (index < 0 || static_cast<unsigned>(index) >= ctx->nb_chapters) {
          av_log(nullptr, AV_LOG_FATAL, "Invalid %s index %d while processing metadata maps.\n", "chapter", index);
          return AVERROR(EINVAL);
        }
        *out = &ctx->chapters[index]->metadata;
        return 0;
      case 'p':
        if (index < 0 || static_cast<unsigned>(index) >= ctx->nb_programs) {
          av_log(nullptr, AV_LOG_FATAL, "Invalid %s index %d while processing metadata maps.\n", "program", index);
          return AVERROR(EINVAL);
        }
        *out = &ctx->programs[index]->metadata;
        return 0;
      default: *out = nullptr; return 0;
    }
  };

  AVDictionary** meta_in = nullptr;
  // As a source the first matching stream is enough; as a target, further below, each matching
  // stream gets the tags.
  if (type_in == 's') {
    unsigned i = 0;
    for (; i < ic->nb_streams; ++i) {
      const int r = check_stream_specifier(ic, ic->streams[i], istream_spec);
      if (r < 0) return r;
      if (r > 0) {
        meta_in = &ic->streams[i]->metadata;
        break;
      }
    }
    if (!meta_in) {
      av_log(nullptr, AV_LOG_FATAL, "Stream specifier %s does not match  any streams.\n", istream_spec);
      return AVERROR(EINVAL);
    }
  } else if (side(ic, type_in, idx_in, &meta_in) < 0) {
    return AVERROR(EINVAL);
  }

  if (type_out == 's') {
    for (unsigned i = 0; i < oc->nb_streams; ++i) {
      const int r = check_stream_specifier(oc, oc->streams[i], ostream_spec);
      if (r < 0) return r;
      // Tags the output already has are kept, so an earlier map wins over a later one.
      if (r > 0) av_dict_copy(&oc->streams[i]->metadata, *meta_in, AV_DICT_DONT_OVERWRITE);
    }
  } else {
    AVDictionary** meta_out = nullptr;
    if (side(oc, type_out, idx_out, &meta_out) < 0) return AVERROR(EINVAL);
    if (meta_out && meta_in) av_dict_copy(meta_out, *meta_in, AV_DICT_DONT_OVERWRITE);
  }
  return 0;
}

int copy_chapters(InputFile* ifile, OutputFile* ofile, int copy_metadata) {
  AVFormatContext* is = ifile->ctx;
  AVFormatContext* os = ofile->ctx;
  // Leaves before the array is touched, so an output without chapters keeps its null pointer.
  if (!is->nb_chapters) return 0;
  // Both counts come from unsigned ints well below 2^31 in practice; the product is checked
  // by av_realloc_f.
  auto** tmp = static_cast<AVChapter**>(
      av_realloc_f(os->chapters, static_cast<size_t>(is->nb_chapters) + os->nb_chapters, sizeof(*os->chapters)));
  if (!tmp) {
    // On failure av_realloc_f has already freed the old array; the pointer and the count must not
    // refer to it any more.
    os->nb_chapters = 0;
    os->chapters = nullptr;
    return AVERROR(ENOMEM);
  }
  os->chapters = tmp;
  for (unsigned i = 0; i < is->nb_chapters; ++i) {
    const AVChapter* in_ch = is->chapters[i];
    // A time base that is not positive would make the conversions below divide by zero or run
    // backwards.
    if (in_ch->time_base.num <= 0 || in_ch->time_base.den <= 0) continue;
    // The output's beginning in the chapter's own units, with the input's offset taken back. An
    // offset of -10 s and an output start of 0 give 10000 at 1/1000.
    const int64_t ts_off =
        av_rescale_q(SatAdd(ofile->start_time, ifile->ts_offset == INT64_MIN ? INT64_MAX : -ifile->ts_offset),
                     AV_TIME_BASE_Q, in_ch->time_base);
    const int64_t rt = ofile->recording_time == INT64_MAX
                           ? INT64_MAX
                           : av_rescale_q(ofile->recording_time, AV_TIME_BASE_Q, in_ch->time_base);
    // The chapter is over before the output begins.
    if (in_ch->end < ts_off) continue;
    // Leaves the loop instead of skipping, which relies on chapters being in order of their start.
    if (rt != INT64_MAX && in_ch->start > SatAdd(rt, ts_off)) break;
    auto* out_ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!out_ch) return AVERROR(ENOMEM);
    out_ch->id = in_ch->id;
    out_ch->time_base = in_ch->time_base;
    // Continuing that example, a chapter from 8000 to 20000 would begin at -2000 and is cut to 0.
    out_ch->start = FFMAX(int64_t{0}, SatAdd(in_ch->start, ts_off == INT64_MIN ? INT64_MAX : -ts_off));
    // It would end at 10000; with a recording time of 5 s it is cut to 5000.
    out_ch->end = FFMIN(rt, SatAdd(in_ch->end, ts_off == INT64_MIN ? INT64_MAX : -ts_off));
    if (copy_metadata) av_dict_copy(&out_ch->metadata, in_ch->metadata, 0);
    // The count grows after the chapter is complete, so an early return leaves a list without
    // holes. The array was sized for all input chapters, and skipped ones just leave room.
    os->chapters[os->nb_chapters++] = out_ch;
  }
  return 0;
}

// ---- files and signals -----------------------------------------------------------------------

int assert_file_overwrite(const char* filename) {
  // When both "-y" and "-n" are given, "-n" wins. 0 means go ahead, -1 means the file must not be
  // written.
  if (file_overwrite && !no_file_overwrite) return 0;
  const char* colon = std::strchr(filename, ':');
  // A URL other than "file:" (a ':' not at the second place, which is a drive letter).
  if (colon && colon - filename != 1 && std::strncmp(filename, "file:", 5)) return 0;
  // Nothing there to lose.
  if (access(filename, F_OK) != 0) return 0;
  // The question is put when standard input is free to answer it and "-n" has not settled the
  // matter.
  if (!using_stdin && !no_file_overwrite) {
    std::fprintf(stderr, "File '%s' already exists. Overwrite ? [y/N] ", filename);
    // The prompt has no line end, so it is flushed to be sure it shows before the wait for an
    // answer.
    std::fflush(stderr);
    // Any answer that read_yesno does not take as yes keeps the file.
    if (!read_yesno()) {
      av_log(nullptr, AV_LOG_FATAL, "Not overwriting - exiting\n");
      return -1;
    }
    return 0;
  }
  av_log(nullptr, AV_LOG_FATAL, "File '%s' already exists. Exiting.\n", filename);
  return -1;
}

void sigterm_handler(int sig) {
  // A value other than 0 ends the loop in transcode at its next turn, after which the trailers are
  // still written.
  received_sigterm.store(sig);
  // fetch_add answers the count before this signal, so the fourth one ends the process when the
  // orderly stop takes too long. _exit is allowed inside a signal handler, unlike exit, because it
  // runs no clean-up code.
  if (received_nb_signals.fetch_add(1) + 1 > 3) _exit(123);
}
