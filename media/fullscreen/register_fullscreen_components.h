// Registers the full-screen movie controllers (fields and methods by their product names).
#pragma once

namespace qel {

void register_fullscreen_components();

}  // namespace qel
