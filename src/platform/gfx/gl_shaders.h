// The OpenGL device's one shader pair: the fixed-function subset the
// presentation uses, written once, compiled as GLSL 3.30 core on desktop
// OpenGL and as GLSL ES 3.00 on OpenGL ES (gl_api.h).
//
// The vertex shader takes a TLVertex as it is (x, y in 640 x 480 pixels, z,
// rhw, the two packed colours' bytes, u, v) and makes clip
// coordinates (x w, y w, z w, w) with w = 1 / rhw, so that colours and
// texture coordinates are interpolated perspective-correctly and z linearly
// in screen space; pixel centres land on whole frame pixels, row j of the
// screen on framebuffer row j. Without depth clamping (ES) it clips nothing
// by depth and the fragment shader writes the screen-linear z, clamped to
// [0, 1], as depth clamping would.
//
// The fragment shader (texels read from their B, G, R, A bytes): stage 0 is
// texel x diffuse, or the diffuse colour
// without a texture; specular is added when enabled (the framebuffer
// saturates it); alpha for the blend factors as AlphaOp selects it. With
// exact levels the mip level is the software device's rule, computed at
// every pixel from the exact derivatives of the interpolated coordinates
// (not GL's per-quad ones); otherwise the driver chooses it.
//
//   buildGlProgram(exactLevels, width, height, program, why)
//     Compiles and links the pair on the current context, makes it the
//     current program with the sampler on texture unit 0 and the pixel
//     offset for a width x height frame, and fills `program`. False with one
//     line in `why` ("vertex shader does not compile: ...") when the driver
//     refuses it; nothing is left behind then.
#pragma once

#include <string>

#include "platform/gfx/gl_api.h"

namespace gfx {

struct GlProgram {
  GLuint program = 0;
  // Uniforms the device sets per draw.
  GLint textured = -1;  // int: 0 no texture, 1 texture
  GLint specular = -1;  // int: 0 off, 1 add the specular colour
  GLint alphaOp = -1;   // int: kGlAlphaDiffuse, kGlAlphaTexel or kGlAlphaProduct
  GLint texSize = -1;   // vec2: level 0's width and height in texels
};

// The alpha the blend factors see, as `alphaOp` selects it.
inline constexpr int kGlAlphaDiffuse = 0;
inline constexpr int kGlAlphaTexel = 1;
inline constexpr int kGlAlphaProduct = 2;

bool buildGlProgram(bool exactLevels, int width, int height, GlProgram& program, std::string* why);

}  // namespace gfx
