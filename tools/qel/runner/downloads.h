// Bundle download progress for other parts of a session (content_observers.cpp): every call
// a download makes to its caller, heard just before the caller gets it.
#pragma once

#include <functional>

namespace qel::runner {

class Session;

using DownloadListener = std::function<void(float progress, bool isComplete)>;

// For the rest of the session's world.
void listen_to_downloads(Session& session, DownloadListener listener);

}  // namespace qel::runner
