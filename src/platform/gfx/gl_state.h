// The OpenGL device's GL state for a draw: the device state (device_rules.h)
// turned into GL's, each part set only where it differs from what GL has.
//
//   GlState(program)   for a context whose shader pair is `program` (current).
//   apply(state)       depth test (LEQUAL) and writes (only with the test);
//                      the blend function from the factors' terms, blending
//                      off for ONE / ZERO; the shader's texture, specular and
//                      alpha uniforms; the texture, uploaded with every level
//                      of its own mip chain on first use and cached by address
//                      and serial for the context's lifetime (a new texture at
//                      a freed one's address is uploaded anew); a sampler per
//                      filter combination, wrapping (GL_REPEAT).
//   enableDepthWrites() what a clear of the depth buffer does to the depth
//                      mask (the next apply sets it as the state says).
// The context must be current for every call, the destructor included (it
// deletes the textures and samplers).
#pragma once

#include <cstdint>
#include <unordered_map>

#include "platform/gfx/device_rules.h"
#include "platform/gfx/gl_api.h"
#include "platform/gfx/gl_shaders.h"

namespace gfx {

class GlState {
 public:
  explicit GlState(const GlProgram& program) : program_(program) {}
  ~GlState();
  GlState(const GlState&) = delete;
  GlState& operator=(const GlState&) = delete;

  void apply(const DeviceState& st);
  void enableDepthWrites() {
    glDepthMask(GL_TRUE);
    depthWrite_ = true;
  }

 private:
  struct CachedTexture {
    uint64_t serial = 0;
    GLuint name = 0;
    int width = 0;
    int height = 0;
  };

  void bindTexture(const Texture* texture);
  GLuint samplerFor(uint32_t minFilter, uint32_t magFilter, uint32_t mipFilter);

  GlProgram program_;
  std::unordered_map<const Texture*, CachedTexture> textures_;
  std::unordered_map<uint32_t, GLuint> samplers_;

  // What GL has now (after the first apply).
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

}  // namespace gfx
