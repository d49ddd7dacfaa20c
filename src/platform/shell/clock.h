// shell: the presentation clock, a 32-bit millisecond counter, and the finer
// clock that presents are paced and frames timed by.
//
// `tickCount` is the one way the program reads time. It counts milliseconds
// from an arbitrary origin and wraps at 2^32. A test puts a fake clock in its
// place with `setClock`; null restores the real one (SDL's tick counter).
//
// `preciseSeconds` (seconds from an arbitrary origin, SDL's performance
// counter) and `waitUntil` (returns once preciseSeconds has reached a time)
// serve the presenter and the frame-time measurement. A test replaces both
// with `setPreciseClock` (a fake clock that its fake wait advances); nulls
// restore the real ones.
//
// `processCpuSeconds` and `threadCpuSeconds` are the CPU time of all the
// process's threads and of the calling one (for the frame report's cores).
#pragma once

#include <cstdint>

namespace shell {

using ClockFunction = uint32_t (*)();

uint32_t tickCount();
void setClock(ClockFunction clock);

using PreciseClock = double (*)();
using WaitFunction = void (*)(double until);

double preciseSeconds();
void waitUntil(double until);
void setPreciseClock(PreciseClock clock, WaitFunction wait);

double processCpuSeconds();
double threadCpuSeconds();

}  // namespace shell
