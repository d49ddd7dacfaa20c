/*
 * Builds the starting state of a drawing device by passing a zeroed DeviceState through its own
 * setters.
 */
#include "platform/gfx/device_rules.h"

namespace gfx {

// Zero is no named cull, blend, filter or AlphaOp value, so those states need explicit values; the
// texture stays null from its initializer.
DeviceState defaultDeviceState() {
  DeviceState st;
  st.setRenderState(RenderState::CullMode, Cull::None);
  st.setRenderState(RenderState::DitherEnable, 0);
  st.setRenderState(RenderState::ZEnable, 1);
  st.setRenderState(RenderState::ZWriteEnable, 1);
  st.setRenderState(RenderState::Clipping, 1);
  st.setRenderState(RenderState::Lighting, 0);
  st.setRenderState(RenderState::TexturePerspective, 1);
  st.setRenderState(RenderState::AlphaBlendEnable, 0);
  // With blending switched on alone, source x 1 + frame x 0 still gives the plain source.
  st.setRenderState(RenderState::SrcBlend, Blend::One);
  st.setRenderState(RenderState::DestBlend, Blend::Zero);
  st.setRenderState(RenderState::SpecularEnable, 0);
  st.setRenderState(RenderState::Wrap0, 0);
  // The setter ignores stages other than 0.
  st.setTextureStageState(0, TextureStageState::MinFilter, Filter::Linear);
  st.setTextureStageState(0, TextureStageState::MagFilter, Filter::Linear);
  st.setTextureStageState(0, TextureStageState::MipFilter, MipFilter::Point);
  st.setTextureStageState(0, TextureStageState::AlphaOp, TextureOp::SelectArg1);
  return st;
}

}  // namespace gfx
