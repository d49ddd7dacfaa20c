/*
 * Implements the device as a store of states in front of a CPU rasterizer. State calls only change
 * the stored values; a draw turns them into a RasterState, hands that to the rasterizer and then
 * feeds it the triangles one by one. The context owns both objects, and its ways to the pixels
 * flush the rasterizer before they touch the frame. Vertex buffers belong to the device and live
 * until a reset or its end.
 */
#include "platform/gfx/software_device.h"

#include <algorithm>

#include "platform/gfx/device_rules.h"
#include "platform/gfx/rasterizer.h"

namespace gfx {

class SoftwareDevice : public Device {
 public:
  explicit SoftwareDevice(Rasterizer& rasterizer) : rasterizer_(rasterizer) {}

  void setRenderState(RenderState state, uint32_t value) override {
    state_.setRenderState(state, value);
  }
  void setTextureStageState(uint32_t stage, TextureStageState state, uint32_t value) override {
    state_.setTextureStageState(stage, state, value);
  }
  void setTexture(uint32_t stage, const Texture* texture) override {
    state_.setTexture(stage, texture);
  }
  // Scenes carry no work of their own: the end of one does not flush, the context does that.
  void beginScene() override {}
  int32_t endScene() override { return 0; }

  void drawPrimitive(Primitive type, uint32_t fvf, const TLVertex* vertices, uint32_t count,
                     uint32_t) override {
    if (fvf != kFvfTLVertex || !vertices) return;
    draw(type, vertices, count, nullptr, count);
  }
  void drawPrimitiveVB(Primitive type, VertexBuffer* buffer, uint32_t first, uint32_t count,
                       uint32_t) override {
    // Testing `first` before the subtraction keeps the unsigned difference from wrapping, and the
    // clamp avoids the sum first + count, which could overflow. In a buffer of 100, a draw of 50
    // from 90 is cut to 10.
    if (!buffer || first >= buffer->size()) return;
    count = std::min(count, buffer->size() - first);
    draw(type, buffer->data() + first, count, nullptr, count);
  }
  void drawIndexedPrimitiveVB(Primitive type, VertexBuffer* buffer, uint32_t first,
                              uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                              uint32_t) override {
    if (!buffer || !indices || first >= buffer->size()) return;
    vertexCount = std::min(vertexCount, buffer->size() - first);
    draw(type, buffer->data() + first, vertexCount, indices, indexCount);
  }
  VertexBuffer* createVertexBuffer(uint32_t, uint32_t fvf, uint32_t count, uint32_t) override {
    if (fvf != kFvfTLVertex) return nullptr;
    // Growth of the vector moves only the owning pointers, so buffers handed out earlier stay
    // where they are.
    buffers_.push_back(std::make_unique<MemoryVertexBuffer>(count));
    return buffers_.back().get();
  }

  // The states a new device starts with; the buffers freed.
  void reset() {
    state_ = defaultDeviceState();
    buffers_.clear();
  }

 private:
  uint32_t rs(RenderState s) const { return state_.get(s); }
  uint32_t tss(TextureStageState s) const { return state_.get(s); }

  RasterState currentState() const {
    RasterState st;
    st.texture = state_.texture;
    st.zEnable = rs(RenderState::ZEnable) != 0;
    st.zWriteEnable = rs(RenderState::ZWriteEnable) != 0;
    st.alphaBlendEnable = rs(RenderState::AlphaBlendEnable) != 0;
    st.srcBlend = rs(RenderState::SrcBlend);
    st.destBlend = rs(RenderState::DestBlend);
    st.specularEnable = rs(RenderState::SpecularEnable) != 0;
    st.wrap = rs(RenderState::Wrap0);
    st.minFilter = tss(TextureStageState::MinFilter);
    st.magFilter = tss(TextureStageState::MagFilter);
    st.mipFilter = tss(TextureStageState::MipFilter);
    st.alphaOp = tss(TextureStageState::AlphaOp);
    return st;
  }

  // Triangles of a list or strip (forEachTriangle: their order and corner
  // order, the indices past `vertexCount` dropped).
  void draw(Primitive type, const TLVertex* vertices, uint32_t vertexCount, const uint16_t* indices,
            uint32_t count) {
    if (type != Primitive::TriangleList && type != Primitive::TriangleStrip) return;
    // Must come before the triangles, which carry no state of their own.
    rasterizer_.setState(currentState());
    forEachTriangle(type, vertices, vertexCount, indices, count,
                    [this](const TLVertex& a, const TLVertex& b, const TLVertex& c) {
                      rasterizer_.triangle(a, b, c);
                    });
  }

  Rasterizer& rasterizer_;
  DeviceState state_ = defaultDeviceState();
  std::vector<std::unique_ptr<VertexBuffer>> buffers_;
};

// The scale is pinned before the multiplication, so a huge value cannot overflow. Two ints select
// this constructor, not a size: (2, 1) is scale 2 on one thread.
SoftwareContext::SoftwareContext(int scale, int threads)
    : SoftwareContext(kBaseWidth * std::clamp(scale, 1, kMaxScale),
                      kBaseHeight * std::clamp(scale, 1, kMaxScale), threads) {}

// Members are initialised in the header's order: the pinned sides, the rasterizer that takes them,
// then the device that refers to the rasterizer. Destruction runs the other way, so that reference
// stays valid for the device's whole life.
SoftwareContext::SoftwareContext(int width, int height, int threads)
    : width_(std::clamp(width, 1, kMaxWidth)),
      height_(std::clamp(height, 1, kMaxHeight)),
      rasterizer_(std::make_unique<Rasterizer>(width_, height_, threads)),
      device_(std::make_unique<SoftwareDevice>(*rasterizer_)) {}

// 1280 x 960 gives 2. 1280 x 720 also divides to 2 across but fails the height test, and 320 x 240
// divides to 0, so both give 0.
int SoftwareContext::scale() const {
  const int s = width_ / kBaseWidth;
  return s >= 1 && width_ == s * kBaseWidth && height_ == s * kBaseHeight ? s : 0;
}

// Defined here because the header only declares the rasterizer and the device, and unique_ptr
// needs the complete types to delete them.
SoftwareContext::~SoftwareContext() = default;

void SoftwareContext::clear(uint32_t flags) {
  rasterizer_->clear(flags);
}

void SoftwareContext::updateFrame(uint32_t) {
  rasterizer_->flush();
  if (presenter_) presenter_(rasterizer_->frame().colour);
}

Device& SoftwareContext::device() {
  return *device_;
}

// Returns a copy that later draws leave alone, where frame() gives a reference to the live frame.
Image SoftwareContext::readBack() const {
  rasterizer_->flush();
  return rasterizer_->frame().colour;
}

void SoftwareContext::setPresenter(std::function<void(const Image&)> presenter) {
  presenter_ = std::move(presenter);
}

void SoftwareContext::flush() {
  rasterizer_->flush();
}

const Frame& SoftwareContext::frame() {
  rasterizer_->flush();
  return rasterizer_->frame();
}

// The presenter stays set across a reset.
void SoftwareContext::reset() {
  rasterizer_->flush();
  device_->reset();
  // The rasterizer keeps the last state it was given, with views of its
  // texture's pixels, for the draws to come; the textures of the work before
  // the reset may be gone, and a new one made at the same address would be
  // taken for the same texture. The state of a new rasterizer replaces it.
  rasterizer_->setState(RasterState{});
  rasterizer_->clear(ClearFlags::Target | ClearFlags::Depth);
  // The clear above is only queued; this carries it out before the caller goes on.
  rasterizer_->flush();
}

}  // namespace gfx
