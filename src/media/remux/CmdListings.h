// The media tools' banner and listing commands (formats, codecs, filters, ...), their small
// file helpers (whole-file reads, preset look-up) and the yes/no question.
#pragma once

#include <cstddef>
#include <cstdio>

#include "media/remux/CmdUtils.h"

// The version text of the media tools.
inline constexpr const char kToolVersion[] = "N-50311-gbfcc38e";

// Banner flags.
inline constexpr int INDENT = 1;
inline constexpr int SHOW_VERSION = 2;
inline constexpr int SHOW_CONFIG = 4;
inline constexpr int SHOW_COPYRIGHT = 8;

// Program, copyright and library lines, unless "-version" is in the vector.
void show_banner(int argc, char** argv, const OptionDef* options);
void print_program_info(int flags, int level);
void print_all_libs_info(int flags, int level);

// Listing and information options (two-argument handlers of the option tables).
int opt_version(const char* opt, const char* arg);
int opt_license(const char* opt, const char* arg);
int opt_formats(const char* opt, const char* arg);
int opt_codecs(const char* opt, const char* arg);
int opt_bsfs(const char* opt, const char* arg);
int opt_protocols(const char* opt, const char* arg);
int opt_filters(const char* opt, const char* arg);
int opt_pix_fmts(const char* opt, const char* arg);
int show_sample_fmts(const char* opt, const char* arg);

// 1 when a line read from standard input starts with 'y' or 'Y'.
int read_yesno();
// The whole file in a new NUL-terminated buffer (av_free it): 0, or a negative error code.
int cmdutils_read_file(const char* filename, char** bufptr, size_t* size);
// Opens the preset file "<dir>/<name>.ffpreset" or "<dir>/<codec>-<name>.ffpreset" under
// FFMPEG_DATADIR, $HOME/.ffmpeg and /usr/local/share/ffmpeg, or the path itself when is_path;
// the path chosen goes to filename. Null when none opens.
FILE* get_preset_file(char* filename, size_t filename_size, const char* preset_name, int is_path,
                      const char* codec_name);
