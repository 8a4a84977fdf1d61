/*
 * Teaches bundles to decode a mesh entry by reading its bytes as OBJ text; a failed read or parse
 * comes back as the decoder's error.
 */
#include "engine/bundles/media.h"
#include "engine/render/mesh.h"

namespace engine {

void register_mesh_decoder() {
  register_media_decoder<Mesh>(
      [](const BundleMedia& media) -> Result<std::shared_ptr<const Mesh>> {
        auto bytes = media.read();
        if (!bytes) return Error{bytes.error()};
        // This view borrows `bytes`, which has to outlive the parse_obj() call.
        std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        auto mesh = parse_obj(text, media.source() + ": entry '" + media.name() + "'");
        if (!mesh) return Error{mesh.error()};
        return std::make_shared<const Mesh>(std::move(mesh.value()));
      },
      EntryKind::Mesh);
}

}  // namespace engine
