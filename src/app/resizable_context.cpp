/*
 * Lets the graphics context be replaced while callers keep the same device and vertex buffer
 * objects. Calls go through a forwarding device, which passes them to the current inner device and
 * records the states and texture to be set again. On a change, the factory makes a new context,
 * the forwarding device moves its settings and buffers there, and only then is the old context
 * released. That order matters because the buffer contents are copied out of the old device's
 * buffers.
 */
#include "app/resizable_context.h"

#include <algorithm>
#include <array>
#include <cstring>

// The stable handle callers hold while the real buffer behind it is exchanged. It keeps the
// creation arguments because moveTo has to repeat them on another device; the size is asked of the
// current buffer.
class ResizableContext::ForwardingBuffer : public gfx::VertexBuffer {
 public:
  ForwardingBuffer(gfx::VertexBuffer* inner, uint32_t caps, uint32_t fvf, uint32_t flags)
      : inner_(inner), caps_(caps), fvf_(fvf), flags_(flags) {}

  gfx::TLVertex* lock(uint32_t flags) override { return inner_->lock(flags); }
  void unlock() override { inner_->unlock(); }
  uint32_t size() const override { return inner_->size(); }
  const gfx::TLVertex* data() const override { return inner_->data(); }

  gfx::VertexBuffer* inner() const { return inner_; }

  // A buffer of the same kind on `device`, holding what this one holds.
  bool moveTo(gfx::Device& device) {
    gfx::VertexBuffer* fresh = device.createVertexBuffer(caps_, fvf_, inner_->size(), flags_);
    if (!fresh) return false;
    if (gfx::TLVertex* target = fresh->lock(gfx::kLockWait | gfx::kLockWriteOnly)) {
      // Reads the old buffer through inner_, so inner_ is switched to the new one only after the
      // copy.
      std::memcpy(target, inner_->data(), sizeof(gfx::TLVertex) * inner_->size());
      fresh->unlock();
    }
    inner_ = fresh;
    return true;
  }

 private:
  gfx::VertexBuffer* inner_;
  uint32_t caps_;
  uint32_t fvf_;
  uint32_t flags_;
};

// Passes calls to the inner device and remembers the last value of each state, so that moveTo can
// bring a new device to the same point. Draw calls are not recorded, which is why a move belongs
// between frames. It owns the buffer wrappers, while the real devices and buffers are held as
// plain pointers.
class ResizableContext::ForwardingDevice : public gfx::Device {
 public:
  explicit ForwardingDevice(gfx::Device* inner) : inner_(inner) {}

  void setRenderState(gfx::RenderState state, uint32_t value) override {
    renderStates_[static_cast<size_t>(state)] = {true, value};
    inner_->setRenderState(state, value);
  }
  void setTextureStageState(uint32_t stage, gfx::TextureStageState state, uint32_t value) override {
    // Only stage 0 is remembered; settings for other stages reach the current device but are not
    // repeated on the next.
    if (stage == 0) stageStates_[static_cast<size_t>(state)] = {true, value};
    inner_->setTextureStageState(stage, state, value);
  }
  void setTexture(uint32_t stage, const gfx::Texture* texture) override {
    if (stage == 0) texture_ = texture;
    inner_->setTexture(stage, texture);
  }
  void beginScene() override { inner_->beginScene(); }
  int32_t endScene() override { return inner_->endScene(); }
  void drawPrimitive(gfx::Primitive type, uint32_t fvf, const gfx::TLVertex* vertices,
                     uint32_t count, uint32_t flags) override {
    inner_->drawPrimitive(type, fvf, vertices, count, flags);
  }
  void drawPrimitiveVB(gfx::Primitive type, gfx::VertexBuffer* buffer, uint32_t first,
                       uint32_t count, uint32_t flags) override {
    // The inner device must get the buffer it made itself, not the wrapper the caller holds.
    inner_->drawPrimitiveVB(type, unwrap(buffer), first, count, flags);
  }
  void drawIndexedPrimitiveVB(gfx::Primitive type, gfx::VertexBuffer* buffer, uint32_t first,
                              uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                              uint32_t flags) override {
    inner_->drawIndexedPrimitiveVB(type, unwrap(buffer), first, vertexCount, indices, indexCount,
                                   flags);
  }
  gfx::VertexBuffer* createVertexBuffer(uint32_t caps, uint32_t fvf, uint32_t count,
                                        uint32_t flags) override {
    gfx::VertexBuffer* inner = inner_->createVertexBuffer(caps, fvf, count, flags);
    if (!inner) return nullptr;
    // Holding each wrapper by unique_ptr keeps its address fixed when the vector grows, so the
    // pointer returned stays valid for the life of this device.
    buffers_.push_back(std::make_unique<ForwardingBuffer>(inner, caps, fvf, flags));
    return buffers_.back().get();
  }

  // Moves everything set up so far onto `inner`.
  void moveTo(gfx::Device* inner) {
    inner_ = inner;
    // Only states that were set are repeated; the others keep the new device's own defaults.
    for (size_t i = 0; i < renderStates_.size(); ++i)
      if (renderStates_[i].set)
        inner_->setRenderState(static_cast<gfx::RenderState>(i), renderStates_[i].value);
    for (size_t i = 0; i < stageStates_.size(); ++i)
      if (stageStates_[i].set)
        inner_->setTextureStageState(0, static_cast<gfx::TextureStageState>(i),
                                     stageStates_[i].value);
    // Set even when null. The pointer is not owned, so a texture must outlive its use here,
    // including later moves.
    inner_->setTexture(0, texture_);
    for (auto& buffer : buffers_) buffer->moveTo(*inner_);
  }

 private:
  struct Setting {
    bool set = false;
    uint32_t value = 0;
  };

  // Buffers handed out here are ours; anything else goes through as it is.
  gfx::VertexBuffer* unwrap(gfx::VertexBuffer* buffer) const {
    for (const auto& own : buffers_)
      if (own.get() == buffer) return own->inner();
    return buffer;
  }

  gfx::Device* inner_;
  std::array<Setting, gfx::kRenderStateCount> renderStates_{};
  std::array<Setting, gfx::kTextureStageStateCount> stageStates_{};
  const gfx::Texture* texture_ = nullptr;
  std::vector<std::unique_ptr<ForwardingBuffer>> buffers_;
};

// The factory is copied, not moved, into the delegated call: arguments are evaluated in no fixed
// order, and a move could empty it before factory(choice) runs.
ResizableContext::ResizableContext(Factory factory, shell::FrameChoice choice)
    : ResizableContext(factory, choice, factory(choice)) {}

// device_ is built from inner_, which works because the class declares inner_ first and members
// are initialised in that order. `first` is dereferenced here, so null is not allowed.
ResizableContext::ResizableContext(Factory factory, shell::FrameChoice choice,
                                   std::unique_ptr<gfx::Context> first)
    : factory_(std::move(factory)),
      choice_(choice),
      inner_(std::move(first)),
      device_(std::make_unique<ForwardingDevice>(&inner_->device())) {}

// Defined here because unique_ptr needs the complete ForwardingDevice to delete it, and the header
// only declares that class.
ResizableContext::~ResizableContext() = default;

bool ResizableContext::reconfigure(shell::FrameChoice choice) {
  if (choice == choice_) return true;
  // The old context is still alive while the factory runs, so both exist together for a time. If
  // the factory returns null, nothing has been changed yet.
  std::unique_ptr<gfx::Context> fresh = factory_(choice);
  if (!fresh) return false;
  choice_ = choice;
  device_->moveTo(&fresh->device());
  // The old buffers die with the old device, after their contents moved.
  inner_ = std::move(fresh);
  return true;
}

void ResizableContext::remake() {
  // Skips the equality test of reconfigure. A null result keeps the old context, and the caller is
  // not told.
  std::unique_ptr<gfx::Context> fresh = factory_(choice_);
  if (!fresh) return;
  device_->moveTo(&fresh->device());
  // The old buffers die with the old device, after their contents moved.
  inner_ = std::move(fresh);
}

void ResizableContext::clear(uint32_t flags) {
  inner_->clear(flags);
}

void ResizableContext::updateFrame(uint32_t flags) {
  inner_->updateFrame(flags);
}

gfx::Device& ResizableContext::device() {
  // Hands out the forwarding device, not the inner one, so a reference kept by the caller survives
  // a reconfigure.
  return *device_;
}

gfx::Image ResizableContext::readBack() const {
  return inner_->readBack();
}
