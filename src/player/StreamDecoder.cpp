// Decoders of streams.
#include "player/StreamDecoder.h"

#include <cstdio>

// Builds a decoder context for a stream: copies the stream's parameters, finds the decoder,
// applies the core's options and opens it. A context is returned only when it is fully open, and
// the caller then owns it; each later failure frees the context and returns null.
AVCodecContext* OpenStreamDecoder(const AVStream* st, const CoreOptions& core) {
  AVCodecContext* avctx = avcodec_alloc_context3(nullptr);
  if (!avctx) return nullptr;
  if (avcodec_parameters_to_context(avctx, st->codecpar) < 0) {
    avcodec_free_context(&avctx);
    return nullptr;
  }
  avctx->pkt_timebase = st->time_base;
  const AVCodec* codec = avcodec_find_decoder(avctx->codec_id);
  if (!codec) {
    std::fprintf(stderr, "No codec could be found with id %d\n", static_cast<int>(avctx->codec_id));
    avcodec_free_context(&avctx);
    return nullptr;
  }
  avctx->codec_id = codec->id;
  int lowres = core.lowres;
  if (lowres > codec->max_lowres) {
    std::fprintf(stderr, "The maximum value for lowres supported by the decoder is %d\n", codec->max_lowres);
    lowres = codec->max_lowres;
  }
  avctx->lowres = lowres;
  avctx->workaround_bugs = core.workaround_bugs;
  avctx->error_concealment = core.error_concealment;
  if (core.fast) avctx->flags2 |= AV_CODEC_FLAG2_FAST;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "threads", "auto", 0);
  if (avcodec_open2(avctx, codec, &opts) < 0) {
    av_dict_free(&opts);
    avcodec_free_context(&avctx);
    return nullptr;
  }
  // avcodec_open2 takes out the entries it used, so one that is left was not recognised, and the
  // open counts as failed.
  if (const AVDictionaryEntry* t = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
    std::fprintf(stderr, "Option %s not found.\n", t->key);
    av_dict_free(&opts);
    avcodec_free_context(&avctx);
    return nullptr;
  }
  av_dict_free(&opts);
  return avctx;
}
