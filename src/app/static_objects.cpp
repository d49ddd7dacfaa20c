// The long-lived objects with constructors, defined in one place so that they
// are constructed in this order before the entry point runs. The math
// constants are constant-initialised and so are ready before all of them.
#include "mesh/mesh.h"
#include "patch/patch.h"
#include "render/render_list.h"

// gridEye, the tunnel's viewpoint, comes first.
extern const Vec3 gridEye = {0.0f, 0.0f, -256.0f};

RenderList renderList(kRenderListVertices, kRenderListTriangles);
Patch bouncingPatches[kBouncingPatchCount];
Mesh coarseSliceBox(kCoarseSliceBoxVertices, kCoarseSliceBoxTriangles);
Patch tubePatches[kTubePatchCount];
Patch cubePatches[kCubePatchCount];
