/*
 * Lets bundles load sound entries as SoundClip, by reading an entry's bytes and passing them to
 * decode_sound_clip; a failure of either step comes back as an Error.
 */
#include "engine/audio/sound_clip.h"
#include "engine/bundles/media.h"

namespace engine {

void register_sound_clip_decoder() {
  register_media_decoder<SoundClip>(
      [](const BundleMedia& media) -> Result<std::shared_ptr<const SoundClip>> {
        auto bytes = media.read();
        if (!bytes) return Error{bytes.error()};
        auto clip = decode_sound_clip(bytes.value(), media.name());
        // Adds the media's source to the decoder's message, which names only the entry.
        if (!clip) return Error{media.source() + ": entry '" + media.name() + "': " + clip.error()};
        return std::shared_ptr<const SoundClip>(std::move(clip.value()));
      },
      EntryKind::Sound);
}

}  // namespace engine
