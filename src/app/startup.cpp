#include "app/startup.h"

#include <SDL.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/device_state.h"
#include "app/main_loop.h"
#include "app/music.h"
#include "app/window_proc.h"
#include "director/director.h"
#include "effects/tunnel.h"
#include "patch/scene_setup.h"
#include "platform/gfx/software_device.h"
#include "platform/shell/window.h"

namespace {

struct OverlayFile {
  OverlayTexture* variable;
  const char* fileName;
};

// Loaded in this order; every one is needed, drawn or not.
const OverlayFile kOverlayFiles[] = {
    {&texture01, "01.bmp"},
    {&texture02, "02.bmp"},
    {&textureScritta01, "scritta01.bmp"},
    {&textureScritta02, "scritta02.bmp"},
    {&textureScritta03, "scritta03.bmp"},
    {&textureScritta04, "scritta04.bmp"},
    {&textureScritta05, "scritta05.bmp"},
    {&textureScritta06, "scritta06.bmp"},
    {&textureScritta07, "scritta07.bmp"},
    {&textureMorvik, "morvik.bmp"},
    {&textureTusco, "tusco.bmp"},
    {&texturePq, "pq.bmp"},
    {&textureLenter, "lenter.bmp"},
    {&textureFabrot, "fabrot.bmp"},
    {&textureSulo, "sulo.bmp"},
    {&textureSfondo01, "sfondo01.bmp"},
    {&textureSfondo02, "sfondo02.bmp"},
    {&textureSfondo03, "sfondo03.bmp"},
    {&textureSfondo04, "sfondo04.bmp"},
    {&textureSfondo05, "sfondo05.bmp"},
    {&textureSfondo06, "sfondo06.bmp"},
};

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
  for (const char* fileName : kEngineTextureFiles) {
    if (!loadEngineTexture(gfx::device(), fileName, &error)) return pictureFailed(fileName, error);
  }
  for (const OverlayFile& overlay : kOverlayFiles) {
    if (!loadOverlayTexture(*overlay.variable, overlay.fileName, &error))
      return pictureFailed(overlay.fileName, error);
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
