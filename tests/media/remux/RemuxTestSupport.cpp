/*
 * Builds test films by running ffmpeg and reads media files back as packet lists that tests can
 * compare. The film helpers stack: H264AacFilm supplies encoder settings to CachedFilm, which puts
 * the generated picture and sound inputs before them, and CachedOutput runs the command unless the
 * cache folder already holds the result. A failure at any level comes back as an empty path.
 */
#include "RemuxTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "media/MediaTestSupport.h"
#include "media/remux/RemuxState.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
}

namespace remuxtest {

namespace {

// Films made once and kept for later runs (the build tree's folder, else one in /tmp).
std::string CacheFolder() {
#ifdef VEXO_REMUX_FIXTURES_DIR
  const std::string dir = VEXO_REMUX_FIXTURES_DIR;
#else
  const std::string dir = "/tmp/vexo-remux-fixtures-v2-" + std::to_string(getuid());
#endif
  mkdir(dir.c_str(), 0700);
  return dir;
}

}  // namespace

// The name alone is the cache key: an existing non-empty file is returned without looking at args,
// so changed arguments need a new name.
std::string CachedOutput(const std::string& name, const std::vector<std::string>& args) {
  const std::string path = CacheFolder() + "/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
  if (!mediatest::HaveProgram("ffmpeg")) return std::string();
  // Made under a name of this process, then renamed: test processes running side by side
  // never see half a file.
  const size_t dot = name.rfind('.');
  // The extension stays last because ffmpeg picks the container from it: "a.mkv" in process 12
  // becomes "tmp-12-a-part.mkv". Being in the same folder as the final path keeps the rename on
  // one file system.
  const std::string tmp = CacheFolder() + "/tmp-" + std::to_string(getpid()) + "-" + name.substr(0, dot) + "-part" +
                          (dot == std::string::npos ? std::string() : name.substr(dot));
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(tmp);
  if (mediatest::RunProgram(argv) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return std::string();
  }
  return path;
}

std::string CachedFilm(const std::string& name, int seconds, const std::vector<std::string>& outputArgs) {
  const std::string d = std::to_string(seconds);
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=duration=" + d + ":size=320x240:rate=25",
                                   "-f", "lavfi", "-i", "anoisesrc=d=" + d + ":c=white:r=44100:a=0.2:seed=7"};
  args.insert(args.end(), outputArgs.begin(), outputArgs.end());
  return CachedOutput(name, args);
}

std::string H264AacFilm(const std::string& ext, int seconds) {
  // At 25 frames a second, -g 50 with an equal -keyint_min puts a key frame every 2 s, and
  // -sc_threshold 0 stops scene cuts from adding others.
  const std::string mkv =
      CachedFilm("h264aac" + std::to_string(seconds) + ".mkv", seconds,
                 {"-c:v", "libx264", "-preset",     "ultrafast", "-crf",          "30", "-bf",      "2",
                  "-g",   "50",      "-keyint_min", "50",        "-sc_threshold", "0",  "-pix_fmt", "yuv420p",
                  "-c:a", "aac",     "-b:a",        "64k",       "-shortest"});
  if (ext == "mkv" || mkv.empty()) return mkv;
  // Stream copy avoids a second encode, so the other container carries the same encoded film.
  return CachedOutput("h264aac" + std::to_string(seconds) + "." + ext, {"-i", mkv, "-c", "copy"});
}

std::vector<Packet> ReadPackets(const std::string& path, bool* ok) {
  std::vector<Packet> out;
  if (ok) *ok = false;
  AVFormatContext* ic = nullptr;
  if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return out;
  if (avformat_find_stream_info(ic, nullptr) < 0) {
    avformat_close_input(&ic);
    return out;
  }
  AVPacket* pkt = av_packet_alloc();
  int ret;
  while ((ret = av_read_frame(ic, pkt)) >= 0) {
    const AVStream* st = ic->streams[pkt->stream_index];
    const uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0, pkt->data, static_cast<size_t>(pkt->size));
    // A missing time is passed through as it is, since rescaling would treat the marker as a
    // number.
    const int64_t ms = pkt->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(pkt->pts, st->time_base, {1, 1000});
    out.push_back({st->codecpar->codec_type, pkt->size, crc, ms, pkt->flags});
    av_packet_unref(pkt);
  }
  // The loop ends on any negative result; only end of file counts as a full read.
  if (ok) *ok = ret == AVERROR_EOF;
  av_packet_free(&pkt);
  avformat_close_input(&ic);
  return out;
}

int64_t WaitForStall(const ArrivingSession& session, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 10); ++i) {
    const int64_t before = nTransCurrentTimeMill.load();
    const int reads = session.m_nReads.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // An unchanged position alone could also mean a finished run, so more than five new reads
    // within the 100 ms are required too.
    if (before > 5000 && nTransCurrentTimeMill.load() == before && session.m_nReads.load() > reads + 5) return before;
  }
  return -1;
}

std::vector<Packet> OfType(const std::vector<Packet>& all, int type) {
  std::vector<Packet> out;
  for (const auto& p : all)
    if (p.type == type) out.push_back(p);
  return out;
}

}  // namespace remuxtest
