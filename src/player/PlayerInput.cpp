// Opening films for the demuxer.
#include "player/PlayerInput.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "media/MediaInput.h"
#include "media/VxFilmFile.h"

namespace {

bool StartsWithNoCase(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix)
    if (std::tolower(static_cast<unsigned char>(*s)) != std::tolower(static_cast<unsigned char>(*prefix))) return false;
  return true;
}

// True for "scheme:" at the start (letters, digits, '+', '-', '.' after a letter).
bool HasScheme(const char* url) {
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (const char* p = url + 1; *p; ++p) {
    if (*p == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '+' && *p != '-' && *p != '.') return false;
  }
  return false;
}

// The path of a local name: as it is, or after "file:" ("file:///x" and "file:/x" alike).
std::string LocalPath(const char* url) {
  if (!StartsWithNoCase(url, "file:")) return url;
  const char* p = url + 5;
  if (p[0] == '/' && p[1] == '/') p += 2;
  return p;
}

}  // namespace

PlayerInput::~PlayerInput() {
  if (local_pb_) avio_closep(&local_pb_);
}

PlayerInput::Kind PlayerInput::Classify(const char* url) {
  if (!url || !*url) return Kind::kNone;
  if (IsVxFilmUrl(url)) return Kind::kVxFilm;
  if (StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://")) return Kind::kHttp;
  if (StartsWithNoCase(url, "file:")) return LocalPath(url).empty() ? Kind::kNone : Kind::kLocalFile;
  if (HasScheme(url)) return Kind::kNone;
  return Kind::kLocalFile;
}

int PlayerInput::Open(AVFormatContext** ic, const char* url, const AVInputFormat* fmt) {
  kind_ = Classify(url);
  switch (kind_) {
    case Kind::kNone:
      std::fprintf(stderr, "%s: refused: not a local file, an http(s) URL or a film link\n", url ? url : "");
      avformat_free_context(*ic);
      *ic = nullptr;
      return AVERROR(EPROTONOSUPPORT);
    case Kind::kVxFilm:
      // The media layer's reader: its demuxer may open nothing further.
      return media_open_input(ic, url, fmt, nullptr);
    case Kind::kHttp: {
      AVDictionary* opts = nullptr;
      av_dict_set(&opts, "protocol_whitelist", "http,https,tcp,tls,crypto", 0);
      const int ret = avformat_open_input(ic, url, fmt, &opts);
      av_dict_free(&opts);
      return ret;
    }
    case Kind::kLocalFile: {
      const std::string path = LocalPath(url);
      AVDictionary* opts = nullptr;
      av_dict_set(&opts, "protocol_whitelist", "file", 0);
      // "file:" keeps any colon or comma in the name from naming another protocol.
      int ret = avio_open2(&local_pb_, ("file:" + path).c_str(), AVIO_FLAG_READ, &(*ic)->interrupt_callback, &opts);
      av_dict_free(&opts);
      if (ret < 0) {
        avformat_free_context(*ic);
        *ic = nullptr;
        return ret;
      }
      (*ic)->pb = local_pb_;
      // The file's bytes may name other files (a playlist, a concatenation list): none opens.
      av_freep(&(*ic)->protocol_whitelist);
      (*ic)->protocol_whitelist = av_strdup("");
      ret = avformat_open_input(ic, path.c_str(), fmt, nullptr);
      if (ret < 0) avio_closep(&local_pb_);
      return ret;
    }
  }
  return AVERROR(EINVAL);
}

void PlayerInput::Close(AVFormatContext** ic) {
  if (ic && *ic) {
    if (kind_ == Kind::kVxFilm) media_close_input(ic);
    else avformat_close_input(ic);
  }
  if (local_pb_) avio_closep(&local_pb_);
  kind_ = Kind::kNone;
}
