/*
 * Holds the state shared by drawing code and prepares the graphics device and its textures.
 * setUpDevice stores the frame size and its halves, empties the texture table, sets the render
 * states and fills the vertex buffer pool. Both loaders go through loadPicture, which keeps
 * ownership of the picture; one then appends it to the table, the other points a single overlay
 * variable at it. setUpDevice has to run before loadEngineTexture, because it sets the table's
 * count back to 0 and later loads would overwrite the earlier slots.
 */
#include "app/device_state.h"

#include <memory>
#include <string>
#include <vector>

VertexBufferPool vertexBufferPool;
TextureTable textureTable;

int screenWidth = 640;
int screenHeight = 480;
float halfWidth = 320.0f;
float halfHeight = 240.0f;

OverlayTexture texture01;
OverlayTexture texture02;
OverlayTexture textureScritta01;
OverlayTexture textureScritta02;
OverlayTexture textureScritta03;
OverlayTexture textureScritta04;
OverlayTexture textureScritta05;
OverlayTexture textureScritta06;
OverlayTexture textureScritta07;
OverlayTexture textureMorvik;
OverlayTexture textureTusco;
OverlayTexture texturePq;
OverlayTexture textureLenter;
OverlayTexture textureFabrot;
OverlayTexture textureSulo;
OverlayTexture textureSfondo01;
OverlayTexture textureSfondo02;
OverlayTexture textureSfondo03;
OverlayTexture textureSfondo04;
OverlayTexture textureSfondo05;
OverlayTexture textureSfondo06;

namespace {

// Every picture loaded lives until the process ends.
std::vector<std::unique_ptr<gfx::Texture>>& loadedTextures() {
  // A function-local static is built on first use, so loading does not depend on the
  // initialization order of globals in other files.
  static std::vector<std::unique_ptr<gfx::Texture>> textures;
  return textures;
}

const gfx::Texture* loadPicture(const char* fileName, std::string* error) {
  std::unique_ptr<gfx::Texture> texture = gfx::loadTextureBmp(fileName, 8, error);
  if (!texture) return nullptr;
  loadedTextures().push_back(std::move(texture));
  // The raw pointer stays valid when the vector grows: only the unique_ptr objects move, not the
  // textures they own.
  return loadedTextures().back().get();
}

}  // namespace

void setUpDevice(gfx::Device& device, int width, int height) {
  screenWidth = width;
  screenHeight = height;
  // The shift drops the remainder before the conversion, so a width of 641 gives 320.0, not 320.5.
  halfWidth = static_cast<float>(width >> 1);
  halfHeight = static_cast<float>(height >> 1);
  textureTable.count = 0;

  using gfx::RenderState;
  device.setRenderState(RenderState::CullMode, gfx::Cull::None);
  device.setRenderState(RenderState::DitherEnable, 1);
  device.setRenderState(RenderState::ZEnable, 1);
  device.setRenderState(RenderState::Clipping, 0);
  device.setRenderState(RenderState::Lighting, 0);
  device.setRenderState(RenderState::TexturePerspective, 1);

  using gfx::TextureStageState;
  device.setTextureStageState(0, TextureStageState::MinFilter, gfx::Filter::Linear);
  device.setTextureStageState(0, TextureStageState::MagFilter, gfx::Filter::Linear);
  device.setTextureStageState(0, TextureStageState::MipFilter, gfx::MipFilter::Point);

  // The loop variable is a reference to the pointer, so the assignment lands in the pool itself
  // and not in a copy.
  for (gfx::VertexBuffer*& buffer : vertexBufferPool.buffers) {
    buffer = device.createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex,
                                       kVertexBufferSize, 0);
  }
}

int loadEngineTexture(gfx::Device& /*device*/, const char* fileName, std::string* error) {
  // Checked before loading, since a picture loaded for a full table would stay in memory with no
  // slot pointing to it.
  if (textureTable.count >= kTextureTableSlots) {
    if (error) *error = std::string(fileName) + ": the texture table is full";
    return 0;
  }
  const gfx::Texture* texture = loadPicture(fileName, error);
  if (!texture) return 0;
  // Slots fill in load order, so a picture's index is the number of successful loads since
  // setUpDevice; a failed load uses no slot.
  textureTable.slots[textureTable.count] = texture;
  ++textureTable.count;
  return 1;
}

int loadOverlayTexture(OverlayTexture& variable, const char* fileName, std::string* error) {
  const gfx::Texture* texture = loadPicture(fileName, error);
  // On failure the variable keeps the texture it had before.
  if (!texture) return 0;
  variable = texture;
  return 1;
}
