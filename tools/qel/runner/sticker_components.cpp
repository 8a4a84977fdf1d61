// The sticker screen's components, which its layout and the sticker bundles declare.
#include "stickers/register_sticker_components.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

const ComponentRegistrar kStickers{qel::register_sticker_components};

}  // namespace
}  // namespace qel::runner
