// The presentation's start-up without window or music, and the loop that
// drives the director with a virtual clock and a sync schedule, for tools
// that draw frames headlessly (frame dumps, video capture).
//
// startHeadless, once: installs a software context at the given render scale
// (640 x 480 times scale), sets the device state, loads the nine engine and
// the 21 overlay pictures from `contentDir` in start-up order, stopping at
// the first that fails, builds the scene objects and the tunnel. Returns
// false with one line naming what failed in `error`.
//
// runHeadless: from frame 0, sets SyncCounter from the schedule before
// each frame, calls directFrame with the clock's time and, once the frame is
// presented, hands it to `onFrame` (frame index, seconds, the context to read
// back). Stops when `onFrame` returns false or after the frame on which the
// director asked to quit (counter 61), which is still handed over. Returns
// the number of frames drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/gfx/device.h"
#include "schedule.h"
#include "virtual_clock.h"

inline constexpr int kMinRenderScale = 1;
inline constexpr int kMaxRenderScale = 4;

bool startHeadless(const std::string& contentDir, int scale, std::string* error);

// The context startHeadless installed.
gfx::Context& headlessContext();

using FrameSink = std::function<bool(int64_t frame, double seconds, gfx::Context& context)>;

int64_t runHeadless(const VirtualClock& clock, const SyncSchedule& schedule,
                    const FrameSink& onFrame);
