/*
 * Holds the one atomic counter shared between threads, starting at scene 0.
 */
#include "director/sync_counter.h"

std::atomic<int32_t> SyncCounter{0};
