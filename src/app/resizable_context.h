// A context whose frame can change size between frames, for stepping the
// presentation's frame down while the machine cannot keep up.
//
// It stands in front of a context made by `factory` for the current size and
// hands every call on to it. Everything the presentation set up on the device
// outlives a resize: the render and texture-stage states and the stage-0
// texture are set again on the new device, and each vertex buffer (the one the
// presentation holds stays the same object) gets a buffer of the new device
// with the same contents. `resize` must not be called between beginScene and
// endScene or while a buffer is locked; the next frame starts from a cleared
// (black) frame, as every frame of the presentation does.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/frame_size.h"
#include "platform/gfx/device.h"

class ResizableContext : public gfx::Context {
 public:
  using Factory = std::function<std::unique_ptr<gfx::Context>(FrameSize size)>;

  ResizableContext(Factory factory, FrameSize size);
  ~ResizableContext() override;

  void resize(FrameSize size);
  FrameSize size() const { return size_; }

  void clear(uint32_t flags) override;
  void updateFrame(uint32_t flags) override;
  gfx::Device& device() override;
  gfx::Image readBack() const override;

 private:
  class ForwardingDevice;
  class ForwardingBuffer;

  // A new context of the current size from the factory, with everything
  // carried over.
  void remake();

  Factory factory_;
  FrameSize size_;
  std::unique_ptr<gfx::Context> inner_;
  std::unique_ptr<ForwardingDevice> device_;
};
