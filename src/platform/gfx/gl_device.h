// The OpenGL context and device: the fixed-function device of
// software_device.h drawn through OpenGL 3.3 core, on a GPU or on Mesa's
// llvmpipe. The software device stays the reference; this one agrees with it
// to within mip-level and rounding differences.
//
// Natively desktop OpenGL 3.3 core, reached through libepoxy: its depth
// clamping turns off the near and far planes, which the software device does
// not have either. In the web build OpenGL ES 3.0 (WebGL2), which has no
// depth clamping: the shader writes the clamped depth itself (gl_api.h says
// what else differs). Either way the packed 0xAARRGGBB colours and texels go
// to GL as their bytes, with no converting copy, and the shader swizzles.
//
// Creating a context (the last argument, `levels`, is optional: GlLevels
// below)
//   createGlHeadlessContext(width, height, msaa, error)
//     An offscreen context through EGL: Mesa's surfaceless platform
//     (EGL_MESA_platform_surfaceless) where it exists, else the default
//     display with a 1 x 1 pbuffer. On a machine without a GPU Mesa gives
//     llvmpipe; to force it elsewhere set LIBGL_ALWAYS_SOFTWARE=true and
//     GALLIUM_DRIVER=llvmpipe in the environment before the call
//     (LP_NUM_THREADS=N sets llvmpipe's rasterizer threads; Mesa reads these
//     when the display is first initialised in the process, and again only
//     after every headless context has been destroyed). `updateFrame` only
//     resolves the frame; `readBack` returns it.
//   createGlWindowContext(window, width, height, msaa, error)
//     A context for an SDL window the caller created with SDL_WINDOW_OPENGL
//     (the window must outlive the context), without SDL_GL_MULTISAMPLEBUFFERS:
//     the device multisamples its own frame, and a scaling blit into a
//     multisampled window is not allowed. It asks SDL for a 3.3 core
//     context, makes it current and turns vsync on (swap interval 1; the
//     caller may change it afterwards with SDL_GL_SetSwapInterval).
//     `updateFrame` resolves the frame, blits it into the window's drawable
//     (SDL_GL_GetDrawableSize, read at every present so that resizing
//     works) as the largest 4:3 rectangle, centred, with black bars, filtered
//     linearly when the sizes differ, and swaps. `beforeSwap`, when given,
//     is called by every `updateFrame` once the frame and its blit are
//     finished (glFinish), just before the swap: the moment the frame's work
//     ended, and where a caller waits for a present's due time when the
//     display does not pace swaps (no vsync, as on Xvfb). It is given the
//     seconds the blit took (with the bars' clear), a cost that follows the
//     window's size, not the frame's.
//   createGlCanvasContext(canvas, width, height, msaa, error)   (web build)
//     A WebGL2 context for the page's canvas (a CSS selector, "#canvas"),
//     presenting as a window's does into the canvas's pixels; the browser
//     shows it when the frame routine returns. glContextLost says when the
//     browser took it away.
//   All draw at `width` x `height` pixels (1 x 1 to kMaxWidth x kMaxHeight,
//   7680 x 4320 (device_rules.h), and at most the driver's largest
//   renderbuffer): the presentation's 640 x 480 space is
//   mapped onto it, x by width / 640 and y by height / 480, whatever the
//   shape. `msaa` is the sample count: 0 or 1 for none, more for
//   multisampling (pinned to the driver's GL_MAX_SAMPLES; the driver may
//   round it up); a multisampled frame is resolved before it is read back or
//   presented. On failure both return null and, when `error` is given, one
//   line saying what failed: no EGL library or display, no OpenGL 3.3 core
//   context, a shader that does not compile or link, a framebuffer that is
//   not complete, a size out of range; the line starts "OpenGL: ". Nothing
//   is left behind then (the window stays usable for another renderer).
//   A context must be used on the thread that created it. Several contexts
//   may exist at once; each call makes its own current when another one is.
//   A presentation that prefers a GPU but not a software OpenGL:
//     auto gl = gfx::createGlWindowContext(window, w, h, 4, &error);
//     if (gl && !gfx::glContextIsHardware(*gl)) gl.reset();  // llvmpipe
//     if (!gl) ... the software device, saying why once ...
//
// The device (what it does with the calls, beside software_device.h):
// - Screen row j of the frame is GL framebuffer row j: nothing is flipped
//   while drawing, so GL's fill rule picks the same pixels as the software
//   device's top-left rule; a pixel centre (i, j) of the software device is
//   GL's (i + 0.5, j + 0.5). Only presenting flips (the window's row 0 is at
//   the bottom); `readBack` returns rows from the top, like the software
//   device.
// - Positions become clip coordinates (x w, y w, z w, w) with w = 1 / rhw, so
//   texture coordinates and colours are interpolated perspective-correctly;
//   z is linear in screen space and kept in a 32-bit float depth buffer with
//   depth clamping on (no near or far clipping). ZEnable tests LEQUAL;
//   ZWriteEnable writes, only with ZEnable.
// - Stage 0: texel x diffuse (MODULATE), or the diffuse colour with no
//   texture; SpecularEnable adds the specular colour, saturating. Alpha for
//   the blend factors: AlphaOp MODULATE the product's, SELECTARG1 the
//   texel's, otherwise the diffuse alpha. Blending maps each factor to GL's;
//   the frame counts as opaque (destination alpha 1), as on the software
//   device; the "both" factors set the destination factor too; an unknown
//   factor is ONE as a source and ZERO as a destination.
// - Textures wrap (GL_REPEAT) and are uploaded with their own mip chains
//   (every level of the gfx::Texture, none generated) on first use, then
//   cached by address and serial for the context's lifetime. With
//   GlLevels::Exact the level is chosen by the software device's rule
//   (lambda = log2 of the larger derivative length in level-0 texels per
//   frame pixel; point mip filtering: level 0 while lambda <= 0.5, else
//   round(lambda)), computed in the shader at every pixel from the exact
//   derivatives of the perspective-interpolated coordinates (not GL's
//   per-quad, approximated ones), so levels change at the same pixels up to
//   float rounding. GlLevels::Driver leaves lambda to the driver.
//   Magnification is lambda <= 0, except that GL takes lambda <= 0.5 for a
//   linear magnification filter with a point minification filter.
// - With multisampling a pixel is the area around its centre: an edge on a
//   pixel centre half-covers it, so a rectangle from 0 to 640 half-covers
//   the first column and overhangs the last by half a pixel.
// - Wrap0 and everything the software device decides per triangle are done
//   per triangle on the CPU with the rules of device_rules.h, in the software
//   device's corner order (odd strip triangles as (1, 0, 2)): the
//   cylindrical rule for u and v, a
//   triangle with a position or rhw that is not finite dropped, one whose
//   rhw are not all positive interpolated linearly, a texture coordinate
//   that is not finite taken as 0, a triangle with an index past the vertex
//   count dropped. Draws that need none of this go to GL as they are; the
//   others are expanded into triangle lists first.
// - Each draw's vertices (and indices) are copied into a streaming GL buffer
//   at call time, so vertex buffers may be rewritten right after a draw.
//   Vertex buffers themselves live in memory and are locked from vertex 0,
//   as on the software device.
// - Dithering, clipping, lighting, culling and texture perspective states are
//   accepted and change nothing. A new device starts with the default state
//   of device_rules.h, as the software device does.
//
// The files: gl_device.cpp the context, the device and the draws;
// gl_shaders.h the shader pair; gl_state.h the GL state of a draw with the
// texture and sampler caches; gl_frame.h the framebuffers, presenting and
// reading back; gl_surface.h the EGL (headless) and SDL (window) surfaces.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/gfx/device.h"

struct SDL_Window;

namespace gfx {

// How the mip level is chosen: the software device's rule at every pixel
// (the default), or the driver's own from GL's derivatives (per 2 x 2 quad,
// their lengths possibly approximated), as a plain GL renderer samples: for
// measuring a driver as it is commonly used.
enum class GlLevels { Exact, Driver };

std::unique_ptr<Context> createGlHeadlessContext(int width, int height, int msaa,
                                                 std::string* error,
                                                 GlLevels levels = GlLevels::Exact);

std::unique_ptr<Context> createGlWindowContext(
    SDL_Window* window, int width, int height, int msaa, std::string* error,
    GlLevels levels = GlLevels::Exact, std::function<void(double blitSeconds)> beforeSwap = {});

#if defined(__EMSCRIPTEN__)
std::unique_ptr<Context> createGlCanvasContext(const char* canvas, int width, int height, int msaa,
                                               std::string* error,
                                               GlLevels levels = GlLevels::Exact);
#endif

// Whether the browser took a context made here away (WebGL); false for any
// other context.
bool glContextLost(const Context& context);

// The GL_RENDERER string of a context made by the functions above ("" for any
// other context), e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
std::string glRendererName(const Context& context);

// Whether a GL_RENDERER string names a GPU, not one of Mesa's or another
// vendor's software rasterizers (llvmpipe, softpipe, swrast, SWR, the
// Microsoft basic renderer). A software OpenGL is no reason to prefer this
// device over the software one.
bool glRendererIsHardware(const std::string& renderer);

// glRendererIsHardware of glRendererName; false for a context not made here.
bool glContextIsHardware(const Context& context);

// Waits until everything drawn so far on a context made here is finished
// (glFinish), for timing; does nothing for any other context.
void finishGlDrawing(Context& context);

}  // namespace gfx
