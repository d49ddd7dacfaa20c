#include "render/light.h"

#include <cmath>

namespace {

// Diffuse term shared by both variants; returns L and g through the
// arguments. Both sides of a surface are lit alike (|N . L|). A vertex at
// the light has no direction to it and gets no diffuse contribution.
inline void lightDiffuse(Vertex& vertex, const Light& light, const Color3& ambient, Vec3& l,
                         bool& hasDirection) {
  l = light.position - vertex.position;
  hasDirection = dot(l, l) > 0.0f;
  l.normalize();
  const float g = std::fabs(dot(vertex.normal, l));
  vertex.diffuse.blue = minOne(ambient.blue + g * light.color.blue);
  vertex.diffuse.green = minOne(ambient.green + g * light.color.green);
  vertex.diffuse.red = minOne(ambient.red + g * light.color.red);
}

inline bool isLit(const Vertex& v) {
  return v.state == Visible || v.state == Clip;
}

}  // namespace

void RenderList::applyLight(const Light& light, uint32_t ambient) {
  const Color3 a = ambientColor(ambient);
  for (int32_t i = 0; i < vertexCount; ++i) {
    Vertex& v = vertices[i];
    if (!isLit(v)) continue;
    Vec3 l;
    bool hasDirection;
    lightDiffuse(v, light, a, l, hasDirection);
  }
}

void RenderList::applyLightSpecular(const Light& light, const Camera& camera, uint32_t ambient) {
  const Color3 a = ambientColor(ambient);
  for (int32_t i = 0; i < vertexCount; ++i) {
    Vertex& v = vertices[i];
    if (!isLit(v)) continue;
    Vec3 l;
    bool hasDirection;
    lightDiffuse(v, light, a, l, hasDirection);
    // The camera's world-space position minus the render-list position, as
    // the highlight has always been computed.
    Vec3 view = camera.position - v.position;
    float s = 0.0f;
    if (hasDirection && dot(view, view) > 0.0f) {
      view.normalize();
      const Vec3 r = 2.0f * v.normal * dot(v.normal, l) - l;
      // The cosine of the dot product itself, taken as an angle in radians:
      // this is the look of the highlight, not a power of the dot product.
      s = maxZero(std::pow(std::cos(dot(r, view)), kSpecularExponent));
    }
    v.specular.blue = minOne(s * light.color.blue);
    v.specular.green = minOne(s * light.color.green);
    v.specular.red = minOne(s * light.color.red);
  }
}
