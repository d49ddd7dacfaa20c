#include "app/music.h"

std::atomic<int32_t> SyncCounter{0};
