/*
 * Runs the game from two inputs: Update turns a press into a ray through the main camera and
 * starts the jump, while ScoreUp, called for each collected jewel, counts towards the clear. Both
 * end in the same two helpers, which warn and carry on when a component is missing, so one absent
 * part does not stop the remaining steps.
 */
#include "behaviours/TissueTouchContoller.h"

#include "behaviours/TissueAudioController.h"
#include "engine/anim/anim.h"
#include "engine/core/log.h"
#include "engine/physics/physics.h"
#include "engine/scene_render/view_camera.h"
#include "engine/ui/touches.h"

namespace qel {
namespace {

void set_trigger(const engine::Ref<engine::Node>& on, const char* trigger, const char* field) {
  engine::AnimationMachine* machine = on ? on->get<engine::AnimationMachine>() : nullptr;
  if (!machine) {
    engine::log_warning("TissueTouchContoller: ", field, " has no animation machine for '", trigger,
                        "'");
    return;
  }
  machine->set_trigger(trigger);
}

void play(const engine::Ref<engine::Node>& soundManager, TissueAudioController::Sounds sound) {
  auto* audio = soundManager ? soundManager->get<TissueAudioController>() : nullptr;
  if (!audio) {
    engine::log_warning("tissue game: no TissueAudioController on soundManager");
    return;
  }
  audio->PlaySE(sound);
}

}  // namespace

void TissueTouchContoller::Update() {
  engine::World& w = world();
  engine::TouchScreen& touches = engine::TouchScreen::of(w);
  // Tests the frame of the press, so a finger held down gives one jump.
  if (!touches.primary_pressed_this_frame()) return;
  engine::ViewCamera* camera = engine::ViewCamera::main_camera(w);
  if (!camera) return;
  engine::ViewRay ray = camera->screen_point_to_ray(touches.primary_position());
  auto hit = w.service<engine::CollisionWorld>().cast_ray(ray.origin, ray.direction);
  engine::Node* hit_node = hit ? hit->node() : nullptr;
  // The name is compared on the hit node itself; a hit on a child of "face" does not count.
  if (!hit_node || hit_node->name() != "face") return;
  set_trigger(tissue, "JUMP", "tissue");
  play(soundManager, TissueAudioController::Sounds::JUMP);
}

void TissueTouchContoller::ScoreUp() {
  score = score + 1;
  // Equality makes the clear run once: the fifth jewel takes score from 4 to 5 and passes, a sixth
  // makes it 6 and returns here.
  if (score != CLEAR_SCORE) return;
  if (tissueText) tissueText->set_active(false);
  if (congText) congText->set_active(true);
  if (effect) effect->set_active(true);
  set_trigger(engine::Ref<engine::Node>(&node()), "CLEAR", "its own object");
  set_trigger(congText, "START", "congText");
  play(soundManager, TissueAudioController::Sounds::CLEAR);
}

void TissueTouchContoller::KeepPosY() {
  if (rotateScript) rotateScript->PosKeep();
}

void TissueTouchContoller::UnKeepPosY() {
  if (rotateScript) rotateScript->PosKeepIsInValid();
}

}  // namespace qel
