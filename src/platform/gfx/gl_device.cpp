// The OpenGL device: state tracking, per-triangle preparation on the CPU,
// the shader pair, the frame's framebuffers, and the EGL and SDL contexts.
#include "platform/gfx/gl_device.h"

#include <SDL.h>
#include <dlfcn.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/gfx/rasterizer.h"  // the blend factor values

namespace gfx {

namespace {

inline constexpr int kMaxSide = 16384;
// The streaming buffers: each draw's data is appended; a full buffer is
// orphaned (a fresh store, the driver keeps the old one for queued draws).
inline constexpr GLsizeiptr kVertexStreamBytes = GLsizeiptr{8} << 20;
inline constexpr GLsizeiptr kIndexStreamBytes = GLsizeiptr{1} << 20;

const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec4 aPosition;  // x, y in 640 x 480 pixels, z, rhw
layout(location = 1) in vec4 aDiffuse;
layout(location = 2) in vec4 aSpecular;
layout(location = 3) in vec2 aUv;
// 1 / width - 1, 1 / height - 1: pixel centres at integers, row j on row j.
uniform vec2 uOffset;
out vec4 vDiffuse;
out vec4 vSpecular;
out vec2 vUv;
void main() {
  float w = 1.0 / aPosition.w;
  vec2 ndc = aPosition.xy * vec2(2.0 / 640.0, 2.0 / 480.0) + uOffset;
  gl_Position = vec4(ndc * w, (2.0 * aPosition.z - 1.0) * w, w);
  vDiffuse = aDiffuse;
  vSpecular = aSpecular;
  vUv = aUv;
}
)";

// Compiled after "#version 330 core" and "#define EXACT_LEVELS 0 or 1".
const char* const kFragmentShader = R"(
uniform sampler2D uTexture;
uniform int uTextured;
uniform int uSpecular;
uniform int uAlphaOp;    // 0 diffuse, 1 texel, 2 the product
uniform vec2 uTexSize;   // level 0, texels
in vec4 vDiffuse;
in vec4 vSpecular;
in vec2 vUv;
layout(location = 0) out vec4 oColour;
void main() {
#if EXACT_LEVELS
  // lambda at this pixel, as the software device computes it: the exact
  // derivatives of the perspective-interpolated coordinates, from the
  // screen-linear uv q and q (q = rhw, interpolated linearly). Their quad
  // differences are exact gradients, so the derivatives are per pixel, not
  // per 2 x 2 quad; their lengths are exact, not GL's approximations.
  float q = gl_FragCoord.w;
  vec2 dx = (dFdx(vUv * q) - vUv * dFdx(q)) / q * uTexSize;
  vec2 dy = (dFdy(vUv * q) - vUv * dFdy(q)) / q * uTexSize;
  float lambda = 0.5 * log2(max(max(dot(dx, dx), dot(dy, dy)), 1e-30));
#endif
  vec4 c = vDiffuse;
  float alpha = vDiffuse.a;
  if (uTextured != 0) {
#if EXACT_LEVELS
    vec4 t = textureLod(uTexture, vUv, lambda);
#else
    vec4 t = texture(uTexture, vUv);
#endif
    c = t * vDiffuse;
    alpha = uAlphaOp == 2 ? c.a : (uAlphaOp == 1 ? t.a : vDiffuse.a);
  }
  if (uSpecular != 0) c.rgb += vSpecular.rgb;
  oColour = vec4(c.rgb, alpha);
}
)";

// ---------------------------------------------------------------------------
// The device's state and the per-triangle rules.

struct DrawState {
  uint32_t rs[kRenderStateCount] = {};
  uint32_t tss[kTextureStageStateCount] = {};
  const Texture* texture = nullptr;

  uint32_t get(RenderState s) const { return rs[static_cast<int>(s)]; }
  uint32_t get(TextureStageState s) const { return tss[static_cast<int>(s)]; }
};

void defaultState(DrawState& st) {
  auto set = [&st](RenderState s, uint32_t v) { st.rs[static_cast<int>(s)] = v; };
  set(RenderState::CullMode, Cull::None);
  set(RenderState::ZEnable, 1);
  set(RenderState::ZWriteEnable, 1);
  set(RenderState::Clipping, 1);
  set(RenderState::TexturePerspective, 1);
  set(RenderState::SrcBlend, Blend::One);
  set(RenderState::DestBlend, Blend::Zero);
  st.tss[static_cast<int>(TextureStageState::MinFilter)] = Filter::Linear;
  st.tss[static_cast<int>(TextureStageState::MagFilter)] = Filter::Linear;
  st.tss[static_cast<int>(TextureStageState::MipFilter)] = MipFilter::Point;
  st.tss[static_cast<int>(TextureStageState::AlphaOp)] = TextureOp::SelectArg1;
}

// The cylindrical rule for one coordinate of a triangle, as the software
// device applies it: along the edges (0,1), (1,2), (2,0) in turn, an end
// more than 0.5 below the other gets 1 added.
void wrapCoordinate(float& t0, float& t1, float& t2) {
  float* t[3] = {&t0, &t1, &t2};
  for (int i = 0; i < 3; ++i) {
    float& a = *t[i];
    float& b = *t[(i + 1) % 3];
    if (std::fabs(a - b) > 0.5f) {
      if (a < b) {
        a += 1.0f;
      } else {
        b += 1.0f;
      }
    }
  }
}

bool positionFinite(const TLVertex& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.rhw);
}

// A vertex GL may take as it is: finite, rhw positive, finite texture
// coordinates.
bool plainVertex(const TLVertex& v) {
  return positionFinite(v) && v.rhw > 0.0f && std::isfinite(v.tu) && std::isfinite(v.tv);
}

// Appends triangle (a, b, c) with the software device's per-triangle rules
// applied; drops it when a position is not finite.
void appendTriangle(std::vector<TLVertex>& out, const TLVertex& a, const TLVertex& b,
                    const TLVertex& c, uint32_t wrap) {
  if (!positionFinite(a) || !positionFinite(b) || !positionFinite(c)) return;
  TLVertex v[3] = {a, b, c};
  for (TLVertex& x : v) {
    if (!std::isfinite(x.tu)) x.tu = 0.0f;
    if (!std::isfinite(x.tv)) x.tv = 0.0f;
  }
  if (wrap & kWrapU) wrapCoordinate(v[0].tu, v[1].tu, v[2].tu);
  if (wrap & kWrapV) wrapCoordinate(v[0].tv, v[1].tv, v[2].tv);
  // rhw not all positive: interpolated linearly, as w = 1 everywhere.
  if (!(v[0].rhw > 0.0f && v[1].rhw > 0.0f && v[2].rhw > 0.0f)) {
    for (TLVertex& x : v) x.rhw = 1.0f;
  }
  out.insert(out.end(), v, v + 3);
}

// ---------------------------------------------------------------------------
// EGL and SDL: how a context becomes current and presents.

std::string eglErrorText(const char* what) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%s (EGL error 0x%04X)", what,
                static_cast<unsigned>(eglGetError()));
  return buffer;
}

// One EGL display for all headless contexts of the process, terminated when
// the last one goes (so that a new one reads Mesa's environment again).
// Contexts may be made and destroyed on several threads.
struct EglDisplayRef {
  EGLDisplay display = EGL_NO_DISPLAY;
  bool surfaceless = false;
  int users = 0;
};
EglDisplayRef eglDisplayRef;
std::mutex eglDisplayMutex;

bool acquireEglDisplay(std::string* why) {
  std::lock_guard<std::mutex> lock(eglDisplayMutex);
  if (eglDisplayRef.users > 0) {
    ++eglDisplayRef.users;
    return true;
  }
  // libepoxy ends the process when it cannot load libEGL: look first.
  void* library = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (!library) {
    *why = "EGL is not installed (libEGL.so.1 cannot be loaded)";
    return false;
  }
  dlclose(library);
  EGLDisplay display = EGL_NO_DISPLAY;
  bool surfaceless = false;
  if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless") &&
      epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base")) {
    display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    surfaceless = display != EGL_NO_DISPLAY;
  }
  EGLint major = 0, minor = 0;
  if (display != EGL_NO_DISPLAY && !eglInitialize(display, &major, &minor)) {
    display = EGL_NO_DISPLAY;
    surfaceless = false;
  }
  if (display == EGL_NO_DISPLAY) {
    display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
      *why = eglErrorText("no EGL display");
      return false;
    }
  }
  eglDisplayRef = {display, surfaceless, 1};
  return true;
}

void releaseEglDisplay() {
  std::lock_guard<std::mutex> lock(eglDisplayMutex);
  if (eglDisplayRef.users == 0) return;
  if (--eglDisplayRef.users == 0) {
    eglTerminate(eglDisplayRef.display);
    eglReleaseThread();
    eglDisplayRef.display = EGL_NO_DISPLAY;
  }
}

class GlSurface {
 public:
  virtual ~GlSurface() = default;
  virtual bool makeCurrent() = 0;
  // Shows the default framebuffer's contents.
  virtual void swap() {}
  // The drawable's size in pixels; 0 x 0 when there is none.
  virtual void drawableSize(int& w, int& h) {
    w = 0;
    h = 0;
  }
};

class EglSurface : public GlSurface {
 public:
  ~EglSurface() override {
    if (context_ != EGL_NO_CONTEXT) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display_, context_);
    }
    if (pbuffer_ != EGL_NO_SURFACE) eglDestroySurface(display_, pbuffer_);
    if (acquired_) releaseEglDisplay();
  }

  bool create(std::string* why) {
    if (!acquireEglDisplay(why)) return false;
    acquired_ = true;
    bool surfaceless = false;
    {
      std::lock_guard<std::mutex> lock(eglDisplayMutex);
      display_ = eglDisplayRef.display;
      surfaceless = eglDisplayRef.surfaceless;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
      *why = eglErrorText("EGL offers no desktop OpenGL");
      return false;
    }
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                       surfaceless ? 0 : EGL_PBUFFER_BIT,
                                       EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT,
                                       EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!eglChooseConfig(display_, configAttributes, &config, 1, &configs) || configs < 1) {
      *why = eglErrorText("no EGL configuration for OpenGL");
      return false;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        3,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttributes);
    if (context_ == EGL_NO_CONTEXT) {
      *why = eglErrorText("no OpenGL 3.3 core context");
      return false;
    }
    if (!surfaceless || !epoxy_has_egl_extension(display_, "EGL_KHR_surfaceless_context")) {
      const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      pbuffer_ = eglCreatePbufferSurface(display_, config, pbufferAttributes);
      if (pbuffer_ == EGL_NO_SURFACE) {
        *why = eglErrorText("no EGL pbuffer");
        return false;
      }
    }
    if (!makeCurrent()) {
      *why = eglErrorText("cannot make the OpenGL context current");
      return false;
    }
    return true;
  }

  bool makeCurrent() override {
    return eglMakeCurrent(display_, pbuffer_, pbuffer_, context_) == EGL_TRUE;
  }

 private:
  bool acquired_ = false;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface pbuffer_ = EGL_NO_SURFACE;
};

class SdlSurface : public GlSurface {
 public:
  explicit SdlSurface(SDL_Window* window) : window_(window) {}
  ~SdlSurface() override {
    if (context_) {
      SDL_GL_MakeCurrent(window_, nullptr);
      SDL_GL_DeleteContext(context_);
    }
  }

  bool create(std::string* why) {
    if (!window_) {
      *why = "no window for the OpenGL context";
      return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
      *why = std::string("no OpenGL 3.3 core context: ") + SDL_GetError();
      return false;
    }
    if (!makeCurrent()) {
      *why = std::string("cannot make the OpenGL context current: ") + SDL_GetError();
      return false;
    }
    SDL_GL_SetSwapInterval(1);
    return true;
  }

  bool makeCurrent() override { return SDL_GL_MakeCurrent(window_, context_) == 0; }
  void swap() override { SDL_GL_SwapWindow(window_); }
  void drawableSize(int& w, int& h) override { SDL_GL_GetDrawableSize(window_, &w, &h); }

 private:
  SDL_Window* window_;
  SDL_GLContext context_ = nullptr;
};

// ---------------------------------------------------------------------------
// The renderer: GL objects and the state last given to GL.

class GlContext;
thread_local const GlContext* currentContext = nullptr;

std::string shaderLog(GLuint object, bool program) {
  GLint length = 0;
  if (program) {
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  } else {
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  }
  std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
  if (program) {
    glGetProgramInfoLog(object, length, nullptr, log.data());
  } else {
    glGetShaderInfoLog(object, length, nullptr, log.data());
  }
  log.resize(std::strlen(log.c_str()));
  // One line: the first line of the log.
  const size_t end = log.find('\n');
  if (end != std::string::npos) log.resize(end);
  return log;
}

GLuint compileShader(GLenum type, const std::string& text, std::string* why) {
  const GLuint shader = glCreateShader(type);
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    *why = std::string(type == GL_VERTEX_SHADER ? "vertex" : "fragment") +
           " shader does not compile: " + shaderLog(shader, false);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

GLenum blendFactor(uint32_t factor, bool isSource) {
  switch (factor) {
    case Blend::Zero:
      return GL_ZERO;
    case Blend::One:
      return GL_ONE;
    case BlendFactor::SrcColor:
      return GL_SRC_COLOR;
    case BlendFactor::InvSrcColor:
      return GL_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SrcAlpha:
      return GL_SRC_ALPHA;
    case BlendFactor::InvSrcAlpha:
      return GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::DestAlpha:  // the frame is opaque
      return GL_ONE;
    case BlendFactor::InvDestAlpha:
      return GL_ZERO;
    case BlendFactor::DestColor:
      return GL_DST_COLOR;
    case BlendFactor::InvDestColor:
      return GL_ONE_MINUS_DST_COLOR;
    case BlendFactor::SrcAlphaSat:  // min(source alpha, 1 - 1)
      return GL_ZERO;
    case BlendFactor::BothSrcAlpha:
      return isSource ? GL_SRC_ALPHA : GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::BothInvSrcAlpha:
      return isSource ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
    default:
      return isSource ? GL_ONE : GL_ZERO;
  }
}

GLenum minFilterOf(uint32_t minFilter, uint32_t mipFilter) {
  const bool linear = minFilter != Filter::Point;
  if (mipFilter == MipFilter::Point) {
    return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  }
  if (mipFilter == MipFilter::Linear) {
    return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  }
  return linear ? GL_LINEAR : GL_NEAREST;
}

struct CachedTexture {
  uint64_t serial = 0;
  GLuint name = 0;
  int width = 0;
  int height = 0;
};

class GlDevice;

class GlContext : public Context {
 public:
  GlContext(std::unique_ptr<GlSurface> surface, int width, int height, GlLevels levels)
      : surface_(std::move(surface)), width_(width), height_(height), levels_(levels) {}
  ~GlContext() override;

  bool initialise(int msaa, std::string* why);

  void clear(uint32_t flags) override;
  void updateFrame(uint32_t flags) override;
  Device& device() override;
  Image readBack() const override;

  const std::string& renderer() const { return renderer_; }
  void finish() {
    use();
    glFinish();
  }

  // Makes this context current when another one is.
  void use() const {
    if (currentContext == this) return;
    surface_->makeCurrent();
    currentContext = this;
  }

  // One draw: `vertexCount` vertices, as a list or strip, optionally picked
  // by `indices`, with the state `st`.
  void draw(const DrawState& st, Primitive type, const TLVertex* vertices, uint32_t vertexCount,
            const uint16_t* indices, uint32_t indexCount);

 private:
  void applyState(const DrawState& st);
  void bindTexture(const Texture* texture);
  GLuint samplerFor(uint32_t minFilter, uint32_t magFilter, uint32_t mipFilter);
  // Appends to the streaming buffer bound to `target` (each stays bound,
  // the element buffer in the vertex array); returns the data's byte offset.
  GLintptr stream(GLenum target, GLsizeiptr capacity, GLintptr& head, const void* data,
                  GLsizeiptr bytes, GLsizeiptr align);
  void drawList(const std::vector<TLVertex>& vertices);
  void resolve() const;

  std::unique_ptr<GlSurface> surface_;
  std::unique_ptr<GlDevice> device_;
  int width_;
  int height_;
  GlLevels levels_;
  int samples_ = 0;
  std::string renderer_;

  GLuint program_ = 0;
  GLint uTextured_ = -1, uSpecular_ = -1, uAlphaOp_ = -1, uTexSize_ = -1;
  GLuint vao_ = 0;
  GLuint vertexStream_ = 0;
  GLuint indexStream_ = 0;
  GLintptr vertexHead_ = 0;
  GLintptr indexHead_ = 0;
  // Drawn into (multisampled when samples_ > 0), and the single-sampled
  // frame it resolves to (the same framebuffer when not multisampled).
  GLuint drawFbo_ = 0;
  GLuint drawColour_ = 0;
  GLuint drawDepth_ = 0;
  GLuint resolveFbo_ = 0;
  GLuint resolveColour_ = 0;
  mutable bool resolved_ = true;

  std::unordered_map<const Texture*, CachedTexture> textures_;
  std::unordered_map<uint32_t, GLuint> samplers_;
  std::vector<TLVertex> scratch_;
  std::vector<uint16_t> scratchIndices_;

  // What GL has now (after the first draw).
  bool applied_ = false;
  bool depthTest_ = false;
  bool depthWrite_ = false;
  bool blend_ = false;
  GLenum srcFactor_ = GL_ONE;
  GLenum dstFactor_ = GL_ZERO;
  int textured_ = -1;
  int specular_ = -1;
  int alphaOp_ = -1;
  const Texture* boundTexture_ = nullptr;
  uint64_t boundSerial_ = 0;
  GLuint boundSampler_ = 0;
};

class GlDevice : public Device {
 public:
  explicit GlDevice(GlContext& context) : context_(context) { defaultState(state_); }

  void setRenderState(RenderState state, uint32_t value) override {
    const auto i = static_cast<uint32_t>(state);
    if (i < kRenderStateCount) state_.rs[i] = value;
  }
  void setTextureStageState(uint32_t stage, TextureStageState state, uint32_t value) override {
    const auto i = static_cast<uint32_t>(state);
    if (stage == 0 && i < kTextureStageStateCount) state_.tss[i] = value;
  }
  void setTexture(uint32_t stage, const Texture* texture) override {
    if (stage == 0) state_.texture = texture;
  }
  void beginScene() override {}
  int32_t endScene() override { return 0; }

  void drawPrimitive(Primitive type, uint32_t fvf, const TLVertex* vertices, uint32_t count,
                     uint32_t) override {
    if (fvf != kFvfTLVertex || !vertices) return;
    context_.draw(state_, type, vertices, count, nullptr, count);
  }
  void drawPrimitiveVB(Primitive type, VertexBuffer* buffer, uint32_t first, uint32_t count,
                       uint32_t) override {
    if (!buffer || first >= buffer->size()) return;
    count = std::min(count, buffer->size() - first);
    context_.draw(state_, type, buffer->data() + first, count, nullptr, count);
  }
  void drawIndexedPrimitiveVB(Primitive type, VertexBuffer* buffer, uint32_t first,
                              uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                              uint32_t) override {
    if (!buffer || !indices || first >= buffer->size()) return;
    vertexCount = std::min(vertexCount, buffer->size() - first);
    context_.draw(state_, type, buffer->data() + first, vertexCount, indices, indexCount);
  }
  VertexBuffer* createVertexBuffer(uint32_t, uint32_t fvf, uint32_t count, uint32_t) override {
    if (fvf != kFvfTLVertex) return nullptr;
    buffers_.push_back(std::make_unique<MemoryVertexBuffer>(count));
    return buffers_.back().get();
  }

 private:
  GlContext& context_;
  DrawState state_;
  std::vector<std::unique_ptr<VertexBuffer>> buffers_;
};

bool GlContext::initialise(int msaa, std::string* why) {
  currentContext = this;
  if (epoxy_gl_version() < 33) {
    *why = "no OpenGL 3.3 core context (the driver offers " +
           std::to_string(epoxy_gl_version() / 10) + "." + std::to_string(epoxy_gl_version() % 10) +
           ")";
    return false;
  }
  const auto* rendererText = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  renderer_ = rendererText ? rendererText : "";

  GLint maxSide = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSide);
  if (width_ > maxSide || height_ > maxSide) {
    *why = "frame size " + std::to_string(width_) + "x" + std::to_string(height_) +
           " exceeds the driver's largest renderbuffer (" + std::to_string(maxSide) + ")";
    return false;
  }

  const GLuint vs = compileShader(GL_VERTEX_SHADER, kVertexShader, why);
  if (!vs) return false;
  const std::string fragment = std::string("#version 330 core\n#define EXACT_LEVELS ") +
                               (levels_ == GlLevels::Exact ? "1" : "0") + "\n" + kFragmentShader;
  const GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragment, why);
  if (!fs) {
    glDeleteShader(vs);
    return false;
  }
  program_ = glCreateProgram();
  glAttachShader(program_, vs);
  glAttachShader(program_, fs);
  glLinkProgram(program_);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint linked = GL_FALSE;
  glGetProgramiv(program_, GL_LINK_STATUS, &linked);
  if (!linked) {
    *why = "shader program does not link: " + shaderLog(program_, true);
    return false;
  }
  glUseProgram(program_);
  glUniform1i(glGetUniformLocation(program_, "uTexture"), 0);
  glUniform2f(glGetUniformLocation(program_, "uOffset"), 1.0f / static_cast<float>(width_) - 1.0f,
              1.0f / static_cast<float>(height_) - 1.0f);
  uTextured_ = glGetUniformLocation(program_, "uTextured");
  uSpecular_ = glGetUniformLocation(program_, "uSpecular");
  uAlphaOp_ = glGetUniformLocation(program_, "uAlphaOp");
  uTexSize_ = glGetUniformLocation(program_, "uTexSize");

  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  glGenBuffers(1, &vertexStream_);
  glBindBuffer(GL_ARRAY_BUFFER, vertexStream_);
  glBufferData(GL_ARRAY_BUFFER, kVertexStreamBytes, nullptr, GL_STREAM_DRAW);
  glGenBuffers(1, &indexStream_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexStream_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, kIndexStreamBytes, nullptr, GL_STREAM_DRAW);
  // The TLVertex layout; packed colours are read as GL_BGRA, which puts
  // 0xAARRGGBB's red in the first component.
  constexpr GLsizei kStride = sizeof(TLVertex);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, kStride, reinterpret_cast<void*>(0));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, kStride,
                        reinterpret_cast<void*>(offsetof(TLVertex, diffuse)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, kStride,
                        reinterpret_cast<void*>(offsetof(TLVertex, specular)));
  glEnableVertexAttribArray(3);
  glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, kStride,
                        reinterpret_cast<void*>(offsetof(TLVertex, tu)));

  // The frame.
  if (msaa > 1) {
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    samples_ = std::min(msaa, std::max(maxSamples, 1));
    if (samples_ < 2) samples_ = 0;
  }
  glGenFramebuffers(1, &resolveFbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo_);
  glGenRenderbuffers(1, &resolveColour_);
  glBindRenderbuffer(GL_RENDERBUFFER, resolveColour_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolveColour_);
  if (samples_ > 0) {
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      char text[120];
      std::snprintf(text, sizeof text, "resolve framebuffer %dx%d is not complete (0x%04X)", width_,
                    height_, status);
      *why = text;
      return false;
    }
    glGenFramebuffers(1, &drawFbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
    glGenRenderbuffers(1, &drawColour_);
    glBindRenderbuffer(GL_RENDERBUFFER, drawColour_);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples_, GL_RGBA8, width_, height_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, drawColour_);
  } else {
    drawFbo_ = resolveFbo_;
  }
  glGenRenderbuffers(1, &drawDepth_);
  glBindRenderbuffer(GL_RENDERBUFFER, drawDepth_);
  if (samples_ > 0) {
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples_, GL_DEPTH_COMPONENT32F, width_,
                                     height_);
  } else {
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, width_, height_);
  }
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, drawDepth_);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    char text[120];
    std::snprintf(text, sizeof text, "framebuffer %dx%d with %d samples is not complete (0x%04X)",
                  width_, height_, samples_, status);
    *why = text;
    return false;
  }
  if (samples_ > 0)
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples_);

  glViewport(0, 0, width_, height_);
  glEnable(GL_DEPTH_CLAMP);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DITHER);
  glActiveTexture(GL_TEXTURE0);
  device_ = std::make_unique<GlDevice>(*this);
  // A new frame is black with depth 1, as a cleared one.
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClearDepth(1.0);
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (glGetError() != GL_NO_ERROR) {
    *why = "OpenGL reported an error while setting up the frame";
    return false;
  }
  return true;
}

GlContext::~GlContext() {
  if (program_) {
    use();
    for (auto& [texture, cached] : textures_) glDeleteTextures(1, &cached.name);
    for (auto& [key, sampler] : samplers_) glDeleteSamplers(1, &sampler);
    if (drawFbo_ != resolveFbo_) glDeleteFramebuffers(1, &drawFbo_);
    glDeleteFramebuffers(1, &resolveFbo_);
    const GLuint renderbuffers[] = {drawColour_, drawDepth_, resolveColour_};
    glDeleteRenderbuffers(3, renderbuffers);
    glDeleteBuffers(1, &vertexStream_);
    glDeleteBuffers(1, &indexStream_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteProgram(program_);
  }
  if (currentContext == this) currentContext = nullptr;
  device_.reset();
  surface_.reset();
}

Device& GlContext::device() {
  return *device_;
}

void GlContext::clear(uint32_t flags) {
  use();
  GLbitfield mask = 0;
  if (flags & ClearFlags::Target) mask |= GL_COLOR_BUFFER_BIT;
  if (flags & ClearFlags::Depth) mask |= GL_DEPTH_BUFFER_BIT;
  if (!mask) return;
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
  if (mask & GL_DEPTH_BUFFER_BIT) {
    glDepthMask(GL_TRUE);
    depthWrite_ = true;
  }
  glClear(mask);
  resolved_ = false;
}

void GlContext::resolve() const {
  if (resolved_) return;
  resolved_ = true;
  if (drawFbo_ == resolveFbo_) return;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, drawFbo_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo_);
  glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
}

void GlContext::updateFrame(uint32_t) {
  use();
  resolve();
  int w = 0, h = 0;
  surface_->drawableSize(w, h);
  if (w <= 0 || h <= 0) return;
  // The largest 4:3 rectangle of the drawable, centred.
  int fitW = w, fitH = w * 3 / 4;
  if (fitH > h) {
    fitH = h;
    fitW = h * 4 / 3;
  }
  const int x0 = (w - fitW) / 2;
  const int y0 = (h - fitH) / 2;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, resolveFbo_);
  // Frame row 0 is the picture's top; the window's row 0 is its bottom.
  const bool sameSize = fitW == width_ && fitH == height_;
  glBlitFramebuffer(0, 0, width_, height_, x0, y0 + fitH, x0 + fitW, y0, GL_COLOR_BUFFER_BIT,
                    sameSize ? GL_NEAREST : GL_LINEAR);
  surface_->swap();
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
}

Image GlContext::readBack() const {
  use();
  resolve();
  Image image;
  image.width = width_;
  image.height = height_;
  image.pixels.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, resolveFbo_);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // GL row j is the picture's row j: no flip.
  glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, image.pixels.data());
  for (uint32_t& p : image.pixels) p &= 0xFFFFFF;
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
  return image;
}

GLuint GlContext::samplerFor(uint32_t minFilter, uint32_t magFilter, uint32_t mipFilter) {
  const GLenum min = minFilterOf(minFilter, mipFilter);
  const GLenum mag = magFilter != Filter::Point ? GL_LINEAR : GL_NEAREST;
  const uint32_t key = static_cast<uint32_t>(min) << 16 | static_cast<uint32_t>(mag);
  auto found = samplers_.find(key);
  if (found != samplers_.end()) return found->second;
  GLuint sampler = 0;
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min));
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(mag));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
  samplers_.emplace(key, sampler);
  return sampler;
}

void GlContext::bindTexture(const Texture* texture) {
  if (texture == boundTexture_ && texture->serial() == boundSerial_) return;
  CachedTexture& cached = textures_[texture];
  if (cached.name == 0 || cached.serial != texture->serial()) {
    if (cached.name == 0) glGenTextures(1, &cached.name);
    cached.serial = texture->serial();
    cached.width = texture->width();
    cached.height = texture->height();
    glBindTexture(GL_TEXTURE_2D, cached.name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Texture row 0 is the picture's top, uploaded as GL row 0: v = 0 reads
    // it, as on the software device.
    for (int i = 0; i < texture->levelCount(); ++i) {
      const Texture::Level& level = texture->level(i);
      glTexImage2D(GL_TEXTURE_2D, i, GL_RGBA8, level.width, level.height, 0, GL_BGRA,
                   GL_UNSIGNED_INT_8_8_8_8_REV, level.pixels.data());
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, texture->levelCount() - 1);
  } else {
    glBindTexture(GL_TEXTURE_2D, cached.name);
  }
  glUniform2f(uTexSize_, static_cast<float>(cached.width), static_cast<float>(cached.height));
  boundTexture_ = texture;
  boundSerial_ = texture->serial();
}

void GlContext::applyState(const DrawState& st) {
  const bool depthTest = st.get(RenderState::ZEnable) != 0;
  const bool depthWrite = depthTest && st.get(RenderState::ZWriteEnable) != 0;
  if (!applied_ || depthTest != depthTest_) {
    if (depthTest) {
      glEnable(GL_DEPTH_TEST);
    } else {
      glDisable(GL_DEPTH_TEST);
    }
    depthTest_ = depthTest;
  }
  if (!applied_ || depthWrite != depthWrite_) {
    glDepthMask(depthWrite ? GL_TRUE : GL_FALSE);
    depthWrite_ = depthWrite;
  }

  uint32_t src = st.get(RenderState::SrcBlend);
  uint32_t dst = st.get(RenderState::DestBlend);
  if (src == BlendFactor::BothSrcAlpha || src == BlendFactor::BothInvSrcAlpha) dst = src;
  const GLenum srcFactor = blendFactor(src, true);
  const GLenum dstFactor = blendFactor(dst, false);
  const bool blend =
      st.get(RenderState::AlphaBlendEnable) != 0 && !(srcFactor == GL_ONE && dstFactor == GL_ZERO);
  if (!applied_ || blend != blend_) {
    if (blend) {
      glEnable(GL_BLEND);
    } else {
      glDisable(GL_BLEND);
    }
    blend_ = blend;
  }
  if (blend && (srcFactor != srcFactor_ || dstFactor != dstFactor_)) {
    glBlendFunc(srcFactor, dstFactor);
    srcFactor_ = srcFactor;
    dstFactor_ = dstFactor;
  }

  const int textured = st.texture != nullptr;
  if (textured != textured_) {
    glUniform1i(uTextured_, textured);
    textured_ = textured;
  }
  if (st.texture) {
    bindTexture(st.texture);
    const GLuint sampler =
        samplerFor(st.get(TextureStageState::MinFilter), st.get(TextureStageState::MagFilter),
                   st.get(TextureStageState::MipFilter));
    if (sampler != boundSampler_) {
      glBindSampler(0, sampler);
      boundSampler_ = sampler;
    }
  }
  const int specular = st.get(RenderState::SpecularEnable) != 0;
  if (specular != specular_) {
    glUniform1i(uSpecular_, specular);
    specular_ = specular;
  }
  const uint32_t op = st.get(TextureStageState::AlphaOp);
  const int alphaOp = op == TextureOp::Modulate ? 2 : op == TextureOp::SelectArg1 ? 1 : 0;
  if (alphaOp != alphaOp_) {
    glUniform1i(uAlphaOp_, alphaOp);
    alphaOp_ = alphaOp;
  }
  applied_ = true;
}

GLintptr GlContext::stream(GLenum target, GLsizeiptr capacity, GLintptr& head, const void* data,
                           GLsizeiptr bytes, GLsizeiptr align) {
  head = (head + align - 1) / align * align;
  if (head + bytes > capacity) {
    glBufferData(target, std::max(capacity, bytes), nullptr, GL_STREAM_DRAW);
    head = 0;
  }
  const GLintptr offset = head;
  glBufferSubData(target, offset, bytes, data);
  head += bytes;
  return offset;
}

void GlContext::drawList(const std::vector<TLVertex>& vertices) {
  if (vertices.empty()) return;
  const auto bytes = static_cast<GLsizeiptr>(vertices.size() * sizeof(TLVertex));
  const GLintptr offset = stream(GL_ARRAY_BUFFER, kVertexStreamBytes, vertexHead_, vertices.data(),
                                 bytes, sizeof(TLVertex));
  glDrawArrays(GL_TRIANGLES, static_cast<GLint>(offset / static_cast<GLintptr>(sizeof(TLVertex))),
               static_cast<GLsizei>(vertices.size()));
}

void GlContext::draw(const DrawState& st, Primitive type, const TLVertex* vertices,
                     uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount) {
  if (type != Primitive::TriangleList && type != Primitive::TriangleStrip) return;
  if (indexCount < 3 || vertexCount == 0) return;
  use();
  applyState(st);
  resolved_ = false;
  const bool list = type == Primitive::TriangleList;
  const uint32_t wrap = st.get(RenderState::Wrap0) & (kWrapU | kWrapV);

  // Whether GL may take the draw as it is.
  bool plain = wrap == 0;
  uint32_t maxIndex = 0;
  if (indices) {
    for (uint32_t k = 0; k < indexCount; ++k) maxIndex = std::max<uint32_t>(maxIndex, indices[k]);
    plain = plain && maxIndex < vertexCount;
  } else {
    maxIndex = vertexCount - 1;
  }
  for (uint32_t i = 0; plain && i <= maxIndex; ++i) plain = plainVertex(vertices[i]);

  if (!plain) {
    scratch_.clear();
    auto corner = [&](uint32_t k) -> const TLVertex* {
      const uint32_t i = indices ? indices[k] : k;
      return i < vertexCount ? vertices + i : nullptr;
    };
    const uint32_t step = list ? 3 : 1;
    for (uint32_t k = 0; k + 3 <= indexCount; k += step) {
      const TLVertex* a = corner(k);
      const TLVertex* b = corner(k + 1);
      const TLVertex* c = corner(k + 2);
      if (!a || !b || !c) continue;
      if (!list && (k & 1)) std::swap(a, b);
      appendTriangle(scratch_, *a, *b, *c, wrap);
    }
    drawList(scratch_);
    return;
  }

  const GLenum mode = list ? GL_TRIANGLES : GL_TRIANGLE_STRIP;
  const GLsizei count = static_cast<GLsizei>(list ? indexCount / 3 * 3 : indexCount);
  const auto vertexBytes = static_cast<GLsizeiptr>((maxIndex + 1) * sizeof(TLVertex));
  const GLintptr vertexOffset = stream(GL_ARRAY_BUFFER, kVertexStreamBytes, vertexHead_, vertices,
                                       vertexBytes, sizeof(TLVertex));
  const auto base = static_cast<GLint>(vertexOffset / static_cast<GLintptr>(sizeof(TLVertex)));
  if (!indices) {
    glDrawArrays(mode, base, count);
    return;
  }
  const auto indexBytes = static_cast<GLsizeiptr>(static_cast<size_t>(count) * sizeof(uint16_t));
  const GLintptr indexOffset =
      stream(GL_ELEMENT_ARRAY_BUFFER, kIndexStreamBytes, indexHead_, indices, indexBytes, 4);
  glDrawElementsBaseVertex(mode, count, GL_UNSIGNED_SHORT, reinterpret_cast<void*>(indexOffset),
                           base);
}

std::unique_ptr<Context> finishCreation(std::unique_ptr<GlSurface> surface, int width, int height,
                                        int msaa, GlLevels levels, std::string* error) {
  auto context = std::make_unique<GlContext>(std::move(surface), width, height, levels);
  std::string why;
  if (!context->initialise(msaa, &why)) {
    if (error) *error = "OpenGL: " + why;
    return nullptr;
  }
  return context;
}

bool checkSize(int width, int height, std::string* error) {
  if (width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide) return true;
  if (error) {
    *error = "OpenGL: frame size " + std::to_string(width) + "x" + std::to_string(height) +
             " is out of range (1 to " + std::to_string(kMaxSide) + " a side)";
  }
  return false;
}

}  // namespace

std::unique_ptr<Context> createGlHeadlessContext(int width, int height, int msaa,
                                                 std::string* error, GlLevels levels) {
  if (!checkSize(width, height, error)) return nullptr;
  auto surface = std::make_unique<EglSurface>();
  std::string why;
  if (!surface->create(&why)) {
    if (error) *error = "OpenGL: " + why;
    return nullptr;
  }
  currentContext = nullptr;
  return finishCreation(std::move(surface), width, height, msaa, levels, error);
}

std::unique_ptr<Context> createGlWindowContext(SDL_Window* window, int width, int height, int msaa,
                                               std::string* error, GlLevels levels) {
  if (!checkSize(width, height, error)) return nullptr;
  auto surface = std::make_unique<SdlSurface>(window);
  std::string why;
  if (!surface->create(&why)) {
    if (error) *error = "OpenGL: " + why;
    return nullptr;
  }
  currentContext = nullptr;
  return finishCreation(std::move(surface), width, height, msaa, levels, error);
}

std::string glRendererName(const Context& context) {
  const auto* gl = dynamic_cast<const GlContext*>(&context);
  return gl ? gl->renderer() : std::string();
}

bool glRendererIsHardware(const std::string& renderer) {
  if (renderer.empty()) return false;
  std::string lower(renderer);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* software : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swr",
                               "microsoft basic render", "gdi generic", "lavapipe"}) {
    if (lower.find(software) != std::string::npos) return false;
  }
  return true;
}

bool glContextIsHardware(const Context& context) {
  return glRendererIsHardware(glRendererName(context));
}

void finishGlDrawing(Context& context) {
  if (auto* gl = dynamic_cast<GlContext*>(&context)) gl->finish();
}

}  // namespace gfx
