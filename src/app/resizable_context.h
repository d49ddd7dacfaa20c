// A context whose frame can change size (and its device the threads that
// draw) between frames, for holding the presentation's frame rate while the
// machine's load comes and goes.
//
// It stands in front of a context made by `factory` for the current choice and
// hands every call on to it. Everything the presentation set up on the device
// outlives a resize: the render and texture-stage states and the stage-0
// texture are set again on the new device, and each vertex buffer (the one the
// presentation holds stays the same object) gets a buffer of the new device
// with the same contents. `reconfigure` (and `resize`, which keeps the
// threads) makes a new context only when the choice changed; neither may be called between
// beginScene and endScene or while a buffer is locked; the next frame starts from a cleared (black)
// frame, as every frame of the presentation does. A factory may fail (an
// OpenGL context on a live window): it returns null, `reconfigure` returns
// false, and the context and choice in use stay as they were. The first
// context may be handed in made (a caller that needed to look at it first);
// it must be non-null, as the factory's first one must.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/shell/frame_policy.h"

class ResizableContext : public gfx::Context {
 public:
  using Factory = std::function<std::unique_ptr<gfx::Context>(shell::FrameChoice choice)>;

  ResizableContext(Factory factory, shell::FrameChoice choice);
  // `first` was made by `factory` for `choice`.
  ResizableContext(Factory factory, shell::FrameChoice choice, std::unique_ptr<gfx::Context> first);
  ~ResizableContext() override;

  bool reconfigure(shell::FrameChoice choice);
  bool resize(shell::FrameSize size) {
    return reconfigure({size, choice_.threads, choice_.samples});
  }
  // A new context of the current choice from the factory, with everything
  // carried over, whether or not the choice changed: for a factory whose
  // answer changed (a device the system took away), under the same rules.
  void remake();
  shell::FrameSize size() const { return choice_.size; }
  shell::FrameChoice choice() const { return choice_; }

  void clear(uint32_t flags) override;
  void updateFrame(uint32_t flags) override;
  gfx::Device& device() override;
  gfx::Image readBack() const override;

 private:
  class ForwardingDevice;
  class ForwardingBuffer;

  Factory factory_;
  shell::FrameChoice choice_;
  std::unique_ptr<gfx::Context> inner_;
  std::unique_ptr<ForwardingDevice> device_;
};
