/*
 * Blends the volumes of the world mixer's groups towards a weighted mix of snapshots. blend_to
 * works out a start and an end volume per group and sets the time; Update counts that time down,
 * and apply writes the volumes in between to the mixer. The mixer holds the present volumes, so a
 * new blend starts from wherever the last one got to.
 */
#include "engine/audio/sound_board.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/audio/sound_emitter.h"
#include "engine/core/builtin_codecs.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/world.h"

namespace engine {

float GroupVolumes::get(const std::string& group, float otherwise) const {
  for (const auto& [name, volume] : entries)
    if (name == group) return volume;
  return otherwise;
}

void GroupVolumes::set(const std::string& group, float volume) {
  for (auto& [name, value] : entries)
    if (name == group) {
      value = volume;
      return;
    }
  entries.emplace_back(group, volume);
}

Status FieldCodec<GroupVolumes>::read(const Json& j, GroupVolumes& out, LoadContext& ctx) {
  if (!j.is_object()) return ctx.error("expected an object of group names and volumes");
  out = GroupVolumes();
  for (const auto& [group, value] : j.items()) {
    if (group.empty()) return ctx.error("a group name is empty");
    if (!value.is_number()) return ctx.error("the volume of group '" + group + "' is not a number");
    const double v = value.get<double>();
    if (!std::isfinite(v)) return ctx.error("the volume of group '" + group + "' is not finite");
    // Clamping comes before narrowing, so 1e300 becomes 1 instead of overflowing a float.
    out.set(group, static_cast<float>(std::clamp(v, 0.0, 1.0)));
  }
  return {};
}

void SoundBoard::blend_to(std::span<const Ref<SoundSnapshot>> snapshots,
                          std::span<const float> weights, double seconds) {
  const std::size_t count = std::min(snapshots.size(), weights.size());
  std::vector<std::pair<const SoundSnapshot*, float>> used;
  double total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const SoundSnapshot* snapshot = snapshots[i].get();
    if (!snapshot) {
      log_warning("sound board '", node().path(), "': snapshot ", i, " is missing; skipped");
      continue;
    }
    // A snapshot of weight 0 stays in the list, so the groups it names still get a target.
    const float w = std::isfinite(weights[i]) ? std::max(weights[i], 0.0f) : 0.0f;
    used.emplace_back(snapshot, w);
    total += w;
  }
  // Returning before targets_ is cleared lets a running blend carry on.
  if (!(total > 0)) {
    log_warning("sound board '", node().path(), "': blend weights sum to 0; nothing changes");
    return;
  }
  targets_.clear();
  for (const auto& [snapshot, w] : used) {
    for (const auto& [group, volume] : snapshot->volumes.entries) {
      // The sum below already covers every snapshot in use, so a group met again needs no second
      // target.
      if (std::any_of(targets_.begin(), targets_.end(),
                      [&](const Target& t) { return t.group == group; }))
        continue;
      double sum = 0;
      // With weights 1 and 3, Music at 0.2 in the first snapshot and unnamed in the second gives
      // (0.2 + 3 * 1) / 4 = 0.8.
      for (const auto& [other, other_w] : used) sum += other_w * other->volumes.get(group, 1.0f);
      targets_.push_back({group, group_volume(group), static_cast<float>(sum / total)});
    }
  }
  duration_ = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
  remaining_ = duration_;
  if (duration_ <= 0) apply(1.0f);
}

float SoundBoard::group_volume(const std::string& group) const {
  return in_world() ? world().service<SoundService>().mixer().group_gain(group) : 1.0f;
}

void SoundBoard::Update() {
  if (remaining_ <= 0) return;
  remaining_ = std::max(remaining_ - world().delta_time(), 0.0);
  // Half a second into a 2 second blend, remaining_ is 1.5 and the fraction 0.25; a group going
  // from 1 to 0.2 is then at 0.8. The early return above keeps a duration of 0 out of the
  // division.
  apply(static_cast<float>(1.0 - remaining_ / duration_));
}

void SoundBoard::apply(float fraction) {
  if (!in_world()) return;
  SoundMixer& mixer = world().service<SoundService>().mixer();
  for (const Target& t : targets_)
    mixer.set_group_gain(t.group, t.from + (t.to - t.from) * fraction);
}

void register_sound_board_components() {
  component_registry()
      .add<SoundSnapshot>("SoundSnapshot")
      .field("volumes", &SoundSnapshot::volumes);
  component_registry().add<SoundBoard>("SoundBoard");
}

}  // namespace engine
