/*
 * Turns a content folder into a bundle and a manifest, stopping with an error at the first thing
 * that does not hold. The folder is checked and listed, its files go into an archive writer, and
 * the archive is written under a hidden staging name. That staged file is opened again, verified
 * and loaded as a bundle, and its main template is looked up by the folder's name. Only then are
 * the checksum and size taken and the file renamed to its final name, with the manifest written
 * last. The order matters: the CRC must describe the very bytes that were checked.
 */
#include "tools/pack/pack.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "engine/bundles/archive.h"
#include "engine/bundles/bundle_cache.h"
#include "engine/bundles/content_bundle.h"
#include "engine/image/codec.h"

namespace qel::pack {
namespace {

namespace fs = std::filesystem;
constexpr char kTemplatesFile[] = "templates.json";

// Looks at every part of the path, so a file inside a hidden folder counts as hidden too:
// ".git/config" as well as "audio/.cache".
bool hidden(const fs::path& relative) {
  for (const auto& part : relative)
    if (part.string().starts_with(".")) return true;
  return false;
}

}  // namespace

engine::Result<PackedBundle> pack_content_folder(const fs::path& source, const fs::path& out_dir) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return engine::Error{source.string() + ": not a folder"};
  // Resolves dots and links, so that packing "." still gives the folder's real name, which becomes
  // the name of the bundle and of its main template.
  fs::path folder = fs::weakly_canonical(source, ec);
  PackedBundle packed;
  packed.name = folder.filename().string();
  if (engine::Status s = engine::check_bundle_name(packed.name); !s)
    return engine::Error{source.string() + ": " + s.error()};
  if (!fs::is_regular_file(folder / kTemplatesFile, ec))
    return engine::Error{(folder / kTemplatesFile).string() + ": missing"};

  // Sorted, so the same folder always gives the same bundle and the same CRC.
  std::vector<fs::path> files;
  // An error while stepping sets the iterator to the end, so the loop stops by itself and the test
  // of ec after it tells a failed walk from a finished one.
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::path relative = it->path().lexically_relative(folder);
    if (hidden(relative)) {
      // Without this the walk would go on into the hidden folder and visit every file there, only
      // to skip it.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // Must come before the next test, because is_regular_file follows links and would accept one
    // that points to a file.
    if (it->is_symlink())
      return engine::Error{it->path().string() + ": links are not packed; copy the file in"};
    // Only the templates.json at the top is left out, as it is added separately as the first
    // entry; one in a subfolder is packed like other files.
    if (it->is_regular_file() && relative != kTemplatesFile) files.push_back(relative);
  }
  if (ec) return engine::Error{folder.string() + ": cannot be read: " + ec.message()};
  std::sort(files.begin(), files.end());

  engine::ArchiveWriter writer;
  if (engine::Status s =
          writer.add_file(kTemplatesFile, engine::EntryKind::Templates, folder / kTemplatesFile);
      !s)
    return engine::Error{s.error()};
  for (const auto& relative : files) {
    // Forward slashes on each platform, so an entry is called "audio/intro.mp3" wherever the
    // bundle is packed.
    std::string name = relative.generic_string();
    if (engine::Status s =
            writer.add_file(name, engine::entry_kind_for_file(relative), folder / relative);
        !s)
      return engine::Error{(folder / relative).string() + ": " + s.error()};
  }
  packed.media = files.size();

  fs::create_directories(out_dir, ec);
  if (ec) return engine::Error{out_dir.string() + ": cannot be made: " + ec.message()};
  packed.bundle = out_dir / packed.name;
  packed.manifest = out_dir / (packed.name + ".manifest");
  // Written and checked under a hidden name: only sound content reaches the real name.
  fs::path staging = out_dir / ("." + packed.name + ".packing");
  if (engine::Status s = writer.write(staging); !s) return engine::Error{s.error()};
  auto remove_staging = [&] { fs::remove(staging, ec); };

  {
    auto archive = engine::ArchiveFile::open(staging, "bundle '" + packed.name + "'");
    if (!archive) {
      remove_staging();
      return engine::Error{archive.error()};
    }
    if (engine::Status s = (*archive)->verify_all(); !s) {
      remove_staging();
      return engine::Error{s.error()};
    }
    // Takes over the archive. Both live only inside this block, so they are gone before the file
    // is checksummed and renamed.
    auto bundle = engine::ContentBundle::open(std::move(archive.value()), packed.name);
    if (!bundle) {
      remove_staging();
      return engine::Error{folder.string() + ": " + bundle.error()};
    }
    // Proves that the main template can be found under the folder's name.
    if (!(*bundle)->load<engine::Node>(packed.name)) {
      remove_staging();
      return engine::Error{(folder / kTemplatesFile).string() + ": no template named '" +
                           packed.name + "' (the main template carries the folder's name)"};
    }
    (*bundle)->unload();
  }

  auto crc = engine::file_crc32(staging);
  if (!crc) {
    remove_staging();
    return engine::Error{crc.error()};
  }
  packed.crc = crc.value();
  packed.size = fs::file_size(staging, ec);

  std::string text = "ManifestFileVersion: 1\nCRC: " + std::to_string(packed.crc) +
                     "\nBundle: " + packed.name + "\nSize: " + std::to_string(packed.size) + "\n";
  // The bundle first: a reader that sees the new manifest always finds the new bundle.
  fs::rename(staging, packed.bundle, ec);
  if (ec) {
    remove_staging();
    return engine::Error{"cannot rename " + staging.string() + " to " + packed.bundle.string() +
                         ": " + ec.message()};
  }
  // Only a view of the characters in `text`, which must outlive the write below.
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (engine::Status s = engine::write_file_atomic(packed.manifest, bytes); !s)
    return engine::Error{s.error()};
  return packed;
}

}  // namespace qel::pack
