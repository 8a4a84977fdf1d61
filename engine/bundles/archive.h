// The bundle archive: one file with a header, a table of entries (name, kind, size, CRC-32)
// and the entries' bytes back to back in table order. The layout is described in FORMAT.md.
// Readers work from the file on disk (pread), never holding large entries in memory; the
// streaming checker verifies an archive while it arrives, so a download needs no second pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/result.h"

namespace engine {

// What an entry holds. The numbers are the ones written in the file.
enum class EntryKind : std::uint8_t {
  Templates = 0,  // the JSON document of object templates (exactly one per bundle)
  Picture = 1,    // PNG or JPEG
  Sound = 2,      // anything libsndfile reads
  Movie = 3,      // anything FFmpeg opens
  Mesh = 4,       // Wavefront OBJ text
  Data = 5,       // bytes the bundle's components read themselves
};

std::string_view entry_kind_name(EntryKind kind);
// The kind a packer gives a file, from its extension (case-insensitive); Data when unknown.
EntryKind entry_kind_for_file(const std::filesystem::path& file);

inline constexpr std::size_t kArchiveHeaderSize = 40;
inline constexpr std::size_t kMaxEntryNameLength = 1024;
inline constexpr std::uint32_t kMaxEntryCount = 65536;
inline constexpr std::uint64_t kMaxTableSize = 16ull << 20;
// The templates document is parsed in memory, so it is bounded.
inline constexpr std::uint64_t kMaxTemplatesSize = 64ull << 20;

struct ArchiveEntry {
  std::string name;
  EntryKind kind = EntryKind::Data;
  std::uint64_t offset = 0;  // from the start of the file
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// Whether `name` may name an entry: relative, "/"-separated, no empty, "." or ".." parts, no
// backslash or control characters, at most kMaxEntryNameLength bytes.
Status check_entry_name(std::string_view name);

// CRC-32 (the zlib / PNG polynomial), continued from `crc`. Computed with libdeflate, which
// folds with carry-less multiplies where the CPU has them (about three times zlib's speed).
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size);
// The CRC-32 of A followed by B, from the CRC-32 of each and B's length.
std::uint32_t crc32_join(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t size_b);
// The CRC-32 of a whole file, read in pieces.
Result<std::uint32_t> file_crc32(const std::filesystem::path& file);

// Checks an archive fed to it piece by piece in file order: header, table, every entry's
// checksum and the total length. Feeding stops being useful after the first fault. Each byte
// is checksummed once: the whole file's CRC-32 is joined from the header's, the table's and
// the entries' values.
class ArchiveChecker {
 public:
  // `source` names the archive in error texts.
  explicit ArchiveChecker(std::string source = "bundle");

  // Takes the next bytes; an error names the first fault found.
  Status feed(const char* data, std::size_t size);
  // Once every byte has been fed: an error when the archive is shorter than its header says.
  Status finish() const;
  std::uint64_t bytes_seen() const { return seen_; }
  // The file's length as its header gives it, once the header has been fed and is sound.
  std::optional<std::uint64_t> declared_size() const;
  // The CRC-32 of the whole file, once it is complete (finish() succeeds).
  std::uint32_t file_crc() const;

 private:
  enum class Stage { Header, Table, Entries, Complete, Failed };
  Status fail(std::string what);
  Status parse_header();
  Status parse_table();

  std::string source_;
  Stage stage_ = Stage::Header;
  std::string fault_;
  std::uint64_t seen_ = 0;
  std::string buffer_;  // header and table bytes until they are complete
  std::uint32_t entry_count_ = 0;
  std::uint64_t table_size_ = 0;
  std::uint64_t data_size_ = 0;
  std::uint32_t table_crc_ = 0;
  std::uint32_t head_crc_ = 0;  // of the header and the table
  std::optional<std::uint64_t> declared_;
  std::vector<ArchiveEntry> entries_;
  std::size_t current_ = 0;
  std::uint64_t current_left_ = 0;
  std::uint32_t current_crc_ = 0;
};

// An archive opened for reading: header and table checked, entries read on demand. Shared by
// a loaded bundle and the media handed out from it, so the file stays readable while any of
// them lives (also once the cache has removed its name).
class ArchiveFile {
 public:
  // Opens `file` and checks its header, table and size; `source` names it in error texts.
  static Result<std::shared_ptr<ArchiveFile>> open(const std::filesystem::path& file,
                                                   std::string source);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  const std::string& source() const { return source_; }
  const std::vector<ArchiveEntry>& entries() const { return entries_; }
  const ArchiveEntry* find(std::string_view name) const;
  std::uint64_t file_size() const { return file_size_; }

  // The whole entry, checked against its CRC-32.
  Result<std::vector<std::uint8_t>> read(const ArchiveEntry& entry) const;
  // Copies the entry into `target` (written beside it and renamed), checking its CRC-32 on
  // the way, in pieces.
  Status extract(const ArchiveEntry& entry, const std::filesystem::path& target) const;
  // Reads the whole file through an ArchiveChecker.
  Status verify_all() const;

 private:
  ArchiveFile(int fd, std::string source);
  Status read_at(std::uint64_t offset, void* out, std::size_t size) const;

  int fd_ = -1;
  std::string source_;
  std::uint64_t file_size_ = 0;
  std::vector<ArchiveEntry> entries_;
};

// Writes an archive. Entries are taken from memory or from files (copied in pieces); the
// archive is written to a temporary name beside `target` and renamed when complete.
class ArchiveWriter {
 public:
  // Errors (bad or duplicate names, a second templates entry) are returned at once.
  Status add_bytes(std::string name, EntryKind kind, std::string bytes);
  Status add_file(std::string name, EntryKind kind, std::filesystem::path file);
  Status write(const std::filesystem::path& target) const;
  std::size_t entry_count() const { return pending_.size(); }

 private:
  struct Pending {
    std::string name;
    EntryKind kind;
    std::optional<std::string> bytes;
    std::filesystem::path file;
  };
  Status check_new(const std::string& name, EntryKind kind) const;
  std::vector<Pending> pending_;
};

}  // namespace engine
