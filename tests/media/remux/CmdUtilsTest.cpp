// The option machinery: every option kind stored from a vector, the "no" prefix and the
// catch-all row, refusals, the remuxer's own table (codec copies, library options, log level),
// stream specifiers, per-stream codec options, numbers and times, and the report file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "media/remux/CmdUtils.h"
#include "media/remux/RemuxOptions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace {

// Plays the part of an option set: the OPT_SPEC and OPT_OFFSET rows of kTable find these members
// by their offset from the context pointer given to parse_options.
struct TestCtx {
  SpecifierOptList per;
  int offset_int;
};

// These are globals because kTable stores their addresses; SetUp clears them, so no test sees
// values from the one before.
int g_bool, g_int;
int64_t g_i64, g_time;
float g_float;
double g_double;
char* g_text;
std::vector<std::string> g_calls;

// An option without HAS_ARG can arrive with a null argument when it is the last word, and adding a
// null pointer to a std::string is undefined, hence the "(null)" text.
int Handler(const char* opt, const char* arg) {
  g_calls.push_back(std::string(opt) + "=" + (arg ? arg : "(null)"));
  return 0;
}
// The call is logged before the verdict, so a refused argument still leaves its entry; the
// negative return makes parse_options give -1.
int Handler2(void*, const char* opt, const char* arg) {
  g_calls.push_back(std::string("2:") + opt + "=" + arg);
  return std::strcmp(arg, "bad") ? 0 : AVERROR(EINVAL);
}
void NonOption(void*, const char* arg) { g_calls.push_back(std::string("arg:") + arg); }

// Each row must fill the union member that its flags select: an address for plain values, an
// offset for OPT_SPEC and OPT_OFFSET, a function for handlers. The row with a null name ends the
// table.
const OptionDef kTable[] = {
    {"flag", OPT_BOOL, {.dst_ptr = &g_bool}, "a boolean", nullptr},
    {"n", HAS_ARG | OPT_INT, {.dst_ptr = &g_int}, "an int", "n"},
    {"big", HAS_ARG | OPT_INT64, {.dst_ptr = &g_i64}, "an int64", "n"},
    {"ts", HAS_ARG | OPT_TIME, {.dst_ptr = &g_time}, "a duration", "t"},
    {"f", HAS_ARG | OPT_FLOAT, {.dst_ptr = &g_float}, "a float", "x"},
    {"d", HAS_ARG | OPT_DOUBLE, {.dst_ptr = &g_double}, "a double", "x"},
    {"s", HAS_ARG | OPT_STRING, {.dst_ptr = &g_text}, "a text", "s"},
    {"per", HAS_ARG | OPT_STRING | OPT_SPEC, {.off = offsetof(TestCtx, per)}, "per stream", "s"},
    {"o", HAS_ARG | OPT_INT | OPT_OFFSET, {.off = offsetof(TestCtx, offset_int)}, "in the option set", "n"},
    {"h1", 0, {.func_arg = Handler}, "handler", nullptr},
    {"h2", HAS_ARG | OPT_FUNC2, {.func2_arg = Handler2}, "handler of three", "x"},
    {"bye", OPT_EXIT, {.func_arg = Handler}, "exit option", nullptr},
    {nullptr, 0, {.dst_ptr = nullptr}, nullptr, nullptr},
};

const OptionDef kTableWithDefault[] = {
    {"flag", OPT_BOOL, {.dst_ptr = &g_bool}, "a boolean", nullptr},
    {"default", HAS_ARG, {.func_arg = Handler}, "catch all", nullptr},
    {nullptr, 0, {.dst_ptr = nullptr}, nullptr, nullptr},
};

// A vector with the program name in front, as the parser expects it.
struct Argv {
  // Pointers are taken only after "prog" is inserted, because the insert moves the strings. They
  // point into words, so neither changing words nor copying the object keeps them right.
  explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
    words.insert(words.begin(), "prog");
    for (auto& s : words) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  // Counts the words alone; the closing null pointer in ptrs is not part of it.
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return ptrs.data(); }
  std::vector<std::string> words;
  std::vector<char*> ptrs;
};

class CmdUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_bool = g_int = 0;
    g_i64 = g_time = 0;
    g_float = 0;
    g_double = 0;
    av_freep(&g_text);
    g_calls.clear();
    // m_ctx has no initialiser, so without this the list count and pointer that TearDown walks
    // would be garbage.
    std::memset(&m_ctx, 0, sizeof(m_ctx));
  }
  void TearDown() override {
    // Each list entry owns its specifier and its text. Freeing u.str is right only because "per",
    // the one OPT_SPEC row, holds strings; a numeric row would need other handling.
    for (int i = 0; i < m_ctx.per.nb_opt; ++i) {
      av_free(m_ctx.per.opt[i].specifier);
      av_free(m_ctx.per.opt[i].u.str);
    }
    av_freep(&m_ctx.per.opt);
    av_freep(&g_text);
    uninit_opts();
  }
  // The Argv dies on return, so texts that tests read afterwards, such as g_text, must be copies
  // made by the parser.
  int Parse(std::vector<std::string> words, const OptionDef* table = kTable) {
    Argv a(std::move(words));
    return parse_options(&m_ctx, a.argc(), a.argv(), table, NonOption);
  }
  TestCtx m_ctx;
};

TEST_F(CmdUtilsTest, EveryKindIsStoredAndNonOptionsGoToTheHandler) {
  // Covers the order of words too: a repeated -s keeps the last text, a lone "-" is a plain
  // argument, and after "--" even "-n" goes to NonOption. The OPT_EXIT option calls its handler
  // and the parse goes on.
  ASSERT_EQ(Parse({"in", "-flag", "-n",  "-42",   "-big", "9000000000", "-ts",    "1:30", "-f",   "1.5",
                   "-d", "2.25",  "-s",  "hello", "-s",   "again",      "-per:a", "x",    "-per", "y",
                   "-o", "7",     "-h1", "-h2",   "ok",   "-bye",       "-",      "--",   "-n",   "last"}),
            1);
  EXPECT_EQ(g_bool, 1);
  EXPECT_EQ(g_int, -42);
  EXPECT_EQ(g_i64, 9000000000LL);
  // Times are stored in microseconds: 1:30 is 90 seconds, or 90000000.
  EXPECT_EQ(g_time, 90000000);
  EXPECT_FLOAT_EQ(g_float, 1.5f);
  EXPECT_DOUBLE_EQ(g_double, 2.25);
  EXPECT_STREQ(g_text, "again");
  // Unlike -s, a per-stream option adds an entry each time it is given, with the text after the
  // colon as its specifier, empty when there is none.
  ASSERT_EQ(m_ctx.per.nb_opt, 2);
  EXPECT_STREQ(m_ctx.per.opt[0].specifier, "a");
  EXPECT_STREQ(reinterpret_cast<char*>(m_ctx.per.opt[0].u.str), "x");
  EXPECT_STREQ(m_ctx.per.opt[1].specifier, "");
  EXPECT_EQ(m_ctx.offset_int, 7);
  // A handler without an argument sees the next word, which it does not consume.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"arg:in", "h1=-h2", "2:h2=ok", "bye=-", "arg:-", "arg:-n", "arg:last"}));
}

TEST_F(CmdUtilsTest, RefusalsAndValuesOutOfRange) {
  // Two kinds of failure: -1 means the parse stopped, while 1 means a bad value was reported,
  // stored as 0 and the parse carried on.
  const struct {
    std::vector<std::string> words;
    int result;
  } cases[] = {
      {{"-nosuch"}, -1},          // not in the table, no catch-all row
      {{"-n"}, -1},               // missing argument
      {{"-h2", "bad"}, -1},       // the handler's refusal
      {{"-nos", "x"}, -1},        // "no" only makes booleans false
      {{"-n", "1.5"}, 1},         // a fraction for an int: a message, the value 0
      {{"-n", "12x"}, 1},         // trailing characters
      {{"-n", "3000000000"}, 1},  // beyond an int
      {{"-big", "1e30"}, 1},
      {{"-big", "9223372036854775808"}, 1},
      {{"-n", "nan"}, 1},
      {{"-ts", "soon"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
    // Starting from 5 rather than 0 makes a stored 0 visible.
    g_int = 5;
    g_i64 = 5;
    g_time = 5;
    EXPECT_EQ(Parse(c.words), c.result);
    if (c.result == 1) {
      // Three fives make 15; exactly one of them set to 0 leaves 10.
      EXPECT_EQ(g_int + g_i64 + g_time, 10) << "a refused value stores 0";
    }
  }
  // Set first, since SetUp leaves 0 and the check would pass even if "-noflag" did nothing.
  g_bool = 1;
  EXPECT_EQ(Parse({"-noflag"}), 1);
  EXPECT_EQ(g_bool, 0);
}

TEST_F(CmdUtilsTest, UnknownOptionsGoToTheCatchAllRow) {
  // "threads" has no row, so the "default" row takes it along with its argument, and the handler
  // gets the name without its dash. "-flag" still finds its own row.
  EXPECT_EQ(Parse({"-threads", "2", "-flag"}, kTableWithDefault), 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"threads=2"}));
  EXPECT_EQ(g_bool, 1);
  // The name is compared only up to the first colon, and in full: "per:a:0" finds "per", but "pe"
  // does not.
  EXPECT_STREQ(find_option(kTable, "per:a:0")->name, "per");
  // A miss returns the closing row, not a null pointer, so callers have to test the name.
  EXPECT_EQ(find_option(kTable, "pe")->name, nullptr);
  Argv a({"-s", "x", "-noflag", "-n", "3"});
  // With "prog" at 0 the words sit at "-s" 1, "x" 2, "-noflag" 3, "-n" 4. The search steps over
  // arguments and counts "-noflag" as "flag"; 0 means not found.
  EXPECT_EQ(locate_option(a.argc(), a.argv(), kTable, "n"), 4);
  EXPECT_EQ(locate_option(a.argc(), a.argv(), kTable, "flag"), 3);
  EXPECT_EQ(locate_option(a.argc(), a.argv(), kTable, "x"), 0);  // an argument, not an option
}

TEST_F(CmdUtilsTest, RemuxTableCopiesCodecsAndPassesLibraryOptionsOn) {
  OptionsContext o{};
  reset_options(&o);
  Argv a({"-ss", "120", "-acodec", "copy", "-vcodec", "copy", "-c:v:0", "copy", "-vtag", "avc1", "-threads", "2",
          "-nostats", "-y"});
  // The remuxer keeps codec names and flags in globals, so they are reset before the parse as well
  // as after the test.
  remux::InitTransParamters();
  ASSERT_EQ(parse_options(&o, a.argc(), a.argv(), options, nullptr), 1);
  // 120 seconds in microseconds.
  EXPECT_EQ(o.start_time, 120000000);
  // -acodec, -vcodec and -c:v:0 all feed one list, in the order given, and differ only in the
  // specifier: "a", "v" and "v:0".
  ASSERT_EQ(o.codec_names.nb_opt, 3);
  EXPECT_STREQ(o.codec_names.opt[0].specifier, "a");
  EXPECT_STREQ(reinterpret_cast<char*>(o.codec_names.opt[0].u.str), "copy");
  EXPECT_STREQ(o.codec_names.opt[1].specifier, "v");
  EXPECT_STREQ(o.codec_names.opt[2].specifier, "v:0");
  EXPECT_STREQ(remux::audio_codec_name, "copy");
  EXPECT_STREQ(remux::video_codec_name, "copy");
  ASSERT_EQ(o.codec_tags.nb_opt, 1);
  EXPECT_STREQ(o.codec_tags.opt[0].specifier, "v");
  EXPECT_EQ(remux::print_stats, 0);
  EXPECT_EQ(remux::file_overwrite, 1);
  // The remuxer's table has no "threads" row; the name is recognised as a codec option of the
  // library and kept in the codec_opts dictionary until a codec is chosen.
  const AVDictionaryEntry* e = av_dict_get(codec_opts, "threads", nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->value, "2");
  // Removed options refuse; options of no library are unknown.
  for (const char* bad : {"-croptop", "-nosuchoption"}) {
    Argv b({bad, "5"});
    EXPECT_EQ(parse_options(&o, b.argc(), b.argv(), options, nullptr), -1) << bad;
  }
  uninit_options(&o);
  remux::InitTransParamters();
}

TEST_F(CmdUtilsTest, LogLevelIsAppliedBeforeTheParse) {
  // The log level belongs to the whole process, so it is saved here and put back at the end.
  const int before = av_log_get_level();
  for (const auto& [arg, level] : std::vector<std::pair<std::string, int>>{{"debug", 48}, {"24", 24}, {"quiet", -8}}) {
    Argv a({"-y", "-i", "x", "-loglevel", arg});
    // Only the log level is looked for among the words. A level can be a name or a number: "debug"
    // is 48, "24" is itself and "quiet" is -8.
    parse_loglevel(a.argc(), a.argv(), options);
    EXPECT_EQ(av_log_get_level(), level) << arg;
  }
  Argv v({"-v", "verbose"});
  parse_loglevel(v.argc(), v.argv(), options);
  EXPECT_EQ(av_log_get_level(), 40);
  Argv bad({"-v", "loud"});
  parse_loglevel(bad.argc(), bad.argv(), options);
  // An unknown name changes nothing: the level stays at the 40 set by "verbose".
  EXPECT_EQ(av_log_get_level(), 40);
  av_log_set_level(before);
}

// A file with streams: 0 video, 1 and 2 audio, 3 subtitle, 4 data; ids 100 + index; program 3
// holds streams 1 and 2, program 5 stream 0.
class SpecifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_ctx = avformat_alloc_context();
    const AVMediaType types[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE,
                                 AVMEDIA_TYPE_DATA};
    for (AVMediaType t : types) {
      AVStream* st = avformat_new_stream(m_ctx, nullptr);
      st->codecpar->codec_type = t;
      // Ids start at 100 so that an id can't be confused with an index: "#102" finds stream 2, and
      // "#7" finds nothing.
      st->id = 100 + st->index;
    }
    AVProgram* p3 = av_new_program(m_ctx, 3);
    av_program_add_stream_index(m_ctx, 3, 1);
    av_program_add_stream_index(m_ctx, 3, 2);
    ASSERT_NE(p3, nullptr);
    ASSERT_NE(av_new_program(m_ctx, 5), nullptr);
    av_program_add_stream_index(m_ctx, 5, 0);
  }
  // Frees the streams and programs along with the context that owns them.
  void TearDown() override { avformat_free_context(m_ctx); }
  // The streams the specifier matches, as index digits; "E" for an invalid specifier.
  std::string Matches(const char* spec) {
    std::string out;
    for (unsigned i = 0; i < m_ctx->nb_streams; ++i) {
      // The result has three meanings: negative for a specifier that can't be read, 0 for no
      // match, positive for a match.
      const int r = check_stream_specifier(m_ctx, m_ctx->streams[i], spec);
      if (r < 0) return "E";
      if (r) out += std::to_string(i);
    }
    return out;
  }
  AVFormatContext* m_ctx = nullptr;
};

TEST_F(SpecifierTest, EachFormSelectsItsStreams) {
  // An empty result and "E" differ: "7" is well formed but selects nothing, while "1x" is
  // malformed. The last number counts within the group before it, so "p:3:1" is the second stream
  // of program 3, index 2.
  const struct {
    const char* spec;
    const char* streams;
  } cases[] = {
      {"", "01234"},  {"1", "1"},
      {"7", ""},      {"v", "0"},
      {"a", "12"},    {"a:0", "1"},
      {"a:1", "2"},   {"a:2", ""},
      {"s", "3"},     {"d", "4"},
      {"t", ""},      {"p:3", "12"},
      {"p:3:1", "2"}, {"p:5", "0"},
      {"p:9", ""},    {"#102", "2"},
      {"#7", ""},     {"x", "E"},
      {"a:", "E"},    {"a:x", "E"},
      {"p:", "E"},    {"p:3:", "E"},
      {"#", "E"},     {"1x", "E"},
      {"v1", "E"},    {"99999999999999999999", "E"},
  };
  for (const auto& c : cases) EXPECT_EQ(Matches(c.spec), c.streams) << "'" << c.spec << "'";
}

TEST_F(SpecifierTest, CodecOptionsAreFilteredPerStream) {
  AVFormatContext* oc = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&oc, nullptr, "mp4", nullptr), 0);
  AVStream* video = avformat_new_stream(oc, nullptr);
  video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  AVStream* audio = avformat_new_stream(oc, nullptr);
  audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  AVDictionary* opts = nullptr;
  // One key for each rule: a stream specifier, an option common to codecs, an unknown name, and a
  // media letter put in front of an option name.
  for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
           {"b:a", "64000"}, {"b:v", "1000000"}, {"threads", "2"}, {"bogus", "1"}, {"aflags", "+bitexact"}})
    av_dict_set(&opts, k, v, 0);
  auto text = [](AVDictionary* d) {
    std::string s;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches any entry, so passing the last entry back in
    // walks the whole dictionary in order.
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) s += std::string(e->key) + "=" + e->value + ";";
    return s;
  };
  AVDictionary* a = filter_codec_opts(opts, AV_CODEC_ID_AAC, oc, audio, nullptr);
  // "b:a" matches and loses its specifier, "b:v" does not match, "bogus" is dropped, and "aflags"
  // becomes "flags" because the stream is audio.
  EXPECT_EQ(text(a), "b=64000;threads=2;flags=+bitexact;");
  AVDictionary* v = filter_codec_opts(opts, AV_CODEC_ID_MPEG4, oc, video, nullptr);
  EXPECT_EQ(text(v), "b=1000000;threads=2;");
  EXPECT_EQ(filter_codec_opts(opts, AV_CODEC_ID_NONE, oc, video, nullptr), nullptr);
  av_dict_set(&opts, "b:zz", "1", 0);
  // A specifier that can't be read fails the whole call; the good options beside it are not
  // returned either.
  EXPECT_EQ(filter_codec_opts(opts, AV_CODEC_ID_AAC, oc, audio, nullptr), nullptr);
  // The filtered dictionaries are new ones owned by the caller, apart from opts.
  av_dict_free(&a);
  av_dict_free(&v);
  av_dict_free(&opts);
  avformat_free_context(oc);
}

TEST(CmdUtilsNumbers, NumbersTimesAndArrays) {
  EXPECT_EQ(parse_number_or_die("n", "12", OPT_INT, 0, 100), 12);
  // Despite the function's name the process goes on: a value beyond the maximum of 100 gives 0.
  EXPECT_EQ(parse_number_or_die("n", "101", OPT_INT, 0, 100), 0);
  EXPECT_EQ(parse_number_or_die("n", "0x10", OPT_INT, 0, 100), 16);
  EXPECT_EQ(parse_number_or_die("n", "2.5", OPT_DOUBLE, 0, 100), 2.5);
  // 3600 + 120 + 3.5 seconds is 3723.5 seconds, or 3723500000 microseconds.
  EXPECT_EQ(parse_time_or_die("t", "01:02:03.5", 1), 3723500000LL);
  EXPECT_EQ(parse_time_or_die("t", "-2", 1), -2000000);
  EXPECT_EQ(parse_time_or_die("t", "nope", 1), 0);
  int* array = nullptr;
  int n = 0;
  // The call may move the array and updates n itself, so the returned pointer must replace the old
  // one.
  array = static_cast<int*>(grow_array(array, sizeof(int), &n, 3));
  ASSERT_EQ(n, 3);
  array[0] = 7;
  array = static_cast<int*>(grow_array(array, sizeof(int), &n, 5));
  EXPECT_EQ(n, 5);
  EXPECT_EQ(array[0], 7);
  // Added elements start as zero, while element 0 keeps its 7.
  EXPECT_EQ(array[4], 0);
  array = static_cast<int*>(grow_array(array, sizeof(int), &n, INT_MAX / 2));  // too big: unchanged
  EXPECT_EQ(n, 5);
  av_free(array);
}

TEST(CmdUtilsReport, ReportFileHoldsTheQuotedCommandLine) {
  // A writable array, because mkdtemp replaces the X letters in place.
  char tmpl[] = "/tmp/vexo-report-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path old = std::filesystem::current_path();
  // The report is created in the current folder; an empty temporary folder makes it the only file
  // the loop below finds.
  std::filesystem::current_path(tmpl);
  const int level = av_log_get_level();
  Argv a({"-report", "-i", "a b.mkv", "$x`y\"", "plain/path_1.mp4"});
  parse_loglevel(a.argc(), a.argv(), options);
  av_log(nullptr, AV_LOG_ERROR, "a line for the report\n");
  // Callback, level and folder are put back before the assertions, since a failed ASSERT leaves
  // the function at once and later tests would inherit them.
  av_log_set_callback(av_log_default_callback);
  av_log_set_level(level);
  std::filesystem::current_path(old);
  ASSERT_NE(report_file, nullptr);
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(tmpl)) {
    EXPECT_EQ(entry.path().filename().string().rfind("VEXO Player-", 0), 0u) << entry.path();
    // Nothing here closes the report first, so its lines have to be written out as they are
    // logged.
    std::ifstream in(entry.path());
    std::stringstream ss;
    ss << in.rdbuf();
    text += ss.str();
  }
  std::filesystem::remove_all(tmpl);
  // A word with a space or a shell character is put in double quotes, with a backslash before '$',
  // '`' and '"'; letters, slashes, dots, dashes and underscores need none.
  EXPECT_NE(text.find("Command line:\nprog -report -i \"a b.mkv\" \"\\$x\\`y\\\"\" plain/path_1.mp4\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("a line for the report"), std::string::npos);
}

}  // namespace

namespace {

// The remuxer's own handlers of options the fixed vector never gives, over one open input of
// a video stream at the given frame rate and two stereo audio streams.
class RemuxHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    remux::InitTransParamters();
    reset_options(&m_o);
  }
  void TearDown() override {
    uninit_options(&m_o);
    // The contexts were made by AddInput, not opened from a file, so the test frees them and
    // clears each pointer before the list is emptied.
    for (auto& f : remux::input_files) avformat_free_context(f->ctx), f->ctx = nullptr;
    remux::input_files.clear();
    remux::InitTransParamters();
  }
  void AddInput(AVRational rate) {
    AVFormatContext* c = avformat_alloc_context();
    for (AVMediaType t : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_AUDIO}) {
      AVStream* st = avformat_new_stream(c, nullptr);
      st->codecpar->codec_type = t;
      if (t == AVMEDIA_TYPE_VIDEO) st->r_frame_rate = rate;
      // Stereo leaves channels 0 and 1 as the valid ones for the -map_channel cases.
      if (t == AVMEDIA_TYPE_AUDIO) av_channel_layout_default(&st->codecpar->ch_layout, 2);
    }
    auto f = std::make_unique<remux::InputFile>();
    f->ctx = c;
    f->nb_streams = static_cast<int>(c->nb_streams);
    remux::input_files.push_back(std::move(f));
  }
  int Parse(std::vector<std::string> words) {
    Argv a(std::move(words));
    return parse_options(&m_o, a.argc(), a.argv(), options, nullptr);
  }
  // Options add to their list, so the last entry is the one set most recently. Use it only for
  // lists that hold text.
  static std::string Last(const SpecifierOptList& list) {
    return list.nb_opt ? reinterpret_cast<const char*>(list.opt[list.nb_opt - 1].u.str) : "";
  }
  OptionsContext m_o{};
};

TEST_F(RemuxHandlerTest, TargetsGiveTheirStandardsFigures) {
  struct Case {
    const char* target;
    const char* format;
    const char* size;
    const char* rate;
    const char* pixels;  // "" when the target sets none
  };
  const Case cases[] = {
      {"pal-vcd", "vcd", "352x288", "25", ""},
      {"ntsc-svcd", "svcd", "480x480", "30000/1001", "yuv420p"},
      {"film-dvd", "dvd", "720x480", "24000/1001", "yuv420p"},
      {"pal-dv", "dv", "720x576", "25", "yuv420p"},
      {"ntsc-dv", "dv", "720x480", "30000/1001", "yuv411p"},
      {"ntsc-dv50", "dv", "720x480", "30000/1001", "yuv422p"},
  };
  for (const Case& k : cases) {
    // Without the reset, a target that sets no pixel format would show the one left by the row
    // before.
    reset_options(&m_o);
    ASSERT_EQ(Parse({"-target", k.target}), 1) << k.target;
    EXPECT_STREQ(m_o.format, k.format) << k.target;
    EXPECT_EQ(Last(m_o.frame_sizes), k.size) << k.target;
    EXPECT_EQ(Last(m_o.frame_rates), k.rate) << k.target;
    EXPECT_EQ(Last(m_o.frame_pix_fmts), k.pixels) << k.target;
  }
  reset_options(&m_o);
  ASSERT_EQ(Parse({"-target", "pal-vcd"}), 1);
  EXPECT_FLOAT_EQ(m_o.mux_preload, 0.44f);
  EXPECT_STREQ(remux::video_codec_name, "mpeg1video");
  EXPECT_STREQ(remux::audio_codec_name, "mp2");
  // Without a prefix the inputs' frame rate decides; without inputs nothing does.
  EXPECT_EQ(Parse({"-target", "dvd"}), -1);
  EXPECT_EQ(Parse({"-target", "pal-cd"}), -1);
  // 30000/1001 is about 29.97 frames a second, which selects the NTSC size of 720x480 instead of
  // 720x576.
  AddInput({30000, 1001});
  reset_options(&m_o);
  ASSERT_EQ(Parse({"-target", "dvd"}), 1);
  EXPECT_EQ(Last(m_o.frame_sizes), "720x480");
}

TEST_F(RemuxHandlerTest, MapsChannelMapsAndStreamIds) {
  AddInput({25, 1});
  ASSERT_EQ(Parse({"-map", "0:a"}), 1);
  ASSERT_EQ(m_o.nb_stream_maps, 2);
  EXPECT_EQ(m_o.stream_maps[0].stream_index, 1);
  EXPECT_EQ(m_o.stream_maps[1].stream_index, 2);
  EXPECT_EQ(m_o.stream_maps[1].sync_stream_index, 2);
  // A leading '-' switches matching maps off but leaves them in the list, so the next -map brings
  // the count to 3.
  ASSERT_EQ(Parse({"-map", "-0:2"}), 1);
  EXPECT_EQ(m_o.stream_maps[0].disabled, 0);
  EXPECT_EQ(m_o.stream_maps[1].disabled, 1);
  // The part after the comma names the stream to sync to: video stream 0 follows the second audio
  // stream, index 2.
  ASSERT_EQ(Parse({"-map", "0:v,0:a:1"}), 1);
  ASSERT_EQ(m_o.nb_stream_maps, 3);
  EXPECT_EQ(m_o.stream_maps[2].stream_index, 0);
  EXPECT_EQ(m_o.stream_maps[2].sync_stream_index, 2);
  // Among these are an input that does not exist ("1"), a type the input lacks ("0:s") and a sync
  // file that does not exist ("0,1"). None may add an entry.
  for (const char* bad : {"1", "x", "0x", "0:s", "0,1", "0:v,0:s", "", "-"}) EXPECT_EQ(Parse({"-map", bad}), -1) << bad;
  EXPECT_EQ(m_o.nb_stream_maps, 3);

  // Reads as input file 0, stream 1, channel 1, sent to output file 0, stream 1. The bare "-1" is
  // stored as channel -1.
  ASSERT_EQ(Parse({"-map_channel", "0.1.1:0.1"}), 1);
  ASSERT_EQ(Parse({"-map_channel", "-1"}), 1);
  ASSERT_EQ(m_o.nb_audio_channel_maps, 2);
  // Taken after both parses, because adding an entry can move the array and leave the reference
  // dangling.
  const remux::AudioChannelMap& m = m_o.audio_channel_maps[0];
  EXPECT_EQ(m.file_idx, 0);
  EXPECT_EQ(m.stream_idx, 1);
  EXPECT_EQ(m.channel_idx, 1);
  EXPECT_EQ(m.ofile_idx, 0);
  EXPECT_EQ(m.ostream_idx, 1);
  EXPECT_EQ(m_o.audio_channel_maps[1].channel_idx, -1);
  // "0.1.2" asks for a third channel of a stereo stream, "0.0.0" points at the video stream and
  // "1.1.0" at a second input that is not open.
  for (const char* bad : {"0.1", "0.1.2", "0.0.0", "1.1.0", "0.1.0:", "0.1.0:1", "0.1.0x", "-1.1.1", "a"})
    EXPECT_EQ(Parse({"-map_channel", bad}), -1) << bad;
  EXPECT_EQ(m_o.nb_audio_channel_maps, 2);

  ASSERT_EQ(Parse({"-streamid", "3:300"}), 1);
  // The output stream number is the array index, so setting entry 3 needs at least 4 elements.
  ASSERT_GE(m_o.nb_streamid_map, 4);
  EXPECT_EQ(m_o.streamid_map[3], 300);
  for (const char* bad : {"3", ":3", "3:"}) EXPECT_EQ(Parse({"-streamid", bad}), -1) << bad;
}

TEST_F(RemuxHandlerTest, UntypedQualityAndProfileGoToVideo) {
  ASSERT_EQ(Parse({"-qscale", "3", "-qscale:a", "5"}), 1);
  ASSERT_EQ(m_o.qscale.nb_opt, 2);
  // A -qscale without a stream type is stored as if "v" had been written; the one that names audio
  // is left alone.
  EXPECT_STREQ(m_o.qscale.opt[0].specifier, "v");
  EXPECT_STREQ(m_o.qscale.opt[1].specifier, "a");
  ASSERT_EQ(Parse({"-channel_layout", "5.1"}), 1);
  ASSERT_EQ(m_o.audio_channels.nb_opt, 1);
  // The layout is also recorded as a channel count, and "5.1" makes 6.
  EXPECT_EQ(m_o.audio_channels.opt[0].u.i, 6);
  EXPECT_EQ(Parse({"-channel_layout", "no-such-layout"}), -1);
}

}  // namespace
