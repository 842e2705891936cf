// Demuxer inputs, with the engine-backed reader for vxfilm:// URLs.
#include "media/MediaInput.h"

#include <cstdio>

#include "media/VxFilmFile.h"

namespace {

constexpr int kIoBufferSize = 32768;

int ReadPacket(void* opaque, uint8_t* buf, int size) {
  const int n = static_cast<CVxFilmFile*>(opaque)->Read(buf, size);
  return n > 0 ? n : AVERROR_EOF;
}

int64_t SeekPacket(void* opaque, int64_t offset, int whence) {
  auto* file = static_cast<CVxFilmFile*>(opaque);
  if (whence & AVSEEK_SIZE) return file->Seek(0, CVxFilmFile::kSeekSize);
  const int64_t r = file->Seek(offset, whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(EINVAL) : r;
}

// Frees the custom I/O context: its buffer (which the library may have replaced) and reader.
void FreeVxFilmIo(AVIOContext** ppb) {
  AVIOContext* pb = *ppb;
  if (!pb) return;
  delete static_cast<CVxFilmFile*>(pb->opaque);
  av_freep(&pb->buffer);
  avio_context_free(ppb);
}

}  // namespace

int media_open_input(AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options) {
  if (!ps) return AVERROR(EINVAL);
  if (!IsVxFilmUrl(url)) return avformat_open_input(ps, url, fmt, options);

  auto* file = new CVxFilmFile();
  if (file->Open(url) != 0) {
    delete file;
    avformat_free_context(*ps);
    *ps = nullptr;
    return AVERROR(EIO);
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  AVIOContext* pb =
      buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, file, ReadPacket, nullptr, SeekPacket) : nullptr;
  AVFormatContext* ic = *ps ? *ps : avformat_alloc_context();
  if (!pb || !ic) {
    if (pb) {
      FreeVxFilmIo(&pb);
    } else {
      av_free(buffer);
      delete file;
    }
    avformat_free_context(ic);
    *ps = nullptr;
    return AVERROR(ENOMEM);
  }
  ic->pb = pb;
  // A film's bytes come from peers: a demuxer that names other files or URLs in them (a
  // playlist, a concatenation list, external references) opens nothing from here.
  if (!ic->protocol_whitelist) ic->protocol_whitelist = av_strdup("");
  // The local path gives the demuxer's probe the file name's suffix; nothing is opened by name.
  const std::string name = file->GetLocalPath();
  const int ret = avformat_open_input(&ic, name.c_str(), fmt, options);
  if (ret < 0) {
    // The library freed the format context; the custom I/O context is ours.
    FreeVxFilmIo(&pb);
    *ps = nullptr;
    return ret;
  }
  *ps = ic;
  return 0;
}

void media_close_input(AVFormatContext** ps) {
  if (!ps || !*ps) return;
  AVIOContext* pb = (*ps)->pb;
  const bool ours = pb && pb->read_packet == ReadPacket;
  avformat_close_input(ps);
  if (ours) FreeVxFilmIo(&pb);
}
