// The component types sessions and layouts can name.
#include "app/register_app_components.h"
#include "app/top/TopUIController.h"
#include "engine/ar/ar.h"
#include "recognition/register_recognition_components.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

const ComponentRegistrar kAr{engine::register_ar_components};
const ComponentRegistrar kApp{qel::register_app_components};
const ComponentRegistrar kTop{qel::register_top_components};
const ComponentRegistrar kRecognition{qel::register_recognition_components};

}  // namespace
}  // namespace qel::runner
