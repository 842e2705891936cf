// The audio check of a remuxed segment, read with libavformat.
#include "media/remux/AudioCodecSuitQT.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// The AAC object type of an AudioSpecificConfig (1 main, 2 LC, ...), 0 when there is none.
int AacObjectType(const AVCodecParameters* par) {
  if (!par->extradata || par->extradata_size < 1) return 0;
  const uint8_t* p = par->extradata;
  int aot = p[0] >> 3;
  if (aot == 31) {
    if (par->extradata_size < 2) return 0;
    aot = 32 + (((p[0] & 7) << 3) | (p[1] >> 5));
  }
  return aot;
}

// MPEG-1 audio (ISO 11172-3) runs at 32, 44.1 or 48 kHz; the lower rates are MPEG-2 audio.
bool IsMpeg1Audio(const AVCodecParameters* par) {
  if (par->codec_id != AV_CODEC_ID_MP1 && par->codec_id != AV_CODEC_ID_MP2 && par->codec_id != AV_CODEC_ID_MP3)
    return false;
  return par->sample_rate == 32000 || par->sample_rate == 44100 || par->sample_rate == 48000;
}

}  // namespace

int AudioCodecSuitQT(const char* mp4Path) {
  if (!mp4Path || !*mp4Path) return 1;
  AVFormatContext* ic = nullptr;
  AVDictionary* opts = nullptr;
  // The segment is a local file and may name nothing else to open.
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  const int ret = avformat_open_input(&ic, mp4Path, nullptr, &opts);
  av_dict_free(&opts);
  if (ret < 0) return 1;
  int suit = 1;
  for (unsigned i = 0; i < ic->nb_streams && suit; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (par->codec_id == AV_CODEC_ID_AC3) suit = 0;
    else if (par->codec_id == AV_CODEC_ID_AAC && AacObjectType(par) == 1) suit = 0;
    else if (IsMpeg1Audio(par)) suit = 0;
  }
  avformat_close_input(&ic);
  return suit;
}
