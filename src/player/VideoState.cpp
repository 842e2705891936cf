// The decoding core's state.
#include "player/VideoState.h"

// The three threads must be joined by now, since destroying a joinable std::thread terminates the
// process.
VideoState::~VideoState() {
  pictq.FreeAll();
  subpq.Clear();
  swr_free(&swr_ctx);
  av_freep(&audio_buf1);
  av_frame_free(&audio_frame);
  av_channel_layout_uninit(&audio_src.ch_layout);
  av_channel_layout_uninit(&audio_tgt.ch_layout);
}

// Passing through the mutex before notifying keeps the wake-up from slipping between a waiter's
// check under that lock and its sleep.
void VideoState::WakeReadThread() {
  { std::lock_guard<std::mutex> g(continue_read_mutex); }
  continue_read_thread.notify_all();
}
