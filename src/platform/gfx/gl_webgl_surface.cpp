// The OpenGL device's surface in the browser: a WebGL2 context (OpenGL ES
// 3.0) for the page's canvas (gl_surface.h says what it offers). Only the
// web build has it.
#include "platform/gfx/gl_surface.h"

#if defined(__EMSCRIPTEN__)

#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstdlib>

namespace gfx {

namespace {

// clang-format off
// The renderer behind WebGL's masked GL_RENDERER ("WebKit WebGL"), where the
// browser tells it; a string the caller frees, or null.
EM_JS(char*, unmaskedRenderer, (), {
  const info = GLctx.getExtension('WEBGL_debug_renderer_info');
  const name = info ? GLctx.getParameter(info.UNMASKED_RENDERER_WEBGL) : "";
  return name ? stringToNewUTF8(name) : 0;
});
// clang-format on

class WebGlSurface : public GlSurface {
 public:
  explicit WebGlSurface(const char* canvas) : canvas_(canvas) {}
  ~WebGlSurface() override {
    if (context_ > 0) {
      if (emscripten_webgl_get_current_context() == context_)
        emscripten_webgl_make_context_current(0);
      emscripten_webgl_destroy_context(context_);
    }
  }

  bool create(std::string* why) {
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    attributes.majorVersion = 2;
    attributes.minorVersion = 0;
    // The device draws into framebuffers of its own and blits the frame
    // here: a multisampled canvas would refuse the blit.
    attributes.alpha = EM_FALSE;
    attributes.depth = EM_FALSE;
    attributes.stencil = EM_FALSE;
    attributes.antialias = EM_FALSE;
    attributes.preserveDrawingBuffer = EM_FALSE;
    attributes.powerPreference = EM_WEBGL_POWER_PREFERENCE_HIGH_PERFORMANCE;
    attributes.failIfMajorPerformanceCaveat = EM_FALSE;
    context_ = emscripten_webgl_create_context(canvas_.c_str(), &attributes);
    if (context_ <= 0) {
      *why = "this browser has no WebGL2 for the canvas";
      context_ = 0;
      return false;
    }
    if (!makeCurrent()) {
      *why = "cannot make the WebGL2 context current";
      return false;
    }
    if (char* name = unmaskedRenderer()) {
      renderer_ = name;
      std::free(name);
    }
    return true;
  }

  bool makeCurrent() override {
    return emscripten_webgl_make_context_current(context_) == EMSCRIPTEN_RESULT_SUCCESS;
  }
  void drawableSize(int& w, int& h) override {
    if (emscripten_webgl_get_drawing_buffer_size(context_, &w, &h) != EMSCRIPTEN_RESULT_SUCCESS) {
      w = 0;
      h = 0;
    }
  }
  bool lost() const override { return emscripten_is_webgl_context_lost(context_) != 0; }
  std::string rendererName() const override { return renderer_; }

 private:
  std::string canvas_;
  EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context_ = 0;
  std::string renderer_;
};

}  // namespace

std::unique_ptr<GlSurface> createWebGlSurface(const char* canvas, std::string* why) {
  auto surface = std::make_unique<WebGlSurface>(canvas);
  if (!surface->create(why)) return nullptr;
  return surface;
}

}  // namespace gfx

#endif
