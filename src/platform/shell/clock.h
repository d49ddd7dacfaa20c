// shell: the presentation clock, a 32-bit millisecond counter.
//
// `tickCount` is the one way the program reads time. It counts milliseconds
// from an arbitrary origin and wraps at 2^32. A test puts a fake clock in its
// place with `setClock`; null restores the real one (SDL's tick counter).
#pragma once

#include <cstdint>

namespace shell {

using ClockFunction = uint32_t (*)();

uint32_t tickCount();
void setClock(ClockFunction clock);

}  // namespace shell
