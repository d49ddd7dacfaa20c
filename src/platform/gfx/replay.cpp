/*
 * Replays a log of device calls by switching on each call's kind and forwarding its fields to the
 * target. The addresses of recorded vertex buffers serve here only as map keys: one map gives the
 * target's own buffer for an address, the other what was last written into it. A buffer draw first
 * settles the buffer, then refreshes its vertices if need be, then draws.
 */
#include "platform/gfx/replay.h"

#include <algorithm>
#include <cstring>

namespace gfx {

namespace {

// Target buffers are at least this large, so that most recorded buffers
// (the presentation's pool holds 3000 vertices each) need one buffer only.
constexpr uint32_t kMinBufferSize = 4096;

}  // namespace

Replayer::Replayer(Context& target) : target_(target) {}

void Replayer::play(const std::vector<Call>& calls) {
  for (const Call& call : calls) play(call);
}

// Makes a new buffer when the address has none, when an earlier creation failed (a null entry) or
// when the old one is too small: a need of 4200 vertices replaces a buffer of 4096 with one of
// 4200.
VertexBuffer* Replayer::bufferFor(const void* recorded, uint32_t size) {
  auto it = buffers_.find(recorded);
  if (it != buffers_.end() && it->second && it->second->size() >= size) return it->second;
  // Grown buffers are not freed (the device owns them); growth is rare and
  // bounded by the largest draw.
  const uint32_t want = std::max(size, kMinBufferSize);
  VertexBuffer* buffer =
      target_.device().createVertexBuffer(kVertexBufferWriteOnly, kFvfTLVertex, want, 0);
  buffers_[recorded] = buffer;
  return buffer;
}

void Replayer::play(const Call& call) {
  Device& device = target_.device();
  switch (call.kind) {
    case Call::Kind::SetRenderState:
      device.setRenderState(static_cast<RenderState>(call.a), call.b);
      break;
    case Call::Kind::SetTextureStageState:
      device.setTextureStageState(call.a, static_cast<TextureStageState>(call.b), call.c);
      break;
    case Call::Kind::SetTexture:
      device.setTexture(call.a, static_cast<const Texture*>(call.ptr));
      break;
    case Call::Kind::BeginScene:
      device.beginScene();
      break;
    case Call::Kind::EndScene:
      device.endScene();
      break;
    case Call::Kind::DrawPrimitive:
      if (call.vertices.empty()) break;
      device.drawPrimitive(static_cast<Primitive>(call.a), call.b, call.vertices.data(),
                           static_cast<uint32_t>(call.vertices.size()), call.d);
      break;
    case Call::Kind::DrawPrimitiveVB:
    case Call::Kind::DrawIndexedPrimitiveVB: {
      if (call.vertices.empty()) break;
      const uint32_t first = call.b;
      const auto copied = static_cast<uint32_t>(call.vertices.size());
      VertexBuffer* buffer = bufferFor(call.ptr, first + copied);
      if (!buffer) break;
      Copy& held = copies_[call.ptr];
      // Contents of 0 never count as held, so such draws copy every time. A grown buffer lacks the
      // old vertices, hence the pointer test. With [0, 100) held, a draw of 60 from 40 ends at 100
      // and skips the copy; one of 61 copies and leaves [40, 101) held, so a later draw from 0
      // copies again.
      if (call.contents == 0 || held.buffer != buffer || held.contents != call.contents ||
          first < held.first || first + copied > held.end) {
        TLVertex* data = buffer->lock(kLockWait | kLockWriteOnly | kLockNoOverwrite);
        // On a failed lock `held` keeps its old value, so this range is not taken for written.
        if (!data) break;
        std::memcpy(data + first, call.vertices.data(), copied * sizeof(TLVertex));
        buffer->unlock();
        held = Copy{buffer, call.contents, first, first + copied};
      }
      if (call.kind == Call::Kind::DrawPrimitiveVB) {
        device.drawPrimitiveVB(static_cast<Primitive>(call.a), buffer, first,
                               std::min(call.c, copied), call.d);
      } else if (!call.indices.empty()) {
        device.drawIndexedPrimitiveVB(static_cast<Primitive>(call.a), buffer, first,
                                      std::min(call.c, copied), call.indices.data(),
                                      static_cast<uint32_t>(call.indices.size()), call.e);
      }
      break;
    }
    case Call::Kind::Clear:
      target_.clear(call.a);
      break;
    case Call::Kind::UpdateFrame:
      target_.updateFrame(call.a);
      break;
    case Call::Kind::CreateVertexBuffer:
    case Call::Kind::Lock:
    case Call::Kind::Unlock:
      break;
  }
}

}  // namespace gfx
