// The content server of `qel serve` and of the session setting "serve".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "engine/core/result.h"
#include "engine/net/http_server.h"

namespace qel::runner {

// Serves `folder` on 127.0.0.1:`port` (0: a free port). Paths are the folder's own tree; a
// path under the application's content path that the tree does not hold is looked up at the
// folder's top too, so a folder of bundles serves the application as well.
engine::Result<std::unique_ptr<engine::HttpServer>> start_content_server(
    const std::filesystem::path& folder, std::uint16_t port);

}  // namespace qel::runner
