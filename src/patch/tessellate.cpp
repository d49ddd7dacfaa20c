#include <cstdint>
#include <vector>

#include "patch/patch.h"
#include "render/frustum.h"

namespace {

// The cubic Bezier basis in power form: (x^3, x^2, x, 1) times this matrix
// gives the Bernstein polynomials ((1-x)^3, 3x(1-x)^2, 3x^2(1-x), x^3).
// Symmetric.
constexpr float kBezierBasis[4][4] = {
    {-1, 3, -3, 1},
    {3, -6, 3, 0},
    {-3, 3, 0, 0},
    {1, 0, 0, 0},
};

using Grid = Vec3[4][4];

// The products keep every term, zeros included, in the order k = 0..3, so
// that the coefficients are the same floats whatever the control points.
void basisTimesGrid(const Grid& g, Grid& out) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      out[i][j] = kBezierBasis[i][0] * g[0][j] + kBezierBasis[i][1] * g[1][j] +
                  kBezierBasis[i][2] * g[2][j] + kBezierBasis[i][3] * g[3][j];
    }
  }
}

void gridTimesBasis(const Grid& g, Grid& out) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      out[i][j] = g[i][0] * kBezierBasis[0][j] + g[i][1] * kBezierBasis[1][j] +
                  g[i][2] * kBezierBasis[2][j] + g[i][3] * kBezierBasis[3][j];
    }
  }
}

// Writes the grid point V(a, b) for every a (parameter s, outer) and b
// (parameter t, inner) to out[a * (n + 1) + b]. The parameters are
// accumulated float sums of `step`, not a / n: at n = 12 the two differ.
void evaluateGrid(const Grid& c, int32_t n, Vertex* out) {
  const float step = static_cast<float>(1.0 / n);
  float s = 0.0f;
  for (int32_t a = 0; a <= n; ++a) {
    const float s2 = s * s;
    const float s3 = s2 * s;
    // The polynomials in s depend on the row only.
    Vec3 r[4];
    Vec3 d[4];
    for (int k = 0; k < 4; ++k) {
      r[k] = s3 * c[k][0] + s2 * c[k][1] + s * c[k][2] + c[k][3];
      d[k] = (3.0f * s2) * c[k][0] + (2.0f * s) * c[k][1] + c[k][2];
    }
    float t = 0.0f;
    Vertex* row = out + a * (n + 1);
    for (int32_t b = 0; b <= n; ++b) {
      const float t2 = t * t;
      const float t3 = t2 * t;
      Vertex& vertex = row[b];
      vertex.position = t3 * r[0] + t2 * r[1] + t * r[2] + r[3];
      const Vec3 alongS = t3 * d[0] + t2 * d[1] + t * d[2] + d[3];
      const Vec3 alongT = (3.0f * t2) * r[0] + (2.0f * t) * r[1] + r[2];
      // A collapsed edge gives a zero cross product; normalize leaves it zero.
      vertex.normal = cross(alongS, alongT).normalize();
      vertex.u = s;
      vertex.v = t;
      vertex.state = Visible;
      t += step;
    }
    s += step;
  }
}

}  // namespace

void RenderList::addPatch(const Patch& patch, const Camera& camera, int32_t steps) {
  const int32_t n = steps;
  if (n < 1) return;

  Grid g;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const Vec3 world = patch.orientation * patch.controlPoints[4 * i + j] + patch.position;
      g[i][j] = toCameraSpace(camera, world);
    }
  }
  Grid basisG;
  basisTimesGrid(g, basisG);
  Grid c;
  gridTimesBasis(basisG, c);

  // The surface lies in the convex hull of its control points: all of them
  // inside means every triangle is inside. Exactly on a plane is inside.
  FrustumPlanes frustum;
  buildFrustumPlanes(camera, frustum);
  int outside = 0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      for (const Plane& plane : frustum.planes) {
        if (dot(plane.normal, g[i][j]) + plane.d < 0.0f) {
          ++outside;
          break;
        }
      }
    }
  }

  const int64_t side = static_cast<int64_t>(n) + 1;
  const int64_t quads = static_cast<int64_t>(n) * n;
  const int64_t needVertices = outside == 0 ? side * side : 6 * quads;
  const int64_t needTriangles = 2 * quads;
  // A patch that would pass a capacity is left out of the frame whole.
  if (needVertices > vertexCapacity - vertexCount ||
      needTriangles > triangleCapacity - triangleCount) {
    return;
  }

  const int32_t stride = n + 1;
  if (outside == 0) {
    const int32_t base = vertexCount;
    evaluateGrid(c, n, vertices + base);
    vertexCount += static_cast<int32_t>(side * side);
    for (int32_t a = 0; a < n; ++a) {
      for (int32_t b = 0; b < n; ++b) {
        Vertex* v00 = vertices + base + a * stride + b;  // V(a, b)
        Vertex* v10 = v00 + stride;                      // V(a + 1, b)
        Vertex* v01 = v00 + 1;                           // V(a, b + 1)
        Vertex* v11 = v10 + 1;                           // V(a + 1, b + 1)
        // Winding: (corner 1 - corner 0) x (corner 2 - corner 0) follows the
        // vertex normals, dP/ds x dP/dt.
        Triangle& first = triangles[triangleCount];
        first.corners[0] = v00;
        first.corners[1] = v10;
        first.corners[2] = v01;
        first.texture = patch.texture;
        first.state = Visible;
        Triangle& second = triangles[triangleCount + 1];
        second.corners[0] = v01;
        second.corners[1] = v10;
        second.corners[2] = v11;
        second.texture = patch.texture;
        second.state = Visible;
        triangleCount += 2;
      }
    }
    return;
  }

  // Some control point is outside: every triangle gets private copies of its
  // corners, as the clipper moves them in place. The grid is kept between
  // calls to spare a heap allocation per patch.
  thread_local std::vector<Vertex> scratch;
  if (scratch.size() < static_cast<size_t>(side * side))
    scratch.resize(static_cast<size_t>(side * side));
  Vertex* grid = scratch.data();
  evaluateGrid(c, n, grid);
  for (int32_t a = 0; a < n; ++a) {
    for (int32_t b = 0; b < n; ++b) {
      const Vertex* v00 = grid + a * stride + b;
      const Vertex* v10 = v00 + stride;
      const Vertex* v01 = v00 + 1;
      const Vertex* v11 = v10 + 1;
      const Vertex* corners[2][3] = {{v00, v10, v01}, {v01, v10, v11}};
      for (const auto& corner : corners) {
        Triangle& t = triangles[triangleCount];
        for (int k = 0; k < 3; ++k) {
          Vertex& copy = vertices[vertexCount];
          copy = *corner[k];
          t.corners[k] = &copy;
          ++vertexCount;
        }
        t.texture = patch.texture;
        t.state = Clip;
        ++triangleCount;
      }
    }
  }
}
