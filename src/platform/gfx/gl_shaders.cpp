#include "platform/gfx/gl_shaders.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/device_rules.h"

namespace gfx {

namespace {

// Compiled after the header (the GLSL version, BASE_WIDTH and BASE_HEIGHT
// as floats, CLAMP_DEPTH 0 or 1). The packed colours arrive as their bytes
// B, G, R, A, read as RGBA: swizzled back here. With CLAMP_DEPTH (no depth
// clamping in the context) no vertex is clipped by near or far: every one
// lies on the middle plane, and the fragment shader writes the depth.
const char* const kVertexShader = R"(
layout(location = 0) in vec4 aPosition;  // x, y in 640 x 480 pixels, z, rhw
layout(location = 1) in vec4 aDiffuse;
layout(location = 2) in vec4 aSpecular;
layout(location = 3) in vec2 aUv;
// 1 / width - 1, 1 / height - 1: pixel centres at integers, row j on row j.
uniform vec2 uOffset;
out vec4 vDiffuse;
out vec4 vSpecular;
out vec2 vUv;
#if CLAMP_DEPTH
// z w, interpolated perspective-correctly: times the fragment's 1 / w it is
// z interpolated linearly in screen space.
out float vDepthW;
#endif
void main() {
  float w = 1.0 / aPosition.w;
  vec2 ndc = aPosition.xy * vec2(2.0 / BASE_WIDTH, 2.0 / BASE_HEIGHT) + uOffset;
#if CLAMP_DEPTH
  gl_Position = vec4(ndc * w, 0.0, w);
  vDepthW = aPosition.z * w;
#else
  gl_Position = vec4(ndc * w, (2.0 * aPosition.z - 1.0) * w, w);
#endif
  vDiffuse = aDiffuse.bgra;
  vSpecular = aSpecular.bgra;
  vUv = aUv;
}
)";

// Compiled after the header, EXACT_LEVELS (0 or 1) and the ALPHA_ values of
// uAlphaOp (kGlAlpha...). Texels are stored as their bytes B, G, R, A, read
// as RGBA: swizzled back here.
const char* const kFragmentShader = R"(
uniform sampler2D uTexture;
uniform int uTextured;
uniform int uSpecular;
uniform int uAlphaOp;    // ALPHA_DIFFUSE, ALPHA_TEXEL or ALPHA_PRODUCT
uniform vec2 uTexSize;   // level 0, texels
in vec4 vDiffuse;
in vec4 vSpecular;
in vec2 vUv;
#if CLAMP_DEPTH
in float vDepthW;
#endif
layout(location = 0) out vec4 oColour;
void main() {
#if CLAMP_DEPTH
  gl_FragDepth = clamp(vDepthW * gl_FragCoord.w, 0.0, 1.0);
#endif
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
    vec4 t = textureLod(uTexture, vUv, lambda).bgra;
#else
    vec4 t = texture(uTexture, vUv).bgra;
#endif
    c = t * vDiffuse;
    alpha = uAlphaOp == ALPHA_PRODUCT ? c.a : (uAlphaOp == ALPHA_TEXEL ? t.a : vDiffuse.a);
  }
  if (uSpecular != 0) c.rgb += vSpecular.rgb;
  oColour = vec4(c.rgb, alpha);
}
)";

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

}  // namespace

bool buildGlProgram(bool exactLevels, int width, int height, GlProgram& out, std::string* why) {
  // GLSL ES 3.00 on an ES context, with every float and int of full
  // precision (the exact levels and the depth need it); else GLSL 3.30.
  const std::string version = kGlEs ? "#version 300 es\nprecision highp float;\nprecision highp "
                                      "int;\nprecision highp sampler2D;\n"
                                    : "#version 330 core\n";
  const std::string header = version + "#define CLAMP_DEPTH " + (kGlEs ? "1" : "0") + "\n";
  const GLuint vs = compileShader(GL_VERTEX_SHADER,
                                  header + "#define BASE_WIDTH " + std::to_string(kBaseWidth) +
                                      ".0\n#define BASE_HEIGHT " + std::to_string(kBaseHeight) +
                                      ".0\n" + kVertexShader,
                                  why);
  if (!vs) return false;
  const std::string fragment =
      header + "#define EXACT_LEVELS " + (exactLevels ? "1" : "0") + "\n#define ALPHA_DIFFUSE " +
      std::to_string(kGlAlphaDiffuse) + "\n#define ALPHA_TEXEL " + std::to_string(kGlAlphaTexel) +
      "\n#define ALPHA_PRODUCT " + std::to_string(kGlAlphaProduct) + "\n" + kFragmentShader;
  const GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragment, why);
  if (!fs) {
    glDeleteShader(vs);
    return false;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    *why = "shader program does not link: " + shaderLog(program, true);
    glDeleteProgram(program);
    return false;
  }
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "uTexture"), 0);
  glUniform2f(glGetUniformLocation(program, "uOffset"), 1.0f / static_cast<float>(width) - 1.0f,
              1.0f / static_cast<float>(height) - 1.0f);
  out.program = program;
  out.textured = glGetUniformLocation(program, "uTextured");
  out.specular = glGetUniformLocation(program, "uSpecular");
  out.alphaOp = glGetUniformLocation(program, "uAlphaOp");
  out.texSize = glGetUniformLocation(program, "uTexSize");
  return true;
}

}  // namespace gfx
