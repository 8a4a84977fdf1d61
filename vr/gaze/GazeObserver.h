// GazeObserver: hears which trigger the gaze entered, left or pressed, for the runner's
// trace. The gaze controllers of a world tell it only when someone has made it.
#pragma once

#include <string>

#include "engine/core/event.h"
#include "engine/core/world.h"

namespace qel {

class GazeObserver : public engine::WorldService {
 public:
  explicit GazeObserver(engine::World&) {}

  // (the path of the trigger's object, "enter" | "exit" | "process"); hovers are not
  // reported.
  engine::EventList<const std::string&, const std::string&> fired;
};

}  // namespace qel
