// The copy loop of one remux run: reads the input packet by packet, corrects timestamps,
// writes the chosen streams to the MP4, keeps the figures, stops on a video key frame.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/remux/RemuxState.h"

// Runs the stream set-up and copies until the end of the input, a stop at a video key frame
// (after a stop request, *pStop, or the duration limit in seconds: 0 none), an abort, or an MP4
// write refusal. 0, the set-up's negative result, or kRemuxWriteRefused.
int transcode(int duration_limit, const std::atomic<bool>* pStop);

// Stream copy of one input packet to every output stream fed by its stream: 0, or -1 after an
// MP4 write refusal.
int output_packet(remux::InputStream* ist, const AVPacket* pkt);
// Whether the output stream takes this input stream's packet now.
int check_output_constraints(remux::InputStream* ist, remux::OutputStream* ost);
void do_streamcopy(remux::InputStream* ist, remux::OutputStream* ost, const AVPacket* pkt);
// Hands the packet (which it consumes) to the muxer.
void write_frame(AVFormatContext* s, AVPacket* pkt, remux::OutputStream* ost);
// Progress line at most every 0.5 s, and the final one; updates the output position figures.
void print_report(int is_last_report, int64_t timer_start, int64_t cur_time);
