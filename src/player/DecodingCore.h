// The decoding core's entry points: opening and closing a film, seeking, pausing and the clocks.
// Each opened film is its own VideoState; instances share nothing but FFmpeg and SDL.
#pragma once

#include <memory>
#include <string>

#include "player/VideoState.h"

// What an owner gives stream_open besides the input name.
struct CoreSetup {
  CoreOptions opts;
  std::shared_ptr<IDisplaySink> display;
  AudioOutputFactory audio_output_factory;  // empty: SDL audio devices
  AudioTap audio_tap;
  std::function<void(int event)> push_event;
  std::function<void()> wake_main;
};

// Makes the state and starts the read thread, which opens the input and its streams. Null when
// the name is empty or longer than 1023 bytes, or a thread cannot start.
VideoState* stream_open(const char* filename, CoreSetup setup);
// Aborts and joins every thread, closes the input and the audio output, frees the state.
void stream_close(VideoState* is);
// Closes the state when given one. Never ends the process.
void do_exit(VideoState* is);

// Records a seek (microseconds, or bytes with by_bytes) unless one is pending; the read thread
// carries it out. rel: the step that led there (bounds which key frames may be taken).
// accurate: frames before the target are decoded but not shown or heard.
void stream_seek(VideoState* is, int64_t pos, int64_t rel, bool by_bytes, bool accurate = false);

int get_master_sync_type(VideoState* is);
// The master clock in seconds; 0 without a state, NAN before it has a value.
double get_master_clock(VideoState* is);
// Sets the external clock to pts when it is more than 10 s away.
void check_external_clock_sync(VideoState* is, double pts);
// Nudges the external clock's speed by how full the queues are (real-time inputs).
void check_external_clock_speed(VideoState* is);

// Pause toggle: resuming moves the frame timer past the paused time and re-bases the clocks.
void stream_toggle_pause(VideoState* is);
// The same, leaving frame-step mode.
void toggle_pause(VideoState* is);
// Shows one more picture, then holds (resumes first when paused).
void step_to_next_frame(VideoState* is);

// Duration and start of the input in microseconds (AV_NOPTS_VALUE when unknown or not open).
int64_t core_duration_us(VideoState* is);
int64_t core_start_time_us(VideoState* is);
// True when everything of the film has been read, decoded, shown and handed to the audio
// device: the end of the film.
bool core_playback_finished(VideoState* is);
