// A marker component the tissue model carries; it does nothing.
#pragma once

#include "engine/core/component.h"

namespace qel {

class TissueScript : public engine::Component {};

}  // namespace qel
