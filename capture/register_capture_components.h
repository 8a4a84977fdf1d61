#pragma once

namespace qel {

// Registers TakeScreenshot, PhotoFrameSceneController and TextureGenerator with their fields
// and the methods the screen's controls call (and the engine types their fields name).
void register_capture_components();

}  // namespace qel
