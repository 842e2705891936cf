// Probing an input through the media layer.
#include "media/MediaProbe.h"

#include <chrono>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

#include "media/FileSessionSink.h"
#include "media/MediaInput.h"
#include "media/VxFilmFile.h"
#include "port/PortLog.h"

namespace {

// The probe; its failure is said in a line of its own (after a program's progress line), except
// when *pCancel (if given) ended it: that is the caller's to tell.
int Probe(const char* url, FILE* out, const std::atomic<bool>* pCancel) {
  AVFormatContext* ic = nullptr;
  int ret = media_open_input(&ic, url, nullptr, nullptr);
  if (ret < 0) {
    char err[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(ret, err, sizeof(err));
    if (!(pCancel && pCancel->load())) port::Sayf("probe: cannot open %s: %s\n", url ? url : "(null)", err);
    return ret;
  }
  ret = avformat_find_stream_info(ic, nullptr);
  if (ret < 0) {
    char err[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(ret, err, sizeof(err));
    if (!(pCancel && pCancel->load())) port::Sayf("probe: no stream information: %s\n", err);
    media_close_input(&ic);
    return ret;
  }
  std::fprintf(out, "container: %s\n", ic->iformat ? ic->iformat->name : "unknown");
  if (ic->duration != AV_NOPTS_VALUE)
    std::fprintf(out, "duration: %.3f s\n", static_cast<double>(ic->duration) / AV_TIME_BASE);
  else std::fprintf(out, "duration: unknown\n");
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    const char* type = av_get_media_type_string(par->codec_type);
    std::fprintf(out, "stream %u: %s %s", i, type ? type : "unknown", avcodec_get_name(par->codec_id));
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      std::fprintf(out, " %dx%d", par->width, par->height);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      std::fprintf(out, " %d Hz %d ch", par->sample_rate, par->ch_layout.nb_channels);
    }
    std::fprintf(out, "\n");
  }
  media_close_input(&ic);
  return 0;
}

}  // namespace

int media_probe(const char* url, FILE* out) { return Probe(url, out, nullptr); }

int media_probe_session(IFileSessionBase* pSession, const char* localPath, long long size, FILE* out,
                        const std::atomic<bool>* pCancel) {
  if (!pSession || size <= 0) return AVERROR(EINVAL);
  auto* sink = new CFileSessionSink();
  sink->SetCurFileSize(size);
  sink->SetLocalFileName(localPath ? localPath : "");
  sink->SetPlayerType(2);  // no buffering notifications: there may be no main loop
  sink->AttachSession(pSession);
  // A cancel turns into the sink's stop flag, which ends the input's waits at once.
  std::atomic<bool> finished{false};
  std::thread watcher;
  if (pCancel) {
    watcher = std::thread([&] {
      while (!finished.load()) {
        if (pCancel->load()) {
          sink->SetStopCurReadTask(1);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  const int ret = Probe(MakeVxFilmUrl(localPath ? localPath : "", sink->GetSinkId()).c_str(), out, pCancel);
  finished.store(true);
  if (watcher.joinable()) watcher.join();
  sink->DetachSession();
  sink->Release();
  return ret;
}
