#include "platform/gfx/gl_frame.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace gfx {

namespace {

// Makes a renderbuffer of `format`, multisampled when `samples` > 0, and
// attaches it to the bound framebuffer.
GLuint attachRenderbuffer(GLenum attachment, GLenum format, int samples, int width, int height) {
  GLuint name = 0;
  glGenRenderbuffers(1, &name);
  glBindRenderbuffer(GL_RENDERBUFFER, name);
  if (samples > 0) {
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, width, height);
  } else {
    glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
  }
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, name);
  return name;
}

bool complete(const char* what, int width, int height, int samples, std::string* why) {
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) return true;
  char text[120];
  if (samples < 0) {  // the resolved frame: never multisampled
    std::snprintf(text, sizeof text, "%s %dx%d is not complete (0x%04X)", what, width, height,
                  status);
  } else {
    std::snprintf(text, sizeof text, "%s %dx%d with %d samples is not complete (0x%04X)", what,
                  width, height, samples, status);
  }
  *why = text;
  return false;
}

}  // namespace

bool GlFrame::create(int width, int height, int msaa, std::string* why) {
  width_ = width;
  height_ = height;
  if (msaa > 1) {
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    samples_ = std::min(msaa, std::max(maxSamples, 1));
    if (samples_ < 2) samples_ = 0;
  }
  glGenFramebuffers(1, &resolveFbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo_);
  resolveColour_ = attachRenderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, 0, width, height);
  if (samples_ > 0) {
    if (!complete("resolve framebuffer", width, height, -1, why)) return false;
    glGenFramebuffers(1, &drawFbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
    drawColour_ = attachRenderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, samples_, width, height);
  } else {
    drawFbo_ = resolveFbo_;
  }
  drawDepth_ =
      attachRenderbuffer(GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT32F, samples_, width, height);
  if (!complete("framebuffer", width, height, samples_, why)) return false;
  if (samples_ > 0) {
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples_);
  }
  return true;
}

GlFrame::~GlFrame() {
  if (drawFbo_ != resolveFbo_) glDeleteFramebuffers(1, &drawFbo_);
  if (resolveFbo_) glDeleteFramebuffers(1, &resolveFbo_);
  const GLuint renderbuffers[] = {drawColour_, drawDepth_, resolveColour_};
  glDeleteRenderbuffers(3, renderbuffers);
}

void GlFrame::resolve() {
  if (resolved_) return;
  resolved_ = true;
  if (drawFbo_ == resolveFbo_) return;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, drawFbo_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo_);
  glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
}

// Blackens what the frame's blit leaves of the drawable: the bars beside or
// above and below the 4:3 picture, nothing where it fills the window. A
// whole-window clear would write every pixel twice a frame, which on a
// software OpenGL is milliseconds at full screen. The scissor test is the
// window's own state here (the device draws into its framebuffer objects
// without it) and is left off, since it would cut the blit too.
void GlFrame::clearBars(int w, int h, int x0, int y0, int fitW, int fitH) {
  if (fitW == w && fitH == h) return;
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glEnable(GL_SCISSOR_TEST);
  if (fitW < w) {
    glScissor(0, 0, x0, h);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(x0 + fitW, 0, w - x0 - fitW, h);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  if (fitH < h) {
    glScissor(0, 0, w, y0);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, y0 + fitH, w, h - y0 - fitH);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
}

void GlFrame::present(GlSurface& surface, const std::function<void(double)>& beforeSwap) {
  resolve();
  using Clock = std::chrono::steady_clock;
  Clock::time_point blitStart;
  if (beforeSwap) {
    glFinish();
    blitStart = Clock::now();
  }
  const auto finished = [&] {
    if (!beforeSwap) return;
    glFinish();
    beforeSwap(std::chrono::duration<double>(Clock::now() - blitStart).count());
  };
  int w = 0, h = 0;
  surface.drawableSize(w, h);
  if (w <= 0 || h <= 0) {
    finished();
    return;
  }
  // The largest 4:3 rectangle of the drawable, centred.
  int fitW = w, fitH = w * 3 / 4;
  if (fitH > h) {
    fitH = h;
    fitW = h * 4 / 3;
  }
  const int x0 = (w - fitW) / 2;
  const int y0 = (h - fitH) / 2;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  clearBars(w, h, x0, y0, fitW, fitH);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, resolveFbo_);
  // Frame row 0 is the picture's top; the window's row 0 is its bottom.
  const bool sameSize = fitW == width_ && fitH == height_;
  glBlitFramebuffer(0, 0, width_, height_, x0, y0 + fitH, x0 + fitW, y0, GL_COLOR_BUFFER_BIT,
                    sameSize ? GL_NEAREST : GL_LINEAR);
  finished();
  surface.swap();
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
}

Image GlFrame::readBack() {
  resolve();
  Image image;
  image.width = width_;
  image.height = height_;
  image.pixels.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, resolveFbo_);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // GL row j is the picture's row j: no flip. Read as R, G, B, A bytes (the
  // one layout OpenGL ES always reads), then made 0x00RRGGBB.
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  for (uint32_t& p : image.pixels) p = (p & 0xFFu) << 16 | (p & 0xFF00u) | (p >> 16 & 0xFFu);
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
  return image;
}

}  // namespace gfx
