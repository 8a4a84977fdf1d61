// The AR layer: cloud recognition, tracked targets with their relay, the session service
// that drives them every frame, and the scripted backend that plays the camera.
#pragma once

#include "engine/ar/cloud_recognizer.h"
#include "engine/ar/scripted.h"
#include "engine/ar/session.h"
#include "engine/ar/tracking.h"

namespace engine {

// Registers CloudRecognizer, TrackedTarget and TrackingRelay with the component registry
// (fields and methods by the names their headers give) and the TrackingStatus names.
void register_ar_components();

}  // namespace engine
