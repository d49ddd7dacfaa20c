/*
 * Installs a recording context as the gfx device, then loads the pictures and builds the scene on
 * it, in that order.
 */
#include "headless.h"

#include <memory>

#include "effects/tunnel.h"
#include "patch/scene_setup.h"
#include "render/device_state.h"

namespace {

// Owned here because gfx::install gets only a raw pointer. Null until startHeadless runs, so
// headlessContext must not be called earlier.
std::unique_ptr<gfx::RecordingContext> installedContext;

}  // namespace

bool startHeadless(const std::string& contentDir, std::string* error) {
  installedContext = std::make_unique<gfx::RecordingContext>();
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

gfx::RecordingContext& headlessContext() {
  return *installedContext;
}
