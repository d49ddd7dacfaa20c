/*
 * Holds the screen size values, the vertex buffers and the pictures that the rest of the renderer
 * reads, and fills them at start-up. setUpDevice comes first, since it empties the texture table;
 * loadPictures then checks the whole set against the memory budget and loads it. Engine pictures
 * are reached by slot number and overlay pictures through one variable each, but both kinds are
 * owned by a single list, and the table and variables hold plain pointers into it.
 */
#include "render/device_state.h"

#include <memory>
#include <string>
#include <vector>

VertexBufferPool vertexBufferPool;
TextureTable textureTable;

// These four describe one screen and must change together; they stand for 640 x 480 until
// setUpDevice replaces them.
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
  // The vector holds pointers, so its growth moves no texture and the raw pointers handed out by
  // loadPicture stay valid.
  static std::vector<std::unique_ptr<gfx::Texture>> textures;
  return textures;
}

const gfx::Texture* loadPicture(const char* fileName, std::string* error) {
  std::unique_ptr<gfx::Texture> texture = gfx::loadTextureBmp(fileName, kPictureLevels, error);
  if (!texture) return nullptr;
  loadedTextures().push_back(std::move(texture));
  return loadedTextures().back().get();
}

}  // namespace

void setUpDevice(gfx::Device& device, int width, int height) {
  screenWidth = width;
  screenHeight = height;
  // The shift drops an odd pixel: a width of 1365 gives 682.
  halfWidth = static_cast<float>(width >> 1);
  halfHeight = static_cast<float>(height >> 1);
  // The slots keep their old pointers; the count alone marks them free.
  textureTable.count = 0;

  using gfx::RenderState;
  device.setRenderState(RenderState::CullMode, gfx::Cull::None);
  device.setRenderState(RenderState::DitherEnable, 1);
  device.setRenderState(RenderState::ZEnable, 1);
  // Triangles from the render list arrive already cut to the frustum and with their vertex colours
  // computed, so the device is asked to do neither.
  device.setRenderState(RenderState::Clipping, 0);
  device.setRenderState(RenderState::Lighting, 0);
  device.setRenderState(RenderState::TexturePerspective, 1);

  using gfx::TextureStageState;
  device.setTextureStageState(0, TextureStageState::MinFilter, gfx::Filter::Linear);
  device.setTextureStageState(0, TextureStageState::MagFilter, gfx::Filter::Linear);
  device.setTextureStageState(0, TextureStageState::MipFilter, gfx::MipFilter::Point);

  for (gfx::VertexBuffer*& buffer : vertexBufferPool.buffers) {
    buffer = device.createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex,
                                       kVertexBufferSize, 0);
  }
}

int loadEngineTexture(gfx::Device& /*device*/, const char* fileName, std::string* error) {
  // Checked before loading, so that a picture with no slot to go to is not kept in memory.
  if (textureTable.count >= kTextureTableSlots) {
    if (error) *error = std::string(fileName) + ": the texture table is full";
    return 0;
  }
  const gfx::Texture* texture = loadPicture(fileName, error);
  if (!texture) return 0;
  // The count is also the next free index: with five pictures loaded, the next goes to slot 5.
  textureTable.slots[textureTable.count] = texture;
  ++textureTable.count;
  return 1;
}

int loadOverlayTexture(OverlayTexture& variable, const char* fileName, std::string* error) {
  const gfx::Texture* texture = loadPicture(fileName, error);
  if (!texture) return 0;
  // Assigned only after a successful load, so a failure leaves the variable as it was.
  variable = texture;
  return 1;
}

namespace {

// The order fixes the slot numbers: after setUpDevice, lay1.bmp gets 0 and cubo01.bmp gets 8.
// Moving an entry changes which picture the texture indices in triangles refer to.
const char* const kEngineTextureFiles[] = {
    "lay1.bmp",    "lay2.bmp",   "lay3.bmp",    "lay4.bmp",   "grid32a.bmp",
    "grid32b.bmp", "vorpel.bmp", "vorpel2.bmp", "cubo01.bmp",
};

struct OverlayFile {
  OverlayTexture* variable;
  const char* fileName;
};

// Every one is needed, drawn or not.
const OverlayFile kOverlayFiles[] = {
    {&texture01, "01.bmp"},
    {&texture02, "02.bmp"},
    {&textureScritta01, "scritta01.bmp"},
    {&textureScritta02, "scritta02.bmp"},
    {&textureScritta03, "scritta03.bmp"},
    {&textureScritta04, "scritta04.bmp"},
    {&textureScritta05, "scritta05.bmp"},
    {&textureScritta06, "scritta06.bmp"},
    {&textureScritta07, "scritta07.bmp"},
    {&textureMorvik, "morvik.bmp"},
    {&textureTusco, "tusco.bmp"},
    {&texturePq, "pq.bmp"},
    {&textureLenter, "lenter.bmp"},
    {&textureFabrot, "fabrot.bmp"},
    {&textureSulo, "sulo.bmp"},
    {&textureSfondo01, "sfondo01.bmp"},
    {&textureSfondo02, "sfondo02.bmp"},
    {&textureSfondo03, "sfondo03.bmp"},
    {&textureSfondo04, "sfondo04.bmp"},
    {&textureSfondo05, "sfondo05.bmp"},
    {&textureSfondo06, "sfondo06.bmp"},
};

std::string pathIn(const std::string& directory, const char* fileName) {
  // Returning here also keeps back() from being called on an empty string, which is undefined.
  if (directory.empty()) return fileName;
  // Both "data" and "data/" give "data/01.bmp".
  return directory.back() == '/' ? directory + fileName : directory + "/" + fileName;
}

}  // namespace

std::vector<std::string> pictureFileNames() {
  // Engine pictures, then overlays: the same order in which loadPictures goes through them.
  std::vector<std::string> names(std::begin(kEngineTextureFiles), std::end(kEngineTextureFiles));
  for (const OverlayFile& file : kOverlayFiles) names.push_back(file.fileName);
  return names;
}

// Loading appends to the texture table, so a second call without setUpDevice in between would
// start at slot 9 and fail at the eighth engine picture, with all 16 slots taken. When a picture
// fails to load, those loaded before it stay in place.
bool loadPictures(gfx::Device& device, const std::string& directory, std::string* failedFile,
                  std::string* why) {
  auto failed = [&](const char* fileName) {
    if (failedFile) *failedFile = pathIn(directory, fileName);
    return false;
  };
  // Every header first: the pictures' decoded sizes are known from their
  // headers alone, so a set that would not fit the budget fails before any
  // memory is spent on it.
  size_t total = 0;
  auto fits = [&](const char* fileName) {
    size_t bytes = 0;
    if (!gfx::probeTextureBmp(pathIn(directory, fileName), kPictureLevels, &bytes, why)) {
      return false;
    }
    total += bytes;
    // The total runs across both lists and includes this picture; a set of exactly the budget
    // still passes.
    if (total > kPictureBudgetBytes) {
      if (why) {
        *why = "the pictures up to this one take " + std::to_string(total >> 20) +
               " MB decoded, more than the " + std::to_string(kPictureBudgetBytes >> 20) +
               " MB all of them may take";
      }
      return false;
    }
    return true;
  };
  for (const char* fileName : kEngineTextureFiles) {
    if (!fits(fileName)) return failed(fileName);
  }
  for (const OverlayFile& overlay : kOverlayFiles) {
    if (!fits(overlay.fileName)) return failed(overlay.fileName);
  }
  // Decoding starts only once every picture has passed the check above.
  for (const char* fileName : kEngineTextureFiles) {
    if (!loadEngineTexture(device, pathIn(directory, fileName).c_str(), why))
      return failed(fileName);
  }
  for (const OverlayFile& overlay : kOverlayFiles) {
    if (!loadOverlayTexture(*overlay.variable, pathIn(directory, overlay.fileName).c_str(), why)) {
      return failed(overlay.fileName);
    }
  }
  return true;
}
