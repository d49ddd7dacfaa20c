/*
 * Turns device, buffer and context calls into `Call` records in one log, and answers them without
 * drawing. The state setters also write maps holding the latest value for each key, from which
 * `stateCalls` rebuilds calls. Draws copy their vertices and indices into the record, so later
 * writes by the caller leave the log unchanged. Buffers log their own locks and unlocks through a
 * reference to the device that owns them, which keeps one order across buffers, device and
 * context.
 */
#include "platform/gfx/recording_device.h"

#include <algorithm>
#include <atomic>

namespace gfx {

namespace {

// Contents numbers, unique over every buffer of every recording device.
std::atomic<uint64_t> lastContents{0};
// The first number is 1, which leaves 0 free to mean that the contents are not known. Relaxed
// order is enough because the numbers only need to differ; they publish no other data.
uint64_t newContents() {
  return lastContents.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The storage is sized once and never resized, so a pointer from `lock` stays valid as long as the
// buffer does.
class RecordingBuffer : public VertexBuffer {
 public:
  RecordingBuffer(RecordingDevice& device, uint32_t count) : device_(device), vertices_(count) {}

  TLVertex* lock(uint32_t flags) override {
    locked_ = true;
    contents_ = newContents();
    Call call;
    call.kind = Call::Kind::Lock;
    call.a = flags;
    call.ptr = this;
    device_.record(std::move(call));
    return vertices_.data();
  }
  void unlock() override {
    locked_ = false;
    // The caller may have written through the locked pointer, so the number must change here. With
    // no other buffers in use, a new buffer has number 1, `lock` takes 2, a draw while locked logs
    // 0, and draws after `unlock` log 3.
    contents_ = newContents();
    Call call;
    call.kind = Call::Kind::Unlock;
    call.ptr = this;
    device_.record(std::move(call));
  }
  uint32_t size() const override { return static_cast<uint32_t>(vertices_.size()); }
  const TLVertex* data() const override { return vertices_.data(); }
  // Call::contents for a draw from this buffer now.
  uint64_t contents() const { return locked_ ? 0 : contents_; }

 private:
  RecordingDevice& device_;
  std::vector<TLVertex> vertices_;
  uint64_t contents_ = newContents();
  bool locked_ = false;
};

uint64_t contentsOf(const VertexBuffer* buffer) {
  // The cast gives null both for a null buffer and for one of another class, so both yield 0.
  const auto* recorded = dynamic_cast<const RecordingBuffer*>(buffer);
  return recorded ? recorded->contents() : 0;
}

// The vertices [first, first + count) of a buffer, cut at its end.
std::vector<TLVertex> copyRange(const VertexBuffer* buffer, uint32_t first, uint32_t count) {
  if (!buffer || first >= buffer->size()) return {};
  // The subtraction cannot wrap because `first` is below the size here, and `first + count` is
  // never formed, so a huge `count` does no harm. With size 10, first 8 and count 5, n is 2 and
  // vertices 8 and 9 are copied.
  const uint32_t n = std::min(count, buffer->size() - first);
  return std::vector<TLVertex>(buffer->data() + first, buffer->data() + first + n);
}

Call makeCall(Call::Kind kind, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0,
              uint32_t e = 0, const void* ptr = nullptr) {
  Call call;
  call.kind = kind;
  call.a = a;
  call.b = b;
  call.c = c;
  call.d = d;
  call.e = e;
  call.ptr = ptr;
  return call;
}

}  // namespace

RecordingDevice::RecordingDevice() = default;
RecordingDevice::~RecordingDevice() = default;

void RecordingDevice::setRenderState(RenderState state, uint32_t value) {
  renderStates_[static_cast<uint32_t>(state)] = value;
  record(makeCall(Call::Kind::SetRenderState, static_cast<uint32_t>(state), value));
}

void RecordingDevice::setTextureStageState(uint32_t stage, TextureStageState state,
                                           uint32_t value) {
  stageStates_[{stage, static_cast<uint32_t>(state)}] = value;
  record(makeCall(Call::Kind::SetTextureStageState, stage, static_cast<uint32_t>(state), value));
}

void RecordingDevice::setTexture(uint32_t stage, const Texture* texture) {
  // A null texture is stored as an entry too, so `stateCalls` repeats the unbinding.
  textures_[stage] = texture;
  record(makeCall(Call::Kind::SetTexture, stage, 0, 0, 0, 0, texture));
}

void RecordingDevice::beginScene() {
  record(makeCall(Call::Kind::BeginScene));
}

int32_t RecordingDevice::endScene() {
  record(makeCall(Call::Kind::EndScene));
  return 0;
}

void RecordingDevice::drawPrimitive(Primitive type, uint32_t fvf, const TLVertex* vertices,
                                    uint32_t count, uint32_t flags) {
  Call call = makeCall(Call::Kind::DrawPrimitive, static_cast<uint32_t>(type), fvf, count, flags);
  // Without vertices the copy stays empty, while `c` still holds the requested count.
  if (vertices) call.vertices.assign(vertices, vertices + count);
  record(std::move(call));
}

void RecordingDevice::drawPrimitiveVB(Primitive type, VertexBuffer* buffer, uint32_t first,
                                      uint32_t count, uint32_t flags) {
  Call call = makeCall(Call::Kind::DrawPrimitiveVB, static_cast<uint32_t>(type), first, count,
                       flags, 0, buffer);
  call.contents = contentsOf(buffer);
  // The copy may be shorter than `count`, which the record keeps as requested. A locked buffer is
  // copied as it stands.
  call.vertices = copyRange(buffer, first, count);
  record(std::move(call));
}

void RecordingDevice::drawIndexedPrimitiveVB(Primitive type, VertexBuffer* buffer, uint32_t first,
                                             uint32_t vertexCount, const uint16_t* indices,
                                             uint32_t indexCount, uint32_t flags) {
  Call call = makeCall(Call::Kind::DrawIndexedPrimitiveVB, static_cast<uint32_t>(type), first,
                       vertexCount, indexCount, flags, buffer);
  call.contents = contentsOf(buffer);
  call.vertices = copyRange(buffer, first, vertexCount);
  if (indices) call.indices.assign(indices, indices + indexCount);
  record(std::move(call));
}

VertexBuffer* RecordingDevice::createVertexBuffer(uint32_t caps, uint32_t fvf, uint32_t count,
                                                  uint32_t flags) {
  // Growing the vector moves the owning pointers, not the buffers, so pointers handed out earlier
  // stay valid.
  buffers_.push_back(std::make_unique<RecordingBuffer>(*this, count));
  VertexBuffer* buffer = buffers_.back().get();
  record(makeCall(Call::Kind::CreateVertexBuffer, caps, fvf, count, flags, 0, buffer));
  return buffer;
}

// The maps iterate in key order, so the result does not depend on the order of the original calls.
// Setting state 7 to 1 and then to 0 yields one call with value 0. Nothing is logged here.
std::vector<Call> RecordingDevice::stateCalls() const {
  std::vector<Call> out;
  for (const auto& [state, value] : renderStates_) {
    out.push_back(makeCall(Call::Kind::SetRenderState, state, value));
  }
  for (const auto& [key, value] : stageStates_) {
    out.push_back(makeCall(Call::Kind::SetTextureStageState, key.first, key.second, value));
  }
  for (const auto& [stage, texture] : textures_) {
    out.push_back(makeCall(Call::Kind::SetTexture, stage, 0, 0, 0, 0, texture));
  }
  return out;
}

std::vector<Call> RecordingDevice::callsOf(Call::Kind kind) const {
  std::vector<Call> out;
  for (const Call& call : calls_) {
    if (call.kind == kind) out.push_back(call);
  }
  return out;
}

int RecordingDevice::count(Call::Kind kind) const {
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [kind](const Call& c) { return c.kind == kind; }));
}

void RecordingContext::clear(uint32_t flags) {
  device_.record(makeCall(Call::Kind::Clear, flags));
}

void RecordingContext::updateFrame(uint32_t flags) {
  device_.record(makeCall(Call::Kind::UpdateFrame, flags));
}

Image RecordingContext::readBack() const {
  Image image;
  image.width = 640;
  image.height = 480;
  // One zero for each pixel, 307200 in all, whatever clears and draws were logged.
  image.pixels.assign(640 * 480, 0);
  return image;
}

}  // namespace gfx
