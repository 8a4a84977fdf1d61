/*
 * Waits for the trigger volume on its own object to report an entry, then sends the news on twice:
 * to the sound controller on soundManager and to the score keeper on Tissue. Without a trigger
 * volume, Start connects nothing.
 */
#include "behaviours/JewelScript.h"

#include "behaviours/TissueAudioController.h"
#include "behaviours/TissueTouchContoller.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"

namespace qel {

void JewelScript::Start() {
  auto* volume = node().get<engine::CollisionShape>();
  if (!volume || !volume->is_trigger) {
    engine::log_warning("JewelScript on '", node().path(),
                        "': no trigger volume on the object; it can never be collected");
    return;
  }
  entered_ =
      volume->entered.connect([this](engine::CollisionShape& other) { OnTriggerEnter(other); });
}

void JewelScript::OnTriggerEnter(engine::CollisionShape&) {
  if (collected_) return;
  collected_ = true;
  world().destroy(node());  // gone at the end of the frame; the steps below still run
  // Looked up only at collection, so a Tissue set in the content is kept.
  if (!Tissue) Tissue = world().find_by_name("tissue");
  // Sound and score are handled separately: with no sound controller there is a warning, yet the
  // jewel still counts.
  if (auto* audio = soundManager ? soundManager->get<TissueAudioController>() : nullptr)
    audio->PlaySE(TissueAudioController::Sounds::JEWEL);
  else
    engine::log_warning("JewelScript on '", node().path(),
                        "': no TissueAudioController on soundManager");
  if (auto* game = Tissue ? Tissue->get<TissueTouchContoller>() : nullptr)
    game->ScoreUp();
  else
    engine::log_warning("JewelScript on '", node().path(), "': no TissueTouchContoller on Tissue");
}

}  // namespace qel
