// The remuxer: copies the video and audio of a Matroska or FLV film (a path or a vxfilm://
// URL, read while it arrives) into an MP4 file from a start second to the key frame after an end.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/remux/RemuxState.h"

// Results of mkv2mp4 besides 0 and the option stage's -1.
inline constexpr int kRemuxStreamSetupFailed = -2;  // header not written, or another stream set-up step
inline constexpr int kRemuxNoMemory = -12;          // no memory for a stream's extradata
inline constexpr int kRemuxNoStream = -22;          // nothing to copy, or extradata too large
inline constexpr int kRemuxWriteRefused = -5;       // the MP4 writer refused a packet (no trailer)
inline constexpr int kRemuxBusy = -16;              // another remux is running in this process

// Copies source to destination (an ".mp4" path), starting at the key frame at or before
// start (when start > 0) and ending with the first video key frame after end (when start >= 0,
// end > 0 and start < end), or earlier on a stop request. Occupies the calling thread; one
// run at a time in the process. 0, or one of the negative results above (-1 for the option
// stage: the source cannot be opened or probed, the destination cannot be set up).
int mkv2mp4(const char* source, const char* destination, int64_t start, int64_t end);

// The figures of one run as it ended: input duration and position reached (whole seconds),
// whole seconds written, and whether the MP4 writer refused a packet.
struct RemuxRunFigures {
  int64_t total = 0;
  int64_t current = 0;
  int64_t real = 0;
  int mp4Fail = 0;
  int inputError = 0;  // nTransInputError: why the input failed or ended early, 0 none
};

// The same with a stop flag of the caller's own, read like the stop request: a stop asked
// before the run has started is not lost to the run's reset. figures (when given, and the run
// did not find the remuxer busy) gets the run's own figures, taken before the remuxer is free
// for the next run, which resets the process-wide ones.
int mkv2mp4_with_stop(const char* source, const char* destination, int64_t start, int64_t end,
                      const std::atomic<bool>* pStop, RemuxRunFigures* figures = nullptr);

// Stores value as the stop request (1: stop at the next video key frame) and returns it.
int SigleToTranscodecThread(int value);
// Ends the running remux at its next turn and makes blocking network I/O give up; the MP4
// is finished with what was copied. For bounded waits on a remux that does not stop.
void AbortTranscode();
// True while a run is in progress.
bool IsTranscodeRunning();
// Read time-out of the runs' network inputs (http: and the like) in microseconds, 0 none (the
// default): a run whose network input sends nothing for that long ends its input there, the
// MP4 finished with what was copied, and nTransInputError tells why.
void SetTranscodeNetworkTimeout(int64_t microseconds);

int64_t GetTransCodecCurrentTime();
int64_t GetTransRealTime();
int GetVideoCodecIs264();
int GetMp4MutexFailReason();

// The output file handler of the option parser (the bare destination word): muxer from the
// name, automatic choice of one video and one audio stream, metadata, chapters, file opened.
void opt_output_file(void* optctx, const char* filename);
// Stream set-up before the first packet: parameters copied, headers written. 0 or negative.
int transcode_init();
