/*
 * Holds one process-wide context pointer, which install() must set before context() or device()
 * dereferences it.
 */
#include "platform/gfx/device.h"

namespace gfx {

namespace {
Context* installed = nullptr;
}

void install(Context* context) {
  installed = context;
}
Context& context() {
  return *installed;
}
Device& device() {
  return installed->device();
}

}  // namespace gfx
