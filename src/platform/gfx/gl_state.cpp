/*
 * Translates the device's render and texture state into OpenGL calls before a draw, sending only
 * what differs from the values last sent. apply compares each setting with a remembered copy, then
 * has bindTexture and samplerFor supply the GL objects for a textured draw. Textures are cached by
 * address and uploaded again when their serial changes; samplers are cached by filter combination.
 * The remembered copies hold only while no other code changes the same GL state behind them. The
 * context and the shader program must be current, since uniforms are set along the way.
 */
#include "platform/gfx/gl_state.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace gfx {

namespace {

GLenum glBlendFactor(BlendTerm term) {
  switch (term) {
    case BlendTerm::Zero:
      return GL_ZERO;
    case BlendTerm::One:
      return GL_ONE;
    case BlendTerm::SrcColor:
      return GL_SRC_COLOR;
    case BlendTerm::InvSrcColor:
      return GL_ONE_MINUS_SRC_COLOR;
    case BlendTerm::SrcAlpha:
      return GL_SRC_ALPHA;
    case BlendTerm::InvSrcAlpha:
      return GL_ONE_MINUS_SRC_ALPHA;
    case BlendTerm::DestColor:
      return GL_DST_COLOR;
    case BlendTerm::InvDestColor:
      return GL_ONE_MINUS_DST_COLOR;
  }
  return GL_ZERO;
}

// In the GL names the first word is the filter within a level, the last the one between levels:
// linear with MipFilter::Point gives GL_LINEAR_MIPMAP_NEAREST. Any minFilter but Point counts as
// linear, and any mipFilter but Point or Linear reads level 0 alone.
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

}  // namespace

// Deletes GL objects, so the context must still be current here.
GlState::~GlState() {
  for (auto& [texture, cached] : textures_) glDeleteTextures(1, &cached.name);
  for (auto& [key, sampler] : samplers_) glDeleteSamplers(1, &sampler);
}

GLuint GlState::samplerFor(uint32_t minFilter, uint32_t magFilter, uint32_t mipFilter) {
  const GLenum min = minFilterOf(minFilter, mipFilter);
  const GLenum mag = magFilter != Filter::Point ? GL_LINEAR : GL_NEAREST;
  // Both enums fit in 16 bits, so the key is unique: GL_LINEAR_MIPMAP_LINEAR (0x2703) with
  // GL_LINEAR (0x2601) makes 0x27032601. Keying on the translated values lets settings that mean
  // the same share a sampler.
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

// `texture` must not be null. Address and serial are both compared, so a texture whose serial has
// changed is uploaded again even if it is still the one bound.
void GlState::bindTexture(const Texture* texture) {
  if (texture == boundTexture_ && texture->serial() == boundSerial_) return;
  CachedTexture& cached = textures_[texture];
  // A name of 0 marks an entry just added by the lookup. A stale entry keeps its GL name and has
  // its levels replaced.
  if (cached.name == 0 || cached.serial != texture->serial()) {
    if (cached.name == 0) glGenTextures(1, &cached.name);
    cached.serial = texture->serial();
    cached.width = texture->width();
    cached.height = texture->height();
    glBindTexture(GL_TEXTURE_2D, cached.name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Texture row 0 is the picture's top, uploaded as GL row 0: v = 0 reads
    // it, as on the software device. The 0xAARRGGBB texels' bytes B, G, R,
    // A go up as they are, as RGBA (the layout OpenGL ES takes too); the
    // shader swizzles them back.
    for (int i = 0; i < texture->levelCount(); ++i) {
      const Texture::Level& level = texture->level(i);
      glTexImage2D(GL_TEXTURE_2D, i, GL_RGBA8, level.width, level.height, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, level.pixels.data());
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // GL's default maximum level is 1000, and a mipmapping filter would then find the texture
    // incomplete. Three levels give a maximum of 2.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, texture->levelCount() - 1);
  } else {
    glBindTexture(GL_TEXTURE_2D, cached.name);
  }
  // The shader scales its coordinate derivatives by level 0's size, so the uniform must follow
  // every change of texture. The early return above may skip it, as the size is then unchanged.
  glUniform2f(program_.texSize, static_cast<float>(cached.width),
              static_cast<float>(cached.height));
  boundTexture_ = texture;
  boundSerial_ = texture->serial();
}

void GlState::apply(const DeviceState& st) {
  const bool depthTest = st.get(RenderState::ZEnable) != 0;
  // GL writes no depth while the depth test is off, so the mask follows the test.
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

  const BlendTerms terms =
      blendTerms(st.get(RenderState::SrcBlend), st.get(RenderState::DestBlend));
  const GLenum srcFactor = glBlendFactor(terms.source);
  const GLenum dstFactor = glBlendFactor(terms.destination);
  // One and Zero give source x 1 + destination x 0, which is the source itself, so blending is
  // switched off for that pair.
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
  // GL ignores the factors while blending is off, so they are left alone then; the copies still
  // hold what was last sent.
  if (blend && (srcFactor != srcFactor_ || dstFactor != dstFactor_)) {
    glBlendFunc(srcFactor, dstFactor);
    srcFactor_ = srcFactor;
    dstFactor_ = dstFactor;
  }

  const int textured = st.texture != nullptr;
  if (textured != textured_) {
    glUniform1i(program_.textured, textured);
    textured_ = textured;
  }
  // Without a texture the last one and its sampler stay bound, which is harmless because the
  // shader does not sample when uTextured is 0.
  if (st.texture) {
    bindTexture(st.texture);
    const GLuint sampler =
        samplerFor(st.get(TextureStageState::MinFilter), st.get(TextureStageState::MagFilter),
                   st.get(TextureStageState::MipFilter));
    if (sampler != boundSampler_) {
      // Unit 0 is the one the program's uTexture reads. A bound sampler object overrides the
      // texture's own filter and wrap settings.
      glBindSampler(0, sampler);
      boundSampler_ = sampler;
    }
  }
  const int specular = st.get(RenderState::SpecularEnable) != 0;
  if (specular != specular_) {
    glUniform1i(program_.specular, specular);
    specular_ = specular;
  }
  const uint32_t op = st.get(TextureStageState::AlphaOp);
  // With texel alpha 0.5 and diffuse alpha 0.8, Modulate gives 0.4, SelectArg1 gives 0.5 and any
  // other operation 0.8. An untextured draw uses the diffuse alpha whatever is chosen here.
  const int alphaOp = op == TextureOp::Modulate     ? kGlAlphaProduct
                      : op == TextureOp::SelectArg1 ? kGlAlphaTexel
                                                    : kGlAlphaDiffuse;
  if (alphaOp != alphaOp_) {
    glUniform1i(program_.alphaOp, alphaOp);
    alphaOp_ = alphaOp;
  }
  // From here on the depth and blend switches are sent only when they change; the first call sends
  // them regardless, as GL's state was not yet known.
  applied_ = true;
}

}  // namespace gfx
