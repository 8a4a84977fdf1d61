/*
 * Queues photos and copies them into the library folder during the Poll phase, so the file work
 * and the answer both happen there and not inside save(). Each reply is the file name on success
 * or an error code as text.
 */
#include "engine/device/photo_library.h"

#include <unistd.h>

#include <system_error>

#include "engine/core/log.h"
#include "engine/device/device.h"

namespace engine {

PhotoLibrary::PhotoLibrary(World& world) : world_(world) {
  hook_ = world_.add_frame_hook(FramePhase::Poll, [this] { deliver(); });
}

void PhotoLibrary::save(const std::filesystem::path& photo,
                        std::function<void(const std::string&)> answer) {
  pending_.push_back({photo, std::move(answer)});
}

void PhotoLibrary::deliver() {
  // Saves asked for during this poll's answers wait for the next frame.
  std::vector<Pending> due = std::move(pending_);
  // A moved-from vector has no guaranteed contents; clearing it makes sure nothing is delivered
  // twice.
  pending_.clear();
  for (Pending& p : due) {
    const std::string reply = store(p.photo);
    if (p.answer) p.answer(reply);
  }
}

std::string PhotoLibrary::store(const std::filesystem::path& photo) {
  const Device& d = device(world_.context());
  if (const auto& code = d.photo_library_error()) {
    log_info("photo library: ", photo.filename().string(), " refused with ", *code);
    return *code;
  }
  const std::filesystem::path folder = d.photo_library_path();
  const std::filesystem::path target = folder / photo.filename();
  std::filesystem::path temp = target;
  // For a.jpg in process 42 this gives a.jpg.tmp-42, in the same folder as the target so that the
  // rename need not cross file systems.
  temp += ".tmp-" + std::to_string(::getpid());
  std::error_code ec;
  std::filesystem::copy_file(photo, temp, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) std::filesystem::rename(temp, target, ec);
  if (ec) {
    // A separate code keeps the removal from overwriting ec, which is logged next.
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    log_error("photo library: cannot store ", photo.string(), " in ", folder.string(), ": ",
              ec.message());
    return kWriteFailed;
  }
  // Storing the same name again replaces the file but adds a second entry here.
  stored_.push_back(target);
  log_info("photo library: stored ", target.string());
  return photo.filename().string();
}

}  // namespace engine
