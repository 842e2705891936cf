// The remuxer's option stage: its option table and per-file option set, opening an input
// (positioned at the start time), input stream records and stream-copy output streams.
#pragma once

#include <cstdint>

#include "media/remux/CmdUtils.h"
#include "media/remux/RemuxState.h"

// What the options given so far say about the next file named (an input after "-i", or the
// output): reset_options clears it after each file, so every file gets only its own options.
// Per-stream lists hold (specifier, value) pairs; the last pair that matches a stream wins.
struct OptionsContext {
  // Either kind of file.
  int64_t start_time;  // "-ss", microseconds
  char* format;        // "-f", a forced container name
  SpecifierOptList codec_names;
  SpecifierOptList audio_channels;
  SpecifierOptList audio_sample_rate;
  SpecifierOptList frame_rates;
  SpecifierOptList frame_sizes;
  SpecifierOptList frame_pix_fmts;

  // Inputs only.
  int64_t input_ts_offset;  // "-itsoffset", microseconds
  int rate_emu;             // "-re"
  SpecifierOptList ts_scale;
  SpecifierOptList dump_attachment;

  // The output: which streams it takes and from where.
  remux::StreamMap* stream_maps;
  int nb_stream_maps;
  remux::AudioChannelMap* audio_channel_maps;
  int nb_audio_channel_maps;
  const char** attachments;  // "-attach" files, in the order given
  int nb_attachments;
  int video_disable;  // "-vn", "-an", "-sn", "-dn"
  int audio_disable;
  int subtitle_disable;
  int data_disable;
  int* streamid_map;  // "-streamid": the id for the output stream of each index (0: the muxer's)
  int nb_streamid_map;

  // The output: metadata and chapters.
  int metadata_global_manual;  // set once a metadata map names that kind of target
  int metadata_streams_manual;
  int metadata_chapters_manual;
  int chapters_input_file;  // INT_MAX: the first input that has chapters
  SpecifierOptList metadata;
  SpecifierOptList metadata_map;

  // The output: limits and muxing.
  int64_t recording_time;   // "-t", microseconds (INT64_MAX: none)
  uint64_t limit_filesize;  // "-fs", bytes (UINT64_MAX: none)
  float mux_preload;        // seconds
  float mux_max_delay;      // seconds

  // The output: per-stream settings.
  SpecifierOptList max_frames;
  SpecifierOptList bitstream_filters;
  SpecifierOptList codec_tags;
  SpecifierOptList sample_fmts;
  SpecifierOptList qscale;
  SpecifierOptList forced_key_frames;
  SpecifierOptList force_fps;
  SpecifierOptList frame_aspect_ratios;
  SpecifierOptList rc_overrides;
  SpecifierOptList intra_matrices;
  SpecifierOptList inter_matrices;
  SpecifierOptList top_field_first;
  SpecifierOptList presets;
  SpecifierOptList copy_initial_nonkeyframes;
  SpecifierOptList filters;
};

// The remuxer's option table (131 rows and the terminating row).
extern const OptionDef options[];

// Clears the set (freeing its values) and gives it the defaults: no recording-time or size
// limit, a 0.7 s muxing delay, chapters from the first input that has any.
void reset_options(OptionsContext* o);
// Frees the set's values.
void uninit_options(OptionsContext* o);

// "-i": opens one input through the media layer (vxfilm:// through the engine), publishes
// its duration, positions it at the start time and adds its streams. 0 or a negative code.
int opt_input_file(void* optctx, const char* opt, const char* filename);
void add_input_streams(OptionsContext* o, AVFormatContext* ic);
const AVCodec* choose_decoder(OptionsContext* o, AVFormatContext* s, AVStream* st);

// Output streams for the last output file; null after a message when one cannot be made.
remux::OutputStream* new_output_stream(OptionsContext* o, AVFormatContext* oc, enum AVMediaType type, int source_index);
remux::OutputStream* new_video_stream(OptionsContext* o, AVFormatContext* oc, int source_index);
remux::OutputStream* new_audio_stream(OptionsContext* o, AVFormatContext* oc, int source_index);
remux::OutputStream* new_subtitle_stream(OptionsContext* o, AVFormatContext* oc, int source_index);
remux::OutputStream* new_data_stream(OptionsContext* o, AVFormatContext* oc, int source_index);
remux::OutputStream* new_attachment_stream(OptionsContext* o, AVFormatContext* oc, int source_index);
// 0, or a negative code for a codec name no codec of the right kind has.
int choose_encoder(OptionsContext* o, AVFormatContext* s, remux::OutputStream* ost);

// Metadata maps and chapters for opt_output_file.
int copy_metadata(const char* outspec, const char* inspec, AVFormatContext* oc, AVFormatContext* ic, OptionsContext* o);
int copy_chapters(remux::InputFile* ifile, remux::OutputFile* ofile, int copy_metadata);
// 'g' global, 'c' chapter, 'p' program or 's' streams (with their specifier); 0 or AVERROR(EINVAL).
int parse_meta_type(const char* arg, char* type, int* index, const char** stream_spec);

// 0 when the destination may be written, -1 when it exists and may not be replaced.
int assert_file_overwrite(const char* filename);
// The encoder or decoder of that name and type; null after a message.
const AVCodec* find_codec_or_die(const char* name, enum AVMediaType type, int encoder);
// Writes an attachment stream's data to filename (or to its "filename" tag, a bare name).
void dump_attachment(AVStream* st, const char* filename);

// The signal handler of a command-line front end (the library installs none): records the
// signal, so the loop ends at its next turn and the file is finished; the fourth ends the
// process with status 123.
void sigterm_handler(int sig);
