// The OpenGL device's frame: the framebuffer it draws into, the
// single-sampled frame that one resolves to, and the two ways the frame
// leaves it (into a window, or read back).
//
//   create(width, height, msaa, why)
//     Makes the framebuffers on the current context: colour RGBA8 and a
//     32-bit float depth buffer, multisampled with `msaa` samples when it is
//     more than 1 (pinned to GL_MAX_SAMPLES; `samples()` then says what the
//     driver gave), else drawn straight into the resolved frame. Leaves the
//     drawing framebuffer bound. False with one line in `why` when a
//     framebuffer is not complete.
//   bindForDrawing()   binds the drawing framebuffer (GL_FRAMEBUFFER).
//   changed()          a draw or clear went into it: the next resolve blits.
//   present(surface, beforeSwap)
//                      resolves, blits the frame into the surface's drawable
//                      as the largest 4:3 rectangle, centred, with black bars
//                      (filtered linearly when the sizes differ; flipped,
//                      since the window's row 0 is its bottom) and swaps.
//                      Nothing is shown when the drawable is empty. A
//                      `beforeSwap` given is called once the blit has finished
//                      (glFinish), before the swap (or instead of it when
//                      nothing is shown), with the seconds the clear and blit
//                      into the drawable took (timed from a glFinish after
//                      the resolve: their cost follows the drawable's size,
//                      not the frame's).
//   readBack()         resolves and returns the frame, rows from the top,
//                      pixels 0x00RRGGBB.
// Each leaves the drawing framebuffer bound. The context must be current
// for every call, the destructor included (it deletes the GL objects).
#pragma once

#include <functional>
#include <string>

#include "platform/gfx/device.h"
#include "platform/gfx/gl_api.h"
#include "platform/gfx/gl_surface.h"

namespace gfx {

class GlFrame {
 public:
  GlFrame() = default;
  ~GlFrame();
  GlFrame(const GlFrame&) = delete;
  GlFrame& operator=(const GlFrame&) = delete;

  bool create(int width, int height, int msaa, std::string* why);
  int samples() const { return samples_; }

  void bindForDrawing() const { glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_); }
  void changed() { resolved_ = false; }
  void present(GlSurface& surface, const std::function<void(double blitSeconds)>& beforeSwap = {});
  Image readBack();

 private:
  void resolve();
  static void clearBars(int w, int h, int x0, int y0, int fitW, int fitH);

  int width_ = 0;
  int height_ = 0;
  int samples_ = 0;
  // Drawn into (multisampled when samples_ > 0), and the single-sampled
  // frame it resolves to (the same framebuffer when not multisampled).
  GLuint drawFbo_ = 0;
  GLuint drawColour_ = 0;
  GLuint drawDepth_ = 0;
  GLuint resolveFbo_ = 0;
  GLuint resolveColour_ = 0;
  bool resolved_ = true;
};

}  // namespace gfx
