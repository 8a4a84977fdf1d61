// Drawing the scene: cameras, mesh drawers, the AR camera's picture and the camera placed by
// the tracked pose, the UI over them, the headset view and screen capture.
#pragma once

#include "engine/scene_render/camera_feed.h"
#include "engine/scene_render/frame_renderer.h"
#include "engine/scene_render/mesh_drawer.h"
#include "engine/scene_render/target_pose_camera.h"
#include "engine/scene_render/view_camera.h"
