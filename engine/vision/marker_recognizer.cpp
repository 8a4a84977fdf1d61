/*
 * Turns the target pictures of a database into feature models, keeps those models in a binary
 * index file, and finds which target a camera picture shows. Opening decodes the old index,
 * matches its entries to the database by picture path and content hash, describes only what is
 * left over, and writes the file again if the set differs. The models then move into one shared
 * data object, over which the candidate search is created. A query is reduced to grey, described,
 * narrowed to a few candidates, and each of these is checked geometrically, with a second pass on
 * weaker features when the first finds nothing. Results go back to the caller in the pixels of the
 * picture it passed in.
 */
#include "engine/vision/marker_recognizer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "engine/core/log.h"
#include "engine/image/codec.h"
#include "engine/vision/detail/candidate_check.h"
#include "engine/vision/detail/candidate_index.h"
#include "engine/vision/detail/features.h"

namespace engine {
namespace detail {

struct RecognizerData {
  RecognizerTuning tuning;
  std::vector<TargetModel> targets;
  // The search answers with positions in `targets`, so that vector must keep its order once this
  // has been created.
  std::unique_ptr<CandidateIndex> candidates;
};

namespace {

// Bumped whenever the features or the file layout change, so old files are rebuilt.
constexpr char kIndexMagic[8] = {'Q', 'E', 'L', 'V', 'I', 'D', 'X', '1'};
constexpr std::uint32_t kFeatureVersion = 11;

// Order-sensitive hash whose multiplication wraps modulo 2^64, which unsigned arithmetic defines.
// The value is stored in index files, so a change to this function makes saved pictures look
// modified and their features are computed again.
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

class Writer {
 public:
  // Copies the object's own bytes, so T must be trivially copyable and the file has this machine's
  // byte order. The type put here fixes the width in the file: Reader must get the same types in
  // the same order.
  template <class T>
  void put(const T& v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof(T));
  }
  void put_text(const std::string& s) {
    put(static_cast<std::uint32_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  void put_raw(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
  }
  Bytes bytes;
};

// Reads back what Writer wrote, with a check of the remaining length before every copy. A false
// return means the data ran out, and decode_index then gives up the whole file.
class Reader {
 public:
  explicit Reader(const Bytes& b) : bytes_(b) {}
  template <class T>
  bool get(T& v) {
    return get_raw(&v, sizeof(T));
  }
  bool get_text(std::string& s) {
    std::uint32_t n = 0;
    // `at_` never passes the end, so the subtraction cannot wrap, whereas `at_ + n > size` could
    // overflow where size_t is 32 bits. The text is a length and then its characters: "a.png"
    // takes 4 + 5 = 9 bytes.
    if (!get(n) || n > bytes_.size() - at_) return false;
    s.assign(reinterpret_cast<const char*>(bytes_.data() + at_), n);
    at_ += n;
    return true;
  }
  bool get_raw(void* out, std::size_t size) {
    if (size > bytes_.size() - at_) return false;
    std::memcpy(out, bytes_.data() + at_, size);
    at_ += size;
    return true;
  }
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  // Only a reference: the bytes must outlive the reader.
  const Bytes& bytes_;
  std::size_t at_ = 0;
};

// The field order here is the file format and must stay in step with decode_index. Name and
// metadata are left out on purpose, because build_targets takes them from the database each time.
Bytes encode_index(const std::vector<TargetModel>& targets) {
  Writer w;
  w.put_raw(kIndexMagic, sizeof kIndexMagic);
  w.put(kFeatureVersion);
  w.put(static_cast<std::uint32_t>(targets.size()));
  for (const TargetModel& t : targets) {
    w.put_text(t.picture);
    w.put(t.picture_hash);
    w.put(t.width);
    w.put(t.height);
    const Features& f = t.features;
    w.put(static_cast<std::uint32_t>(f.keypoints.size()));
    // Fields go out one by one, so no struct padding reaches the file: six values of 4 bytes, 24
    // bytes per keypoint.
    for (const cv::KeyPoint& k : f.keypoints) {
      w.put(k.pt.x);
      w.put(k.pt.y);
      w.put(k.size);
      w.put(k.angle);
      w.put(k.response);
      w.put(static_cast<std::int32_t>(k.octave));
    }
    // total() counts elements, which equals bytes only for a one-byte, single-channel matrix, and
    // the raw copy also needs its rows to be contiguous. With no keypoints nothing is written, and
    // the count of 0 tells the decoder to skip the block.
    if (!f.keypoints.empty()) w.put_raw(f.descriptors.data, f.descriptors.total());
    w.put(static_cast<std::int32_t>(t.appearance.cols));
    w.put(static_cast<std::int32_t>(t.appearance.rows));
    if (!t.appearance.empty()) w.put_raw(t.appearance.data, t.appearance.total());
  }
  // A member is not moved implicitly on return, so without std::move the whole buffer would be
  // copied.
  return std::move(w.bytes);
}

// Targets by picture file; a file that is damaged or of another version gives none.
std::map<std::string, TargetModel> decode_index(const Bytes& bytes) {
  std::map<std::string, TargetModel> out;
  Reader r(bytes);
  char magic[8];
  std::uint32_t version = 0, count = 0;
  if (!r.get_raw(magic, sizeof magic) || std::memcmp(magic, kIndexMagic, sizeof magic) != 0 ||
      !r.get(version) || version != kFeatureVersion || !r.get(count))
    return {};
  for (std::uint32_t i = 0; i < count; ++i) {
    TargetModel t;
    std::uint32_t n = 0;
    // The keypoint count is bounded before the resize below, so a damaged count cannot request a
    // huge allocation.
    if (!r.get_text(t.picture) || !r.get(t.picture_hash) || !r.get(t.width) || !r.get(t.height) ||
        !r.get(n) || n > 100000)
      return {};
    t.features.keypoints.resize(n);
    for (cv::KeyPoint& k : t.features.keypoints) {
      std::int32_t octave = 0;
      if (!r.get(k.pt.x) || !r.get(k.pt.y) || !r.get(k.size) || !r.get(k.angle) ||
          !r.get(k.response) || !r.get(octave))
        return {};
      k.octave = octave;
    }
    if (n) {
      // One row of 32 bytes per keypoint, so 3 keypoints read 96 bytes. create() gives contiguous
      // memory, which the single raw read relies on.
      t.features.descriptors.create(static_cast<int>(n), 32, CV_8U);
      if (!r.get_raw(t.features.descriptors.data, t.features.descriptors.total())) return {};
    }
    std::int32_t cols = 0, rows = 0;
    // Checked before allocating, for the same reason as the keypoint count. The appearance image
    // may be empty, in which case no pixels follow.
    if (!r.get(cols) || !r.get(rows) || cols < 0 || rows < 0 || cols > kAppearanceSide ||
        rows > kAppearanceSide)
      return {};
    if (cols && rows) {
      t.appearance.create(rows, cols, CV_8U);
      if (!r.get_raw(t.appearance.data, t.appearance.total())) return {};
    }
    // Copied first because `t` is moved from in the same call. If a path occurs twice, emplace
    // keeps the first entry.
    std::string key = t.picture;
    out.emplace(std::move(key), std::move(t));
  }
  // Left-over bytes mean the layout was misread somewhere, so even the targets that decoded are
  // dropped.
  if (!r.at_end()) return {};
  return out;
}

struct BuildOutcome {
  std::vector<TargetModel> targets;
  std::size_t reused = 0;
};

// Goes through the database in order and takes each model from `kept` or computes it. `kept` is by
// value because its models are moved out. The first picture that cannot be read or decoded ends
// the build with an error.
Result<BuildOutcome> build_targets(const TargetDatabase& database,
                                   std::map<std::string, TargetModel> kept) {
  BuildOutcome outcome;
  for (const CloudTarget& target : database.targets()) {
    // Skipped targets take no slot, so positions in the result can differ from those in the
    // database: if the first of two has no picture, the second gets index 0.
    if (target.picture.empty()) {
      log_debug("recognizer: target '", target.name, "' has no picture and cannot be seen");
      continue;
    }
    std::string file = target.picture.string();
    // The file is read even when its features end up reused, since the hash of its bytes decides
    // that.
    auto bytes = read_file_bytes(target.picture);
    if (!bytes)
      return Error{"target '" + target.name + "': cannot read its picture " + file + ": " +
                   bytes.error()};
    std::uint64_t hash = fnv1a(bytes.value());
    TargetModel model;
    // Path and hash must both agree. The entry is erased once its model is moved out, so a second
    // target with the same picture computes its own.
    if (auto it = kept.find(file); it != kept.end() && it->second.picture_hash == hash) {
      model = std::move(it->second);
      kept.erase(it);
      ++outcome.reused;
    } else {
      auto picture = decode_image(bytes.value());
      if (!picture)
        return Error{"target '" + target.name + "': its picture " + file +
                     " is not a readable PNG or JPEG: " + picture.error()};
      model = describe_target(picture.value());
      model.picture = file;
      model.picture_hash = hash;
      if (model.features.keypoints.size() < 40)
        log_warning("recognizer: target '", target.name, "' (", file, ") has only ",
                    model.features.keypoints.size(), " features and will be hard to recognise");
    }
    // Set for reused models too, so a renamed target or new metadata takes effect without
    // computing features again.
    model.name = target.name;
    model.metadata = target.metadata;
    outcome.targets.push_back(std::move(model));
  }
  return outcome;
}

// Matches of the first round a candidate's homography must hold before its guided round.
constexpr int kFirstRoundInliers = 8;

// The best of `candidates` that the query's features show, looked at twice: first with the
// query's strongest features; when no candidate holds, again with its weaker ones too
// (where a textured background or the object hiding part of the target takes most of the
// strongest corners). The first round's nearest matches are kept between the looks, so
// the second matches only the added features. When that finds nothing either, the
// candidates the weaker features also vote for are checked with them.
class CandidateLooks {
 public:
  CandidateLooks(const RecognizerData& data, const cv::Mat& grey, const Features& query,
                 float scale)
      : data_(data), grey_(grey), query_(query), scale_(scale) {}

  std::optional<MarkerMatch> best(const std::vector<std::size_t>& candidates,
                                  const CandidateIndex* search_again) {
    const RecognizerTuning& tuning = data_.tuning;
    std::vector<std::vector<NearestTwo>> nearest(candidates.size());
    std::optional<MarkerMatch> found;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const TargetModel& t = data_.targets[candidates[i]];
      // Entry i belongs to candidates[i]; the second look extends these same lists.
      nearest[i] = nearest_two(query_.descriptors, t.features.descriptors);
      consider(candidates[i], check_candidate(query_, t, kFirstRoundInliers, nearest[i]),
               tuning.min_inliers, found);
    }
    const std::size_t looked =
        std::min(candidates.size(), static_cast<std::size_t>(tuning.second_look_candidates));
    if (found || looked == 0) return found;
    const Features weaker = weaker_features(grey_, query_);
    if (weaker.keypoints.empty()) return found;
    const Features all = joined(query_, weaker);
    // More features give a wrong fit more chances to gather guided matches: a fit is taken
    // on its count alone only past as many more as there are features.
    const int alone = static_cast<int>(tuning.min_inliers * all.keypoints.size() /
                                       std::max<std::size_t>(1, query_.keypoints.size()));
    // `alone` grows with the features: with 20 required, 500 first features and 1250 in all, it is
    // 20 * 1250 / 500 = 50. A fit below that also has to pass the appearance check in consider().
    for (std::size_t i = 0; i < looked; ++i) {
      const TargetModel& t = data_.targets[candidates[i]];
      std::vector<NearestTwo> more = nearest_two(weaker.descriptors, t.features.descriptors);
      // Appended at the end because `all` is the query's features followed by the weaker ones; the
      // matches must line up with that order.
      nearest[i].insert(nearest[i].end(), more.begin(), more.end());
      consider(candidates[i], check_candidate(all, t, kFirstRoundInliers, nearest[i]), alone,
               found);
    }
    // recognize_target passes null here, so its search never spreads to other targets.
    if (found || !search_again) return found;
    const auto seen = candidates.begin() + static_cast<std::ptrdiff_t>(looked);
    for (std::size_t index :
         search_again->candidates(all, static_cast<std::size_t>(tuning.candidates))) {
      // Only the first `looked` candidates were checked with all features. With 4 candidates and a
      // second look at 2, the third and fourth may still be tried here if the new search returns
      // them.
      if (std::find(candidates.begin(), seen, index) != seen) continue;
      consider(index, check_candidate(all, data_.targets[index], kFirstRoundInliers), alone, found);
    }
    return found;
  }

 private:
  // Takes `fit` as the best so far when it holds more than it and is enough: `alone`
  // guided matches, or fewer down to the tuning's checked count where the picture there
  // also looks like the target.
  void consider(std::size_t index, const std::optional<CandidateFit>& fit, int alone,
                std::optional<MarkerMatch>& found) const {
    const RecognizerTuning& tuning = data_.tuning;
    const TargetModel& t = data_.targets[index];
    // On equal counts the earlier candidate stays. These cheap tests come before the appearance
    // comparison, which has to work on pixels.
    if (!fit || fit->inliers < tuning.checked_inliers || (found && found->inliers >= fit->inliers))
      return;
    // With the default tuning, 25 matches pass at once, 15 pass only with an agreement of at least
    // 0.35, and 11 were already refused above.
    if (fit->inliers < alone &&
        appearance_agreement(grey_, t, fit->homography) < tuning.min_agreement)
      return;
    MarkerMatch m;
    m.target = index;
    m.name = t.name;
    m.metadata = t.metadata;
    m.inliers = fit->inliers;
    // 20 matches score 0.25; 80 or more score 1.
    m.score = std::min(1.0f, static_cast<float>(fit->inliers) / 80.0f);
    // The fit is in pixels of the scaled grey picture. At a scale of 0.5, x = 100 there is x = 200
    // in the caller's picture.
    for (int i = 0; i < 4; ++i)
      m.corners[i] = {fit->corners[i].x / scale_, fit->corners[i].y / scale_};
    found = std::move(m);
  }

  // These references must outlive the object, so it is made as a temporary and used within a
  // single call.
  const RecognizerData& data_;
  const cv::Mat& grey_;
  const Features& query_;
  float scale_;
};

}  // namespace

MarkerRecognizer recognizer_of(std::vector<TargetModel> targets, RecognizerTuning tuning,
                               const std::filesystem::path& candidate_file) {
  auto data = std::make_unique<RecognizerData>();
  data->tuning = tuning;
  data->targets = std::move(targets);
  // Created after the move, over the vector in its final place, so the indices it returns fit
  // data->targets.
  data->candidates = CandidateIndex::create(data->targets, tuning.flat_limit, candidate_file);
  return MarkerRecognizer(std::move(data));
}

}  // namespace detail

void set_vision_threads(int count) {
  cv::setNumThreads(count);
}

MarkerRecognizer::MarkerRecognizer(std::unique_ptr<detail::RecognizerData> data)
    : data_(std::move(data)) {}
// The moves and the destructor are defined here because RecognizerData is incomplete in the
// header, and unique_ptr needs the full type to delete it.
MarkerRecognizer::MarkerRecognizer(MarkerRecognizer&&) noexcept = default;
MarkerRecognizer& MarkerRecognizer::operator=(MarkerRecognizer&&) noexcept = default;
MarkerRecognizer::~MarkerRecognizer() = default;

std::filesystem::path MarkerRecognizer::index_file_for(const std::filesystem::path& targets_file) {
  std::filesystem::path p = targets_file;
  // Appends to the name as it stands; replace_extension would drop ".json" instead.
  p += ".index";
  return p;
}

std::filesystem::path MarkerRecognizer::candidate_file_for(
    const std::filesystem::path& index_file) {
  std::filesystem::path p = index_file;
  p += ".graph";
  return p;
}

Result<MarkerRecognizer> MarkerRecognizer::open(const TargetDatabase& database,
                                                const std::filesystem::path& index_file,
                                                RecognizerTuning tuning) {
  std::map<std::string, detail::TargetModel> kept;
  std::error_code ec;
  if (std::filesystem::exists(index_file, ec)) {
    // A failed read and a failed decode both leave `kept` empty, which simply means that every
    // target is computed.
    if (auto bytes = read_file_bytes(index_file)) kept = detail::decode_index(bytes.value());
    if (kept.empty())
      log_info("recognizer: ", index_file.string(), " is empty, damaged or old: rebuilding it");
  }
  // Must be taken before the move below empties the map.
  std::size_t kept_count = kept.size();
  auto built = detail::build_targets(database, std::move(kept));
  if (!built) return Error{built.error()};
  detail::BuildOutcome& outcome = built.value();
  // The first test catches targets that were computed, the second entries that no target used.
  // With 5 entries in the file and 4 unchanged targets, 4 == 4 but 5 != 4, so the file is written
  // without the stale one.
  bool changed = outcome.reused != outcome.targets.size() || kept_count != outcome.reused;
  if (changed) {
    if (auto written = write_file_atomic(index_file, detail::encode_index(outcome.targets));
        !written)
      return Error{"cannot write the recognition index " + index_file.string() + ": " +
                   written.error()};
    log_info("recognizer: indexed ", outcome.targets.size() - outcome.reused, " of ",
             outcome.targets.size(), " targets into ", index_file.string());
  }
  MarkerRecognizer recognizer =
      detail::recognizer_of(std::move(outcome.targets), tuning, candidate_file_for(index_file));
  recognizer.reused_ = outcome.reused;
  return recognizer;
}

Result<MarkerRecognizer> MarkerRecognizer::build(const TargetDatabase& database,
                                                 RecognizerTuning tuning) {
  // An empty map means that nothing can be reused, and with no candidate file given below, nothing
  // is kept on disk.
  auto built = detail::build_targets(database, {});
  if (!built) return Error{built.error()};
  return detail::recognizer_of(std::move(built.value().targets), tuning);
}

std::optional<MarkerMatch> MarkerRecognizer::recognize(const Image& picture) const {
  if (picture.empty() || data_->targets.empty()) return std::nullopt;
  float scale = 1;
  cv::Mat grey = detail::grey_of(picture, detail::kQuerySide, scale);
  detail::Features query = detail::detect_features(grey, detail::kQueryFeatures);
  const RecognizerTuning& tuning = data_->tuning;
  // With the defaults the limit is min(20, 12) = 12 features. Below it the query ends before any
  // search, and the weaker features are not tried either.
  if (query.keypoints.size() <
      static_cast<std::size_t>(std::min(tuning.min_inliers, tuning.checked_inliers)))
    return std::nullopt;
  std::vector<std::size_t> candidates =
      data_->candidates->candidates(query, static_cast<std::size_t>(data_->tuning.candidates));
  return detail::CandidateLooks(*data_, grey, query, scale)
      .best(candidates, data_->candidates.get());
}

std::optional<MarkerMatch> MarkerRecognizer::recognize_target(const Image& picture,
                                                              std::size_t target) const {
  if (picture.empty() || target >= data_->targets.size()) return std::nullopt;
  float scale = 1;
  cv::Mat grey = detail::grey_of(picture, detail::kQuerySide, scale);
  detail::Features query = detail::detect_features(grey, detail::kQueryFeatures);
  // No minimum feature count applies here, so a query with few strong features still gets the
  // second look.
  return detail::CandidateLooks(*data_, grey, query, scale).best({target}, nullptr);
}

std::size_t MarkerRecognizer::target_count() const {
  return data_->targets.size();
}

const detail::TargetModel& MarkerRecognizer::target(std::size_t index) const {
  // at() throws std::out_of_range for a bad index, unlike recognize_target, which returns nothing.
  return data_->targets.at(index);
}

}  // namespace engine
