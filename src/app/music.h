// The music and the sync counter that drives the timeline.
#pragma once

#include <atomic>
#include <cstdint>

// Number of music positions passed so far: written only by the sync callback
// on the audio thread (relaxed increments, none lost when two syncs fire at
// one position), read by the director without a lock.
extern std::atomic<int32_t> SyncCounter;
