#include "app/startup.h"

#include <SDL.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/main_loop.h"
#include "app/music.h"
#include "app/window_proc.h"
#include "director/director.h"
#include "effects/tunnel.h"
#include "patch/scene_setup.h"
#include "platform/gfx/software_device.h"
#include "platform/shell/window.h"
#include "render/device_state.h"

namespace {

// The context lives from start-up to shut-down.
std::unique_ptr<gfx::SoftwareContext> context;

int fail(const std::string& what) {
  std::fprintf(stderr, "tozzimar: %s\n", what.c_str());
  return 1;
}

int pictureFailed(const char* fileName, const std::string& why) {
  return fail(std::string("picture ") + fileName + " cannot be loaded: " + why);
}

void presentToWindow(const gfx::Image& image) {
  shell::presentFrame(image.pixels.data(), image.width, image.height);
}

}  // namespace

int runPresentation() {
  fullScreen = 1;
  std::string error;
  if (!createMainWindow(gfx::kBaseWidth, gfx::kBaseHeight, &error)) return fail(error);
  if (!shell::createPresenter(&error)) return fail(error);
  context = std::make_unique<gfx::SoftwareContext>(kRenderScale);
  context->setPresenter(presentToWindow);
  gfx::install(context.get());

  setUpDevice(gfx::device(), gfx::kBaseWidth, gfx::kBaseHeight);
  std::string failedFile;
  if (!loadPictures(gfx::device(), "", &failedFile, &error)) {
    return pictureFailed(failedFile.c_str(), error);
  }
  setUpSceneObjects();
  buildTunnel();

  startClock();
  if (!startMusic(&error)) {
    stopMusic();
    return fail(error);
  }

  runMainLoop(directFrame);

  stopMusic();
  gfx::install(nullptr);
  context.reset();
  shell::closeWindow();
  SDL_Quit();
  return 0;
}
