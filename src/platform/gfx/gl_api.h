// The OpenGL the device is drawn with: desktop OpenGL 3.3 core through
// libepoxy natively, OpenGL ES 3.0 (the browser's WebGL2) from Emscripten's
// own headers in the web build. The device's files include this header, not
// a GL header of their own.
//
// Where the two differ, the device does one thing on both when it gives the
// same output (the packed B, G, R, A colours and texels are read as RGBA
// bytes and swizzled in the shader; frames are read back as RGBA bytes), and
// branches on kGlEs where ES lacks what desktop GL has:
//   - depth clamping: on ES the shader puts every vertex on the clip
//     volume's middle plane (nothing is clipped by near or far) and writes
//     the screen-linear depth, clamped to [0, 1], as gl_FragDepth;
//   - a base vertex for indexed draws: on ES the vertex attributes are
//     pointed at the draw's first vertex instead;
//   - glClearDepth is glClearDepthf; the shaders are GLSL ES 3.00.
#pragma once

#if defined(__EMSCRIPTEN__)
#include <GLES3/gl3.h>
#else
#include <epoxy/gl.h>
#endif

namespace gfx {

#if defined(__EMSCRIPTEN__)
inline constexpr bool kGlEs = true;
#else
inline constexpr bool kGlEs = false;
#endif

}  // namespace gfx
