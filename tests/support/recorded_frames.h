// One recorded frame of each scene kind of the presentation, drawn by the
// director on the recording device with the generated pictures, for tests
// and benchmarks that replay the presentation's real work on a device.
//
// recordedFrames(contentDir) runs start-up once per process on a recording
// context it installs (the scene objects can be built only once), then for
// each scene kind sets the sync counter, lets the director draw a frame that
// starts the scene and records the next one. Each frame's calls start with
// the device state that held before it (RecordingDevice::stateCalls), so a
// frame replays alone onto a fresh context:
//
//   gfx::SoftwareContext context(1440, 1080, 8);
//   gfx::Replayer(context).play(frame.calls);   // ends with the present
//
// The pictures stay loaded for the life of the process; the recorded calls
// point at them. A picture that fails to load is reported in `error` and
// gives no frames.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "director/director.h"
#include "director/sync_counter.h"
#include "effects/tunnel.h"
#include "patch/scene_setup.h"
#include "platform/gfx/recording_device.h"
#include "platform/gfx/replay.h"
#include "render/device_state.h"

namespace recorded {

struct Frame {
  const char* name;  // readable, usable in a test or benchmark name
  int32_t counter;   // the sync counter of the scene
  float seconds;     // the frame's time
  std::vector<gfx::Call> calls;
  // Triangles drawn, for a benchmark's counters.
  int64_t triangles = 0;
};

// The scenes: the sheets with a credit, the lattice, the tunnel with the
// tube, the still picture with its caption, the cube.
struct SceneChoice {
  const char* name;
  int32_t counter;
  float seconds;
};
inline constexpr SceneChoice kScenes[] = {
    {"SheetsCredit", 0, 4.0f},    {"Lattice", 10, 70.0f}, {"TunnelTube", 33, 140.0f},
    {"StillCaption", 57, 250.0f}, {"Cube", 59, 262.0f},
};

inline int64_t trianglesOf(const gfx::Call& call) {
  using Kind = gfx::Call::Kind;
  const bool strip = call.a == static_cast<uint32_t>(gfx::Primitive::TriangleStrip);
  int64_t n = 0;
  if (call.kind == Kind::DrawPrimitive || call.kind == Kind::DrawPrimitiveVB) {
    n = call.c;
  } else if (call.kind == Kind::DrawIndexedPrimitiveVB) {
    n = call.d;
  } else {
    return 0;
  }
  return strip ? std::max<int64_t>(n - 2, 0) : n / 3;
}

inline const std::vector<Frame>& recordedFrames(const std::string& contentDir,
                                                std::string* error = nullptr) {
  static std::vector<Frame> frames;
  static std::string failure;
  static bool done = false;
  if (done) {
    if (error) *error = failure;
    return frames;
  }
  done = true;
  static gfx::RecordingContext recording;
  gfx::install(&recording);
  setUpDevice(gfx::device(), 640, 480);
  std::string file, why;
  if (!loadPictures(gfx::device(), contentDir, &file, &why)) {
    failure = "cannot load picture " + file + (why.empty() ? "" : ": " + why);
    if (error) *error = failure;
    return frames;
  }
  setUpSceneObjects();
  buildTunnel();
  resetDirector();
  for (const SceneChoice& scene : kScenes) {
    SyncCounter.store(scene.counter);
    // The scene starts two seconds earlier, so the recorded frame is one of
    // its ordinary frames (no on-change actions, no first-frame flash, the
    // cube flown some way off).
    directFrame(scene.seconds - 2.0f);
    Frame frame{scene.name, scene.counter, scene.seconds, recording.recorder().stateCalls()};
    recording.recorder().clearLog();
    directFrame(scene.seconds);
    for (const gfx::Call& call : recording.recorder().calls()) {
      frame.calls.push_back(call);
      frame.triangles += trianglesOf(call);
    }
    recording.recorder().clearLog();
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace recorded
