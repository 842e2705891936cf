// One remux run: the fixed argument vector through the option stage, the output file and its
// streams, the copy loop, release and the result.
#include "media/remux/Remuxer.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avstring.h>
}

#include "media/remux/CmdListings.h"
#include "media/remux/CmdUtils.h"
#include "media/remux/RemuxLoop.h"
#include "media/remux/RemuxOptions.h"

using namespace remux;

namespace {

// One run at a time in the process; also orders one run's state before the next run's.
std::atomic<bool> g_bRunning{false};
// The output stage refused the destination (the run answers -1).
bool g_bOutputFailed = false;

// Gives up from inside the option stage. opt_output_file returns nothing, so the flag is what
// tells mkv2mp4_with_stop about the refusal. exit_program2 frees the output context and empties
// the lists, so a caller must return at once and not touch its OutputFile or AVFormatContext
// pointers again.
void FailOutput(OptionsContext* o) {
  g_bOutputFailed = true;
  exit_program2();
  reset_options(o);
}

// The input stream with the largest picture (video) or the most channels (audio); the first
// of equals wins; -1 when none has a picture or channels. Attached pictures (cover art) are
// not the film's video.
int BestInputStream(enum AVMediaType type) {
  int64_t best = 0;
  int idx = -1;
  for (size_t i = 0; i < input_streams.size(); ++i) {
    const AVStream* st = input_streams[i]->st;
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != type) continue;
    if (type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    int64_t score = 0;
    if (type == AVMEDIA_TYPE_VIDEO) {
      // Set for every video stream looked at, not just the chosen one: with 1920x1080 HEVC first
      // and 640x360 H.264 second, the first stream is picked but the flag ends as 1. With no such
      // stream it keeps the 1 from InitTransParamters.
      bIsH264Codec = par->codec_id == AV_CODEC_ID_H264 ? 1 : 0;
      score = int64_t{par->width} * par->height;  // both ints: the product fits in 64 bits
    } else {
      score = par->ch_layout.nb_channels;
    }
    // With 1280x720 (921600) followed by 1920x1080 (2073600), idx moves to the second. A third
    // stream of that same size fails the strict comparison, and a score of 0 can never win.
    if (score > best) {
      best = score;
      idx = static_cast<int>(i);
    }
  }
  return idx;
}

// Applies the "-metadata key=value" entries with their specifiers; false after a message.
bool ApplyMetadataOptions(OptionsContext* o, AVFormatContext* oc) {
  for (int i = 0; i < o->metadata.nb_opt; ++i) {
    const std::string entry = reinterpret_cast<const char*>(o->metadata.opt[i].u.str);
    // Only the first '=' splits the entry, so "title=a=b" gives the key "title" and the value
    // "a=b".
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      av_log(nullptr, AV_LOG_FATAL, "-metadata %s: expected key=value\n", entry.c_str());
      return false;
    }
    const std::string key = entry.substr(0, eq), value = entry.substr(eq + 1);
    // av_dict_set deletes the key when the value is null, so "title=" removes a title that was
    // copied from the input.
    const char* val = value.empty() ? nullptr : value.c_str();
    char type = 0;
    int index = 0;
    const char* stream_spec = "";
    if (parse_meta_type(o->metadata.opt[i].specifier, &type, &index, &stream_spec) < 0) return false;
    // A stream specifier can match several output streams, so this kind sets its entries here and
    // skips the single-dictionary path below. A result of 0 from check_stream_specifier means no
    // match, a negative one a bad specifier.
    if (type == 's') {
      for (unsigned j = 0; j < oc->nb_streams; ++j) {
        const int r = check_stream_specifier(oc, oc->streams[j], stream_spec);
        if (r < 0) return false;
        if (r > 0) av_dict_set(&oc->streams[j]->metadata, key.c_str(), val, 0);
      }
      continue;
    }
    AVDictionary** m = nullptr;
    if (type == 'g') {
      m = &oc->metadata;
    } else if (type == 'c') {
      if (index < 0 || static_cast<unsigned>(index) >= oc->nb_chapters) {
        av_log(nullptr, AV_LOG_FATAL, "-metadata: the output has no chapter %d\n", index);
        return false;
      }
      m = &oc->chapters[index]->metadata;
    } else if (type == 'p') {
      if (index < 0 || static_cast<unsigned>(index) >= oc->nb_programs) {
        av_log(nullptr, AV_LOG_FATAL, "-metadata: the output has no program %d\n", index);
        return false;
      }
      m = &oc->programs[index]->metadata;
    }
    if (m) av_dict_set(m, key.c_str(), val, 0);
  }
  return true;
}

}  // namespace

// Handler that parse_options calls with the output name. It leaves an OutputFile with its streams
// and an open destination, and transcode_init writes the header later. Streams come before
// metadata because per-stream entries need them. The destination is opened last, so a refusal in
// an earlier step leaves an existing file untouched.
void opt_output_file(void* optctx, const char* filename) {
  auto* o = static_cast<OptionsContext*>(optctx);
  // A lone "-" means standard output. mkv2mp4_with_stop puts "./" before such a destination, so
  // from there it arrives as a file name instead.
  if (!std::strcmp(filename, "-")) filename = "pipe:";
  if (!filtergraphs.empty() || o->nb_audio_channel_maps) {
    av_log(nullptr, AV_LOG_FATAL, "Filter graphs and channel maps need decoding; only stream copy is done here.\n");
    FailOutput(o);
    return;
  }
  AVFormatContext* oc = nullptr;
  const int err = avformat_alloc_output_context2(&oc, nullptr, o->format, filename);
  if (!oc) {
    print_error(filename, err);
    FailOutput(o);
    return;
  }
  // The output gets int_cb and not input_int_cb, so an abort stops the reads while writes can
  // still complete the file.
  oc->interrupt_callback = int_cb;

  auto owned = std::make_unique<OutputFile>();
  OutputFile* of = owned.get();
  of->ctx = oc;
  // Taken before any stream is added, so it marks this output's first entry in output_streams. The
  // stream metadata copy below starts from it.
  of->ost_index = static_cast<int>(output_streams.size());
  of->recording_time = o->recording_time;
  of->start_time = o->start_time;
  of->limit_filesize = o->limit_filesize;
  av_dict_copy(&of->opts, format_opts, 0);
  // From here the list owns oc, so FailOutput can free it on any later error. The raw pointer of
  // stays valid because the move does not relocate the OutputFile itself.
  output_files.push_back(std::move(owned));

  bool ok = true;
  // Without stream maps, at most one video, one audio and one subtitle stream are taken. Finding
  // none of a kind is no error here; an output left with no streams at all is refused in
  // transcode_init, unless its format allows that.
  if (!o->nb_stream_maps) {
    if (!o->video_disable &&
        av_guess_codec(oc->oformat, nullptr, filename, nullptr, AVMEDIA_TYPE_VIDEO) != AV_CODEC_ID_NONE) {
      const int idx = BestInputStream(AVMEDIA_TYPE_VIDEO);
      if (idx >= 0) ok = ok && new_video_stream(o, oc, idx);
    }
    if (ok && !o->audio_disable &&
        av_guess_codec(oc->oformat, nullptr, filename, nullptr, AVMEDIA_TYPE_AUDIO) != AV_CODEC_ID_NONE) {
      const int idx = BestInputStream(AVMEDIA_TYPE_AUDIO);
      if (idx >= 0) ok = ok && new_audio_stream(o, oc, idx);
    }
    // Subtitles are taken only if FFmpeg has an encoder for the container's default subtitle codec
    // or a subtitle codec was named. The first subtitle stream is used, without any ranking.
    if (ok && !o->subtitle_disable && (avcodec_find_encoder(oc->oformat->subtitle_codec) || subtitle_codec_name)) {
      for (size_t i = 0; i < input_streams.size(); ++i) {
        if (input_streams[i]->st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
          ok = new_subtitle_stream(o, oc, static_cast<int>(i)) != nullptr;
          break;
        }
      }
    }
  } else {
    for (int i = 0; ok && i < o->nb_stream_maps; ++i) {
      const StreamMap& map = o->stream_maps[i];
      if (map.disabled) continue;
      // Turns a stream number within one file into an index in the common list: stream 2 of a file
      // whose ist_index is 3 is entry 5. The map's indices must already be valid at this point.
      const int src = input_files[map.file_index]->ist_index + map.stream_index;
      const AVStream* st = input_streams[src]->st;
      switch (st->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
          if (!o->video_disable) ok = new_video_stream(o, oc, src) != nullptr;
          break;
        case AVMEDIA_TYPE_AUDIO:
          if (!o->audio_disable) ok = new_audio_stream(o, oc, src) != nullptr;
          break;
        case AVMEDIA_TYPE_SUBTITLE:
          if (!o->subtitle_disable) ok = new_subtitle_stream(o, oc, src) != nullptr;
          break;
        case AVMEDIA_TYPE_DATA:
          if (!o->data_disable) ok = new_data_stream(o, oc, src) != nullptr;
          break;
        case AVMEDIA_TYPE_ATTACHMENT: ok = new_attachment_stream(o, oc, src) != nullptr; break;
        default:
          av_log(nullptr, AV_LOG_FATAL, "stream #%d:%d is of a kind the remuxer cannot copy\n", map.file_index,
                 map.stream_index);
          ok = false;
      }
    }
  }
  for (int i = 0; ok && i < o->nb_attachments; ++i) {
    char* data = nullptr;
    size_t len = 0;
    // extradata_size is an int and the buffer also carries padding, so the length plus padding
    // must stay within INT_MAX.
    if (cmdutils_read_file(o->attachments[i], &data, &len) < 0 || len > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
      av_log(nullptr, AV_LOG_FATAL, "Could not read attachment %s.\n", o->attachments[i]);
      av_free(data);
      ok = false;
      break;
    }
    OutputStream* ost = new_attachment_stream(o, oc, -1);
    // codecpar takes ownership and frees this buffer with FFmpeg's allocator, so it has to come
    // from there too. The zeroed tail is the padding that FFmpeg's bitstream readers expect after
    // the data.
    auto* extradata = static_cast<uint8_t*>(av_mallocz(len + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ost || !extradata) {
      av_free(data);
      av_free(extradata);
      ok = false;
      break;
    }
    std::memcpy(extradata, data, len);
    av_free(data);
    ost->st->codecpar->extradata = extradata;
    ost->st->codecpar->extradata_size = static_cast<int>(len);
    // "/fonts/a.ttf" is stored as "a.ttf". A filename entry that is already set on the stream is
    // kept.
    const char* base = std::strrchr(o->attachments[i], '/');
    av_dict_set(&ost->st->metadata, "filename", base ? base + 1 : o->attachments[i], AV_DICT_DONT_OVERWRITE);
  }
  // Shared exit for the stream steps above. They only clear ok, because releasing the run inside
  // the loops would free the lists they are walking.
  if (!ok) {
    FailOutput(o);
    return;
  }

  // Metadata maps, then chapters, then what is copied automatically.
  for (int i = 0; i < o->metadata_map.nb_opt; ++i) {
    const char* value = reinterpret_cast<const char*>(o->metadata_map.opt[i].u.str);
    char* p = nullptr;
    // For "0:s:1" the number is 0 and p stops at the colon, so "s:1" is passed on as the
    // specifier. An index of -1 is allowed and passes a null source context.
    const long in_file_index = std::strtol(value, &p, 0);
    if (in_file_index >= static_cast<long>(input_files.size()) || in_file_index < -1) {
      av_log(nullptr, AV_LOG_FATAL, "Invalid input file index %ld while processing metadata maps\n", in_file_index);
      FailOutput(o);
      return;
    }
    if (copy_metadata(o->metadata_map.opt[i].specifier, *p ? p + 1 : p, oc,
                      in_file_index >= 0 ? input_files[in_file_index]->ctx : nullptr, o) < 0) {
      FailOutput(o);
      return;
    }
  }
  if (o->chapters_input_file >= static_cast<int>(input_files.size())) {
    // INT_MAX acts as "no file chosen": the first input with chapters is used, or -1 when there is
    // none, which skips the copy. Any other index past the list is an error.
    if (o->chapters_input_file == INT_MAX) {
      o->chapters_input_file = -1;
      for (size_t i = 0; i < input_files.size(); ++i) {
        if (input_files[i]->ctx->nb_chapters) {
          o->chapters_input_file = static_cast<int>(i);
          break;
        }
      }
    } else {
      av_log(nullptr, AV_LOG_FATAL, "Invalid input file index %d in chapter mapping.\n", o->chapters_input_file);
      FailOutput(o);
      return;
    }
  }
  if (o->chapters_input_file >= 0 &&
      copy_chapters(input_files[o->chapters_input_file].get(), of, !o->metadata_chapters_manual) < 0) {
    FailOutput(o);
    return;
  }
  // Only the first input supplies global metadata, and AV_DICT_DONT_OVERWRITE keeps what the
  // metadata maps have already put there.
  if (!o->metadata_global_manual && !input_files.empty())
    av_dict_copy(&oc->metadata, input_files[0]->ctx->metadata, AV_DICT_DONT_OVERWRITE);
  if (!o->metadata_streams_manual) {
    for (size_t i = of->ost_index; i < output_streams.size(); ++i) {
      const OutputStream* ost = output_streams[i].get();
      if (ost->source_index < 0) continue;
      av_dict_copy(&ost->st->metadata, input_streams[ost->source_index]->st->metadata, AV_DICT_DONT_OVERWRITE);
    }
  }
  // Runs after the automatic copies because its av_dict_set calls overwrite, so values given
  // explicitly win over those from the input.
  if (!ApplyMetadataOptions(o, oc)) {
    FailOutput(o);
    return;
  }
  // Seconds to microseconds: 0.5 becomes 500000.
  oc->max_delay = static_cast<int>(o->mux_max_delay * AV_TIME_BASE);

  if (!(oc->oformat->flags & AVFMT_NOFILE)) {
    if (assert_file_overwrite(filename) < 0) {
      FailOutput(o);
      return;
    }
    // avio_open2 takes out the options it recognises and leaves the rest in of->opts for
    // avformat_write_header.
    const int e = avio_open2(&oc->pb, filename, AVIO_FLAG_WRITE, &oc->interrupt_callback, &of->opts);
    if (e < 0) {
      print_error(filename, e);
      FailOutput(o);
      return;
    }
  }
  reset_options(o);
}

// Copies each source stream's parameters to its output stream, then writes the headers. Errors
// kept in ret still get the stream mapping printed and all end as kRemuxStreamSetupFailed,
// whatever their value, while the direct returns skip that printout. Releasing the run is left to
// mkv2mp4_with_stop.
int transcode_init() {
  for (size_t i = 0; i < output_files.size(); ++i) {
    AVFormatContext* oc = output_files[i]->ctx;
    if (!oc->nb_streams && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
      av_dump_format(oc, static_cast<int>(i), oc->url, 1);
      av_log(nullptr, AV_LOG_ERROR, "Output file #%zu does not contain any stream\n", i);
      return kRemuxNoStream;
    }
  }

  char error[1024] = {0};
  int ret = 0;
  for (auto& owned : output_streams) {
    OutputStream* ost = owned.get();
    AVFormatContext* oc = output_files[ost->file_index]->ctx;
    if (ost->source_index < 0) continue;  // an attachment made from a file
    InputStream* ist = input_streams[ost->source_index].get();
    if (!ost->stream_copy) {
      std::snprintf(error, sizeof(error), "Stream #%d:%d needs encoding; only stream copy is done here",
                    ost->file_index, ost->index);
      ret = AVERROR(ENOSYS);
      break;
    }
    if (!ost->bitstream_filters.empty()) {
      std::snprintf(error, sizeof(error), "Bitstream filters on stream #%d:%d are not applied by a stream copy here",
                    ost->file_index, ost->index);
      ret = AVERROR(ENOSYS);
      break;
    }
    const AVCodecParameters* ipar = ist->st->codecpar;
    AVCodecParameters* par = ost->st->codecpar;
    if (static_cast<uint64_t>(ipar->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE > INT_MAX) return kRemuxNoStream;
    // Saved first because avcodec_parameters_copy overwrites the whole structure, including a tag
    // already set on the output stream.
    const uint32_t forced_tag = par->codec_tag;
    if (avcodec_parameters_copy(par, ipar) < 0) return kRemuxNoMemory;
    uint32_t tag = ipar->codec_tag;
    // The input's tag is dropped only if the container's table does not map it to this codec and
    // does have a tag of its own for it. A container without a table, or without a tag for the
    // codec, keeps the input's.
    if (oc->oformat->codec_tag && av_codec_get_id(oc->oformat->codec_tag, tag) != ipar->codec_id &&
        av_codec_get_tag(oc->oformat->codec_tag, ipar->codec_id) > 0)
      tag = 0;  // the muxer picks its own
    par->codec_tag = forced_tag ? forced_tag : tag;
    AVRational tb = ist->st->time_base;
    // Brings the fraction to lowest terms, for example 2/48000 to 1/24000. It is only a request:
    // avformat_write_header may choose another time base, so timestamps must be rescaled to the
    // one in force after it.
    if (tb.num > 0 && tb.den > 0) av_reduce(&tb.num, &tb.den, tb.num, tb.den, INT_MAX);
    ost->st->time_base = tb;
    extra_size += ipar->extradata_size;
    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO: {
        // The container's aspect ratio wins over the codec's. Both output fields get the same
        // value because libavformat compares them when it writes the header.
        AVRational sar = ist->st->sample_aspect_ratio.num ? ist->st->sample_aspect_ratio : ipar->sample_aspect_ratio;
        if (!sar.num) sar = AVRational{0, 1};
        ost->st->sample_aspect_ratio = sar;
        par->sample_aspect_ratio = sar;
        ost->st->avg_frame_rate = ist->st->avg_frame_rate;
        break;
      }
      case AVMEDIA_TYPE_AUDIO:
        if (audio_volume != 256) {
          std::snprintf(error, sizeof(error), "-acodec copy and -vol are incompatible (frames are not decoded)");
          ret = AVERROR(EINVAL);
          break;
        }
        // A block_align of 1 for MP3, and any value for AC-3, is replaced by 0 (unspecified),
        // since compressed frames are not fixed blocks of that size.
        if ((par->block_align == 1 && par->codec_id == AV_CODEC_ID_MP3) || par->codec_id == AV_CODEC_ID_AC3)
          par->block_align = 0;
        break;
      default: break;
    }
    // The break in the audio case leaves only the switch, so the error needs this second test to
    // end the loop.
    if (ret) break;
    // Stream side data such as the display matrix of a turned picture goes along.
    for (int i = 0; i < ist->st->nb_side_data; ++i) {
      const AVPacketSideData& sd = ist->st->side_data[i];
      // The output stream gets a buffer of its own, so the input and output contexts can be freed
      // independently.
      uint8_t* dst = av_stream_new_side_data(ost->st, sd.type, sd.size);
      if (!dst) return kRemuxNoMemory;
      std::memcpy(dst, sd.data, sd.size);
    }
  }

  if (!ret) {
    for (auto& ist : input_streams) {
      ist->next_dts = AV_NOPTS_VALUE;
      ist->next_pts = AV_NOPTS_VALUE;
      ist->is_start = 1;
    }
    for (auto& f : input_files) {
      for (unsigned i = 0; i < f->ctx->nb_programs; ++i) {
        AVProgram* p = f->ctx->programs[i];
        bool discard = true;
        for (unsigned j = 0; j < p->nb_stream_indexes; ++j) {
          // Stream numbers beyond nb_streams have no entry in input_streams and must not be looked
          // up. A program with no stream in use, or with none at all, is discarded as a whole.
          if (p->stream_index[j] >= static_cast<unsigned>(f->nb_streams)) continue;
          if (!input_streams[f->ist_index + p->stream_index[j]]->discard) discard = false;
        }
        if (discard) p->discard = AVDISCARD_ALL;
      }
    }
    for (size_t i = 0; i < output_files.size(); ++i) {
      OutputFile* of = output_files[i].get();
      // Comes after all stream setup because the muxer reads the codec parameters, tags and side
      // data here.
      if (avformat_write_header(of->ctx, &of->opts) < 0) {
        std::snprintf(error, sizeof(error),
                      "Could not write header for output file #%zu (incorrect codec parameters ?)", i);
        ret = AVERROR(EINVAL);
        break;
      }
    }
  }

  for (size_t i = 0; i < output_files.size(); ++i)
    av_dump_format(output_files[i]->ctx, static_cast<int>(i), output_files[i]->ctx->url, 1);
  av_log(nullptr, AV_LOG_INFO, "Stream mapping:\n");
  for (const auto& ost : output_streams) {
    if (ost->source_index < 0) continue;
    const InputStream* ist = input_streams[ost->source_index].get();
    av_log(nullptr, AV_LOG_INFO, "  Stream #%d:%d -> #%d:%d", ist->file_index, ist->st->index, ost->file_index,
           ost->index);
    if (ost->stream_copy) av_log(nullptr, AV_LOG_INFO, " (copy)");
    av_log(nullptr, AV_LOG_INFO, "\n");
  }
  if (ret) {
    av_log(nullptr, AV_LOG_ERROR, "%s\n", error);
    return kRemuxStreamSetupFailed;
  }
  return 0;
}

int SigleToTranscodecThread(int value) {
  received_to_stop = value;
  return value;
}

// received_abort makes input_interrupt_cb break a blocked read, and received_sigterm ends the
// loop. received_nb_signals is left alone, so decode_interrupt_cb does not start failing the
// output's writes.
void AbortTranscode() {
  received_abort = 1;
  received_sigterm = 1;
}

bool IsTranscodeRunning() { return g_bRunning.load(); }

// Zero and negative values both switch the time-out off; 15 seconds is passed as 15000000.
void SetTranscodeNetworkTimeout(int64_t microseconds) { network_read_timeout = microseconds > 0 ? microseconds : 0; }

int64_t GetTransCodecCurrentTime() { return nTransCurrentTime.load(); }
int64_t GetTransRealTime() { return nTransRealTime.load(); }
int GetVideoCodecIs264() { return bIsH264Codec.load(); }
int GetMp4MutexFailReason() { return nMp4MutexFailReason.load(); }

int mkv2mp4(const char* source, const char* destination, int64_t start, int64_t end) {
  return mkv2mp4_with_stop(source, destination, start, end, nullptr);
}

int mkv2mp4_with_stop(const char* source, const char* destination, int64_t start, int64_t end,
                      const std::atomic<bool>* pStop, RemuxRunFigures* figures) {
  if (!source || !destination) return -1;
  bool expected = false;
  // Claims the process-wide state in one atomic step. This must come before InitTransParamters, or
  // a refused call would wipe the flags and figures of the run in progress. On this return and the
  // one for null paths, figures is left unwritten.
  if (!g_bRunning.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    std::fprintf(stderr, "mkv2mp4: another remux is running; %s not started\n", destination);
    return kRemuxBusy;
  }
  InitTransParamters();

  // "ffmpeg [-ss S] -i SOURCE -y -acodec copy -vcodec copy DESTINATION"
  std::vector<std::string> words = {"ffmpeg"};
  // Placed before -i, the seek applies to the input. A start of 0 or less adds no option, so
  // reading begins at the front.
  if (start > 0) {
    words.push_back("-ss");
    words.push_back(std::to_string(start));
  }
  words.insert(words.end(), {"-i", source, "-y", "-acodec", "copy", "-vcodec", "copy"});
  // A destination that starts with '-' is a relative path, not an option.
  words.push_back(destination[0] == '-' ? std::string("./") + destination : std::string(destination));
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not be changed from here on. The closing
  // null is not counted in argc.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  // end - start cannot overflow: start >= 0 and end > 0.
  const int64_t span = (start >= 0 && end > 0 && start < end) ? end - start : 0;
  const int duration_limit = span > INT_MAX ? INT_MAX : static_cast<int>(span);

  OptionsContext o{};
  reset_options(&o);
  av_log_set_flags(AV_LOG_SKIP_REPEATED);
  parse_loglevel(argc, argv.data(), options);
  avformat_network_init();
  show_banner(argc, argv.data(), options);
  const int cpu_idx = locate_option(argc, argv.data(), options, "cpuflags");
  if (cpu_idx && cpu_idx + 1 < argc) opt_cpuflags("cpuflags", argv[cpu_idx + 1]);

  // The flag outlives a run, so it is cleared before parsing. Otherwise one refused destination
  // would make the following runs fail too.
  g_bOutputFailed = false;
  int ret = parse_options(&o, argc, argv.data(), options, opt_output_file);
  if (ret < 0 || g_bOutputFailed) {
    ret = -1;
  } else if (output_files.empty() || input_files.empty()) {
    if (output_files.empty() && input_files.empty()) {
      av_log(nullptr, AV_LOG_INFO,
             "Simple media file converter\nusage: %s [options] [[infile options] -i infile]... {[outfile options] "
             "outfile}...\n\n",
             "ffmpeg");
      av_log(nullptr, AV_LOG_WARNING, "Use -h to get full help or, even better, run 'man %s'\n", "ffmpeg");
    } else if (output_files.empty()) {
      av_log(nullptr, AV_LOG_FATAL, "At least one output file must be specified\n");
    } else {
      av_log(nullptr, AV_LOG_FATAL, "At least one input file must be specified\n");
    }
    ret = -1;
  } else {
    ret = transcode(duration_limit, pStop);
  }
  // Reached on every path after parsing. Following a FailOutput it is the second call and finds
  // the lists already empty. The network layer is shut down only after the contexts that use it
  // are closed.
  exit_program2();
  uninit_options(&o);
  avformat_network_deinit();
  // Any result of 0 or more counts as success and is returned as 0; negative codes pass through
  // unchanged.
  if (ret >= 0) {
    bTransStopAutoFlag = 1;
    ret = 0;
  }
  // Copied while this run still holds g_bRunning. Once that is released, another run may reset the
  // globals, so the Get functions could already show its values.
  if (figures) {
    figures->total = nTransTotalTime.load();
    figures->current = nTransCurrentTime.load();
    figures->real = nTransRealTime.load();
    figures->mp4Fail = nMp4MutexFailReason.load();
    figures->inputError = nTransInputError.load();
  }
  // The release pairs with the acquire in compare_exchange_strong, so the next run sees all that
  // this one wrote, including the emptied lists. No shared state may be touched after it.
  g_bRunning.store(false, std::memory_order_release);
  return ret;
}
