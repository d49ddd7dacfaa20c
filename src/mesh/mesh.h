// An indexed triangle mesh of fixed capacity, built once and drawn every
// frame: its records (the render list's Vertex and Triangle, positions and
// normals in object space), its placement, one texture for all its
// triangles, and per vertex the list of triangles it takes its normal from.
//
// Start-up: construct; fill (addVertex, addTriangle, u and v by the caller;
// buildSliceBox does all three); set `texture`; computeFaceNormals;
// buildAdjacency (once).
// Every frame it is drawn, with one camera throughout: set `orientation` and
// `position`; classifyBackFaces(camera.position); classifyFrustum(camera);
// computeVertexNormals; renderList.addMesh(mesh, camera).
//
// States through a frame:
//   after classifyBackFaces: triangles Culled (facing away) or Pending;
//     vertices Pending when a Pending triangle uses them, else Culled.
//   after classifyFrustum: Pending triangles become Visible (all corners
//     inside all six planes) or Clip; Pending vertices become Visible, or
//     Clip when outside a plane.
//
// Nothing is checked: vertex indices lie below vertexCount, and the counts
// stay within the capacities (the caller's obligation). The arrays never
// move, so the references triangles and adjacency nodes hold stay valid for
// the mesh's life.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/render_list.h"

struct AdjacencyNode {
  Triangle* triangle;  // a triangle of the same mesh
  AdjacencyNode* next;
};

// Triangles a vertex takes its normal from, in triangle index order, at most
// one per plane orientation. A walk sets `cursor` to `first` and advances it
// node by node, leaving it null at the end.
struct AdjacencyList {
  AdjacencyNode* first = nullptr;
  AdjacencyNode* cursor = nullptr;
  AdjacencyNode* last = nullptr;  // appending takes constant time
};

class Mesh {
 public:
  // Allocates the records and one empty adjacency list per vertex slot;
  // every vertex and triangle slot starts Pending (other fields zero). Counts
  // are 0; orientation, position and texture start zero.
  Mesh(int32_t vertexCapacity, int32_t triangleCapacity);
  ~Mesh();
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;

  // Writes the position of the next vertex only.
  void addVertex(float x, float y, float z);
  // Writes the corners (in this order, the winding) of the next triangle only.
  void addTriangle(int32_t a, int32_t b, int32_t c);

  // Unit normal of every triangle: (B - A) x (C - A) for corners A, B, C,
  // normalised. A triangle of zero area keeps a zero normal.
  void computeFaceNormals();
  // Computes the face normals, then appends to every vertex's list the
  // triangles that use it, in index order, leaving out a triangle whose
  // normal is exactly equal or exactly opposite (bit for bit, no tolerance)
  // to one already listed for that vertex. A two-sided surface of oppositely
  // wound pairs thus gives its vertices the first triangle's normal rather
  // than a zero sum. Called once per mesh, after it is filled.
  void buildAdjacency();
  // Normal of every vertex in state Visible or Clip: the normalised sum of
  // the face normals its list holds, or (0, 0, 0) for an empty list (or a
  // zero sum). Other vertices keep their normal.
  void computeVertexNormals();

  // Marks triangles facing away from `eye` (a world point) Culled, the
  // others Pending (the eye in a triangle's plane counts as facing it), and
  // vertices Pending or Culled after the triangles that use them.
  void classifyBackFaces(const Vec3& eye);
  // Tests the Pending vertices against the camera's six frustum planes,
  // carried into object space (strictly below 0 is outside, no tolerance),
  // and marks the Pending triangles Visible or Clip. Culled records stay.
  void classifyFrustum(const Camera& camera);

  Vertex* vertices;
  Triangle* triangles;
  AdjacencyList* adjacency;  // one per vertex slot
  Mat3 orientation;          // object to world
  Vec3 position;             // world position of the object's origin
  int32_t vertexCount;
  int32_t triangleCount;
  int32_t vertexCapacity;
  int32_t triangleCapacity;
  int32_t texture;  // texture-table slot written into every emitted triangle

 private:
  // The adjacency nodes, one block per buildAdjacency call; the lists point
  // into them.
  std::vector<std::unique_ptr<AdjacencyNode[]>> nodeBlocks_;
};

// Fills an empty mesh with a cube of side 8 centred on the origin made of n
// two-sided square slices across each axis (x, then y, then z, from -4 to
// +4), each slice 4 vertices and 4 triangles: 12n of each. Writes positions,
// u and v and the corners; not normals or texture. The slices sit at the
// centres of n equal cells (-3.5 ... 3.5 for n = 8), each position reached by
// successive float additions of the spacing. n <= 0, or a mesh without room
// for 12n more vertices and triangles, adds nothing.
void buildSliceBox(Mesh& mesh, int32_t n);

inline constexpr int32_t kCoarseSliceBoxVertices = 400;
inline constexpr int32_t kCoarseSliceBoxTriangles = 400;

// The lattice the spinning-mesh scenes draw: 8 slices per axis, texture 4
// (the director switches it between 4 and 5).
extern Mesh coarseSliceBox;
