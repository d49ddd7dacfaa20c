// Replay: recorded calls (recording_device.h) played onto another context, as
// they were made. This is how a recorded frame is drawn later, elsewhere or
// several at once: benchmarks replay the presentation's real frames on each
// device, and capture rasterizes frames in parallel, each on its own context.
//
// `play` applies the calls in order to the target context and its device:
// states, textures, scenes, draws, clears and presents (UpdateFrame). A draw
// from a vertex buffer goes through a buffer of the target's own that stands
// for the recorded one: the recorded copy of the vertices is written into it
// at the same place, then the same draw is made, with its count cut to the
// vertices that were copied (so a draw past the recorded buffer's end draws
// what it drew when recorded). The copy is skipped where this replayer wrote
// the same recorded contents (Call::contents) at those places into that
// buffer last: a buffer drawn from strip by strip is copied once per fill,
// as the program wrote it. Buffer creation, locks and unlocks are not
// replayed; target buffers are made on first use and live as long as the
// target device. Textures are passed on by pointer: they must outlive the
// replay.
//
// A stretch of the log replays faithfully onto a fresh device when it starts
// with the state that held at its start (RecordingDevice::stateCalls) and the
// frame's target and depth are cleared by the stretch itself, as every frame
// of the presentation does.
#pragma once

#include <map>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/recording_device.h"

namespace gfx {

class Replayer {
 public:
  explicit Replayer(Context& target);

  void play(const std::vector<Call>& calls);
  void play(const Call& call);

 private:
  // The target's buffer for a recorded one, holding at least `size` vertices.
  VertexBuffer* bufferFor(const void* recorded, uint32_t size);

  // What a target buffer holds: recorded contents, at [first, end).
  struct Copy {
    VertexBuffer* buffer = nullptr;
    uint64_t contents = 0;
    uint32_t first = 0;
    uint32_t end = 0;
  };

  Context& target_;
  std::map<const void*, VertexBuffer*> buffers_;
  std::map<const void*, Copy> copies_;
};

}  // namespace gfx
