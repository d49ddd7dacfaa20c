// The recording device and context: every call, with its arguments and what a
// draw draws, appended to one ordered log, for tests of call sequences.
//
// Each `Call` keeps the arguments in `a` to `e` in the order the call takes
// them (enumerations as their numeric values), a pointer argument in `ptr`,
// and for draws a copy of the vertices (and indices) as they were at the call:
//
//   kind                    a       b       c            d           e      ptr      copies
//   SetRenderState          state   value
//   SetTextureStageState    stage   state   value
//   SetTexture              stage                                           texture
//   BeginScene, EndScene
//   DrawPrimitive           type    fvf     count        flags              vertices given
//   DrawPrimitiveVB         type    first   count        flags              buffer   buffer[first,
//   first + count) DrawIndexedPrimitiveVB  type    first   vertexCount  indexCount  flags  buffer
//   buffer[first, first + vertexCount),
//                                                                                    the indices
//   CreateVertexBuffer      caps    fvf     count        flags              the new buffer
//   Lock                    flags                                           buffer
//   Unlock                                                                  buffer
//   Clear                   flags                        (recorded by RecordingContext)
//   UpdateFrame             flags                        (recorded by RecordingContext)
//
// Vertex copies stop at the end of the buffer. The device also keeps the state
// that the calls have set so far (`stateCalls`), so that a stretch of the log
// can be made self-contained: the state calls at its start, then its calls,
// replay onto a fresh device as they drew here (replay.h). Buffers the device creates have
// real storage of their size and live as long as the device; a lock always
// succeeds. `endScene` returns 0. Nothing is drawn: the recording context's
// read-back is a black 640 x 480 image.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/gfx/device.h"

namespace gfx {

struct Call {
  enum class Kind {
    SetRenderState,
    SetTextureStageState,
    SetTexture,
    BeginScene,
    EndScene,
    DrawPrimitive,
    DrawPrimitiveVB,
    DrawIndexedPrimitiveVB,
    CreateVertexBuffer,
    Lock,
    Unlock,
    Clear,
    UpdateFrame,
  };
  Kind kind = Kind::BeginScene;
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  uint32_t d = 0;
  uint32_t e = 0;
  const void* ptr = nullptr;
  // For a draw from a vertex buffer: which contents of the buffer it drew, a
  // number that a lock or an unlock of the buffer replaces with a new one
  // (unique in the process), 0 while the buffer is locked or for a buffer
  // of another device. Two draws with the same number drew the same
  // vertices, so a replay that copied them for the first can skip the copy
  // for the second.
  uint64_t contents = 0;
  std::vector<TLVertex> vertices;
  std::vector<uint16_t> indices;
};

class RecordingDevice : public Device {
 public:
  RecordingDevice();
  ~RecordingDevice() override;

  void setRenderState(RenderState state, uint32_t value) override;
  void setTextureStageState(uint32_t stage, TextureStageState state, uint32_t value) override;
  void setTexture(uint32_t stage, const Texture* texture) override;
  void beginScene() override;
  int32_t endScene() override;
  void drawPrimitive(Primitive type, uint32_t fvf, const TLVertex* vertices, uint32_t count,
                     uint32_t flags) override;
  void drawPrimitiveVB(Primitive type, VertexBuffer* buffer, uint32_t first, uint32_t count,
                       uint32_t flags) override;
  void drawIndexedPrimitiveVB(Primitive type, VertexBuffer* buffer, uint32_t first,
                              uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                              uint32_t flags) override;
  VertexBuffer* createVertexBuffer(uint32_t caps, uint32_t fvf, uint32_t count,
                                   uint32_t flags) override;

  // The log, oldest call first.
  const std::vector<Call>& calls() const { return calls_; }
  // The calls of one kind, in order, and how many there are.
  std::vector<Call> callsOf(Call::Kind kind) const;
  int count(Call::Kind kind) const;
  // Empties the log (buffers stay).
  void clearLog() { calls_.clear(); }
  // Hands the log over and empties it (the state kept for stateCalls stays).
  std::vector<Call> takeLog() { return std::exchange(calls_, {}); }
  // Appends a call; the recording context records through this.
  void record(Call call) { calls_.push_back(std::move(call)); }

  // SetRenderState, SetTextureStageState and SetTexture calls that rebuild
  // every state set so far (each at its latest value, in a fixed order). A
  // state never set is not named: it keeps the target device's default.
  std::vector<Call> stateCalls() const;

 private:
  std::vector<Call> calls_;
  std::map<uint32_t, uint32_t> renderStates_;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> stageStates_;
  std::map<uint32_t, const void*> textures_;
  std::vector<std::unique_ptr<VertexBuffer>> buffers_;
};

// A context whose clears and presents go into its device's log.
class RecordingContext : public Context {
 public:
  void clear(uint32_t flags) override;
  void updateFrame(uint32_t flags) override;
  Device& device() override { return device_; }
  Image readBack() const override;

  RecordingDevice& recorder() { return device_; }
  const RecordingDevice& recorder() const { return device_; }

 private:
  RecordingDevice device_;
};

}  // namespace gfx
