// The drawing layer: render targets, meshes, the rasteriser and text.
#pragma once

#include "engine/render/mesh.h"
#include "engine/render/rasterizer.h"
#include "engine/render/render_target.h"
#include "engine/render/text.h"
