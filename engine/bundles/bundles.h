// Content bundles: the archive format (archive.h), loaded bundles and their assets
// (content_bundle.h, media.h), the on-device cache (bundle_cache.h) and the requests that
// fetch bundles over the network or from the cache (bundle_request.h).
#pragma once

#include "engine/bundles/archive.h"
#include "engine/bundles/bundle_cache.h"
#include "engine/bundles/bundle_request.h"
#include "engine/bundles/content_bundle.h"
#include "engine/bundles/media.h"
