/*
 * Reads a target database from JSON and plays a cloud service from a list of target names said to
 * be in view. Showing or hiding a target edits the list; a poll while scanning picks the first
 * target in it that can be answered for, waits until the set delay has passed, and returns a
 * search result or a network error. The target being timed, its start time and whether an outage
 * was reported carry over between polls.
 */
#include "engine/ar/scripted.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/core/layout.h"
#include "engine/core/log.h"

namespace engine {
namespace {

// A stable id of the kind a cloud database hands out (FNV-1a of the name).
std::string target_id(std::string_view name) {
  std::uint64_t h = 1469598103934665603ull;
  // Bytes are taken as unsigned char so that the id of a non-ASCII name does not depend on whether
  // char is signed.
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, h);
  return text;
}

}  // namespace

// ---- TargetDatabase

Result<TargetDatabase> TargetDatabase::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error{file.string() + ": cannot read the target database"};
  std::stringstream text;
  text << in.rdbuf();
  return parse(text.str(), file.string(), file.parent_path());
}

Result<TargetDatabase> TargetDatabase::parse(std::string_view text, const std::string& source,
                                             const std::filesystem::path& base) {
  auto parsed = parse_json(std::string(text), source);
  if (!parsed) return Error{parsed.error()};
  const Json& doc = parsed.value();
  auto fail = [&source](const std::string& what) { return Error{source + ": " + what}; };
  if (!doc.is_object()) return fail("expected an object with \"targets\"");
  for (const auto& [key, value] : doc.items())
    if (key != "targets") return fail("unknown key '" + key + "'");
  if (!doc.contains("targets") || !doc["targets"].is_array())
    return fail("\"targets\" must be an array");

  TargetDatabase db;
  const Json& list = doc["targets"];
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& t = list[i];
    std::string where = "target " + std::to_string(i);
    if (!t.is_object()) return fail(where + ": expected an object");
    CloudTarget target;
    // Types are checked here for whatever keys are present, so the typed reads after this loop
    // need to test just for missing ones.
    for (const auto& [key, value] : t.items()) {
      if (key == "name" || key == "metadata" || key == "picture") {
        if (!value.is_string()) return fail(where + ": '" + key + "' must be a text");
      } else if (key == "size") {
        if (!value.is_number() || value.get<double>() <= 0)
          return fail(where + ": 'size' must be a positive number");
        target.size = value.get<float>();
      } else if (key == "rating") {
        if (!value.is_number_integer() || value.get<int>() < 0 || value.get<int>() > 5)
          return fail(where + ": 'rating' must be an integer 0..5");
        target.tracking_rating = value.get<int>();
      } else {
        return fail(where + ": unknown key '" + key + "'");
      }
    }
    if (!t.contains("name") || t["name"].get<std::string>().empty())
      return fail(where + ": 'name' is missing or empty");
    target.name = t["name"].get<std::string>();
    where += " ('" + target.name + "')";
    if (!t.contains("metadata")) return fail(where + ": 'metadata' is missing");
    target.metadata = t["metadata"].get<std::string>();
    if (t.contains("picture")) {
      // A relative picture path starts at base, the database's own folder when loaded from a file;
      // an absolute one replaces base.
      target.picture = base / t["picture"].get<std::string>();
      std::error_code ec;
      if (!std::filesystem::is_regular_file(target.picture, ec))
        return fail(where + ": picture '" + target.picture.string() + "' does not exist");
    }
    // Checked before add(), which would replace the earlier target without an error.
    if (db.find(target.name)) return fail(where + ": a second target of that name");
    db.add(std::move(target));
  }
  return db;
}

void TargetDatabase::add(CloudTarget target) {
  for (auto& t : targets_)
    if (t.name == target.name) {
      t = std::move(target);
      return;
    }
  targets_.push_back(std::move(target));
}

// The pointer leads into targets_, so a later add() can make it invalid.
const CloudTarget* TargetDatabase::find(std::string_view name) const {
  for (const auto& t : targets_)
    if (t.name == name) return &t;
  return nullptr;
}

// ---- ScriptedArBackend

void ScriptedArBackend::show_target(std::string name, std::optional<std::string> metadata) {
  // A target already in view keeps its place, which matters to candidate(); its metadata is
  // replaced, and passing none drops an earlier text.
  for (auto& v : view_)
    if (v.name == name) {
      v.metadata = std::move(metadata);
      return;
    }
  view_.push_back(InView{std::move(name), std::move(metadata)});
}

bool ScriptedArBackend::hide_target(std::string_view name) {
  return std::erase_if(view_, [name](const InView& v) { return v.name == name; }) > 0;
}

void ScriptedArBackend::hide_all_targets() {
  view_.clear();
}

std::vector<std::string> ScriptedArBackend::targets_in_view() const {
  std::vector<std::string> out;
  for (const auto& v : view_) out.push_back(v.name);
  return out;
}

bool ScriptedArBackend::sees_target(std::string_view name) const {
  for (const auto& v : view_)
    if (v.name == name) return true;
  return false;
}

std::optional<CloudInitError> ScriptedArBackend::start_cloud(const CloudAccess& access) {
  // With no required keys set, any access is accepted, even an empty one.
  if (required_ &&
      (access.access_key != required_->access_key || access.secret_key != required_->secret_key))
    return CloudInitError::AccessDenied;
  return std::nullopt;
}

std::optional<SearchResult> ScriptedArBackend::candidate() const {
  for (const auto& v : view_) {
    const CloudTarget* known = database_.find(v.name);
    // A name with neither its own metadata nor a database entry has nothing to answer and is
    // passed over; past this line known is non-null whenever v.metadata is unset.
    if (!v.metadata && !known) continue;
    SearchResult r;
    r.target_name = v.name;
    r.metadata = v.metadata ? *v.metadata : known->metadata;
    r.unique_target_id = target_id(v.name);
    r.target_size = known ? known->size : 1.0f;
    r.tracking_rating = known ? known->tracking_rating : 5;
    return r;
  }
  return std::nullopt;
}

CloudAnswer ScriptedArBackend::poll_cloud(double now, bool scanning) {
  std::optional<SearchResult> seen = scanning ? candidate() : std::nullopt;
  if (!seen) {
    // Losing sight of the target or switching off restarts the delay.
    timing_.clear();
    return {};
  }
  if (timing_ != seen->target_name) {
    timing_ = seen->target_name;
    since_ = now;
  }
  // The small margin absorbs rounding: with a delay of 0.2, since_ 0.1 and now 0.3, the difference
  // comes out just under 0.2 and still counts.
  if (now - since_ + 1e-9 < delay_) return {};
  since_ = now;  // a target still in view is answered again after another delay
  // An outage is reported once; later due polls stay silent until an answer gets through and
  // clears the flag. Without an online_ check the service counts as reachable.
  if (online_ && !online_()) {
    if (outage_reported_) return {};
    outage_reported_ = true;
    return CloudAnswer{std::nullopt, CloudUpdateError::NoNetwork};
  }
  outage_reported_ = false;
  return CloudAnswer{std::move(seen), std::nullopt};
}

}  // namespace engine
