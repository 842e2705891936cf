// Banner, listings and file helpers of the media tools.
#include "media/remux/CmdListings.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// Prints the tools' banner, answers their listing options and holds their file and prompt helpers.
// Banner and version text goes through av_log at a given level, while the licence and the lists go
// straight to standard output through Out. The listing handlers share the two-argument signature
// that the option parser calls, ignore both values and return 0, because the parser takes a
// negative result as failure. The library table pairs the version numbers compiled in from the
// headers with functions that ask the library in use at run time.
struct LibInfo {
  const char* name;
  int build_major, build_minor, build_micro;
  unsigned (*version)();
  const char* (*configuration)();
};

// Row order is print order. The names lack the "lib" prefix because the format string in
// print_all_libs_info adds it.
const LibInfo kLibs[] = {
    {"avutil", LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_MINOR, LIBAVUTIL_VERSION_MICRO, avutil_version,
     avutil_configuration},
    {"avcodec", LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_MINOR, LIBAVCODEC_VERSION_MICRO, avcodec_version,
     avcodec_configuration},
    {"avformat", LIBAVFORMAT_VERSION_MAJOR, LIBAVFORMAT_VERSION_MINOR, LIBAVFORMAT_VERSION_MICRO, avformat_version,
     avformat_configuration},
    {"avfilter", LIBAVFILTER_VERSION_MAJOR, LIBAVFILTER_VERSION_MINOR, LIBAVFILTER_VERSION_MICRO, avfilter_version,
     avfilter_configuration},
    {"swscale", LIBSWSCALE_VERSION_MAJOR, LIBSWSCALE_VERSION_MINOR, LIBSWSCALE_VERSION_MICRO, swscale_version,
     swscale_configuration},
    {"swresample", LIBSWRESAMPLE_VERSION_MAJOR, LIBSWRESAMPLE_VERSION_MINOR, LIBSWRESAMPLE_VERSION_MICRO,
     swresample_version, swresample_configuration},
};

// The attribute makes the compiler check the values against fmt as it does for printf: the format
// is parameter 1 and the values start at 2.
void Out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Out(const char* fmt, ...) {
  va_list vl;
  va_start(vl, fmt);
  std::vfprintf(stdout, fmt, vl);
  va_end(vl);
}

}  // namespace

void print_program_info(int flags, int level) {
  const char* indent = (flags & INDENT) ? "  " : "";
  av_log(nullptr, level, "%s version %s", program_name, kToolVersion);
  if (flags & SHOW_COPYRIGHT) av_log(nullptr, level, " Copyright (c) %d-%d the FFmpeg developers", 2012, 2012);
  av_log(nullptr, level, "\n");
  av_log(nullptr, level, "%sconfiguration: %s\n", indent, avformat_configuration());
}

void print_all_libs_info(int flags, int level) {
  const char* indent = (flags & INDENT) ? "  " : "";
  static bool warned_cfg = false;
  for (const LibInfo& lib : kLibs) {
    // The run-time version is packed as major, minor and micro, with 8 bits each for the last two:
    // 0x3C1F66 prints as 60. 31.102. Printed beside the header numbers, it shows a library that
    // differs from the one compiled against.
    const unsigned v = lib.version();
    if (flags & SHOW_VERSION)
      av_log(nullptr, level, "%slib%-11s %2d.%3d.%3d / %2u.%3u.%3u\n", indent, lib.name, lib.build_major,
             lib.build_minor, lib.build_micro, v >> 16, (v >> 8) & 0xff, v & 0xff);
    // Each library is compared with avutil's configure line. The flag is static, so after the
    // first mismatch other libraries and later calls stay quiet.
    if ((flags & SHOW_CONFIG) && std::strcmp(avutil_configuration(), lib.configuration()) && !warned_cfg) {
      av_log(nullptr, level, "%sWARNING: library configuration mismatch\n", indent);
      warned_cfg = true;
    }
  }
}

void show_banner(int argc, char** argv, const OptionDef* options) {
  // opt_version prints this information itself, so the banner would repeat it. Indexes from
  // locate_option start at 1, which leaves 0 to mean "not given".
  if (locate_option(argc, argv, options, "version")) return;
  print_program_info(INDENT | SHOW_COPYRIGHT, AV_LOG_INFO);
  // A separate pass for the configuration puts a mismatch warning ahead of the version table
  // instead of between its rows.
  print_all_libs_info(INDENT | SHOW_CONFIG, AV_LOG_INFO);
  print_all_libs_info(INDENT | SHOW_VERSION, AV_LOG_INFO);
}

int opt_version(const char*, const char*) {
  print_program_info(0, AV_LOG_INFO);
  print_all_libs_info(SHOW_VERSION, AV_LOG_INFO);
  return 0;
}

int opt_license(const char*, const char*) {
  Out("%s is free software; you can redistribute it and/or\n"
      "modify it under the terms of the GNU Lesser General Public\n"
      "License as published by the Free Software Foundation; either\n"
      "version 2.1 of the License, or (at your option) any later version.\n"
      "\n"
      "%s is distributed in the hope that it will be useful,\n"
      "but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
      "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the GNU\n"
      "Lesser General Public License for more details.\n"
      "\n"
      "You should have received a copy of the GNU Lesser General Public\n"
      "License along with %s; if not, write to the Free Software\n"
      "Foundation, Inc., 51 Franklin Street, Fifth Floor, Boston, MA 02110-1301 USA\n",
      program_name, program_name, program_name);
  return 0;
}

// Demuxers and muxers live in two registries; the map joins them by name and sorts the result.
// Names are compared whole, so the demuxer "mov,mp4,m4a,3gp,3g2,mj2" and the muxer "mp4" get a row
// each, while "wav" is in both registries and shows "DE".
int opt_formats(const char*, const char*) {
  // name -> (demuxing, muxing, long name)
  struct Row {
    bool decode = false, encode = false;
    std::string long_name;
  };
  std::map<std::string, Row> rows;
  void* it = nullptr;
  while (const AVInputFormat* f = av_demuxer_iterate(&it)) {
    Row& r = rows[f->name];
    r.decode = true;
    // The first long name found is kept, so a demuxer's text wins over that of a muxer with the
    // same name.
    if (r.long_name.empty() && f->long_name) r.long_name = f->long_name;
  }
  // The iterators keep their position in this pointer and start from null; the demuxer walk's end
  // position would be wrong for the muxers.
  it = nullptr;
  while (const AVOutputFormat* f = av_muxer_iterate(&it)) {
    Row& r = rows[f->name];
    r.encode = true;
    if (r.long_name.empty() && f->long_name) r.long_name = f->long_name;
  }
  Out("File formats:\n"
      " D. = Demuxing supported\n"
      " .E = Muxing supported\n"
      " --\n");
  for (const auto& [name, r] : rows)
    Out(" %s%s %-15s %s\n", r.decode ? "D" : " ", r.encode ? "E" : " ", name.c_str(), r.long_name.c_str());
  return 0;
}

int opt_codecs(const char*, const char*) {
  Out("Codecs:\n"
      " D..... = Decoding supported\n"
      " .E.... = Encoding supported\n"
      " ..V... = Video codec\n"
      " ..A... = Audio codec\n"
      " ..S... = Subtitle codec\n"
      " ...I.. = Intra frame-only codec\n"
      " ....L. = Lossy compression\n"
      " .....S = Lossless compression\n"
      " -------\n");
  const AVCodecDescriptor* desc = nullptr;
  // The descriptors come in the library's own order, so they are collected first and printed by
  // name. The map holds only pointers, as descriptors are static data of libavcodec.
  std::map<std::string, const AVCodecDescriptor*> sorted;
  while ((desc = avcodec_descriptor_next(desc))) sorted[desc->name] = desc;
  for (const auto& [name, d] : sorted) {
    if (std::strstr(d->name, "_deprecated")) continue;
    // D and E tell whether this build has a decoder or encoder registered for the id; the
    // remaining letters come from the descriptor, which exists even for a codec with neither.
    Out(" %c%c%c%c%c%c %-20s %s\n", avcodec_find_decoder(d->id) ? 'D' : '.', avcodec_find_encoder(d->id) ? 'E' : '.',
        get_media_type_char(d->type), (d->props & AV_CODEC_PROP_INTRA_ONLY) ? 'I' : '.',
        (d->props & AV_CODEC_PROP_LOSSY) ? 'L' : '.', (d->props & AV_CODEC_PROP_LOSSLESS) ? 'S' : '.', d->name,
        d->long_name ? d->long_name : "");
  }
  return 0;
}

int opt_bsfs(const char*, const char*) {
  Out("Bitstream filters:\n");
  void* it = nullptr;
  while (const AVBitStreamFilter* bsf = av_bsf_iterate(&it)) Out("%s\n", bsf->name);
  Out("\n");
  return 0;
}

int opt_protocols(const char*, const char*) {
  void* opaque = nullptr;
  const char* name;
  Out("Supported file protocols:\nInput:\n");
  while ((name = avio_enum_protocols(&opaque, 0))) Out("%s\n", name);
  Out("Output:\n");
  // The output list needs a fresh walk, so the position goes back to null before the second loop.
  opaque = nullptr;
  while ((name = avio_enum_protocols(&opaque, 1))) Out("%s\n", name);
  return 0;
}

int opt_filters(const char*, const char*) {
  Out("Filters:\n");
  void* it = nullptr;
  while (const AVFilter* f = av_filter_iterate(&it)) Out("%-16s %s\n", f->name, f->description ? f->description : "");
  return 0;
}

int opt_pix_fmts(const char*, const char*) {
  Out("Pixel formats:\n"
      "I.... = Supported Input  format for conversion\n"
      ".O... = Supported Output format for conversion\n"
      "..H.. = Hardware accelerated format\n"
      "...P. = Paletted format\n"
      "....B = Bitstream format\n"
      "FLAGS NAME            NB_COMPONENTS BITS_PER_PIXEL\n"
      "-----\n");
  const AVPixFmtDescriptor* d = nullptr;
  while ((d = av_pix_fmt_desc_next(d))) {
    // The swscale checks take the format's id, which the descriptor does not carry, so it is
    // looked up from the descriptor. As an example of the two numbers printed, yuv420p has 3
    // components and 12 bits per pixel.
    const enum AVPixelFormat pf = av_pix_fmt_desc_get_id(d);
    Out("%c%c%c%c%c %-16s       %d            %2d\n", sws_isSupportedInput(pf) ? 'I' : '.',
        sws_isSupportedOutput(pf) ? 'O' : '.', (d->flags & AV_PIX_FMT_FLAG_HWACCEL) ? 'H' : '.',
        (d->flags & AV_PIX_FMT_FLAG_PAL) ? 'P' : '.', (d->flags & AV_PIX_FMT_FLAG_BITSTREAM) ? 'B' : '.', d->name,
        d->nb_components, av_get_bits_per_pixel(d));
  }
  return 0;
}

int show_sample_fmts(const char*, const char*) {
  char fmt_str[128];
  // Starting at -1 is deliberate: for a negative format av_get_sample_fmt_string writes the column
  // heading instead of a format.
  for (int i = -1; i < AV_SAMPLE_FMT_NB; ++i)
    Out("%s\n", av_get_sample_fmt_string(fmt_str, sizeof(fmt_str), static_cast<enum AVSampleFormat>(i)));
  return 0;
}

// The first character alone decides: "yes" gives 1, while " y", an empty line and end of input
// give 0. The rest of the line is read away so that it cannot answer the next question.
int read_yesno() {
  // An int, not a char, because EOF has to stay distinct from every byte value.
  int c = std::getchar();
  const int yesno = (c == 'y' || c == 'Y');
  while (c != '\n' && c != EOF) c = std::getchar();
  return yesno;
}

// The size comes from seeking to the end, so the file must be seekable. On success *size excludes
// the added terminator, and an empty file gives size 0 with a buffer holding just that terminator.
int cmdutils_read_file(const char* filename, char** bufptr, size_t* size) {
  FILE* f = std::fopen(filename, "rb");
  if (!f) {
    // Saved at once, because the logging call may change errno before it is returned.
    const int err = errno;
    av_log(nullptr, AV_LOG_ERROR, "Cannot read file '%s': %s\n", filename, std::strerror(err));
    return AVERROR(err);
  }
  long len = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) len = std::ftell(f);
  if (len < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    // errno may still be 0 here; EIO then stands in, so that the result stays negative and is not
    // taken for success.
    const int err = errno ? errno : EIO;
    av_log(nullptr, AV_LOG_ERROR, "Error while reading file '%s': %s\n", filename, std::strerror(err));
    std::fclose(f);
    return AVERROR(err);
  }
  *size = static_cast<size_t>(len);
  *bufptr = static_cast<char*>(av_malloc(*size + 1));
  if (!*bufptr) {
    av_log(nullptr, AV_LOG_ERROR, "Could not allocate file buffer\n");
    std::fclose(f);
    return AVERROR(ENOMEM);
  }
  const size_t got = std::fread(*bufptr, 1, *size, f);
  int ret = 0;
  // A short read is a failure, not a smaller result. It is told apart as a read error or as a file
  // that became shorter after it was measured, and ferror must be asked before the file is closed.
  if (got < *size) {
    ret = std::ferror(f) ? AVERROR(EIO) : AVERROR_EOF;
    av_log(nullptr, AV_LOG_ERROR, "Error while reading file '%s': %s\n", filename,
           std::ferror(f) ? "read error" : "file shrank while reading");
    // Also sets the caller's pointer to null, so nothing is left to free after a failure.
    av_freep(bufptr);
  } else {
    (*bufptr)[*size] = '\0';
  }
  std::fclose(f);
  return ret;
}

// The first file that opens wins, and the caller closes it. Each directory is tried with the plain
// name and then with the codec name before the next directory: for preset "fast" and codec
// "libx264", fast.ffpreset comes before libx264-fast.ffpreset. When nothing opens, filename holds
// the last path tried, or is untouched if a name was refused for its slash.
FILE* get_preset_file(char* filename, size_t filename_size, const char* preset_name, int is_path,
                      const char* codec_name) {
  if (is_path) {
    av_strlcpy(filename, preset_name, filename_size);
    return std::fopen(filename, "r");
  }
  // A preset name is a name, never a path.
  if (std::strchr(preset_name, '/') || (codec_name && std::strchr(codec_name, '/'))) return nullptr;
  const char* home = std::getenv("HOME");
  // Kept in a named string because base points into its text until the search ends.
  const std::string home_dir = home ? std::string(home) + "/.ffmpeg" : std::string();
  const char* base[3] = {std::getenv("FFMPEG_DATADIR"), home ? home_dir.c_str() : nullptr, "/usr/local/share/ffmpeg"};
  FILE* f = nullptr;
  for (int i = 0; i < 3 && !f; ++i) {
    // An unset environment variable leaves its entry null, and that directory is skipped.
    if (!base[i]) continue;
    std::snprintf(filename, filename_size, "%s/%s.ffpreset", base[i], preset_name);
    f = std::fopen(filename, "r");
    if (!f && codec_name) {
      std::snprintf(filename, filename_size, "%s/%s-%s.ffpreset", base[i], codec_name, preset_name);
      f = std::fopen(filename, "r");
    }
  }
  return f;
}
