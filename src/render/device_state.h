// The fixed device state every effect assumes, the pool of vertex buffers the
// pipeline submits through, the texture table and the overlay pictures, and
// the screen size values.
//
// Start-up sets these once; the render pipeline, the effects and the
// director read them, so they sit in the lowest layer of the presentation,
// just above the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

using TLVertex = gfx::TLVertex;
static_assert(sizeof(TLVertex) == 32);

inline constexpr uint32_t kLockFlags = gfx::kLockWait | gfx::kLockWriteOnly | gfx::kLockNoOverwrite;
static_assert(kLockFlags == 0x1021);

inline constexpr int kVertexBufferCount = 16;
inline constexpr uint32_t kVertexBufferSize = 3000;

struct VertexBufferPool {
  gfx::VertexBuffer* buffers[kVertexBufferCount];
};

inline constexpr int kTextureTableSlots = 16;

// Slot i holds the i-th engine texture loaded; triangles, patches and meshes
// name textures by slot index.
struct TextureTable {
  const gfx::Texture* slots[kTextureTableSlots];
  int32_t count;
};

// An overlay picture, one variable per file. Effects that are handed a
// reference read the variable when they draw.
using OverlayTexture = const gfx::Texture*;

extern VertexBufferPool vertexBufferPool;
extern TextureTable textureTable;

extern int screenWidth;
extern int screenHeight;
// The pipeline centres its projection on (halfWidth, halfHeight).
extern float halfWidth;
extern float halfHeight;

// The overlay pictures, named by their files.
extern OverlayTexture texture01;         // 01.bmp
extern OverlayTexture texture02;         // 02.bmp: the tunnel wall
extern OverlayTexture textureScritta01;  // scritta01.bmp ...
extern OverlayTexture textureScritta02;
extern OverlayTexture textureScritta03;
extern OverlayTexture textureScritta04;
extern OverlayTexture textureScritta05;
extern OverlayTexture textureScritta06;
extern OverlayTexture textureScritta07;
extern OverlayTexture textureMorvik;
extern OverlayTexture textureTusco;
extern OverlayTexture texturePq;
extern OverlayTexture textureLenter;
extern OverlayTexture textureFabrot;
extern OverlayTexture textureSulo;
extern OverlayTexture textureSfondo01;
extern OverlayTexture textureSfondo02;
extern OverlayTexture textureSfondo03;
extern OverlayTexture textureSfondo04;
extern OverlayTexture textureSfondo05;
extern OverlayTexture textureSfondo06;

// Screen values, render states, texture-stage states and the vertex-buffer
// pool; also empties the texture table.
void setUpDevice(gfx::Device& device, int width, int height);

// Loads a picture into the next free texture-table slot: 1 on success, 0
// otherwise (count unchanged, or the table full). `error`, when given,
// receives one line saying why a load failed.
int loadEngineTexture(gfx::Device& device, const char* fileName, std::string* error = nullptr);

// Loads a picture into an overlay variable: 1 on success, 0 otherwise.
int loadOverlayTexture(OverlayTexture& variable, const char* fileName,
                       std::string* error = nullptr);

// The 30 pictures' file names, in start-up order.
std::vector<std::string> pictureFileNames();

// Each picture is loaded with a mip chain of up to this many levels.
inline constexpr int kPictureLevels = 8;
// The most the 30 pictures may take decoded, with their mip chains: room for
// six of the largest pictures the loader takes (4096 x 4096), and sixty
// times what the default content takes.
inline constexpr size_t kPictureBudgetBytes = size_t{512} << 20;

// The 30 pictures, in start-up order: the nine engine textures into the
// texture table (their index is their place in the list), then the 21
// overlay pictures, each into its variable. Files are looked up in
// `directory` (empty: the working directory). Stops at the first picture
// that fails: false, with its file name in `failedFile` and the reason in
// `why`; the pictures after it are not tried. Before decoding any, reads
// every header and fails on the first picture that is not a readable BMP or
// that takes the decoded total past kPictureBudgetBytes.
bool loadPictures(gfx::Device& device, const std::string& directory, std::string* failedFile,
                  std::string* why);
