// A phone for the content tests: a context of their own (current for the test) with a real
// SQLite preference store, a bundle cache and media folder in a temporary folder, a world on
// it with a fixed step, and a content server on 127.0.0.1
// serving bundles made with the real writer under the product's base path.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "content/AssetBundleManager.h"
#include "engine/bundles/bundles.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/prefs/prefs.h"
#include "tests/support/fault_server.h"
#include "tests/support/temp_folder.h"

namespace content_test {

using TempFolder = test_support::TempFolder;

// One call of a download's progress callback.
struct Call {
  float progress;
  std::int32_t fileIndex;
  bool isComplete;
  std::optional<std::string> error;
  bool failed() const { return error && !error->empty(); }
};

inline constexpr char kBase[] = "/kavendi/QEL/android/";

class ContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device().set_data_folder(tmp.path());
    engine::set_bundle_media_folder(context, tmp / "media");
    auto store = engine::PreferenceStore::open(tmp / "prefs.db");
    ASSERT_TRUE(store.ok()) << store.error();
    engine::use_preferences(context, std::move(store.value()));
    world.use_fixed_step(1.0 / 60);
    observer_ = world.service<engine::RequestService>().add_observer(
        [this](const engine::WebRequest& r) { urls.push_back(r.url()); });
  }

  engine::Device& device() { return engine::device(context); }
  engine::PreferenceStore& prefs() { return engine::preferences(context); }

  std::string base_url() const { return server.url(kBase); }

  // A bundle whose main template `name` has a child "Body", padded with `padding` bytes.
  std::string bundle_bytes(const std::string& name, std::size_t padding = 0) {
    engine::ArchiveWriter writer;
    std::string templates = R"({"templates": [{"name": ")" + name +
                            R"(", "children": [{"name": "Body", "position": [0, 1, 0]}]}]})";
    EXPECT_TRUE(writer.add_bytes("templates.json", engine::EntryKind::Templates, templates).ok());
    if (padding) {
      EXPECT_TRUE(
          writer.add_bytes("padding.bin", engine::EntryKind::Data, std::string(padding, 'x')).ok());
    }
    std::filesystem::path file = tmp / ("made-" + name);
    EXPECT_TRUE(writer.write(file).ok());
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    return bytes;
  }

  static std::uint32_t crc_of(const std::string& bytes) {
    return engine::crc32_update(0, bytes.data(), bytes.size());
  }

  // Serves bundle `name` and its manifest (with the bundle's CRC unless `crc` says otherwise).
  std::string serve(const std::string& name, std::size_t padding = 0,
                    std::optional<std::uint32_t> crc = std::nullopt) {
    std::string bytes = bundle_bytes(name, padding);
    server.add(std::string(kBase) + name, {.body = bytes});
    server.add(
        std::string(kBase) + name + ".manifest",
        {.body = "ManifestFileVersion: 0\nCRC: " + std::to_string(crc ? *crc : crc_of(bytes)) +
                 "\nAssets:\n- Assets/" + name + ".prefab\n"});
    return bytes;
  }

  void initialize() {
    qel::AssetBundleManager::AssetBundleDirectoryURL(base_url());
    while (!qel::AssetBundleManager::Initialized())
      qel::AssetBundleManager::Initialize(qel::AssetBundleManager::AssetBundleDirectoryURL(), 1);
  }

  qel::AssetBundleManager::OnDownloadProgressUpdate recorder() {
    return [this](float p, std::int32_t i, bool c, std::optional<std::string> e) {
      calls.push_back({p, i, c, std::move(e)});
    };
  }

  // Steps frames until the download has made its last call (completion or failure).
  bool run_download(std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      world.step();
      if (!calls.empty() && (calls.back().isComplete || calls.back().failed())) {
        world.step();  // a call after the last one would show up here
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Downloads `names` from a fresh record of calls; true when the last call completed.
  bool download(const std::vector<std::string>& names) {
    calls.clear();
    qel::AssetBundleManager::DownloadAssetBundle(names, recorder());
    return run_download() && calls.back().isComplete;
  }

  std::size_t completions() const {
    std::size_t n = 0;
    for (const auto& c : calls) n += c.isComplete;
    return n;
  }
  std::size_t failures() const {
    std::size_t n = 0;
    for (const auto& c : calls) n += c.failed();
    return n;
  }

  TempFolder tmp;
  test_support::FaultServer server;
  engine::Context context;
  engine::Context::Use in_use{context};
  engine::World world{context};
  std::vector<Call> calls;
  std::vector<std::string> urls;

 private:
  engine::Connection observer_;
};

}  // namespace content_test
