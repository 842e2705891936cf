/*
 * Turns a text script into steps and performs them one at a time on the main run loop. load and
 * parse check the whole script before the run; startAfterLaunch waits for the launch, then runStep
 * performs the step at next_ and stepDone moves on and posts the next. Waiting steps go through
 * waitFor and poll, while the other step methods return an empty string or the reason for failure,
 * which fail prints before finish ends the run. next_, inStep_ and loopDepthAtStep_ let
 * watchForPlayerLoop carry the script on while a step is held inside a film's own loop.
 */
#include "ScriptRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <sstream>

#include "ReachabilityOverride.h"
#include "app/data/AppFolders.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/BroloTabBarViewController.h"
#include "app/toolbox/TextFormats.h"
#include "media/Utilities.h"
#include "port/PortArgText.h"
#include "screens/details/DetailsEntry.h"
#include "ui/RunLoop.h"
#include "ui/view/Application.h"
#include "ui/view/EventInjector.h"
#include "ui/view/ImageView.h"
#include "ui/view/Screen.h"
#include "ui/view/ScreenChecks.h"
#include "ui/view/ViewController.h"
#include "ui/view/ViewFinder.h"
#include "ui/view/Window.h"

namespace vexo {

namespace {

// How many arguments each command takes, and whether its numbers and names are checked.
struct CommandSpec {
  // Both bounds are inclusive. Equal bounds mean a fixed count, which parse words without a "to".
  size_t minArgs;
  size_t maxArgs;
};

// parse refuses a command that is not listed here. A new step needs an entry, a branch in runStep
// and, when its arguments are limited, a test in checkArguments. An entry without a branch would
// count as passed, because runStep takes an empty reason for success. The table is never freed, so
// it outlasts other statics.
const std::map<std::string, CommandSpec, std::less<>>& commands() {
  static const auto* table = new std::map<std::string, CommandSpec, std::less<>>{
      {"tap", {1, 1}},
      {"tap-text", {1, 1}},
      {"type", {1, 1}},
      {"key", {1, 1}},
      {"swipe", {2, 2}},
      {"drag", {3, 3}},
      {"scroll", {3, 3}},
      {"wait", {1, 2}},
      {"wait-text", {1, 2}},
      {"wait-gone", {1, 2}},
      {"wait-picture", {1, 2}},
      {"wait-image", {1, 2}},
      {"expect-text", {2, 2}},
      {"expect-text-start", {2, 2}},
      {"expect-width-ratio", {3, 3}},
      {"advance", {1, 1}},
      {"advance-until", {2, 2}},
      {"reachability", {1, 1}},
      {"screenshot", {1, 1}},
      {"expect-setting", {2, 2}},
      {"expect-record", {2, 4}},
      {"expect-no-record", {2, 2}},
      {"expect-same-file", {2, 2}},
      {"check-sizes", {0, 0}},
      {"check-screens", {0, 0}},
      {"check-readable", {0, 0}},
      {"check-covered", {0, 0}},
      {"open-details", {1, 1}},
      {"frame", {1, 1}},
      {"wait-playing", {3, 4}},
      {"leave-player", {0, 0}},
  };
  return *table;
}

// checkArguments refuses names that are not in this table, which is why runStep can use the result
// of find without testing it.
const std::map<std::string, ui::Key, std::less<>>& keys() {
  static const auto* table = new std::map<std::string, ui::Key, std::less<>>{
      {"return", ui::Key::Return}, {"backspace", ui::Key::Backspace},
      {"delete", ui::Key::Delete}, {"tab", ui::Key::Tab},
      {"escape", ui::Key::Escape}, {"left", ui::Key::Left},
      {"right", ui::Key::Right},   {"up", ui::Key::Up},
      {"down", ui::Key::Down},     {"home", ui::Key::Home},
      {"end", ui::Key::End},
  };
  return *table;
}

// The settings database's values a script may check, by name. The saved password is not
// among them.
using SettingReader = std::optional<std::string> (*)(app::FMDBTool&);
// A reader that returns nullopt is shown by expectSetting as kNoValue, so a script can tell
// "nothing stored" from an empty text. The names here are also spelled out in helpText and have to
// be kept in step with it.
const std::map<std::string, SettingReader, std::less<>>& settings() {
  static const auto* table = new std::map<std::string, SettingReader, std::less<>>{
      {"badge", [](app::FMDBTool& t) { return t.queryBadgeData(); }},
      {"soundCue", [](app::FMDBTool& t) { return t.querySoundCueData(); }},
      {"playAtWhen", [](app::FMDBTool& t) { return t.queryPlayAtWhenData(); }},
      {"autoNext", [](app::FMDBTool& t) { return t.queryAutoNextData(); }},
      {"flow", [](app::FMDBTool& t) { return t.queryFlowData(); }},
      {"nightMode", [](app::FMDBTool& t) { return t.queryNightModeData(); }},
      {"skin", [](app::FMDBTool& t) { return t.querySkinData(); }},
      {"autoLogin", [](app::FMDBTool& t) { return t.queryAutoLoginData(); }},
      {"shakeNext", [](app::FMDBTool& t) { return t.queryShakeNextData(); }},
      {"lockScreen", [](app::FMDBTool& t) { return t.queryLockScreenData(); }},
      {"downloadLockScreen", [](app::FMDBTool& t) { return t.queryDownloadLockScreenData(); }},
      {"shakeHighLow", [](app::FMDBTool& t) { return t.queryShakeHighLowData(); }},
      {"inforCueShake", [](app::FMDBTool& t) { return t.queryInforCueData(app::FMDBTool::kInforCueShakeKey); }},
      {"inforCueSound", [](app::FMDBTool& t) { return t.queryInforCueData(app::FMDBTool::kInforCueSoundKey); }},
      {"hotSearch",
       [](app::FMDBTool& t) -> std::optional<std::string> {
         // The two cases stay apart: no stored list gives nullopt, a stored but empty list gives
         // an empty string. The words a, b and c come out as "a|b|c".
         const auto words = t.readHotSearchData();
         if (!words) return std::nullopt;
         std::string joined;
         for (const std::string& w : *words) joined += (joined.empty() ? "" : "|") + w;
         return joined;
       }},
      {"historySearch",
       [](app::FMDBTool& t) -> std::optional<std::string> {
         // This reader has no nullopt case: an empty history is the empty string, so a script
         // checks it with "" and not with (none).
         std::string joined;
         for (const std::string& w : t.readHistorySearchData()) joined += (joined.empty() ? "" : "|") + w;
         return joined;
       }},
      {"userName",
       [](app::FMDBTool& t) -> std::optional<std::string> {
         const ui::Value name = t.readAutoLoginData()[app::FMDBTool::kRegisterUsernameKey];
         if (name.isNull()) return std::nullopt;
         return name.stringValue();
       }},
  };
  return *table;
}

// Stands for an absent value in expect-setting and expect-record, both in messages and as the
// VALUE a script writes to demand that nothing is stored.
constexpr const char* kNoValue = "(none)";

// checkArguments uses the nullopt to refuse an unknown store at load time; expectRecord relies on
// that and dereferences the result directly.
std::optional<app::RecordStore> storeNamed(std::string_view name) {
  if (name == "history") return app::RecordStore::history();
  if (name == "downloads") return app::RecordStore::downloads();
  if (name == "collection") return app::RecordStore::collection();
  return std::nullopt;
}

// The whole text has to be the number: "5s" stops strtod at the s and is refused, as is "abc",
// where nothing is read. isfinite refuses "inf", "nan" and overflow such as "1e999". out may have
// been written even when the result is false.
bool parseNumber(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(out);
}

// Words split at blanks; "double quotes" keep blanks inside a word, with \" and \\ in them.
bool splitWords(const std::string& line, std::vector<std::string>& words, std::string& error) {
  // The line tap-text "say \"hi\" now" becomes two words, tap-text and say "hi" now. On an error
  // the words found so far stay in the vector, so the caller must drop them.
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    // A quote has this meaning only at the start of a word; inside a bare word, as in a"b, it is
    // an ordinary character.
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash escapes just a quote or another backslash. Before anything else it is kept,
        // so "a\b" still holds its backslash.
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
          word += line[i++];
          continue;
        }
        word += c;
      }
      if (!closed) {
        error = "a quote is not closed";
        return false;
      }
      // Text such as "a"b is refused rather than joined or split, since either reading could
      // surprise the script's writer.
      if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        error = "a closing quote must end its word";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    }
    // A pair of quotes with nothing between them pushes an empty word; it counts as an argument,
    // which is how a script can expect an empty text.
    words.push_back(std::move(word));
  }
  return true;
}

// Checks what can be checked before the run: numbers, directions and names.
std::string checkArguments(const ScriptStep& s) {
  // parse has already checked the argument count, so indexes below the command's minimum are in
  // range here; optional arguments are tested by size first. An empty result means the step is
  // accepted.
  const auto& a = s.args;
  double n = 0;
  // The negated form catches both a text that is no number and one out of range. Zero is allowed
  // here, while the bounds of the waiting steps below must be above zero.
  if (s.command == "advance" && !(parseNumber(a[0], n) && n >= 0 && n <= 86400)) {
    return "advance needs a number of seconds from 0 to 86400, not " + a[0];
  }
  if (s.command == "advance-until" && !(parseNumber(a[1], n) && n > 0 && n <= 86400)) {
    return "advance-until needs a bound from 0 to 86400 seconds, not " + a[1];
  }
  // The size test lets the bound be left out; waitBound then supplies the default.
  if ((s.command == "wait" || s.command == "wait-text" || s.command == "wait-gone" || s.command == "wait-picture" ||
       s.command == "wait-image") &&
      a.size() == 2 && !(parseNumber(a[1], n) && n > 0 && n <= 3600)) {
    return s.command + " needs a bound from 0 to 3600 seconds, not " + a[1];
  }
  if (s.command == "expect-width-ratio" && !(parseNumber(a[2], n) && n >= 0 && n <= 1000))
    return "expect-width-ratio needs a ratio from 0 to 1000, not " + a[2];
  if (s.command == "wait-playing") {
    if (!app::AppFolders::isSafeFilmId(a[0])) return "wait-playing needs a record id of digits, not " + a[0];
    double from = 0, to = 0;
    // FROM may equal TO: "wait-playing 12 30 30" asks for a position of at least 30 that was not
    // reached from well before 30.
    if (!(parseNumber(a[1], from) && from >= 0 && parseNumber(a[2], to) && to >= from && to <= 86400))
      return "wait-playing needs two positions FROM <= TO in seconds, not " + a[1] + " " + a[2];
    if (a.size() == 4 && !(parseNumber(a[3], n) && n > 0 && n <= 3600))
      return "wait-playing needs a bound from 0 to 3600 seconds, not " + a[3];
  }
  if (s.command == "scroll") {
    // Negative distances are accepted, as they give the direction of the scroll.
    for (size_t i = 1; i < 3; ++i)
      if (!parseNumber(a[i], n)) return "scroll needs two numbers of points, not " + a[i];
  }
  if (s.command == "drag") {
    // The fractions have no range check, so a stroke may begin or end outside the view: -0.1 is a
    // tenth of the width before its left edge.
    for (size_t i = 1; i < 3; ++i)
      if (!parseNumber(a[i], n)) return "drag needs two fractions of the view's width, not " + a[i];
  }
  if (s.command == "swipe" && a[1] != "left" && a[1] != "right" && a[1] != "up" && a[1] != "down") {
    return "swipe goes left, right, up or down, not " + a[1];
  }
  if (s.command == "key" && !keys().count(a[0])) return "unknown key " + a[0];
  if (s.command == "open-details" && !app::AppFolders::isSafeFilmId(a[0])) {
    return "open-details needs a film id of digits, not " + a[0];
  }
  // Needed only as places for parse to write to; runStep parses the word again when the step is
  // performed.
  ui::NetworkStatus internet, wifi;
  if (s.command == "reachability" && !ReachabilityOverride::parse(a[0], internet, wifi)) {
    return "reachability is wifi, wwan or none, not " + a[0];
  }
  if (s.command == "expect-setting" && !settings().count(a[0])) return "no setting is named " + a[0];
  if ((s.command == "expect-record" || s.command == "expect-no-record") && !storeNamed(a[0])) {
    return "the record stores are history, downloads and collection, not " + a[0];
  }
  // The table allows 2 to 4 arguments, so a KEY without its VALUE passes the count and has to be
  // refused here.
  if (s.command == "expect-record" && a.size() == 3) return "expect-record takes STORE ID, or STORE ID KEY VALUE";
  // splitWords can produce an empty word from "", and an empty name or text would not single out a
  // view.
  if ((s.command == "tap" || s.command == "tap-text" || s.command == "wait" || s.command == "wait-text" ||
       s.command == "wait-gone" || s.command == "wait-picture" || s.command == "wait-image" ||
       s.command == "advance-until") &&
      a[0].empty()) {
    return s.command + " needs a non-empty name or text";
  }
  return std::string();
}

// The shown image view named id holds a picture of more than one colour: a grid of samples
// across it is enough to tell a picture from a plain placeholder fill.
bool showsPicture(const std::string& id) {
  // The cast gives null both when no such view is shown and when the view is not an image view, so
  // one test covers the two.
  const auto* view = dynamic_cast<const ui::ImageView*>(ui::ViewFinder::shownByIdentifier(id));
  if (!view || !view->image()) return false;
  const ui::Image& image = view->image();
  const int w = image.pixelWidth(), h = image.pixelHeight();
  const uint32_t first = image.pixel(0, 0);
  // The last sample is at 15/16 of each side, so it stays inside the picture: for a width of 320
  // the columns are 0, 20, up to 300. A picture narrower than 16 pixels just has some columns
  // sampled twice.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (image.pixel(x * w / 16, y * h / 16) != first) return true;
  return false;
}

// boundAt is the index of the optional bound, 1 for the plain waits and 3 for wait-playing. The
// bound is present when the step has exactly boundAt + 1 arguments, and it was checked at load
// time.
double waitBound(const ScriptStep& s, size_t boundAt = 1) {
  double seconds = ScriptRunner::kDefaultWaitSeconds;
  if (s.args.size() == boundAt + 1) parseNumber(s.args[boundAt], seconds);
  return seconds;
}

// Whole seconds of a stored play position "H:M:S"; -1 for anything else (none, "Tail").
double playPosition(const ui::Value& v) {
  // The trailing %c catches leftover characters: "0:12:30" converts three items and gives 750,
  // while "0:12:30x" converts four and gives -1. A value that is not a string has no text to read
  // and gives -1 too.
  const std::string* t = v.string();
  long h = 0, m = 0, sec = 0;
  char extra = 0;
  if (!t || std::sscanf(t->c_str(), "%ld:%ld:%ld%c", &h, &m, &sec, &extra) != 3) return -1;
  return static_cast<double>(h * 3600 + m * 60 + sec);
}

// What a wait-playing step has seen so far.
struct PlayWatch {
  // One record serves a whole wait and is filled by lookAtPlayer over many looks; the wait's
  // closures share it to decide on success, refusal and the message.
  std::string key;
  double from = 0, to = 0;
  ui::Image waiting, noFilm;  // the pictures the display view shows before a film's, or without one
  bool picture = false;       // a picture of the film was shown
  double position = -1;       // the last position written under the key
  double early = -1;          // a position written before FROM, when one was
};

// One look at the player: the film's picture and the position it wrote.
bool lookAtPlayer(PlayWatch& w) {
  // Does nothing for another film or no film: picture, position and early then keep what earlier
  // looks found, and the step simply goes on waiting.
  auto d = app::AppDelegate::appDelegate();
  if (!d || !d->myplayer || d->videoPlayID != w.key) return false;
  // picture stays true once set, so the film's picture and the position TO may be seen in
  // different looks.
  if (d->videoShowImageView) {
    const ui::Image shown = d->videoShowImageView->image();
    if (shown && !shown.samePixels(w.waiting) && !shown.samePixels(w.noFilm)) w.picture = true;
  }
  // Reads the stored history and not the player, so the step also proves that the position was
  // saved.
  w.position = playPosition(app::RecordStore::history().record(w.key)[app::kPlayTimeKey]);
  // 0 is written before the first seek to the start position lands; a seek lands on the key
  // frame at or before it, up to a second early.
  if (w.position > 0 && w.position < w.from - 1 && w.early < 0) w.early = w.position;
  // early is not weighed here; poll asks for the refusal separately and lets it win over this
  // result.
  return w.picture && w.position >= w.to;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Empty when nothing is listed, else the title and one indented line an entry.
std::string listed(const std::string& title, const std::vector<std::string>& entries) {
  if (entries.empty()) return std::string();
  std::string out = title;
  for (const std::string& e : entries) out += "\n  " + e;
  return out;
}

// The whole file; false with the system's reason in why.
bool readFile(const std::string& path, std::string& out, std::string& why) {
  // Opening a directory for reading can succeed on POSIX systems, so it is refused by type below
  // with the error that a read would give.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  int err = fd < 0 ? errno : fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  out.clear();
  char buf[65536];
  // An interrupted read leaves err at 0 and is simply tried again; any other error ends the loop.
  // out may then hold part of the file, so callers must look at the result first.
  while (err == 0) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    else if (n == 0) break;
    else if (errno != EINTR) err = errno;
  }
  if (fd >= 0) ::close(fd);
  if (err != 0) why = std::strerror(err);
  return err == 0;
}

bool readFile(const std::string& path, std::string& out) {
  std::string why;
  return readFile(path, out, why);
}

}  // namespace

// ---- Loading ------------------------------------------------------------------------------------

bool ScriptRunner::parse(const std::string& text, std::vector<ScriptStep>& steps, std::string& error) {
  // steps receives the lines in order as they are accepted, and on an error keeps those before the
  // bad line; load throws them away. error starts with the line number, which load puts right
  // after the path and a colon.
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines are counted too, so the number matches the one an editor shows.
    ++number;
    // Scripts saved with CRLF line ends would otherwise carry a carriage return in the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    // A comment must be the first thing on its line; a # later on is an ordinary word and counts
    // as an argument.
    if (first == std::string::npos || line[first] == '#') continue;
    std::vector<std::string> words;
    std::string why;
    if (!splitWords(line, words, why)) {
      error = std::to_string(number) + ": " + why;
      return false;
    }
    ScriptStep step;
    step.line = number;
    // Keeps the line as written, quotes included, for the log and the failure message.
    step.text = line.substr(first);
    // There is at least one word, because the line is known to hold a character that is not blank.
    step.command = words[0];
    step.args.assign(words.begin() + 1, words.end());
    auto it = commands().find(step.command);
    if (it == commands().end()) {
      error = std::to_string(number) + ": unknown step " + step.command;
      return false;
    }
    if (step.args.size() < it->second.minArgs || step.args.size() > it->second.maxArgs) {
      error = std::to_string(number) + ": " + step.command + " takes " + std::to_string(it->second.minArgs) +
              (it->second.maxArgs != it->second.minArgs ? " to " + std::to_string(it->second.maxArgs) : "") +
              " argument(s), not " + std::to_string(step.args.size());
      return false;
    }
    // Runs after the count check, which its indexing depends on.
    why = checkArguments(step);
    if (!why.empty()) {
      error = std::to_string(number) + ": " + why;
      return false;
    }
    steps.push_back(std::move(step));
  }
  return true;
}

std::shared_ptr<ScriptRunner> ScriptRunner::load(const std::string& path) {
  std::string text, why;
  if (!readFile(path, text, why)) {
    std::fprintf(stderr, "vexo: cannot read the script %s: %s\n", ArgText(path).c_str(), why.c_str());
    return nullptr;
  }
  std::vector<ScriptStep> steps;
  std::string error;
  if (!parse(text, steps, error)) {
    // The message comes out as "script a.txt:12: unknown step foo", with the number taken from the
    // error text.
    std::fprintf(stderr, "vexo: script %s:%s\n", path.c_str(), error.c_str());
    return nullptr;
  }
  // The runner has to be owned by a shared_ptr, since startAfterLaunch and the posted steps call
  // shared_from_this.
  return std::shared_ptr<ScriptRunner>(new ScriptRunner(path, std::move(steps)));
}

ScriptRunner::ScriptRunner(std::string path, std::vector<ScriptStep> steps)
    : path_(std::move(path)), steps_(std::move(steps)) {}

// Written by hand: the names, limits and the default of 5 seconds are plain text here, so a change
// to commands(), checkArguments or the constants has to be repeated in it.
const char* ScriptRunner::helpText() {
  return "script steps (--script FILE; one a line, # starts a comment, \"quotes\" keep blanks in a word;\n"
         "the clock is frozen and moves only by advance, a tap or while a step waits; ID is a view's\n"
         "identifier, TEXT the text a view shows):\n"
         "  tap ID | tap-text TEXT      taps the centre of the shown view\n"
         "  type TEXT | key NAME        types into the focused field; keys: return backspace delete tab\n"
         "                              escape left right up down home end\n"
         "  swipe ID left|right|up|down a quick stroke across the view\n"
         "  drag ID FROM TO             a finger along the view's middle from FROM to TO, fractions of its\n"
         "                              own width (turned with the view), then lifted\n"
         "  scroll ID DX DY             moves the scroll view under the view's centre by DX, DY points\n"
         "  wait ID [S] | wait-text TEXT [S] | wait-gone ID [S]\n"
         "                              until the view is shown (or gone), at most S seconds (5)\n"
         "  wait-picture ID [S]         until the image view shows a picture of more than one colour\n"
         "                              (a placeholder fill has one), at most S seconds (5)\n"
         "  wait-image ID [S]           until the image view shows an image, of any colours (5)\n"
         "  expect-text ID TEXT         the view shows exactly TEXT\n"
         "  expect-text-start ID TEXT   the view's text begins with TEXT\n"
         "  expect-width-ratio ID OTHER RATIO  view ID is RATIO times as wide as view OTHER (within 0.01),\n"
         "                              as shown (an animation under way where it has got to)\n"
         "  advance S                   moves the frozen clock S seconds, running what falls due\n"
         "  advance-until ID S          moves the frozen clock a tenth of a second at a time until the\n"
         "                              view is shown, at most S seconds (what comes round on a timer)\n"
         "  reachability wifi|wwan|none the network status the client reads from now on\n"
         "  screenshot PATH             saves the screen as a PNG\n"
         "  expect-setting NAME VALUE   a settings-database value ((none): nothing stored); names: badge\n"
         "                              soundCue playAtWhen autoNext flow nightMode skin autoLogin shakeNext\n"
         "                              lockScreen downloadLockScreen shakeHighLow inforCueShake\n"
         "                              inforCueSound hotSearch historySearch (a|b|c) userName\n"
         "  expect-record STORE ID [KEY VALUE] | expect-no-record STORE ID\n"
         "                              a record (and one of its values) in history, downloads or\n"
         "                              collection\n"
         "  expect-same-file A B        the two files hold the same bytes\n"
         "  check-sizes                 no shown control on the screen has a zero width or height\n"
         "  check-screens               the same for the view of every registered screen\n"
         "  check-readable              every shown text stands out from what is drawn behind it\n"
         "  check-covered               a touch reaches every shown, enabled control at its centre\n"
         "  open-details ID             opens the details screen of a film on the current tab\n"
         "  frame LABEL                 draws the screen once, as the window's repaint does, and prints\n"
         "                              \"vexo: frame LABEL: draw D ms, step S ms, at T s\": D the layout and\n"
         "                              drawing, S the time since the last frame step ended (the steps\n"
         "                              between included), T the monotonic clock (for timing tools)\n"
         "  wait-playing KEY FROM TO [S]\n"
         "                              until the player plays the record KEY, shows a picture of the film\n"
         "                              (not the waiting or the no-film picture) and the position it stores\n"
         "                              under KEY reaches TO seconds, at most S seconds (5); a position\n"
         "                              stored before FROM (other than 0) fails the step at once\n"
         "  leave-player                ends the playing film as the player's back button does\n"
         "A step that is not met ends the run with status 1, printing the step, the reason and the view\n"
         "tree; at the end of the script the client quits with status 0.\n";
}

// ---- Running ------------------------------------------------------------------------------------

void ScriptRunner::startAfterLaunch() {
  // The closures are kept in members of this object; a strong pointer in them would be a cycle
  // that keeps the runner alive for good.
  std::weak_ptr<ScriptRunner> weak = shared_from_this();
  launchObservation_.observe(ui::kApplicationDidFinishLaunchingNotification, [weak](const ui::Notification&) {
    auto self = weak.lock();
    // started_ makes a second launch notification harmless and tells runEnded whether the script
    // ever began.
    if (!self || self->started_) return;
    self->started_ = true;
    // The first frame step measures its step time from here, as there is no earlier frame.
    self->startedAt_ = Clock::now();
    std::printf("vexo: script %s: %zu step(s)\n", self->path_.c_str(), self->steps_.size());
    std::fflush(stdout);
    // The first step is posted rather than run here, so this notification is delivered in full
    // before the script acts.
    self->scheduleStep();
  });
  terminateObservation_.observe(ui::kApplicationWillTerminateNotification, [weak](const ui::Notification&) {
    // ended_ is left false on purpose: the flag stops further steps, and runEnded can still report
    // that the script was cut short.
    if (auto self = weak.lock()) self->terminating_ = true;
  });
}

void ScriptRunner::scheduleStep() {
  std::weak_ptr<ScriptRunner> weak = shared_from_this();
  // Going through the loop lets work that is already queued run between two steps, and keeps a
  // long script from nesting one call in another. The weak pointer lets a step that is still
  // queued lapse when the runner is gone.
  ui::RunLoop::post([weak] {
    if (auto self = weak.lock()) self->runStep();
  });
}

void ScriptRunner::stepDone() {
  // Moving next_ is also the signal to a step still on the stack: runStep compares it with its own
  // copy and then leaves the script alone.
  ++next_;
  scheduleStep();
}

void ScriptRunner::runStep() {
  // A step posted before the run ended may still arrive; it must not touch a client that is
  // shutting down.
  if (ended_ || terminating_) return;
  // A script with no steps lands here at once and passes.
  if (next_ >= steps_.size()) {
    passed_ = true;
    std::printf("vexo: script passed: %zu step(s)\n", steps_.size());
    finish();
    return;
  }
  // Copied because next_ can move while this step is still running, when the script goes on inside
  // a film's loop.
  const size_t at = next_;
  const ScriptStep& s = steps_[at];
  const std::string& c = s.command;
  const auto& a = s.args;
  // Printed and flushed before the step acts, so the last line of a log names the step that hung
  // or crashed. A step put off by waitForTouchesTaken is printed again when it is rerun.
  std::printf("vexo: script %d: %s\n", s.line, s.text.c_str());
  std::fflush(stdout);

  if (c == "wait") {
    const std::string id = a[0];
    // Copied into the closures, which are kept in members and outlive this call. The waiting steps
    // return right after waitFor, which from then on ends the step by stepDone or fail.
    waitFor([id] { return ui::ViewFinder::shownByIdentifier(id) != nullptr; }, waitBound(s),
            [id] { return "no view " + quoted(id) + " is shown"; });
    return;
  }
  if (c == "wait-text") {
    const std::string text = a[0];
    waitFor([text] { return ui::ViewFinder::shownByText(text) != nullptr; }, waitBound(s),
            [text] { return "no shown view shows " + quoted(text); });
    return;
  }
  if (c == "wait-playing") {
    // Shared by the three closures below, so that what one look finds is there for the refusal
    // test and for the message.
    auto w = std::make_shared<PlayWatch>();
    w->key = a[0];
    parseNumber(a[1], w->from);
    parseNumber(a[2], w->to);
    // Loaded once here, not at each look, and compared by pixels with what the player shows.
    w->waiting = ui::Image::fromFile(Utilities::bundlePath(
        app::TextFormats::isiPhone5() ? app::AppDelegate::kWaitingPictureTall : app::AppDelegate::kWaitingPicture));
    w->noFilm = ui::Image::fromFile(Utilities::bundlePath(app::AppDelegate::kNoFilmPicture));
    waitFor([w] { return lookAtPlayer(*w); }, waitBound(s, 3),
            [w] {
              // The causes are tested from the most basic on, so the message names the first thing
              // that is missing. An early start comes first because it ends the wait by itself.
              if (w->early >= 0)
                return "the film played from " + std::to_string(static_cast<long>(w->early)) + " s, before " + w->key +
                       "'s start at " + std::to_string(static_cast<long>(w->from)) + " s";
              auto d = app::AppDelegate::appDelegate();
              if (!d || !d->myplayer) return std::string("no film plays");
              if (d->videoPlayID != w->key)
                return "the film playing is " + vexo::quoted(d->videoPlayID) + ", not " + vexo::quoted(w->key);
              if (!w->picture) return std::string("the player shows no picture of the film");
              return "the position stored under " + w->key + " is " +
                     (w->position < 0 ? std::string(kNoValue) : std::to_string(static_cast<long>(w->position)) + " s") +
                     ", not yet " + std::to_string(static_cast<long>(w->to)) + " s";
            },
            [w] { return w->early >= 0; });
    // waitFor has made its first look by now, and may already have ended the step.
    return;
  }
  if (c == "wait-picture") {
    const std::string id = a[0];
    waitFor([id] { return showsPicture(id); }, waitBound(s),
            [id] { return "the view " + quoted(id) + " shows no picture (none, or a plain fill)"; });
    return;
  }
  if (c == "wait-image") {
    const std::string id = a[0];
    waitFor(
        [id] {
          // Unlike wait-picture this accepts a plain fill, as only the presence of an image is
          // asked for.
          const auto* view = dynamic_cast<const ui::ImageView*>(ui::ViewFinder::shownByIdentifier(id));
          return view && view->image();
        },
        waitBound(s), [id] { return "the view " + quoted(id) + " shows no image"; });
    return;
  }
  if (c == "wait-gone") {
    const std::string id = a[0];
    // Passes at once when the view was never shown, so it does not prove that the view had
    // appeared before.
    waitFor([id] { return ui::ViewFinder::shownByIdentifier(id) == nullptr; }, waitBound(s),
            [id] { return "the view " + quoted(id) + " is still shown"; });
    return;
  }

  // When this returns true the step has not acted yet; next_ is unchanged and runStep comes back
  // to the same step after the wait.
  if (waitForTouchesTaken(c)) return;

  // A step may start a film on the decoding path (a tap on a play button), whose start returns
  // only when that playback ends: the script goes on inside the player's loop.
  inStep_ = true;
  // A film may already be running its loop around this step, so a new one is recognised by a
  // greater depth and not by a depth above zero.
  loopDepthAtStep_ = playerLoopDepth();
  // Has to be posted before the step acts: if the step starts such a film, nothing after the call
  // below runs until the film ends.
  watchForPlayerLoop(at);
  std::string why;
  if (c == "tap") {
    why = tap(s, false);
  } else if (c == "tap-text") {
    why = tap(s, true);
  } else if (c == "type") {
    ui::EventInjector::typeText(a[0]);
  } else if (c == "key") {
    ui::EventInjector::pressKey(keys().find(a[0])->second);
  } else if (c == "swipe") {
    why = swipe(s);
  } else if (c == "drag") {
    why = drag(s);
  } else if (c == "scroll") {
    why = scroll(s);
  } else if (c == "expect-text" || c == "expect-text-start") {
    why = expectText(s);
  } else if (c == "expect-width-ratio") {
    why = expectWidthRatio(s);
  } else if (c == "advance") {
    double seconds = 0;
    parseNumber(a[0], seconds);
    ui::EventInjector::advance(seconds);
  } else if (c == "advance-until") {
    why = advanceUntil(s);
  } else if (c == "reachability") {
    ui::NetworkStatus internet, wifi;
    ReachabilityOverride::parse(a[0], internet, wifi);
    ReachabilityOverride::set(internet, wifi);
    // Gives started monitors their turn now, so the next step already sees the client's answer to
    // the change.
    ui::EventInjector::pump();
  } else if (c == "screenshot") {
    why = screenshot(s);
  } else if (c == "expect-setting") {
    why = expectSetting(s);
  } else if (c == "expect-record") {
    why = expectRecord(s, true);
  } else if (c == "expect-no-record") {
    why = expectRecord(s, false);
  } else if (c == "expect-same-file") {
    why = expectSameFile(s);
  } else if (c == "check-sizes") {
    why = checkSizes();
  } else if (c == "check-screens") {
    why = checkScreens();
  } else if (c == "check-readable") {
    why = listed("texts that cannot be read:", ui::ScreenChecks::unreadableTexts());
  } else if (c == "check-covered") {
    why = listed("controls a touch cannot reach:", ui::ScreenChecks::coveredControls());
  } else if (c == "open-details") {
    why = openDetails(a[0]);
  } else if (c == "frame") {
    frame(s);
  } else if (c == "leave-player") {
    why = leavePlayer();
  }
  // If the script has moved on, inStep_ belongs to a later step that may be under way, and
  // clearing it would stop that step's watch.
  if (next_ == at) inStep_ = false;
  if (ended_) return;  // the step's own events ended the run
  // A step that started a film on the decoding path returns only when that playback ends; the
  // steps after it ran meanwhile inside the player's loop, and the script has moved on.
  if (next_ != at) return;
  // Only a step that is still the current one gets this far, so fail names the right line.
  if (!why.empty()) {
    fail(why);
    return;
  }
  stepDone();
}

// Gives 0 without an application object, the same as when no film's loop is running.
int ScriptRunner::playerLoopDepth() {
  auto delegate = app::AppDelegate::appDelegate();
  return delegate ? delegate->playerLoopDepth() : 0;
}

// Looks for a film's loop on a pass of the run loop while the step is on the stack. Say step 4 is
// a tap at depth 0 that starts a film: the posted check runs inside the film's loop, finds depth 1
// and calls stepDone, so step 5 runs in there. When the tap returns at last, runStep finds next_
// past 4 and does nothing more.
void ScriptRunner::watchForPlayerLoop(size_t at) {
  std::weak_ptr<ScriptRunner> weak = shared_from_this();
  ui::RunLoop::post([weak, at] {
    auto self = weak.lock();
    // A check left over from a step that has returned ends here instead of posting itself again;
    // comparing next_ keeps it from acting for a later step.
    if (!self || self->ended_ || self->next_ != at || !self->inStep_) return;
    if (playerLoopDepth() > self->loopDepthAtStep_) {
      // Cleared before stepDone, as the next step sets the flag for itself.
      self->inStep_ = false;
      self->stepDone();
      return;
    }
    self->watchForPlayerLoop(at);  // the step is still under way: look again on the next pass
  });
}

void ScriptRunner::waitFor(std::function<bool()> done, double seconds, std::function<std::string()> what,
                           std::function<bool()> refused) {
  // There is room for one wait at a time; a new one replaces these closures. what is called only
  // when the wait fails, so it describes the state at that moment.
  waitDone_ = std::move(done);
  waitWhat_ = std::move(what);
  waitRefused_ = std::move(refused);
  lastPoll_ = Clock::now();
  // The bound is in real time, not in the frozen clock's. The double is converted to the clock's
  // own tick type, which a duration of doubles does not do by itself.
  waitDeadline_ = lastPoll_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  poll();
}

void ScriptRunner::poll() {
  if (ended_ || terminating_) return;
  // Handles what is already due before looking, so a change that has arrived is seen at this look.
  ui::EventInjector::pump();
  // Evaluated before the refusal test, because for wait-playing it is this call that fills in the
  // early position the refusal reads. A refusal still wins when both hold.
  const bool done = waitDone_();
  if (waitRefused_ && waitRefused_()) {
    // The text is made before endWait, which drops the closure that makes it.
    const std::string why = waitWhat_();
    endWait();
    fail(why);
    return;
  }
  if (done) {
    // Read before endWait resets it. With a rerun the same step is posted again with next_
    // unchanged; otherwise the wait was the step itself and the script moves on.
    const bool rerun = rerunAfterWait_;
    endWait();
    if (rerun) {
      scheduleStep();
    } else {
      stepDone();
    }
    return;
  }
  const Clock::time_point now = Clock::now();
  // Tested after the condition, so at least one look is made however short the bound, and a
  // condition met at the last look still passes.
  if (now >= waitDeadline_) {
    const std::string why = waitWhat_();
    endWait();
    fail(why + " after the wait's bound");
    return;
  }
  // The frozen clock follows the real time that passed, so animations end and timers fire
  // while a step waits; then the loop waits (in real time) for something to arrive.
  const double passed = std::chrono::duration<double>(now - lastPoll_).count();
  // Set before the clock is moved, so the real time spent in advance is counted at the next look.
  // If 0.05 s went by since the last look, the frozen clock moves by 0.05 s.
  lastPoll_ = now;
  if (passed > 0) ui::EventInjector::advance(passed);
  ui::RunLoop::runOnce(kPollSeconds);
  // Events handled by the two calls above may have ended the run.
  if (ended_ || terminating_) return;
  // The next look is posted instead of looped over, so this call returns and other work gets its
  // turn between looks.
  std::weak_ptr<ScriptRunner> weak = shared_from_this();
  ui::RunLoop::post([weak] {
    if (auto self = weak.lock()) self->poll();
  });
}

bool ScriptRunner::waitForTouchesTaken(const std::string& command) {
  // Other commands are not held back here. For these four the result is true when a wait was
  // started, and the caller must then return without acting.
  if (command != "tap" && command != "tap-text" && command != "swipe" && command != "scroll") return false;
  // A transition (a screen sliding in) drops touches, as it would a person's: a step that found
  // its view shown mid-slide would otherwise tap into nothing.
  if (!ui::Application::shared().isIgnoringInteractionEvents()) return false;
  rerunAfterWait_ = true;  // set first: the wait may be over at its first look
  // The wait has its own bound, apart from any in the script; when it runs out the step fails with
  // this message.
  waitFor([] { return !ui::Application::shared().isIgnoringInteractionEvents(); }, kTouchWaitSeconds,
          [] { return std::string("the screen took no touches (a transition did not end)"); });
  return true;
}

// Has to come before stepDone or fail, and after the last use of the closures, since it destroys
// them with what they hold, such as the pictures of a wait-playing step. Clearing rerunAfterWait_
// keeps the next wait from repeating its step.
void ScriptRunner::endWait() {
  rerunAfterWait_ = false;
  waitDone_ = nullptr;
  waitWhat_ = nullptr;
  waitRefused_ = nullptr;
}

void ScriptRunner::fail(const std::string& reason) {
  // Only the first ending counts, so a later failure prints nothing. steps_[next_] below needs
  // next_ to be a step, so this must be called before stepDone.
  if (ended_) return;
  const ScriptStep& s = steps_[next_];
  // Output already written to stdout goes out first, so the reason follows the step's own line
  // when both streams end in one log.
  std::fflush(stdout);
  std::fprintf(stderr, "vexo: script failed at %s:%d: %s\n", path_.c_str(), s.line, s.text.c_str());
  std::fprintf(stderr, "vexo:   %s\n", reason.c_str());
  std::fprintf(stderr, "vexo: the view tree:\n%s", ui::ViewFinder::dumpScreen().c_str());
  std::fflush(stderr);
  finish();
}

void ScriptRunner::finish() {
  if (ended_) return;
  // Set before terminate, so that events raised during the shutdown find the run ended and start
  // nothing. runEnded also reads it to stay silent after an ending that the script chose.
  ended_ = true;
  std::fflush(stdout);
  ui::Application::shared().terminate();
}

void ScriptRunner::runEnded() const {
  // Reports only runs ended from outside, by a quit for example. When all the steps were done but
  // the closing pass of runStep had not come, nothing is printed and passed_ is still false.
  if (ended_) return;
  if (!started_) {
    std::fprintf(stderr, "vexo: script %s: the run ended before the client finished launching\n", path_.c_str());
  } else if (next_ < steps_.size()) {
    std::fprintf(stderr, "vexo: script %s: the run ended at line %d, before the script did\n", path_.c_str(),
                 steps_[next_].line);
  }
}

// ---- Steps --------------------------------------------------------------------------------------

std::string ScriptRunner::tap(const ScriptStep& s, bool byText) {
  // Holds an identifier or a shown text, depending on byText; the two step names share the code
  // below.
  const std::string& key = s.args[0];
  ui::View* v = byText ? ui::ViewFinder::shownByText(key) : ui::ViewFinder::shownByIdentifier(key);
  if (!v) return byText ? "no shown view shows " + quoted(key) : "no view " + quoted(key) + " is shown";
  // The tap lands where a person's would (the view's centre, or the middle of its visible strip
  // when the centre is out of sight, as for a banner page sliding in or out while the clock ran
  // on), on whatever is on top there, in whichever window takes it (the keyboard's too): it must
  // be the view, a view inside it, or the control that holds it (a button's title).
  const ui::Point p = ui::ViewFinder::shownCenter(*v);
  // For a button's title the view on top is the button, which holds the label, so the second test
  // accepts it. A sheet lying over the view is related to neither side and the step fails, naming
  // what covers it.
  ui::View* hit = ui::ScreenChecks::viewAtScreenPoint(p);
  if (!hit || !(hit->isDescendantOf(v) || v->isDescendantOf(hit)))
    return "the view is covered at its centre by " +
           (hit ? hit->className() + " " + hit->frame().toString() : std::string("nothing that takes touches"));
  ui::EventInjector::tap(p);
  return std::string();
}

std::string ScriptRunner::swipe(const ScriptStep& s) {
  ui::View* v = ui::ViewFinder::shownByIdentifier(s.args[0]);
  if (!v) return "no view " + quoted(s.args[0]) + " is shown";
  // Uses the view's own centre, where tap uses the middle of the visible part.
  const ui::Point c = ui::ViewFinder::screenCenter(*v);
  const ui::Rect b = v->bounds();
  // From a quarter of the view's size before the centre to a quarter past it, quickly.
  const double dx = b.width() / 4, dy = b.height() / 4;
  const std::string& d = s.args[1];
  // For a view 200 points wide with its centre at x 160, "left" gives sx = -50 and a stroke from
  // 210 to 110. An up or down stroke leaves sx at 0, and y grows downwards, so "up" is negative.
  const double sx = d == "left" ? -dx : d == "right" ? dx : 0;
  const double sy = d == "up" ? -dy : d == "down" ? dy : 0;
  const ui::Point from{c.x - sx, c.y - sy}, to{c.x + sx, c.y + sy};
  ui::EventInjector::drag(from, to, 0.15, 6);
  return std::string();
}

std::string ScriptRunner::drag(const ScriptStep& s) {
  ui::View* v = ui::ViewFinder::shownByIdentifier(s.args[0]);
  if (!v) return "no view " + quoted(s.args[0]) + " is shown";
  // The conversion to the screen below goes through the window.
  ui::Window* w = v->window();
  if (!w) return "the view " + quoted(s.args[0]) + " is in no window";
  double from = 0, to = 0;
  parseNumber(s.args[1], from);
  parseNumber(s.args[2], to);
  // Points of the view's own middle line, to the screen through whatever turns the view.
  const ui::Rect b = v->bounds();
  // With bounds from 0 and 300 wide, 0.25 is the point 75 on the middle line. Converting both ends
  // separately keeps the stroke along the view's own axis even when the view is rotated.
  const auto onScreen = [&](double fraction) {
    return w->convertToScreen(v->convertPoint({b.x() + fraction * b.width(), b.midY()}, nullptr));
  };
  ui::EventInjector::drag(onScreen(from), onScreen(to), 0.5, 20);
  return std::string();
}

std::string ScriptRunner::scroll(const ScriptStep& s) {
  ui::View* v = ui::ViewFinder::shownByIdentifier(s.args[0]);
  if (!v) return "no view " + quoted(s.args[0]) + " is shown";
  double dx = 0, dy = 0;
  parseNumber(s.args[1], dx);
  parseNumber(s.args[2], dy);
  // The event is sent to a point, so the named view need not scroll itself; it can be a cell or
  // label inside the scroll view.
  ui::EventInjector::wheel(ui::ViewFinder::screenCenter(*v), dx, dy);
  return std::string();
}

std::string ScriptRunner::expectText(const ScriptStep& s) {
  ui::View* v = ui::ViewFinder::shownByIdentifier(s.args[0]);
  if (!v) return "no view " + quoted(s.args[0]) + " is shown";
  // Looks once and does not wait; a text that arrives later needs a waiting step before this one.
  const std::string shown = v->visibleText();
  if (s.command == "expect-text-start") {
    // A shown text shorter than the expected start compares as different, so it fails without a
    // length test. An empty expected start matches any text.
    if (shown.compare(0, s.args[1].size(), s.args[1]) != 0)
      return "the view shows " + quoted(shown) + ", which does not begin with " + quoted(s.args[1]);
  } else if (shown != s.args[1]) {
    return "the view shows " + quoted(shown) + ", not " + quoted(s.args[1]);
  }
  return std::string();
}

std::string ScriptRunner::expectWidthRatio(const ScriptStep& s) {
  ui::View* v = ui::ViewFinder::shownByIdentifier(s.args[0]);
  ui::View* other = ui::ViewFinder::shownByIdentifier(s.args[1]);
  if (!v) return "no view " + quoted(s.args[0]) + " is shown";
  if (!other) return "no view " + quoted(s.args[1]) + " is shown";
  double ratio = 0;
  parseNumber(s.args[2], ratio);
  // As shown: an animation under way counts where it has got to.
  const double base = other->presentationFrame().width();
  // A base of zero width gives 0 instead of a division by zero, so only an expected ratio of about
  // 0 can then pass. Widths of 160 and 320 give 0.5.
  const double found = base > 0 ? v->presentationFrame().width() / base : 0;
  // An expected 0.5 accepts about 0.49 to 0.51, which leaves room for rounding in layouts and
  // animations.
  if (std::fabs(found - ratio) > 0.01) {
    char text[96];
    std::snprintf(text, sizeof text, "the view is %.3f times as wide, not %s", found, s.args[2].c_str());
    return text;
  }
  return std::string();
}

std::string ScriptRunner::advanceUntil(const ScriptStep& s) {
  double bound = 0;
  parseNumber(s.args[1], bound);
  // Whole tenths, so the clock moves by the same steps whatever the bound's digits.
  const long slices = std::lround(std::ceil(bound / kAdvanceSlice));
  // The view is looked for before each move: one already shown leaves the clock alone, and one
  // that appears with the last slice is still found before the bound is tested.
  for (long i = 0; !ui::ViewFinder::shownByIdentifier(s.args[0]); ++i) {
    if (i == slices) return "no view " + quoted(s.args[0]) + " is shown after moving the clock " + s.args[1] + " s";
    ui::EventInjector::advance(kAdvanceSlice);
  }
  return std::string();
}

std::string ScriptRunner::screenshot(const ScriptStep& s) {
  // Lets work that is due change the screen first, so the picture shows the outcome of the steps
  // before.
  ui::EventInjector::pump();
  if (!ui::Screen::main().writeSnapshotPNG(s.args[0])) return "cannot write " + s.args[0];
  std::printf("vexo: screenshot saved: %s\n", s.args[0].c_str());
  return std::string();
}

void ScriptRunner::frame(const ScriptStep& s) {
  // What is due (replies, timers of the frozen clock) first, as before a repaint.
  ui::EventInjector::pump();
  const Clock::time_point start = Clock::now();
  // The picture itself is not used; taking it is what makes the layout and drawing happen between
  // the two time stamps.
  const ui::Image picture = ui::Screen::main().snapshot();
  const Clock::time_point end = Clock::now();
  (void)picture;
  // If the last frame ended at 2.000 s and this one ends at 2.050 s after 8 ms of drawing, the
  // line says draw 8.000 and step 50.000: the step time includes this frame's own drawing.
  const Clock::time_point since = lastFrame_ ? *lastFrame_ : startedAt_;
  // The end of the drawing is stored, taken before the printing below, so the cost of the output
  // falls into the next step's time.
  lastFrame_ = end;
  timespec mono{};
  // Read separately so the printed time is on the system's monotonic clock and other tools can
  // line it up with theirs. Nanoseconds divided by 1000 fill the six digits after the point.
  clock_gettime(CLOCK_MONOTONIC, &mono);
  std::printf("vexo: frame %s: draw %.3f ms, step %.3f ms, at %lld.%06ld s\n", s.args[0].c_str(),
              std::chrono::duration<double, std::milli>(end - start).count(),
              std::chrono::duration<double, std::milli>(end - since).count(), static_cast<long long>(mono.tv_sec),
              mono.tv_nsec / 1000);
  std::fflush(stdout);
}

std::string ScriptRunner::expectSetting(const ScriptStep& s) {
  app::FMDBTool tool;
  // The name was checked at load time, so find has a result here.
  const std::optional<std::string> value = settings().find(s.args[0])->second(tool);
  const std::string shown = value ? *value : kNoValue;
  if (shown != s.args[1]) return "the setting " + s.args[0] + " is " + quoted(shown) + ", not " + quoted(s.args[1]);
  return std::string();
}

std::string ScriptRunner::expectRecord(const ScriptStep& s, bool present) {
  // Dereferenced without a test, as checkArguments let only the three known names through.
  const app::RecordStore store = *storeNamed(s.args[0]);
  const ui::Value record = store.record(s.args[1]);
  // For expect-no-record the null record is the success, and no key or value is looked at.
  if (!present) return record.isNull() ? std::string() : "the " + s.args[0] + " store holds " + quoted(s.args[1]);
  if (record.isNull()) return "the " + s.args[0] + " store holds no record " + quoted(s.args[1]);
  // Fewer than 4 arguments means STORE and ID alone, since 3 were refused at load time; the
  // record's existence is then enough.
  if (s.args.size() < 4) return std::string();
  const ui::Value& value = record[s.args[2]];
  // A missing key and a stored null both read as (none), so a script can demand that a record
  // lacks a value.
  const std::string shown = value.isNull() ? kNoValue : value.stringValue();
  if (shown != s.args[3]) return "the record's " + s.args[2] + " is " + quoted(shown) + ", not " + quoted(s.args[3]);
  return std::string();
}

std::string ScriptRunner::expectSameFile(const ScriptStep& s) {
  std::string a, b;
  if (!readFile(s.args[0], a)) return "cannot read " + s.args[0];
  if (!readFile(s.args[1], b)) return "cannot read " + s.args[1];
  if (a == b) return std::string();
  // The offset counts from 0: "abcd" and "abXd" differ from byte 2. When one file is the beginning
  // of the other, it is the shorter one's size.
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return s.args[0] + " (" + std::to_string(a.size()) + " bytes) and " + s.args[1] + " (" + std::to_string(b.size()) +
         " bytes) differ from byte " + std::to_string(at);
}

std::string ScriptRunner::checkSizes() {
  ui::EventInjector::pump();
  std::string found;
  for (ui::Window* w : ui::Application::shared().windows()) {
    // A hidden window's controls are not on the screen, and their sizes say nothing about it.
    if (w->isHidden()) continue;
    // A view changed since the last pass may still have its old or empty frame; laying out first
    // keeps it from being listed wrongly.
    w->layoutIfNeeded();
    for (const std::string& line : ui::ViewFinder::zeroSizeControls(*w)) found += "\n  " + line;
  }
  return found.empty() ? std::string() : "controls without a size:" + found;
}

std::string ScriptRunner::checkScreens() {
  const ui::Rect screen = ui::Screen::main().bounds();
  std::string found;
  const std::vector<std::string> names = ui::ViewController::registeredNames();
  for (const std::string& name : names) {
    // A fresh screen is made for each name and dropped at the end of its turn, so the screens the
    // client is showing are not touched.
    std::shared_ptr<ui::ViewController> controller = ui::ViewController::instantiate(name);
    if (!controller) {
      found += "\n  " + name + ": its factory made no screen";
      continue;
    }
    // The screen's view as it is built and laid out at the screen's size (not shown).
    const ui::ViewPtr view = controller->view();
    // The frame must be set before the layout, or the controls would be measured at whatever size
    // the view was built with.
    view->setFrame(screen);
    view->layoutIfNeeded();
    const std::vector<std::string> zero = ui::ViewFinder::zeroSizeControls(*view);
    std::printf("vexo: screen %s: %s\n", name.c_str(),
                zero.empty() ? "no control without a size" : "controls without a size");
    for (const std::string& line : zero) found += "\n  " + name + ": " + line;
    if (!zero.empty()) found += "\n  " + name + "'s tree:\n" + view->dumpTree();
  }
  // Without this an empty registry would pass as "nothing found" although no screen was looked at.
  if (names.empty()) return "no screen is registered";
  // Building the screens may have queued work; it is run here, inside this step, and not during
  // the next one.
  ui::EventInjector::pump();
  return found.empty() ? std::string() : "screens with controls without a size:" + found;
}

std::string ScriptRunner::openDetails(const std::string& filmId) {
  auto delegate = app::AppDelegate::appDelegate();
  // The result is null without an application object or a tab bar, or when the selected tab's
  // controller is not a navigation controller; the one test below covers all of these.
  auto* nav = delegate && delegate->tabBarController
                  ? dynamic_cast<ui::NavigationController*>(delegate->tabBarController->selectedViewController())
                  : nullptr;
  if (!nav) return "the current tab has no navigation controller";
  if (!screens::openDetails(nav, filmId, screens::DetailsOrigin::Script)) return "no details screen for " + filmId;
  // Lets the work that opening the screen has queued begin before the next step looks for its
  // views.
  ui::EventInjector::pump();
  return std::string();
}

std::string ScriptRunner::leavePlayer() {
  auto delegate = app::AppDelegate::appDelegate();
  if (!delegate || !delegate->myplayer) return "no film plays";
  // For a film on the decoding path this step itself runs inside that film's loop. The step that
  // started the film returns later, finds that next_ has moved and leaves the script alone.
  delegate->movieDidFinish();
  ui::EventInjector::pump();
  return std::string();
}

}  // namespace vexo
