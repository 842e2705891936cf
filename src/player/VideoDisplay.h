// The display stage of the decoding core (main thread): picks the picture due now from the
// picture queue by the master clock, drops late ones, shows it through the display sink.
#pragma once

#include "player/VideoState.h"

// The refresh period when pictures are flowing, and the wait when nothing is queued (a picture
// arriving in an empty queue wakes the owner's loop).
inline constexpr double kRefreshRate = 0.01;
inline constexpr double kIdleWait = 1.0;

// Shows the picture that is due, if any; lowers *remaining_time to the time until the next one
// is due (raises it to kIdleWait when nothing is queued). Main thread.
void video_refresh(VideoState* is, double* remaining_time);

// The delay before the next picture: the gap between pictures, shortened to 0 when video lags
// the master clock and doubled when it leads (by more than max(gap, 10 ms), less than 10 s).
double compute_target_delay(double delay, VideoState* is);

// Hands the picture to the display sink; after the first picture of an opening, asks the owner
// for the first seek (not for "http://" inputs).
void video_image_display(VideoState* is, const std::shared_ptr<const RgbImage>& image, double pts);
