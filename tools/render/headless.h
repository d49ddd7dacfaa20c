// The presentation's start-up without window or music, for tools that draw
// frames headlessly (frame dumps, video capture).
//
// startHeadless, once: installs a recording context (every call the
// director makes is recorded, to be replayed onto software contexts, see
// capture.h), sets the device state, loads the nine engine and the 21
// overlay pictures from `contentDir` in start-up order, stopping at the
// first that fails, and builds the scene objects and the tunnel. Returns
// false with one line naming what failed in `error`.
#pragma once

#include <string>

#include "platform/gfx/recording_device.h"

bool startHeadless(const std::string& contentDir, std::string* error);

// The context startHeadless installed.
gfx::RecordingContext& headlessContext();
