// Shared pieces of the remuxer tests: films made once with the ffmpeg program and kept in a
// cache folder, and the packets of a media file for comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/MediaTestSupport.h"

namespace remuxtest {

// A film arriving through the engine's reader: the bytes before `available` and the film's
// tail from `m_tailStart` (its index and tags, which the engine fetches early) are there.
using ArrivingSession = mediatest::FakeFileSession;

// A film made by the ffmpeg program from the given output arguments (after the lavfi inputs
// "testsrc2" and "anoisesrc" of the given length), kept under a cache folder in /tmp so the
// test processes make it once; empty when ffmpeg is missing or fails.
std::string CachedFilm(const std::string& name, int seconds, const std::vector<std::string>& outputArgs);
// 320x240 H.264 (2 s GOP, B-frames) and AAC of noise, so every packet differs: "mkv" or "flv".
std::string H264AacFilm(const std::string& ext, int seconds);
// Any ffmpeg command (arguments after "ffmpeg -nostdin -v error -y"), made once into the
// cache folder as name; empty on failure.
std::string CachedOutput(const std::string& name, const std::vector<std::string>& args);

struct Packet {
  int type;  // AVMediaType
  int size;
  uint32_t crc;
  int64_t pts_ms;
  int flags;
  bool operator==(const Packet&) const = default;
  bool operator<(const Packet& o) const {
    return type != o.type ? type < o.type : size != o.size ? size < o.size : crc < o.crc;
  }
};

// Every packet of the file in file order; empty when it cannot be opened. ok turns false when
// reading stops on an error other than the end of the file.
std::vector<Packet> ReadPackets(const std::string& path, bool* ok = nullptr);
// Packets of one media type.
std::vector<Packet> OfType(const std::vector<Packet>& all, int type);

// The remuxer's position (ms) once it stops moving past 5 s while the reader keeps asking the
// session for bytes, i.e. the run waits for the film; -1 when that does not happen in time.
int64_t WaitForStall(const ArrivingSession& session, double seconds);

}  // namespace remuxtest
