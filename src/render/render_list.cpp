/*
 * Allocates and frees the render list's two pools, whose size is fixed at construction so that
 * triangles can point straight at vertices.
 */
#include "render/render_list.h"

RenderList::RenderList(int32_t vertexCapacity_, int32_t triangleCapacity_)
    : vertices(new Vertex[static_cast<size_t>(vertexCapacity_)]()),
      triangles(new Triangle[static_cast<size_t>(triangleCapacity_)]()),
      vertexCount(0),
      triangleCount(0),
      vertexCapacity(vertexCapacity_),
      triangleCapacity(triangleCapacity_) {}

RenderList::~RenderList() {
  delete[] vertices;
  delete[] triangles;
}
