// The AR screen's marker handler and what the content it places carries.
#include "engine/audio/sound_emitter.h"
#include "media/fullscreen/register_fullscreen_components.h"
#include "media/register_media_components.h"
#include "recognition/dispatch/CustomTrackableEventHandler.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

const ComponentRegistrar kAudio{engine::register_audio_components};
const ComponentRegistrar kMedia{qel::register_media_components};
const ComponentRegistrar kFullScreenMovies{qel::register_fullscreen_components};
const ComponentRegistrar kDispatch{qel::register_dispatch_components};

}  // namespace
}  // namespace qel::runner
