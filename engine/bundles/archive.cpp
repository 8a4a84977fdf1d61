/*
 * Reads, checks and writes bundle archives. ArchiveFile and ArchiveChecker both go through
 * parse_header_bytes and then parse_table_bytes, so they accept the same headers and tables;
 * ArchiveWriter emits that layout through the put_ helpers and has to change in step with them.
 * ArchiveFile::open validates the structure only, and entry bytes are compared with their CRC-32
 * when read, extract or verify_all runs. ArchiveChecker instead moves through its stages as bytes
 * are fed, and its first fault sticks. Errors travel as Status or Result values, and an operation
 * stops at the first one.
 */
#include "engine/bundles/archive.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "engine/bundles/detail/file_util.h"

namespace engine {
namespace {

constexpr char kMagic[8] = {'Q', 'E', 'L', 'B', 'N', 'D', 'L', '1'};
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::size_t kPiece = 1 << 20;

// Assembles the value byte by byte, lowest first, so the result depends neither on the host's byte
// order nor on p being aligned: 01 02 00 00 gives 1 + 2 * 256 = 513. Table fields follow names of
// varying length and can start at odd offsets. The caller makes sure that four bytes are there.
std::uint32_t get_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t get_u64(const unsigned char* p) {
  return static_cast<std::uint64_t>(get_u32(p)) | static_cast<std::uint64_t>(get_u32(p + 4)) << 32;
}
// Writes the low byte first, the order in which parse_table_bytes reads a name length; 300 becomes
// 2c 01. check_entry_name caps names at 1024 bytes, so a length fits 16 bits.
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

struct Header {
  std::uint32_t entry_count = 0;
  std::uint64_t table_size = 0;
  std::uint64_t data_size = 0;
  std::uint32_t table_crc = 0;
};

// Expects kArchiveHeaderSize readable bytes at p: magic at 0, version at 8, entry count at 12,
// table size at 16, data size at 24, table CRC at 32 and, at 36, the CRC of the 36 bytes before
// it. ArchiveWriter::write emits the fields in the same order.
Result<Header> parse_header_bytes(const unsigned char* p) {
  if (std::memcmp(p, kMagic, sizeof kMagic) != 0) return Error{"not a content bundle (bad magic)"};
  if (crc32_update(0, p, 36) != get_u32(p + 36)) return Error{"header checksum mismatch"};
  std::uint32_t version = get_u32(p + 8);
  if (version != kFormatVersion)
    return Error{"unsupported format version " + std::to_string(version)};
  Header h;
  h.entry_count = get_u32(p + 12);
  h.table_size = get_u64(p + 16);
  h.data_size = get_u64(p + 24);
  h.table_crc = get_u32(p + 32);
  if (h.entry_count == 0 || h.entry_count > kMaxEntryCount)
    return Error{"entry count " + std::to_string(h.entry_count) + " out of range"};
  if (h.table_size > kMaxTableSize) return Error{"table too large"};
  // With the table capped at 16 MiB, this bound keeps header + table + data below 2^63, so sums
  // made from these sizes cannot wrap and the offsets fit a signed 64-bit value.
  if (h.data_size > (1ull << 62)) return Error{"data size out of range"};
  return h;
}

// Reads the table, giving each entry its offset; checks everything the table alone can say.
Result<std::vector<ArchiveEntry>> parse_table_bytes(const unsigned char* p, const Header& h) {
  if (crc32_update(0, p, h.table_size) != h.table_crc) return Error{"table checksum mismatch"};
  std::vector<ArchiveEntry> entries;
  entries.reserve(h.entry_count);
  std::set<std::string, std::less<>> names;
  std::size_t pos = 0;
  // Offsets are not stored in the table: the first entry starts right after it and each later one
  // where the one before ends. With a 50-byte table and sizes 10 and 5, the offsets are 90 and
  // 100.
  std::uint64_t offset = kArchiveHeaderSize + h.table_size;
  std::uint64_t total = 0;
  int templates = 0;
  for (std::uint32_t i = 0; i < h.entry_count; ++i) {
    std::string where = "table entry " + std::to_string(i);
    if (pos + 2 > h.table_size) return Error{where + " runs past the table"};
    std::size_t length = p[pos] | static_cast<std::size_t>(p[pos + 1]) << 8;
    pos += 2;
    // The 14 bytes after the name are kind (1), reserved (1), size (8) and CRC (4). Checking the
    // name and this fixed part together covers the reads up to the pos += 14 below.
    if (pos + length + 14 > h.table_size) return Error{where + " runs past the table"};
    ArchiveEntry e;
    e.name.assign(reinterpret_cast<const char*>(p + pos), length);
    pos += length;
    if (Status s = check_entry_name(e.name); !s) return Error{where + ": " + s.error()};
    where = "entry '" + e.name + "'";
    // Kinds are compared as numbers against Data, the highest one, so a kind added to EntryKind
    // has to go after Data and move this bound.
    if (p[pos] > static_cast<unsigned char>(EntryKind::Data))
      return Error{where + ": unknown kind " + std::to_string(p[pos])};
    e.kind = static_cast<EntryKind>(p[pos]);
    if (p[pos + 1] != 0) return Error{where + ": reserved byte is not zero"};
    e.size = get_u64(p + pos + 2);
    e.crc = get_u32(p + pos + 10);
    pos += 14;
    if (!names.insert(e.name).second) return Error{where + " appears twice"};
    if (e.kind == EntryKind::Templates) {
      ++templates;
      if (e.size > kMaxTemplatesSize) return Error{where + ": templates document too large"};
    }
    // total never exceeds data_size, so the subtraction cannot wrap, while total + e.size could
    // for a huge size. With data_size 100 and total 70, an entry of 40 is refused because only 30
    // remain.
    if (e.size > h.data_size - total) return Error{where + " runs past the data"};
    total += e.size;
    e.offset = offset;
    offset += e.size;
    entries.push_back(std::move(e));
  }
  if (pos != h.table_size) return Error{"table has trailing bytes"};
  if (total != h.data_size) return Error{"entry sizes do not add up to the data size"};
  if (templates != 1)
    return Error{"expected exactly one templates entry, found " + std::to_string(templates)};
  return entries;
}

}  // namespace

std::string_view entry_kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::Templates:
      return "templates";
    case EntryKind::Picture:
      return "picture";
    case EntryKind::Sound:
      return "sound";
    case EntryKind::Movie:
      return "movie";
    case EntryKind::Mesh:
      return "mesh";
    case EntryKind::Data:
      return "data";
  }
  return "unknown";
}

EntryKind entry_kind_for_file(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") return EntryKind::Picture;
  if (ext == ".wav" || ext == ".ogg" || ext == ".flac" || ext == ".mp3" || ext == ".aiff")
    return EntryKind::Sound;
  if (ext == ".mp4" || ext == ".m4v" || ext == ".mov" || ext == ".webm" || ext == ".mkv" ||
      ext == ".avi")
    return EntryKind::Movie;
  if (ext == ".obj") return EntryKind::Mesh;
  return EntryKind::Data;
}

Status check_entry_name(std::string_view name) {
  if (name.empty()) return Error{"entry name is empty"};
  if (name.size() > kMaxEntryNameLength) return Error{"entry name too long"};
  // Taking each byte as unsigned keeps those from 0x80 up, such as UTF-8 sequences, out of the
  // control-character range; as signed char they would compare below 0x20.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '\\')
      return Error{"entry name '" + std::string(name) + "' has a forbidden character"};
  std::size_t start = 0;
  // The <= lets the loop look at the empty part behind a final slash: for "a/" start becomes 2,
  // the size of the name, and the empty part is refused. "/a" and "a//b" fail the same way.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::string_view part =
        name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    if (part.empty() || part == "." || part == "..")
      return Error{"entry name '" + std::string(name) + "' is not a plain relative path"};
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

std::uint32_t crc32_join(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t size_b) {
  return static_cast<std::uint32_t>(crc32_combine(crc_a, crc_b, static_cast<z_off_t>(size_b)));
}

Result<std::uint32_t> file_crc32(const std::filesystem::path& file) {
  detail::FileHandle fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error{file.string() + ": cannot be opened: " + std::strerror(errno)};
  std::vector<char> buffer(kPiece);
  std::uint32_t crc = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    // A signal can interrupt read before any data arrives; nothing was consumed, so the call is
    // repeated. Short reads need no special care, as the CRC takes whatever n bytes came until 0
    // marks the end.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{file.string() + ": read failed: " + std::strerror(errno)};
    if (n == 0) break;
    crc = crc32_update(crc, buffer.data(), static_cast<std::size_t>(n));
  }
  return crc;
}

// ---- ArchiveChecker

ArchiveChecker::ArchiveChecker(std::string source) : source_(std::move(source)) {}

// Keeps the text so that feed and finish repeat the first fault; the Failed stage is never left.
Status ArchiveChecker::fail(std::string what) {
  stage_ = Stage::Failed;
  fault_ = source_ + ": " + what;
  return Error{fault_};
}

Status ArchiveChecker::parse_header() {
  auto h = parse_header_bytes(reinterpret_cast<const unsigned char*>(buffer_.data()));
  if (!h) return fail(h.error());
  entry_count_ = h->entry_count;
  table_size_ = h->table_size;
  data_size_ = h->data_size;
  table_crc_ = h->table_crc;
  declared_ = kArchiveHeaderSize + table_size_ + data_size_;
  return {};
}

Status ArchiveChecker::parse_table() {
  Header h{entry_count_, table_size_, data_size_, table_crc_};
  auto entries = parse_table_bytes(
      reinterpret_cast<const unsigned char*>(buffer_.data()) + kArchiveHeaderSize, h);
  if (!entries) return fail(entries.error());
  entries_ = std::move(entries.value());
  // Has to come before the clear: buffer_ now holds exactly the header and the table, and
  // file_crc() starts from this value.
  head_crc_ = crc32_update(0, buffer_.data(), buffer_.size());
  buffer_.clear();
  buffer_.shrink_to_fit();
  current_ = 0;
  // Empty entries have no bytes to bring feed() to them, so leading ones are passed here. Their
  // CRC has to be 0, the CRC-32 of no data. If every entry is empty, the archive is Complete at
  // once.
  while (current_ < entries_.size() && entries_[current_].size == 0) {
    if (entries_[current_].crc != 0)
      return fail("entry '" + entries_[current_].name + "' checksum mismatch");
    ++current_;
  }
  if (current_ < entries_.size()) current_left_ = entries_[current_].size;
  current_crc_ = 0;
  stage_ = current_ < entries_.size() ? Stage::Entries : Stage::Complete;
  return {};
}

// One call may cross several stages, and one stage may take many calls: each pass takes only what
// the current stage still wants and leaves the rest to the next. After a fault the data is no
// longer looked at and bytes_seen() stops growing.
Status ArchiveChecker::feed(const char* data, std::size_t size) {
  if (stage_ == Stage::Failed) return Error{fault_};
  seen_ += size;
  while (size > 0) {
    switch (stage_) {
      case Stage::Header:
      case Stage::Table: {
        // Counts from the start of the file in both stages, as the header stays in buffer_ while
        // the table is added behind it. With a 50-byte table it is 40, then 90.
        std::size_t want =
            stage_ == Stage::Header ? kArchiveHeaderSize : kArchiveHeaderSize + table_size_;
        std::size_t take = std::min(size, want - buffer_.size());
        buffer_.append(data, take);
        data += take;
        size -= take;
        if (buffer_.size() < want) break;
        if (stage_ == Stage::Header) {
          if (Status s = parse_header(); !s) return s;
          stage_ = Stage::Table;
          // The header promises at least one entry, which an empty table cannot hold. Without this
          // test the Table stage would wait for further bytes before noticing.
          if (table_size_ == 0) return fail("table is empty");
        } else if (Status s = parse_table(); !s) {
          return s;
        }
        break;
      }
      case Stage::Entries: {
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, current_left_));
        current_crc_ = crc32_update(current_crc_, data, take);
        data += take;
        size -= take;
        current_left_ -= take;
        // A loop, because finishing one entry can reach empty ones behind it: those have
        // current_left_ 0 straight away and are checked without waiting for more data, which would
        // not come if they are last.
        while (stage_ == Stage::Entries && current_left_ == 0) {
          if (current_crc_ != entries_[current_].crc)
            return fail("entry '" + entries_[current_].name + "' checksum mismatch");
          current_crc_ = 0;
          if (++current_ == entries_.size()) {
            stage_ = Stage::Complete;
          } else {
            current_left_ = entries_[current_].size;
          }
        }
        break;
      }
      case Stage::Complete:
        return fail("longer than its header says");
      case Stage::Failed:
        return Error{fault_};
    }
  }
  return {};
}

std::optional<std::uint64_t> ArchiveChecker::declared_size() const {
  return declared_;
}

// Continues from head_crc_ over the CRCs given in the table, which feed() has matched against the
// bytes by the time the stage is Complete. Before that the value covers data not yet seen.
std::uint32_t ArchiveChecker::file_crc() const {
  std::uint32_t crc = head_crc_;
  for (const ArchiveEntry& e : entries_) crc = crc32_join(crc, e.crc, e.size);
  return crc;
}

Status ArchiveChecker::finish() const {
  switch (stage_) {
    case Stage::Complete:
      return {};
    case Stage::Failed:
      return Error{fault_};
    case Stage::Header:
      return Error{source_ + ": truncated: " + std::to_string(seen_) + " bytes, no full header"};
    case Stage::Table:
      return Error{source_ + ": truncated inside the table"};
    case Stage::Entries:
      return Error{source_ + ": truncated inside entry '" + entries_[current_].name + "' (" +
                   std::to_string(seen_) + " of " +
                   std::to_string(kArchiveHeaderSize + table_size_ + data_size_) + " bytes)"};
  }
  return Error{source_ + ": unknown state"};
}

// ---- ArchiveFile

ArchiveFile::ArchiveFile(int fd, std::string source) : fd_(fd), source_(std::move(source)) {}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

// pread takes its position as an argument and leaves the descriptor's own offset alone, so reads
// through a shared ArchiveFile do not move one another's position. It may return fewer bytes than
// asked; the loop goes on from there, and success means that out is full.
Status ArchiveFile::read_at(std::uint64_t offset, void* out, std::size_t size) const {
  auto* p = static_cast<char*>(out);
  while (size > 0) {
    ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{source_ + ": read failed: " + std::strerror(errno)};
    if (n == 0) return Error{source_ + ": unexpected end of file"};
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::shared_ptr<ArchiveFile>> ArchiveFile::open(const std::filesystem::path& file,
                                                       std::string source) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{source + ": cannot open " + file.string() + ": " + std::strerror(errno)};
  // The archive owns fd from here, so the error returns below close it through the destructor. The
  // constructor is private, which rules out std::make_shared.
  std::shared_ptr<ArchiveFile> archive(new ArchiveFile(fd, std::move(source)));
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return Error{archive->source_ + ": cannot stat: " + std::strerror(errno)};
  archive->file_size_ = static_cast<std::uint64_t>(st.st_size);
  if (archive->file_size_ < kArchiveHeaderSize)
    return Error{archive->source_ + ": truncated: " + std::to_string(archive->file_size_) +
                 " bytes, no full header"};
  unsigned char head[kArchiveHeaderSize];
  if (Status s = archive->read_at(0, head, sizeof head); !s) return Error{s.error()};
  auto h = parse_header_bytes(head);
  if (!h) return Error{archive->source_ + ": " + h.error()};
  std::uint64_t expected = kArchiveHeaderSize + h->table_size + h->data_size;
  // The exact match catches both a cut file and one with extra bytes, and means that the offsets
  // computed from the table lie inside the file.
  if (archive->file_size_ != expected)
    return Error{archive->source_ + ": file is " + std::to_string(archive->file_size_) +
                 " bytes, its header says " + std::to_string(expected)};
  std::vector<unsigned char> table(h->table_size);
  if (Status s = archive->read_at(kArchiveHeaderSize, table.data(), table.size()); !s)
    return Error{s.error()};
  auto entries = parse_table_bytes(table.data(), *h);
  if (!entries) return Error{archive->source_ + ": " + entries.error()};
  archive->entries_ = std::move(entries.value());
  return archive;
}

const ArchiveEntry* ArchiveFile::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

Result<std::vector<std::uint8_t>> ArchiveFile::read(const ArchiveEntry& entry) const {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entry.size));
  if (Status s = read_at(entry.offset, bytes.data(), bytes.size()); !s) return Error{s.error()};
  if (crc32_update(0, bytes.data(), bytes.size()) != entry.crc)
    return Error{source_ + ": entry '" + entry.name + "' checksum mismatch"};
  return bytes;
}

Status ArchiveFile::extract(const ArchiveEntry& entry, const std::filesystem::path& target) const {
  auto made = detail::TempFile::create_beside(target);
  if (!made) return Error{source_ + ": entry '" + entry.name + "': " + made.error()};
  detail::TempFile* out = made->get();
  // Small entries get a buffer of their own size, large ones 1 MiB. For an empty entry the loop
  // does not run, and its stored CRC has to be 0.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, entry.size)));
  std::uint32_t crc = 0;
  std::uint64_t done = 0;
  while (done < entry.size) {
    std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), entry.size - done));
    if (Status s = read_at(entry.offset + done, buffer.data(), n); !s) return s;
    crc = crc32_update(crc, buffer.data(), n);
    if (Status s = out->write(buffer.data(), n); !s) return Error{source_ + ": " + s.error()};
    done += n;
  }
  if (crc != entry.crc) return Error{source_ + ": entry '" + entry.name + "' checksum mismatch"};
  // The commit comes last: until the whole entry has matched its CRC, target is not given the new
  // content.
  if (Status s = out->commit(target, /*sync=*/false); !s) return Error{source_ + ": " + s.error()};
  return {};
}

Status ArchiveFile::verify_all() const {
  ArchiveChecker checker(source_);
  std::vector<char> buffer(kPiece);
  std::uint64_t offset = 0;
  while (offset < file_size_) {
    std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file_size_ - offset));
    if (Status s = read_at(offset, buffer.data(), n); !s) return s;
    if (Status s = checker.feed(buffer.data(), n); !s) return s;
    offset += n;
  }
  return checker.finish();
}

// ---- ArchiveWriter

Status ArchiveWriter::check_new(const std::string& name, EntryKind kind) const {
  if (Status s = check_entry_name(name); !s) return s;
  for (const auto& p : pending_) {
    if (p.name == name) return Error{"entry '" + name + "' added twice"};
    if (kind == EntryKind::Templates && p.kind == EntryKind::Templates)
      return Error{"a bundle holds one templates entry ('" + p.name + "' already)"};
  }
  return {};
}

Status ArchiveWriter::add_bytes(std::string name, EntryKind kind, std::string bytes) {
  if (Status s = check_new(name, kind); !s) return s;
  if (kind == EntryKind::Templates && bytes.size() > kMaxTemplatesSize)
    return Error{"entry '" + name + "': templates document too large"};
  pending_.push_back({std::move(name), kind, std::move(bytes), {}});
  return {};
}

Status ArchiveWriter::add_file(std::string name, EntryKind kind, std::filesystem::path file) {
  if (Status s = check_new(name, kind); !s) return s;
  std::error_code ec;
  // Only the path is kept: write() opens the file, so it has to exist until then, and its content
  // at that time is what goes in. With ec, a failed lookup returns false and counts as not a
  // regular file.
  if (!std::filesystem::is_regular_file(file, ec))
    return Error{file.string() + ": not a regular file"};
  pending_.push_back({std::move(name), kind, std::nullopt, std::move(file)});
  return {};
}

Status ArchiveWriter::write(const std::filesystem::path& target) const {
  int templates = 0;
  std::uint64_t table_size = 0;
  for (const auto& p : pending_) {
    // 16 is the fixed part of a table entry: 2 for the name length and the 14 after the name. The
    // table's size is thus known before any data is read: a single entry named "abc" gives 19, and
    // its data starts at 40 + 19 = 59.
    table_size += 16 + p.name.size();
    templates += p.kind == EntryKind::Templates;
  }
  if (templates != 1) return Error{target.string() + ": a bundle needs one templates entry"};
  if (pending_.size() > kMaxEntryCount) return Error{target.string() + ": too many entries"};
  if (table_size > kMaxTableSize) return Error{target.string() + ": table too large"};

  auto made = detail::TempFile::create_beside(target);
  if (!made) return Error{made.error()};
  detail::TempFile* out = made->get();
  // The data goes first, after room for header and table, so every CRC is known when the
  // table is written and each source is read once.
  if (Status s = out->seek(kArchiveHeaderSize + table_size); !s) return s;
  std::vector<std::uint64_t> sizes;
  std::vector<std::uint32_t> crcs;
  std::vector<char> buffer;
  for (const auto& p : pending_) {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    if (p.bytes) {
      crc = crc32_update(0, p.bytes->data(), p.bytes->size());
      size = p.bytes->size();
      if (Status s = out->write(p.bytes->data(), p.bytes->size()); !s) return s;
    } else {
      detail::FileHandle in(::open(p.file.c_str(), O_RDONLY | O_CLOEXEC));
      if (!in) return Error{p.file.string() + ": cannot be opened: " + std::strerror(errno)};
      buffer.resize(kPiece);
      for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error{p.file.string() + ": read failed: " + std::strerror(errno)};
        if (n == 0) break;
        crc = crc32_update(crc, buffer.data(), static_cast<std::size_t>(n));
        // The size is counted from the bytes actually read, so the table agrees with the data even
        // if the file's length changed after add_file.
        size += static_cast<std::uint64_t>(n);
        if (Status s = out->write(buffer.data(), static_cast<std::size_t>(n)); !s) return s;
      }
      // add_file does not look at the size, so the limit is applied here, still ahead of the
      // commit.
      if (p.kind == EntryKind::Templates && size > kMaxTemplatesSize)
        return Error{p.file.string() + ": templates document too large"};
    }
    sizes.push_back(size);
    crcs.push_back(crc);
  }
  std::string table;
  std::uint64_t data_size = 0;
  // Follows the order of the data loop: readers derive offsets from the table's order alone, so
  // another order here would pair names with other entries' bytes.
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    const auto& p = pending_[i];
    put_u16(table, static_cast<std::uint16_t>(p.name.size()));
    table += p.name;
    table.push_back(static_cast<char>(p.kind));
    table.push_back(0);
    put_u64(table, sizes[i]);
    put_u32(table, crcs[i]);
    data_size += sizes[i];
  }
  std::string header(kMagic, sizeof kMagic);
  put_u32(header, kFormatVersion);
  put_u32(header, static_cast<std::uint32_t>(pending_.size()));
  put_u64(header, table_size);
  put_u64(header, data_size);
  put_u32(header, crc32_update(0, table.data(), table.size()));
  // The argument is computed before put_u32 appends, so the CRC covers the 36 bytes written so far
  // and the header ends at 40.
  put_u32(header, crc32_update(0, header.data(), header.size()));
  if (Status s = out->seek(0); !s) return s;
  if (Status s = out->write(header.data(), header.size()); !s) return s;
  if (Status s = out->write(table.data(), table.size()); !s) return s;
  // Bundles are served and shared: readable by all, like any file the tools write.
  ::fchmod(out->fd(), 0644);
  return out->commit(target, /*sync=*/true);
}

}  // namespace engine
