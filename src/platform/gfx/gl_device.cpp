// The OpenGL device and its context (gl_device.h is the manual): the state
// calls, the per-triangle rules of device_rules.h applied on the CPU where a
// draw needs them, the streaming vertex and index buffers, and what is set
// once at creation. The shader pair is gl_shaders.cpp's; the GL state of a
// draw with the texture and sampler caches gl_state.cpp's; the framebuffers
// with their resolve, present and read-back gl_frame.cpp's; where a context
// lives (EGL or an SDL window) gl_surface.h's.
#include "platform/gfx/gl_device.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <vector>

#include "platform/gfx/device_rules.h"
#include "platform/gfx/gl_api.h"
#include "platform/gfx/gl_frame.h"
#include "platform/gfx/gl_shaders.h"
#include "platform/gfx/gl_state.h"
#include "platform/gfx/gl_surface.h"

namespace gfx {

namespace {

// The streaming buffers: each draw's data is appended; a full buffer is
// orphaned (a fresh store, the driver keeps the old one for queued draws).
inline constexpr GLsizeiptr kVertexStreamBytes = GLsizeiptr{8} << 20;
inline constexpr GLsizeiptr kIndexStreamBytes = GLsizeiptr{1} << 20;

// ---------------------------------------------------------------------------
// The per-triangle rules.

// A vertex GL may take as it is: finite, rhw positive, finite texture
// coordinates.
bool plainVertex(const TLVertex& v) {
  const TLVertex* const corners[3] = {&v, &v, &v};
  return positionsFinite(corners) && rhwPerspective(v.rhw, v.rhw, v.rhw) && std::isfinite(v.tu) &&
         std::isfinite(v.tv);
}

// Appends triangle (a, b, c) with the software device's per-triangle rules
// applied; drops it when a position is not finite.
void appendTriangle(std::vector<TLVertex>& out, const TLVertex& a, const TLVertex& b,
                    const TLVertex& c, uint32_t wrap) {
  const TLVertex* const corners[3] = {&a, &b, &c};
  if (!positionsFinite(corners)) return;
  TLVertex v[3] = {a, b, c};
  for (TLVertex& x : v) {
    x.tu = texCoordOrZero(x.tu);
    x.tv = texCoordOrZero(x.tv);
  }
  if (wrap & kWrapU) wrapCoordinates(v[0].tu, v[1].tu, v[2].tu);
  if (wrap & kWrapV) wrapCoordinates(v[0].tv, v[1].tv, v[2].tv);
  // Linear interpolation is perspective interpolation with w = 1 everywhere.
  if (!rhwPerspective(v[0].rhw, v[1].rhw, v[2].rhw)) {
    for (TLVertex& x : v) x.rhw = 1.0f;
  }
  out.insert(out.end(), v, v + 3);
}

// ---------------------------------------------------------------------------
// The context: its GL objects and the draws.

class GlContext;
thread_local const GlContext* currentContext = nullptr;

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
  bool lost() const { return surface_->lost(); }
  void setBeforeSwap(std::function<void(double blitSeconds)> beforeSwap) {
    beforeSwap_ = std::move(beforeSwap);
  }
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
  void draw(const DeviceState& st, Primitive type, const TLVertex* vertices, uint32_t vertexCount,
            const uint16_t* indices, uint32_t indexCount);

 private:
  // Appends to the streaming buffer bound to `target` (each stays bound,
  // the element buffer in the vertex array); returns the data's byte offset.
  GLintptr stream(GLenum target, GLsizeiptr capacity, GLintptr& head, const void* data,
                  GLsizeiptr bytes, GLsizeiptr align);
  void drawList(const std::vector<TLVertex>& vertices);
  void setUpVertexInput();
  void pointAttributes(GLintptr offset);
  // The first vertex of a draw whose vertices start at byte `offset` of the
  // vertex stream: the attributes stay at 0 and the draw starts there, or
  // (ES, which has no base vertex for indexed draws) they move to `offset`.
  GLint firstVertexAt(GLintptr offset);

  std::unique_ptr<GlSurface> surface_;
  std::unique_ptr<GlDevice> device_;
  int width_;
  int height_;
  GlLevels levels_;
  std::string renderer_;
  std::function<void(double blitSeconds)> beforeSwap_;

  GlProgram program_;
  GLuint vao_ = 0;
  GLuint vertexStream_ = 0;
  GLuint indexStream_ = 0;
  GLintptr vertexHead_ = 0;
  GLintptr indexHead_ = 0;
  GLintptr attributesAt_ = 0;
  std::unique_ptr<GlFrame> frame_;

  std::unique_ptr<GlState> state_;
  std::vector<TLVertex> scratch_;
  std::vector<uint16_t> scratchIndices_;
};

class GlDevice : public Device {
 public:
  explicit GlDevice(GlContext& context) : context_(context) {}

  void setRenderState(RenderState state, uint32_t value) override {
    state_.setRenderState(state, value);
  }
  void setTextureStageState(uint32_t stage, TextureStageState state, uint32_t value) override {
    state_.setTextureStageState(stage, state, value);
  }
  void setTexture(uint32_t stage, const Texture* texture) override {
    state_.setTexture(stage, texture);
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
  DeviceState state_ = defaultDeviceState();
  std::vector<std::unique_ptr<VertexBuffer>> buffers_;
};

bool GlContext::initialise(int msaa, std::string* why) {
  currentContext = this;
#if !defined(__EMSCRIPTEN__)
  // (An ES context is made as ES 3.0 or not at all.)
  if (epoxy_gl_version() < 33) {
    *why = "no OpenGL 3.3 core context (the driver offers " +
           std::to_string(epoxy_gl_version() / 10) + "." + std::to_string(epoxy_gl_version() % 10) +
           ")";
    return false;
  }
#endif
  renderer_ = surface_->rendererName();
  if (renderer_.empty()) {
    const auto* rendererText = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    renderer_ = rendererText ? rendererText : "";
  }

  GLint maxSide = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSide);
  if (width_ > maxSide || height_ > maxSide) {
    *why = "frame size " + std::to_string(width_) + "x" + std::to_string(height_) +
           " exceeds the driver's largest renderbuffer (" + std::to_string(maxSide) + ")";
    return false;
  }

  if (!buildGlProgram(levels_ == GlLevels::Exact, width_, height_, program_, why)) return false;

  state_ = std::make_unique<GlState>(program_);
  setUpVertexInput();
  frame_ = std::make_unique<GlFrame>();
  if (!frame_->create(width_, height_, msaa, why)) return false;

  glViewport(0, 0, width_, height_);
#if !defined(__EMSCRIPTEN__)
  // ES has no depth clamping: its shader clamps the depth it writes.
  glEnable(GL_DEPTH_CLAMP);
#endif
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DITHER);
  glActiveTexture(GL_TEXTURE0);
  device_ = std::make_unique<GlDevice>(*this);
  // A new frame is black with depth 1, as a cleared one.
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
#if defined(__EMSCRIPTEN__)
  glClearDepthf(1.0f);
#else
  glClearDepth(1.0);
#endif
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (glGetError() != GL_NO_ERROR) {
    *why = "OpenGL reported an error while setting up the frame";
    return false;
  }
  return true;
}

// The vertex array: the streaming buffers bound, the TLVertex layout.
void GlContext::setUpVertexInput() {
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  glGenBuffers(1, &vertexStream_);
  glBindBuffer(GL_ARRAY_BUFFER, vertexStream_);
  glBufferData(GL_ARRAY_BUFFER, kVertexStreamBytes, nullptr, GL_STREAM_DRAW);
  glGenBuffers(1, &indexStream_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexStream_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, kIndexStreamBytes, nullptr, GL_STREAM_DRAW);
  for (GLuint i = 0; i < 4; ++i) glEnableVertexAttribArray(i);
  pointAttributes(0);
}

// The TLVertex layout, from byte `offset` of the vertex stream; the packed
// colours as their bytes B, G, R, A (the shader swizzles them).
void GlContext::pointAttributes(GLintptr offset) {
  constexpr GLsizei kStride = sizeof(TLVertex);
  const auto at = [offset](size_t field) { return reinterpret_cast<void*>(offset + field); };
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, kStride, at(0));
  glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, kStride, at(offsetof(TLVertex, diffuse)));
  glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, kStride, at(offsetof(TLVertex, specular)));
  glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, kStride, at(offsetof(TLVertex, tu)));
  attributesAt_ = offset;
}

GlContext::~GlContext() {
  if (program_.program) {
    use();
    state_.reset();
    frame_.reset();
    glDeleteBuffers(1, &vertexStream_);
    glDeleteBuffers(1, &indexStream_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteProgram(program_.program);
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
  frame_->bindForDrawing();
  if (mask & GL_DEPTH_BUFFER_BIT) state_->enableDepthWrites();
  glClear(mask);
  frame_->changed();
}

void GlContext::updateFrame(uint32_t) {
  use();
  frame_->present(*surface_, beforeSwap_);
}

Image GlContext::readBack() const {
  use();
  return frame_->readBack();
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
  glDrawArrays(GL_TRIANGLES, firstVertexAt(offset), static_cast<GLsizei>(vertices.size()));
}

GLint GlContext::firstVertexAt(GLintptr offset) {
  if constexpr (kGlEs) {
    if (offset != attributesAt_) pointAttributes(offset);
    return 0;
  }
  return static_cast<GLint>(offset / static_cast<GLintptr>(sizeof(TLVertex)));
}

void GlContext::draw(const DeviceState& st, Primitive type, const TLVertex* vertices,
                     uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount) {
  if (type != Primitive::TriangleList && type != Primitive::TriangleStrip) return;
  if (indexCount < 3 || vertexCount == 0) return;
  use();
  state_->apply(st);
  frame_->changed();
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
    forEachTriangle(type, vertices, vertexCount, indices, indexCount,
                    [&](const TLVertex& a, const TLVertex& b, const TLVertex& c) {
                      appendTriangle(scratch_, a, b, c, wrap);
                    });
    drawList(scratch_);
    return;
  }

  const GLenum mode = list ? GL_TRIANGLES : GL_TRIANGLE_STRIP;
  const GLsizei count = static_cast<GLsizei>(list ? indexCount / 3 * 3 : indexCount);
  const auto vertexBytes = static_cast<GLsizeiptr>((maxIndex + 1) * sizeof(TLVertex));
  const GLintptr vertexOffset = stream(GL_ARRAY_BUFFER, kVertexStreamBytes, vertexHead_, vertices,
                                       vertexBytes, sizeof(TLVertex));
  const GLint base = firstVertexAt(vertexOffset);
  if (!indices) {
    glDrawArrays(mode, base, count);
    return;
  }
  const auto indexBytes = static_cast<GLsizeiptr>(static_cast<size_t>(count) * sizeof(uint16_t));
  const GLintptr indexOffset =
      stream(GL_ELEMENT_ARRAY_BUFFER, kIndexStreamBytes, indexHead_, indices, indexBytes, 4);
#if defined(__EMSCRIPTEN__)
  glDrawElements(mode, count, GL_UNSIGNED_SHORT, reinterpret_cast<void*>(indexOffset));
#else
  glDrawElementsBaseVertex(mode, count, GL_UNSIGNED_SHORT, reinterpret_cast<void*>(indexOffset),
                           base);
#endif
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
  if (width >= 1 && height >= 1 && width <= kMaxWidth && height <= kMaxHeight) return true;
  if (error) {
    *error = "OpenGL: frame size " + std::to_string(width) + "x" + std::to_string(height) +
             " is out of range (1x1 to " + std::to_string(kMaxWidth) + "x" +
             std::to_string(kMaxHeight) + ")";
  }
  return false;
}

}  // namespace

std::unique_ptr<Context> createGlHeadlessContext(int width, int height, int msaa,
                                                 std::string* error, GlLevels levels) {
  if (!checkSize(width, height, error)) return nullptr;
  std::string why;
  auto surface = createEglSurface(&why);
  if (!surface) {
    if (error) *error = "OpenGL: " + why;
    return nullptr;
  }
  currentContext = nullptr;
  return finishCreation(std::move(surface), width, height, msaa, levels, error);
}

std::unique_ptr<Context> createGlWindowContext(SDL_Window* window, int width, int height, int msaa,
                                               std::string* error, GlLevels levels,
                                               std::function<void(double blitSeconds)> beforeSwap) {
  if (!checkSize(width, height, error)) return nullptr;
  std::string why;
  auto surface = createSdlSurface(window, &why);
  if (!surface) {
    if (error) *error = "OpenGL: " + why;
    return nullptr;
  }
  currentContext = nullptr;
  std::unique_ptr<Context> context =
      finishCreation(std::move(surface), width, height, msaa, levels, error);
  if (context) static_cast<GlContext&>(*context).setBeforeSwap(std::move(beforeSwap));
  return context;
}

#if defined(__EMSCRIPTEN__)
std::unique_ptr<Context> createGlCanvasContext(const char* canvas, int width, int height, int msaa,
                                               std::string* error, GlLevels levels) {
  if (!checkSize(width, height, error)) return nullptr;
  std::string why;
  auto surface = createWebGlSurface(canvas, &why);
  if (!surface) {
    if (error) *error = "OpenGL: " + why;
    return nullptr;
  }
  currentContext = nullptr;
  return finishCreation(std::move(surface), width, height, msaa, levels, error);
}
#endif

bool glContextLost(const Context& context) {
  const auto* gl = dynamic_cast<const GlContext*>(&context);
  return gl && gl->lost();
}

std::string glRendererName(const Context& context) {
  const auto* gl = dynamic_cast<const GlContext*>(&context);
  return gl ? gl->renderer() : std::string();
}

bool glRendererIsHardware(const std::string& renderer) {
  if (renderer.empty()) return false;
  std::string lower(renderer);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* software :
       {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swr", "microsoft basic render",
        "gdi generic", "lavapipe", "swiftshader"}) {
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
