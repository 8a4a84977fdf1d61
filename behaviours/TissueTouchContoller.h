// The tissue game: a tap on the object named "face" makes the character jump, and the fifth
// jewel collected clears the game (once: the score is never reset).
#pragma once

#include "behaviours/TargetRotationTissue.h"
#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"

namespace qel {

class TissueTouchContoller : public engine::Component {
 public:
  static constexpr int CLEAR_SCORE = 5;

  engine::Ref<engine::Node> tissue;  // its animation machine gets "JUMP"
  int score = 0;
  engine::Ref<engine::Node> tissueText;
  engine::Ref<engine::Node> effect;
  engine::Ref<engine::Node> congText;  // its animation machine gets "START"
  engine::Ref<engine::Node> soundManager;
  engine::Ref<TargetRotationTissue> rotateScript;  // may be absent

  void Update() override;

  void ScoreUp();
  // Called from the model's animations or layout.
  void KeepPosY();
  void UnKeepPosY();
};

}  // namespace qel
