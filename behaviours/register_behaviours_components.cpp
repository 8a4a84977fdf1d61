/*
 * Connects the behaviours to the content loader. The FieldCodec specialisations turn the JSON
 * records of the head-look rig into structs, using RecordReader to reject unknown keys and to keep
 * the error path current. Checks that need resolved nodes are queued as fix-ups, because
 * references are still unresolved while a record is read. register_behaviours_components then
 * enters each component in the registry under its content name, with the fields and methods that
 * content may use.
 */
#include "behaviours/register_behaviours_components.h"

#include "behaviours/CursorHit.h"
#include "behaviours/FrameLoop.h"
#include "behaviours/HeadLookController.h"
#include "behaviours/JewelScript.h"
#include "behaviours/LightEffectDestory.h"
#include "behaviours/ObjectRotation.h"
#include "behaviours/RotationAroundTarget.h"
#include "behaviours/Sample.h"
#include "behaviours/SetCursorLock.h"
#include "behaviours/StartSpeech.h"
#include "behaviours/TargetRotationTissue.h"
#include "behaviours/TissueAudioController.h"
#include "behaviours/TissueScript.h"
#include "behaviours/TissueTouchContoller.h"
#include "engine/anim/anim.h"
#include "engine/audio/sound_emitter.h"
#include "engine/core/builtin_codecs.h"
#include "engine/core/registry.h"
#include "engine/physics/physics.h"

namespace engine {
namespace {

// Reads the members of a record given as an object; unknown keys are errors.
class RecordReader {
 public:
  // Keeps its own copy of the record's path, because member overwrites ctx.field while it reads.
  RecordReader(const Json& j, LoadContext& ctx) : j_(j), ctx_(ctx), outer_(ctx.field) {}

  // Reads one optional key: when it is absent, out keeps the default from its struct and the
  // result is success. During the read ctx.field is extended, so with an outer path of "rig" an
  // error in "effect" is reported at "rig.effect". The path is put back even after a failure, so
  // the next member starts from the record's own path.
  template <class F>
  Status member(const char* key, F& out) {
    if (!j_.contains(key)) return {};
    ctx_.field = outer_ + "." + key;
    Status s = FieldCodec<F>::read(j_[key], out, ctx_);
    ctx_.field = outer_;
    return s;
  }
  // Both codecs call this before member, so a value that is not an object, or a misspelt key, is
  // refused before any field is written.
  Status only(std::initializer_list<const char*> keys) {
    if (!j_.is_object()) return ctx_.error("expected an object");
    for (const auto& [key, value] : j_.items())
      if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; }))
        return ctx_.error("unknown key '" + key + "'");
    return {};
  }

 private:
  // References to the caller's objects: a reader must not outlive the read call that made it.
  const Json& j_;
  LoadContext& ctx_;
  std::string outer_;
};

}  // namespace

Status FieldCodec<qel::BendingSegment>::read(const Json& j, qel::BendingSegment& out,
                                             LoadContext& ctx) {
  RecordReader r(j, ctx);
  if (Status s =
          r.only({"firstTransform", "lastTransform", "thresholdAngleDifference",
                  "bendingMultiplier", "maxAngleDifference", "maxBendingAngle", "responsiveness"});
      !s)
    return s;
  // The braced list is evaluated in full, left to right, before the loop starts. Every member is
  // therefore read even if an earlier one failed, and the first failure in this order is returned.
  // It also queues the references' fix-ups ahead of the one added below.
  for (Status s : {r.member("firstTransform", out.firstTransform),
                   r.member("lastTransform", out.lastTransform),
                   r.member("thresholdAngleDifference", out.thresholdAngleDifference),
                   r.member("bendingMultiplier", out.bendingMultiplier),
                   r.member("maxAngleDifference", out.maxAngleDifference),
                   r.member("maxBendingAngle", out.maxBendingAngle),
                   r.member("responsiveness", out.responsiveness)})
    if (!s) return s;
  // Only the two ends are required; the numbers fall back to the struct's defaults, such as 30 for
  // maxAngleDifference.
  if (!j.contains("firstTransform") || !j.contains("lastTransform"))
    return ctx.error("a segment needs \"firstTransform\" and \"lastTransform\"");
  // After the references' own fix-ups, which resolve them.
  LoadContext at = ctx;
  // The copy fixes the error path for later, when ctx.field will have moved on to other fields.
  // Its fix-up list is emptied so that the closure does not carry the pending entries along.
  at.field += ".lastTransform";
  at.fixups.clear();
  // out is captured by reference, so the segment must stay at its address until the fix-ups have
  // run; a vector holding it must not reallocate in between.
  ctx.fixups.push_back([&out, at]() -> Status {
    const Node* first = out.firstTransform.get();
    const Node* last = out.lastTransform.get();
    if (!first || !last) return at.error("the chain's ends are not set");
    // Equal ends pass: a chain may consist of a single joint.
    if (last != first && !last->is_descendant_of(*first))
      return at.error("'" + last->path() + "' is not below firstTransform '" + first->path() + "'");
    return {};
  });
  return {};
}

// Only the node references go through the table; the numbers name no object and stay as they are.
void FieldCodec<qel::BendingSegment>::remap(qel::BendingSegment& s, const RemapTable& table) {
  FieldCodec<Ref<Node>>::remap(s.firstTransform, table);
  FieldCodec<Ref<Node>>::remap(s.lastTransform, table);
}

// Unlike a segment, this record requires no key: without "joint" the reference stays unset, and
// without "effect" the share stays 0.
Status FieldCodec<qel::NonAffectedJoints>::read(const Json& j, qel::NonAffectedJoints& out,
                                                LoadContext& ctx) {
  RecordReader r(j, ctx);
  if (Status s = r.only({"joint", "effect"}); !s) return s;
  if (Status s = r.member("joint", out.joint); !s) return s;
  return r.member("effect", out.effect);
}

void FieldCodec<qel::NonAffectedJoints>::remap(qel::NonAffectedJoints& j, const RemapTable& table) {
  FieldCodec<Ref<Node>>::remap(j.joint, table);
}

}  // namespace engine

namespace qel {

void register_behaviours_components() {
  static bool done = false;
  if (done) return;
  done = true;
  // Content names these engine types in the behaviours' fields.
  engine::register_animation_components();
  engine::register_audio_components();
  engine::register_physics_components();

  auto& r = engine::component_registry();
  // PlaySE, registered below, takes a Sounds value, so the enum's names are registered too.
  r.add_enum<TissueAudioController::Sounds>({{"BGM", TissueAudioController::Sounds::BGM},
                                             {"JUMP", TissueAudioController::Sounds::JUMP},
                                             {"JEWEL", TissueAudioController::Sounds::JEWEL},
                                             {"CLEAR", TissueAudioController::Sounds::CLEAR}});
  r.add<TargetRotationTissue>("TargetRotationTissue")
      .field("isKeepPos", &TargetRotationTissue::isKeepPos)
      .method("PosKeep", &TargetRotationTissue::PosKeep)
      .method("PosKeepIsInValid", &TargetRotationTissue::PosKeepIsInValid);
  r.add<TissueAudioController>("TissueAudioController")
      .field("audiosource", &TissueAudioController::audiosource)
      .field("audioClips", &TissueAudioController::audioClips)
      .method("PlaySE", &TissueAudioController::PlaySE)
      .method("Init", &TissueAudioController::Init)
      .method("StopBGM", &TissueAudioController::StopBGM);
  r.add<TissueTouchContoller>("TissueTouchContoller")
      .field("tissue", &TissueTouchContoller::tissue)
      .field("score", &TissueTouchContoller::score)
      .field("tissueText", &TissueTouchContoller::tissueText)
      .field("effect", &TissueTouchContoller::effect)
      .field("congText", &TissueTouchContoller::congText)
      .field("soundManager", &TissueTouchContoller::soundManager)
      .field("rotateScript", &TissueTouchContoller::rotateScript)
      .method("ScoreUp", &TissueTouchContoller::ScoreUp)
      .method("KeepPosY", &TissueTouchContoller::KeepPosY)
      .method("UnKeepPosY", &TissueTouchContoller::UnKeepPosY);
  // OnTriggerEnter is not listed as a method: Start connects it to the volume's signal in code.
  r.add<JewelScript>("JewelScript")
      .field("Tissue", &JewelScript::Tissue)
      .field("soundManager", &JewelScript::soundManager);
  r.add<LightEffectDestory>("LightEffectDestory")
      .field("lightEffect", &LightEffectDestory::lightEffect)
      .method("LightEffect_Destory", &LightEffectDestory::LightEffect_Destory);
  r.add<TissueScript>("TissueScript");

  r.add<FrameLoop>("FrameLoop").field("rotationSpeed", &FrameLoop::rotationSpeed);
  r.add<ObjectRotation>("ObjectRotation")
      .field("planetSpeedRotation", &ObjectRotation::planetSpeedRotation);
  r.add<RotationAroundTarget>("RotationAroundTarget");
  r.add<StartSpeech>("StartSpeech")
      .field("speech", &StartSpeech::speech)
      .field("robotAnimator", &StartSpeech::robotAnimator)
      .method("PlaySpeech", &StartSpeech::PlaySpeech);
  // The elements of segments and nonAffectedJoints have the record types whose codecs stand above.
  // A key added to one of those structs must be added in its codec, both to the list given to only
  // and as a member call, not here.
  r.add<HeadLookController>("HeadLookController")
      .field("rootNode", &HeadLookController::rootNode)
      .field("segments", &HeadLookController::segments)
      .field("nonAffectedJoints", &HeadLookController::nonAffectedJoints)
      .field("headLookVector", &HeadLookController::headLookVector)
      .field("headUpVector", &HeadLookController::headUpVector)
      .field("target", &HeadLookController::target)
      .field("effect", &HeadLookController::effect)
      .field("overrideAnimation", &HeadLookController::overrideAnimation);
  r.add<CursorHit>("CursorHit").field("headLook", &CursorHit::headLook);
  r.add<SetCursorLock>("SetCursorLock");
  r.add<Sample>("Sample")
      .field("p1", &Sample::p1)
      .field("p2", &Sample::p2)
      .method("Change", &Sample::Change);
}

}  // namespace qel
