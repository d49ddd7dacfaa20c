// gfx: the drawing device, its vertex buffers and textures, and the context
// that owns the frame.
//
// The device offers exactly the fixed-function operations the presentation
// uses. Vertices arrive transformed and lit (`TLVertex`): x and y in pixels of
// a 640 x 480 screen, z in 0..1, rhw, packed colours 0xAARRGGBB and one
// texture coordinate pair. No transform, viewport, light or material exists.
//
// A draw takes its own copy of what it draws at call time: buffers are
// rewritten several times in one frame and a deferred rasterizer must see each
// draw as it was. Nothing returned by a draw is meant to be examined.
//
// Implementations: the software device (software_device.h) renders into a
// `Frame`; the OpenGL device (gl_device.h) draws on a GPU; the recording
// device (recording_device.h) records every call for tests of call
// sequences. The rules and limits the drawing devices share (default state,
// finiteness, wrap, blend factors, largest sides) are device_rules.h's. The presentation reaches
// the installed context and device through `context()` and `device()` only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace gfx {

// The one vertex format the device accepts: flexible vertex format 0x1C4
// (xyz + rhw, diffuse, specular, one texture coordinate pair), 32 bytes.
struct TLVertex {
  float x;
  float y;
  float z;
  float rhw;
  uint32_t diffuse;   // 0xAARRGGBB
  uint32_t specular;  // 0xAARRGGBB
  float tu;
  float tv;
};
static_assert(sizeof(TLVertex) == 32);

inline constexpr uint32_t kFvfTLVertex = 0x1C4;
// Lock flags the presentation passes: wait, write-only, no-overwrite.
inline constexpr uint32_t kLockWait = 0x1;
inline constexpr uint32_t kLockWriteOnly = 0x20;
inline constexpr uint32_t kLockNoOverwrite = 0x1000;
inline constexpr uint32_t kVertexBufferWriteOnly = 0x10000;  // buffer caps

enum class RenderState : uint32_t {
  CullMode,
  DitherEnable,
  ZEnable,
  ZWriteEnable,
  Clipping,
  Lighting,
  TexturePerspective,
  AlphaBlendEnable,
  SrcBlend,
  DestBlend,
  SpecularEnable,
  Wrap0,
};
inline constexpr int kRenderStateCount = 12;

enum class TextureStageState : uint32_t {
  MinFilter,
  MagFilter,
  MipFilter,
  AlphaOp,
};
inline constexpr int kTextureStageStateCount = 4;

// Values written to the states above.
namespace Cull {
inline constexpr uint32_t None = 1;
}
namespace Blend {
inline constexpr uint32_t Zero = 1;
inline constexpr uint32_t One = 2;
}  // namespace Blend
// The other SrcBlend / DestBlend values; what each multiplies by is
// `blendTerms` (device_rules.h).
namespace BlendFactor {
inline constexpr uint32_t SrcColor = 3;
inline constexpr uint32_t InvSrcColor = 4;
inline constexpr uint32_t SrcAlpha = 5;
inline constexpr uint32_t InvSrcAlpha = 6;
inline constexpr uint32_t DestAlpha = 7;
inline constexpr uint32_t InvDestAlpha = 8;
inline constexpr uint32_t DestColor = 9;
inline constexpr uint32_t InvDestColor = 10;
inline constexpr uint32_t SrcAlphaSat = 11;
inline constexpr uint32_t BothSrcAlpha = 12;
inline constexpr uint32_t BothInvSrcAlpha = 13;
}  // namespace BlendFactor
namespace Filter {  // MinFilter / MagFilter values
inline constexpr uint32_t Point = 1;
inline constexpr uint32_t Linear = 2;
}  // namespace Filter
namespace MipFilter {
inline constexpr uint32_t None = 1;
inline constexpr uint32_t Point = 2;
inline constexpr uint32_t Linear = 3;
}  // namespace MipFilter
namespace TextureOp {  // AlphaOp values
inline constexpr uint32_t Disable = 1;
inline constexpr uint32_t SelectArg1 = 2;
inline constexpr uint32_t Modulate = 4;
}  // namespace TextureOp
// Wrap0 is a mask: bit 0 wraps u, bit 1 wraps v (bits 2 and 3 name the
// coordinates the presentation never uses).
inline constexpr uint32_t kWrapU = 1;
inline constexpr uint32_t kWrapV = 2;

enum class Primitive : uint32_t {
  TriangleList = 4,
  TriangleStrip = 5,
};

namespace ClearFlags {
inline constexpr uint32_t Target = 1;
inline constexpr uint32_t Depth = 2;
}  // namespace ClearFlags

// The largest side of a picture the BMP loader accepts: 64 MB decoded at 32
// bits, far above any picture made for a 640 x 480 screen. (The largest
// side of a texture, kMaxTextureSide, and the devices' other limits are in
// device_rules.h.)
inline constexpr int kMaxPictureSide = 4096;

// A picture with its mip chain: level 0 first, each level half the size of
// the one before (at least 1 x 1), pixels 0xAARRGGBB row by row from the top.
class Texture {
 public:
  struct Level {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
  };

  // Builds the texture from level-0 pixels and box-filters up to `maxLevels`
  // levels in all (at least one). Null unless width and height are within
  // 1 .. kMaxTextureSide (device_rules.h: 16384) and `pixels` holds width x
  // height values, so every texture a device is handed holds to it.
  static std::unique_ptr<Texture> fromPixels(int width, int height, std::vector<uint32_t> pixels,
                                             int maxLevels = 8);
  // The bytes of pixels that `fromPixels` keeps for a picture of this size
  // with its chain of up to `maxLevels` levels (0 for a size it refuses).
  static size_t byteSize(int width, int height, int maxLevels);

  int width() const { return levels_.front().width; }
  int height() const { return levels_.front().height; }
  int levelCount() const { return static_cast<int>(levels_.size()); }
  const Level& level(int i) const { return levels_[static_cast<size_t>(i)]; }
  // A number no other texture of this process has had (copies share it):
  // a cache that keys textures by address tells a new texture at a freed
  // one's address by it.
  uint64_t serial() const { return serial_; }

 private:
  std::vector<Level> levels_;
  uint64_t serial_ = 0;
};

// Loads a BMP file (every variant SDL2 decodes) as a 32-bit texture with a mip
// chain of up to `maxLevels` levels. A path that is not a regular file, or a
// file that is missing, truncated, corrupt, absurdly large or claims more
// than kMaxPictureSide per side, gives null and, when `error` is given, one
// line saying why. Never throws.
std::unique_ptr<Texture> loadTextureBmp(const std::string& path, int maxLevels = 8,
                                        std::string* error = nullptr);
// The same from a BMP file's bytes in memory.
std::unique_ptr<Texture> decodeTextureBmp(const uint8_t* data, size_t size, int maxLevels = 8,
                                          std::string* error = nullptr);
// Reads only the header of a BMP file and checks it as `loadTextureBmp` does;
// `decodedBytes` receives the bytes its texture with up to `maxLevels`
// levels will take (`Texture::byteSize`), known before anything is decoded.
bool probeTextureBmp(const std::string& path, int maxLevels, size_t* decodedBytes,
                     std::string* error = nullptr);

// A write-only buffer of TLVertex records, created by the device with a fixed
// count. `lock` hands out vertex 0 of the buffer for writing (null when the
// lock fails; nothing may be written then); `unlock` ends the writing.
class VertexBuffer {
 public:
  virtual ~VertexBuffer() = default;
  virtual TLVertex* lock(uint32_t flags) = 0;
  virtual void unlock() = 0;
  virtual uint32_t size() const = 0;
  // What the buffer holds, for the device that draws from it.
  virtual const TLVertex* data() const = 0;
};

// A vertex buffer that is plain memory: locks always succeed and hand out
// vertex 0; devices that copy what they draw at call time need nothing more.
class MemoryVertexBuffer : public VertexBuffer {
 public:
  explicit MemoryVertexBuffer(uint32_t count) : vertices_(count) {}
  TLVertex* lock(uint32_t) override { return vertices_.data(); }
  void unlock() override {}
  uint32_t size() const override { return static_cast<uint32_t>(vertices_.size()); }
  const TLVertex* data() const override { return vertices_.data(); }

 private:
  std::vector<TLVertex> vertices_;
};

class Device {
 public:
  virtual ~Device() = default;

  virtual void setRenderState(RenderState state, uint32_t value) = 0;
  virtual void setTextureStageState(uint32_t stage, TextureStageState state, uint32_t value) = 0;
  // Stage-0 texture, or null for none. The texture must outlive its use.
  virtual void setTexture(uint32_t stage, const Texture* texture) = 0;
  virtual void beginScene() = 0;
  // Returns 0 (success), as the presentation's submission passes it on.
  virtual int32_t endScene() = 0;

  // A triangle list (or strip) of `count` vertices from memory.
  virtual void drawPrimitive(Primitive type, uint32_t fvf, const TLVertex* vertices, uint32_t count,
                             uint32_t flags) = 0;
  // `count` vertices from `first` in a vertex buffer.
  virtual void drawPrimitiveVB(Primitive type, VertexBuffer* buffer, uint32_t first, uint32_t count,
                               uint32_t flags) = 0;
  // Vertices of a buffer picked by 16-bit indices (relative to `first`);
  // `vertexCount` bounds the vertices the indices may reach.
  virtual void drawIndexedPrimitiveVB(Primitive type, VertexBuffer* buffer, uint32_t first,
                                      uint32_t vertexCount, const uint16_t* indices,
                                      uint32_t indexCount, uint32_t flags) = 0;

  // Creates a vertex buffer of `count` vertices. Owned by the device; lives
  // until the device is destroyed. Null on failure.
  virtual VertexBuffer* createVertexBuffer(uint32_t caps, uint32_t fvf, uint32_t count,
                                           uint32_t flags) = 0;
};

// A finished frame: `width` x `height` pixels 0x00RRGGBB, row by row from the top.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

class Context {
 public:
  virtual ~Context() = default;
  // Clears the colour target to black and/or the depth buffer to 1.0
  // (`ClearFlags` bits).
  virtual void clear(uint32_t flags) = 0;
  // Presents the frame (hands it to the presenter, if one is set).
  virtual void updateFrame(uint32_t flags) = 0;
  virtual Device& device() = 0;
  // The frame as it stands (the last presented one, right after
  // `updateFrame`). A recording context gives a 640 x 480 black image.
  virtual Image readBack() const = 0;
};

// The installed context and device. `install` is called once by start-up (or
// by a test); both must outlive their use. Calling these before `install` is a
// programming error.
void install(Context* context);
Context& context();
Device& device();

// Writes an image as an 8-bit RGB PNG. Returns false and, when `error` is
// given, one line saying why, when the file cannot be written.
bool writePng(const std::string& path, const Image& image, std::string* error = nullptr);
// The same into a stream open for writing, which it leaves open (the caller
// closes it, and a failed close is a failed write). `name` labels the error.
bool writePng(std::FILE* file, const std::string& name, const Image& image,
              std::string* error = nullptr);

}  // namespace gfx
