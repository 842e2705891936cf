// The audio stage of the decoding core: opening the output device, and the pull callback that
// decodes, resamples to 16-bit samples, corrects drift against the master clock and keeps the
// audio clock.
#pragma once

#include "player/VideoState.h"

// Opens the instance's audio output for the wanted layout and rate (retrying with other channel
// counts when the device refuses); fills *params with what it plays and answers the device's
// bytes per pull, or -1.
int audio_open(VideoState* is, const AVChannelLayout* wanted_layout, int wanted_sample_rate, AudioParams* params);

// The pull callback: fills len bytes at stream (audio thread). While paused, and while the first
// picture of the opening or of a seek is not ready (at most 1 s), it plays silence and keeps
// both the decoded data and the audio clock where they are.
void sdl_audio_callback(VideoState* is, uint8_t* stream, int len);
// Scales len bytes of signed 16-bit samples by the output volume (0..1; 1 leaves them).
void ApplyOutputVolume(uint8_t* stream, int len, float volume);

// Decodes the next audio frame into is->audio_buf: its size in bytes, or -1 when paused,
// aborted, starved or at the end (the caller plays silence).
int audio_decode_frame(VideoState* is);

// The sample count to play for a frame of nb_samples, nudged toward the master clock when audio
// is not the master (within 10 % of the frame).
int synchronize_audio(VideoState* is, int nb_samples);
