// One recorded frame of each scene kind of the presentation, drawn by the
// director with the generated content on a recording context: the streams
// that tests and benchmarks replay onto the devices they compare.
//
// Each stream is self-contained: the recorder's state calls at the frame's
// start, then the frame's own calls (it clears target and depth itself), so
// it replays alone onto a fresh context (replay.h). Recording happens once
// per process (the scene objects can be built only once) and installs the
// recording context as the current one; the pictures live for the process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "director/director.h"
#include "director/sync_counter.h"
#include "effects/tunnel.h"
#include "patch/scene_setup.h"
#include "platform/gfx/recording_device.h"
#include "platform/shell/messages.h"
#include "render/device_state.h"

struct RecordedFrame {
  const char* name;  // the scene kind, usable in a test name
  std::vector<gfx::Call> calls;
};

// The scenes: a counter that selects the kind and how far into the scene the
// recorded frame is (the director is run once at its start, then there).
struct RecordedScene {
  const char* name;
  int32_t counter;
  float secondsIn;
};

inline constexpr RecordedScene kRecordedScenes[] = {
    {"SheetsAndCredit", 0, 2.5f}, {"Lattice", 8, 3.0f}, {"TunnelAndTube", 31, 2.0f},
    {"StillPicture", 57, 1.0f},   {"Cube", 59, 2.0f},
};

// The frames in kRecordedScenes' order; empty, with one line in `error`, when
// the content cannot be loaded.
inline const std::vector<RecordedFrame>& recordedFrames(const std::string& contentDir,
                                                        std::string* error) {
  static std::string failure;
  static const std::vector<RecordedFrame> frames = [&contentDir] {
    std::vector<RecordedFrame> out;
    static gfx::RecordingContext recording;
    gfx::install(&recording);
    setUpDevice(recording.device(), 640, 480);
    std::string path, why;
    if (!loadPictures(recording.device(), contentDir, &path, &why)) {
      failure = "cannot load picture " + path + (why.empty() ? "" : ": " + why);
      return out;
    }
    setUpSceneObjects();
    buildTunnel();
    SyncCounter.store(0);
    lastCounter = 0;
    shell::clearMessages();
    float time = 1.0f;
    for (const RecordedScene& scene : kRecordedScenes) {
      SyncCounter.store(scene.counter);
      directFrame(time);
      time += scene.secondsIn;
      gfx::RecordingDevice& recorder = recording.recorder();
      RecordedFrame frame{scene.name, recorder.stateCalls()};
      recorder.clearLog();
      directFrame(time);
      frame.calls.insert(frame.calls.end(), recorder.calls().begin(), recorder.calls().end());
      recorder.clearLog();
      out.push_back(std::move(frame));
      time += 10.0f;
    }
    shell::clearMessages();
    return out;
  }();
  if (frames.empty() && error) *error = failure;
  return frames;
}
