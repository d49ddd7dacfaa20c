// The long-lived objects with constructors, defined in one place so that they
// are constructed in this order before the entry point runs. The math
// constants are constant-initialised and so are ready before all of them.
#include "render/render_list.h"

RenderList renderList(kRenderListVertices, kRenderListTriangles);
