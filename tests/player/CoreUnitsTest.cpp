// The decoding core's small units: packet queue serials and waits, the picture queue's step
// back, the clock's pause, the target delay, the sound held until the first seek, the player's
// number and text rules, and which inputs are opened how.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "player/AudioRenderer.h"
#include "player/Clock.h"
#include "player/DecodingCore.h"
#include "player/PacketQueue.h"
#include "player/PictureQueue.h"
#include "player/PlayerFigures.h"
#include "player/PlayerInput.h"
#include "player/VideoDisplay.h"

namespace {

AVPacket* MakePacket(int size, int stream = 0) {
  AVPacket* p = av_packet_alloc();
  EXPECT_EQ(av_new_packet(p, size), 0);
  p->stream_index = stream;
  return p;
}

TEST(PacketQueueTest, SerialsSizesFlushAndAbort) {
  PacketQueue q;
  AVPacket* p = MakePacket(100);
  EXPECT_EQ(q.Put(p), -1) << "a new queue starts aborted";
  EXPECT_EQ(p->size, 0) << "the refused packet's data is dropped";
  av_packet_free(&p);
  p = MakePacket(100);
  q.Start();
  EXPECT_EQ(q.Serial(), 1);
  EXPECT_EQ(q.Put(p), 0);
  EXPECT_EQ(p->size, 0) << "the queue took the data";
  EXPECT_EQ(q.NbPackets(), 1);
  EXPECT_EQ(q.Size(), 100 + static_cast<int>(sizeof(QueuedPacket)));

  QueuedPacket e;
  ASSERT_EQ(q.Get(&e, false), 1);
  EXPECT_TRUE(e.flush) << "Start put a flush marker first";
  EXPECT_EQ(e.serial, 1);
  ASSERT_EQ(q.Get(&e, false), 1);
  EXPECT_FALSE(e.flush);
  EXPECT_EQ(e.pkt->size, 100);
  EXPECT_EQ(e.serial, 1);
  av_packet_free(&e.pkt);
  EXPECT_EQ(q.Get(&e, false), 0);
  EXPECT_EQ(q.Size(), 0);

  // A seek: old packets dropped, the flush raises the serial and carries the skip target.
  av_packet_free(&p);
  p = MakePacket(10);
  q.Put(p);
  q.Flush();
  EXPECT_EQ(q.NbPackets(), 0);
  q.PutFlush(6.0);
  av_packet_free(&p);
  p = MakePacket(10);
  q.Put(p);
  ASSERT_EQ(q.Get(&e, false), 1);
  EXPECT_TRUE(e.flush);
  EXPECT_EQ(e.serial, 2);
  EXPECT_DOUBLE_EQ(e.skip_until, 6.0);
  ASSERT_EQ(q.Get(&e, false), 1);
  EXPECT_EQ(e.serial, 2);
  av_packet_free(&e.pkt);

  q.PutNullPacket(3);
  ASSERT_EQ(q.Get(&e, false), 1);
  EXPECT_EQ(e.pkt->size, 0);
  EXPECT_EQ(e.pkt->data, nullptr);
  EXPECT_EQ(e.pkt->stream_index, 3);
  av_packet_free(&e.pkt);

  q.Abort();
  EXPECT_EQ(q.Get(&e, true), -1) << "an aborted queue answers at once, even blocking";
  av_packet_free(&p);
}

TEST(PacketQueueTest, BlockingGetWakesOnPutAndAbortAndReportsTakes) {
  PacketQueue q;
  std::atomic<int> takes{0};
  q.SetOnTake([&] { ++takes; });
  q.Start();
  QueuedPacket e;
  ASSERT_EQ(q.Get(&e, true), 1);  // the flush marker
  std::atomic<int> got{0};
  std::thread reader([&] {
    QueuedPacket x;
    got = q.Get(&x, true);
    av_packet_free(&x.pkt);
    got = got * 10 + q.Get(&x, true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(got.load(), 0);
  AVPacket* p = MakePacket(5);
  q.Put(p);
  av_packet_free(&p);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  q.Abort();
  reader.join();
  EXPECT_EQ(got.load(), 10 - 1);
  EXPECT_EQ(takes.load(), 2);
}

TEST(PictureQueueTest, StepBackNeverReachesTheSlotBeingWritten) {
  PictureQueue q;
  auto never = [] { return false; };
  // Two pictures of serial 1 queued, the display shows the first.
  for (int i = 0; i < 2; ++i) {
    ASSERT_GE(q.WaitWritable(never), 0);
    q.WritableSlot().serial = 1;
    q.WritableSlot().image = RgbImage::Alloc(4, 4);
    q.Push();
  }
  {
    std::lock_guard<std::mutex> g(q.mutex());
    q.NextLocked();
    EXPECT_EQ(q.SizeLocked(), 1);
  }
  // A writer takes the next slot; one step back is allowed, a second would reach it.
  ASSERT_GE(q.WaitWritable(never), 0);
  {
    std::lock_guard<std::mutex> g(q.mutex());
    EXPECT_FALSE(q.PrevLocked(2)) << "another serial";
    EXPECT_TRUE(q.PrevLocked(1));
    EXPECT_EQ(q.SizeLocked(), 2);
    EXPECT_FALSE(q.PrevLocked(1));
  }
  q.WritableSlot().serial = 1;
  q.Push();
  EXPECT_EQ(q.Size(), 3);
  // The writer now waits for room until stopped.
  std::atomic<bool> stop{false};
  std::thread writer([&] { EXPECT_EQ(q.WaitWritable([&] { return stop.load(); }), -1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  q.Signal();
  writer.join();
}

TEST(ClockTest, HoldsWhilePausedAndRunsOnFromThere) {
  Clock c;
  EXPECT_TRUE(std::isnan(c.Get()));
  const double t0 = PlayerNow();
  c.Set(10.0, t0);
  EXPECT_NEAR(c.GetAt(t0 + 1.0), 11.0, 1e-9);
  c.SetPaused(true);
  const double held = c.Get();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_DOUBLE_EQ(c.Get(), held);
  c.SetPaused(false);
  EXPECT_NEAR(c.Get(), held, 0.005) << "the paused time is not counted";
  c.SetSpeed(0.5);
  const double base = c.Get(), now = PlayerNow();
  EXPECT_NEAR(c.GetAt(now + 2.0) - base, 1.0, 0.01);
}

TEST(TargetDelayTest, FollowsTheAudioClock) {
  VideoState is;
  is.audio_stream = 1;
  is.video_stream = 0;
  struct Case {
    double video, audio, delay, want;
  } cases[] = {
      {10.00, 10.00, 0.04, 0.04},                                 // in step
      {10.00, 10.05, 0.04, 0.0},                                  // video behind by more than the gap: show at once
      {10.05, 10.00, 0.04, 0.08},                                 // video ahead: wait twice as long
      {10.00, 10.02, 0.04, 0.04},                                 // within the gap
      {10.00, 25.00, 0.04, 0.04},                                 // too far off to correct (a seek)
      {10.00, 10.005, 0.001, 0.001}, {10.00, 10.02, 0.001, 0.0},  // threshold at least 10 ms
  };
  for (const Case& c : cases) {
    const double now = PlayerNow();
    is.vidclk.Set(c.video, now);
    is.audclk.Set(c.audio, now);
    EXPECT_NEAR(compute_target_delay(c.delay, &is), c.want, 1e-6) << c.video << " vs " << c.audio;
  }
  // A film without sound follows the external clock; with the video master nothing moves.
  is.audio_stream = -1;
  EXPECT_EQ(get_master_sync_type(&is), AV_SYNC_EXTERNAL_CLOCK);
  is.av_sync_type = AV_SYNC_VIDEO_MASTER;
  is.audclk.Set(20.0);
  EXPECT_DOUBLE_EQ(compute_target_delay(0.04, &is), 0.04);
}

// The owner seeks to the start position right after the first picture, and the sound is held
// until then. It stays held while that seek is only asked for: the sound decoded before it is of
// the old place, and played then it would be heard again once the read thread has carried the
// seek out.
TEST(AudioHoldTest, SoundStaysHeldWhileTheFirstSeekIsOnlyAsked) {
  VideoState is;
  is.audio_hold = true;
  is.audio_hw_buf_size = 64;
  is.audio_tgt.frame_size = 4;
  is.audio_tgt.bytes_per_sec = 4 * 44100;
  // The film's first moment, decoded and waiting in the core's buffer.
  std::vector<uint8_t> decoded(1024, 0x55);
  is.audio_buf = decoded.data();
  is.audio_buf_size = static_cast<unsigned>(decoded.size());
  is.audio_buf_index = 0;
  is.audio_buf_pts = 0;
  is.audio_clock = static_cast<double>(decoded.size()) / is.audio_tgt.bytes_per_sec;
  is.audio_clock_serial = is.audioq.Serial();
  int filmStretches = 0;
  is.audio_tap = [&filmStretches](const AudioTapRecord& r) {
    for (const auto& s : r.segments) filmStretches += !std::isnan(s.pts);
  };
  is.audio_ready.store(true, std::memory_order_release);
  auto silentPull = [&is] {
    std::vector<uint8_t> out(64, 0xAA);
    sdl_audio_callback(&is, out.data(), static_cast<int>(out.size()));
    return std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; });
  };

  EXPECT_TRUE(silentPull());
  stream_seek(&is, 0, 0, false, true);
  EXPECT_TRUE(silentPull()) << "the sound from before the seek was played";
  EXPECT_TRUE(silentPull());
  EXPECT_EQ(filmStretches, 0);
  EXPECT_EQ(is.audio_buf_index, 0);
  EXPECT_TRUE(std::isnan(is.audclk.Get()));
}

// A pause that comes while the device's pull is under way (the pull checked for a pause as it
// began) holds the sound clock where it stood: the pull's update, measured before the pause,
// does not move it. Once the film plays again, pulls set the clock as before.
TEST(AudioClockTest, APullUnderWayDoesNotMoveTheClockAPauseHolds) {
  VideoState is;
  is.audio_hw_buf_size = 64;
  is.audio_tgt.frame_size = 4;
  is.audio_tgt.bytes_per_sec = 4 * 44100;
  // The queue holds one packet of an earlier seek: the pull takes it (and drops it) once the
  // decoded sound in the core's buffer is used up.
  is.audioq.Start();
  QueuedPacket marker;
  ASSERT_EQ(is.audioq.Get(&marker, false), 1);
  AVPacket* early = MakePacket(16, 1);
  ASSERT_EQ(is.audioq.Put(early), 0);
  av_packet_free(&early);
  ASSERT_EQ(is.audioq.PutFlush(), 0);
  std::vector<uint8_t> decoded(32, 0x55);
  is.audio_buf = decoded.data();
  is.audio_buf_size = static_cast<unsigned>(decoded.size());
  is.audio_buf_index = 0;
  is.audio_buf_pts = 1.0;
  is.audio_clock = 1.0 + static_cast<double>(decoded.size()) / is.audio_tgt.bytes_per_sec;
  is.audio_clock_serial = is.audioq.Serial();
  is.audio_ready.store(true, std::memory_order_release);
  is.audclk.Set(0.9, PlayerNow() - 0.2);
  // The pause comes as the pull takes that packet, on the device's thread.
  double held = NAN;
  is.audioq.SetOnTake([&is, &held] {
    stream_toggle_pause(&is);
    held = is.audclk.Get();
  });
  std::vector<uint8_t> out(64, 0xAA);
  sdl_audio_callback(&is, out.data(), static_cast<int>(out.size()));
  ASSERT_TRUE(is.paused);
  ASSERT_FALSE(std::isnan(held));
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 32, decoded.begin())) << "the sound before the pause";
  EXPECT_TRUE(std::all_of(out.begin() + 32, out.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_DOUBLE_EQ(is.audclk.Get(), held) << "the pull moved the clock the pause holds";
  sdl_audio_callback(&is, out.data(), static_cast<int>(out.size()));
  EXPECT_DOUBLE_EQ(is.audclk.Get(), held);

  // Playing again: the next pull (silence: nothing more is queued) sets the clock from the sound
  // handed out, two device buffers behind.
  is.audioq.SetOnTake(nullptr);
  stream_toggle_pause(&is);
  sdl_audio_callback(&is, out.data(), static_cast<int>(out.size()));
  EXPECT_NEAR(is.audclk.Pts(), is.audio_clock - 2.0 * is.audio_hw_buf_size / is.audio_tgt.bytes_per_sec, 1e-9);
}

TEST(PlayerFiguresTest, StartPositionsTextsAndSteps) {
  using namespace player;
  EXPECT_EQ(NormalizeStartPos(-5), 0);
  EXPECT_EQ(NormalizeStartPos(3e9), 0);
  EXPECT_EQ(NormalizeStartPos(NAN), 0);
  EXPECT_EQ(NormalizeStartPos(120.5), 120.5);
  EXPECT_EQ(NormalizeStartPos(2147483647.0), 2147483647.0);

  EXPECT_EQ(PlayTimeText(3599.7), "0:59:59");
  EXPECT_EQ(PlayTimeText(3600.2), "1:0:0");
  EXPECT_EQ(PlayTimeText(-3), "0:0:0");
  EXPECT_EQ(PlayTimeText(NAN), "0:0:0");
  EXPECT_EQ(PlayTimeText(1e300), "596523:14:7");

  EXPECT_EQ(BufferingText(0), "加载中...");
  EXPECT_EQ(BufferingText(37), "缓冲 37%");

  EXPECT_EQ(StepBackTarget(3), 0);
  EXPECT_EQ(StepBackTarget(12.5), 7.5);
  EXPECT_EQ(StepForwardTarget(98, 100), 100);
  EXPECT_EQ(StepForwardTarget(120, 0), 125) << "an unknown duration sets no limit";
  EXPECT_EQ(StepForwardTarget(NAN, 100), 5);

  EXPECT_EQ(DurationSeconds(AV_NOPTS_VALUE), 0) << "an unknown duration is 0, never negative";
  EXPECT_EQ(DurationSeconds(-5), 0);
  EXPECT_EQ(DurationSeconds(10999999), 10);
  EXPECT_EQ(DurationSeconds(INT64_MAX), 2147483647);

  EXPECT_EQ(ShowFileNameFrom("part.one.mkv"), "part");
  EXPECT_EQ(ShowFileNameFrom("\xB5\xDA\x33\xBC\xAF.mp4"),
            "\xE7\xAC\xAC"
            "3\xE9\x9B\x86");
  EXPECT_EQ(ShowFileNameFrom("plain"), "plain");
}

TEST(PlayerInputTest, WhatIsOpenedHow) {
  using K = PlayerInput::Kind;
  struct Case {
    const char* url;
    K kind;
  } cases[] = {
      {"/films/a.mp4", K::kLocalFile},
      {"relative/a.mkv", K::kLocalFile},
      {"file:///films/a.mp4", K::kLocalFile},
      {"http://h/a.mp4", K::kHttp},
      {"HTTPS://h/a.mp4", K::kHttp},
      {"vxfilm:///c/x.mkv//3", K::kVxFilm},
      {"rtmp://h/live", K::kNone},
      {"concat:/a|/b", K::kNone},
      {"pipe:0", K::kNone},
      {"subfile,,start,0,end,0,,:/a", K::kLocalFile},
      {"tee:/a", K::kNone},
      {"", K::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(PlayerInput::Classify(c.url), c.kind) << c.url;
}

}  // namespace
