#include "headless.h"

#include <memory>

#include "director/director.h"
#include "director/sync_counter.h"
#include "effects/tunnel.h"
#include "patch/scene_setup.h"
#include "platform/gfx/software_device.h"
#include "platform/shell/messages.h"
#include "render/device_state.h"

namespace {

std::unique_ptr<gfx::SoftwareContext> installedContext;

bool quitRequested() {
  shell::Message message;
  bool quit = false;
  while (shell::peekMessage(message, true)) {
    if (message.type == shell::MessageType::Quit) quit = true;
  }
  return quit;
}

}  // namespace

bool startHeadless(const std::string& contentDir, int scale, std::string* error) {
  installedContext = std::make_unique<gfx::SoftwareContext>(scale);
  gfx::install(installedContext.get());
  gfx::Device& device = gfx::device();
  setUpDevice(device, 640, 480);

  std::string path;
  std::string why;
  if (!loadPictures(device, contentDir, &path, &why)) {
    if (error) *error = "cannot load picture " + path + (why.empty() ? "" : ": " + why);
    return false;
  }

  setUpSceneObjects();
  buildTunnel();
  return true;
}

gfx::Context& headlessContext() {
  return *installedContext;
}

int64_t runHeadless(const VirtualClock& clock, const SyncSchedule& schedule,
                    const FrameSink& onFrame) {
  // As the music's start does: the counter and the director's last seen
  // value both start at 0.
  SyncCounter.store(0, std::memory_order_relaxed);
  lastCounter = 0;
  shell::clearMessages();

  int64_t frame = 0;
  for (;; ++frame) {
    const double seconds = clock.secondsAt(frame);
    SyncCounter.store(schedule.counterAt(seconds), std::memory_order_relaxed);
    directFrame(clock.frameTimeAt(frame));
    const bool quit = quitRequested();
    if (!onFrame(frame, seconds, gfx::context()) || quit) return frame + 1;
  }
}
