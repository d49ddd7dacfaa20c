#include "headless.h"

#include <memory>

#include "app/device_state.h"
#include "app/music.h"
#include "director/director.h"
#include "effects/tunnel.h"
#include "patch/scene_setup.h"
#include "platform/gfx/software_device.h"
#include "platform/shell/messages.h"

namespace {

std::unique_ptr<gfx::SoftwareContext> installedContext;

// The pictures in start-up order: the engine textures (their texture-table
// index is their place here), then the overlays, each into its variable.
const char* const kEngineTextures[] = {
    "lay1.bmp",    "lay2.bmp",   "lay3.bmp",    "lay4.bmp",   "grid32a.bmp",
    "grid32b.bmp", "vorpel.bmp", "vorpel2.bmp", "cubo01.bmp",
};

struct OverlayPicture {
  const char* file;
  OverlayTexture* variable;
};

const OverlayPicture kOverlayPictures[] = {
    {"01.bmp", &texture01},
    {"02.bmp", &texture02},
    {"scritta01.bmp", &textureScritta01},
    {"scritta02.bmp", &textureScritta02},
    {"scritta03.bmp", &textureScritta03},
    {"scritta04.bmp", &textureScritta04},
    {"scritta05.bmp", &textureScritta05},
    {"scritta06.bmp", &textureScritta06},
    {"scritta07.bmp", &textureScritta07},
    {"morvik.bmp", &textureMorvik},
    {"tusco.bmp", &textureTusco},
    {"pq.bmp", &texturePq},
    {"lenter.bmp", &textureLenter},
    {"fabrot.bmp", &textureFabrot},
    {"sulo.bmp", &textureSulo},
    {"sfondo01.bmp", &textureSfondo01},
    {"sfondo02.bmp", &textureSfondo02},
    {"sfondo03.bmp", &textureSfondo03},
    {"sfondo04.bmp", &textureSfondo04},
    {"sfondo05.bmp", &textureSfondo05},
    {"sfondo06.bmp", &textureSfondo06},
};

std::string pathIn(const std::string& dir, const char* file) {
  if (dir.empty()) return file;
  return dir.back() == '/' ? dir + file : dir + "/" + file;
}

bool pictureFailed(const std::string& path, const std::string& why, std::string* error) {
  if (error) *error = "cannot load picture " + path + (why.empty() ? "" : ": " + why);
  return false;
}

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

  for (const char* file : kEngineTextures) {
    const std::string path = pathIn(contentDir, file);
    std::string why;
    if (!loadEngineTexture(device, path.c_str(), &why)) return pictureFailed(path, why, error);
  }
  for (const OverlayPicture& picture : kOverlayPictures) {
    const std::string path = pathIn(contentDir, picture.file);
    std::string why;
    if (!loadOverlayTexture(*picture.variable, path.c_str(), &why)) {
      return pictureFailed(path, why, error);
    }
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
