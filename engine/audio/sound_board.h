// SoundSnapshot and SoundBoard: a screen's mixer settings. A snapshot is one setting of the
// mixer groups' volumes; the board blends the world's mixer from where it stands to a
// weighted mix of snapshots over a time, linearly, in its Update.
//
//   {"name": "Mixer", "components": [{"type": "SoundBoard"}],
//    "children": [{"name": "Default", "components": [{"type": "SoundSnapshot",
//                   "fields": {"volumes": {"Master": 1, "Music": 1}}}]}]}
//
// A blend to weights w over snapshots s sets each group named in any of them to
// sum(w_i * s_i[group]) / sum(w_i), where a snapshot that does not name the group counts as
// 1 (full volume). Negative weights count as 0; weights that sum to 0 change nothing.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/field_codec.h"
#include "engine/core/ref.h"

namespace engine {

// Group name to volume (0..1), in the order a layout gives them.
struct GroupVolumes {
  std::vector<std::pair<std::string, float>> entries;
  // The volume of `group`, or `otherwise` when the list does not name it.
  float get(const std::string& group, float otherwise) const;
  void set(const std::string& group, float volume);
};

// In a layout: an object {"Master": 1, "Music": 0.3}; each volume held to 0..1.
template <>
struct FieldCodec<GroupVolumes> {
  static Status read(const Json& j, GroupVolumes& out, LoadContext& ctx);
  static void remap(GroupVolumes&, const RemapTable&) {}
};

class SoundSnapshot : public Component {
 public:
  GroupVolumes volumes;
};

class SoundBoard : public Component {
 public:
  // Starts a blend from the groups' present volumes; a new blend replaces a running one.
  // A duration of 0 or less sets the volumes at once. `snapshots` and `weights` pair up by
  // index (the shorter decides); absent snapshots are skipped with a warning.
  void blend_to(std::span<const Ref<SoundSnapshot>> snapshots, std::span<const float> weights,
                double seconds);
  // The volume the board has given `group` so far (1 when never set).
  float group_volume(const std::string& group) const;
  bool blending() const { return remaining_ > 0; }

  void Update() override;

 private:
  struct Target {
    std::string group;
    float from;
    float to;
  };
  void apply(float fraction);

  std::vector<Target> targets_;
  double duration_ = 0;
  double remaining_ = 0;
};

// Registers SoundSnapshot (field volumes) and SoundBoard; register_audio_components() calls it.
void register_sound_board_components();

}  // namespace engine
