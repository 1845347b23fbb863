#pragma once
// Session archives of Claude Code conversations: packing a history folder into a gzip-compressed
// GNU tar file, proving the archive holds exactly what is on disk, and only then moving the
// conversations to the Trash. `run_archive` carries out one `archive_sessions` action.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/json.h"
#include "quorvel/core/result.h"
#include "quorvel/core/state/store.h"
#include "quorvel/executor/outcome.h"
#include "quorvel/executor/plan.h"

namespace quorvel::executor {

namespace archive {

// A failure told as one text for the user.
template <class T>
using Said = quorvel::Result<T, std::string>;

// What one file holds: its SHA-256 (64 lower-case hex digits), size, and modification time in
// ms (0 when it can't be read; never compared).
struct FileSum {
  std::string sha256;
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;
  bool operator==(const FileSum&) const = default;
};

// A set of files by relative name.
using Sums = std::map<std::string, FileSum>;

// Passes what it reads from `inner` through SHA-256 and counts it, reading at most `limit`
// bytes in all.
class Hashing {
 public:
  using Inner = std::function<Said<std::size_t>(char* buf, std::size_t n)>;
  explicit Hashing(Inner inner, std::uint64_t limit = UINT64_MAX);
  ~Hashing();
  Hashing(const Hashing&) = delete;
  Hashing& operator=(const Hashing&) = delete;

  Said<std::size_t> read(char* buf, std::size_t n);
  std::uint64_t bytes() const { return bytes_; }
  // The digest of everything read so far, in hex.
  std::string hex() const;

 private:
  Inner inner_;
  std::uint64_t limit_;
  std::uint64_t bytes_ = 0;
  struct State;
  State* state_;
};

// The sums of `files` (relative to `history`) as they are on disk: size and time from their
// metadata without following a link, digest from reading them. "<file>: <error>" on failure.
Said<Sums> sums(const std::filesystem::path& history, const std::vector<std::string>& files);

// Test seam: called after each file is packed, before it is looked at again.
struct WriteHooks {
  std::function<void(const std::string& file)> after_pack;
};

// Packs `files` of `history` into `archive_path` through its half-written sibling (".tar.gz"
// becomes ".tar.partial"), forces it to disk and renames it into place without ever replacing
// a file. Returns the sums of what was written.
Said<Sums> write(const std::filesystem::path& history, const std::vector<std::string>& files,
                 const std::filesystem::path& archive_path, const core::CancellationToken& cancel,
                 const WriteHooks& hooks = {});

// The sums of the archive's members, read back member by member. A member that is not a
// regular file with a plain relative name fails with "unexpected entry <name>".
Said<Sums> read_back(const std::filesystem::path& archive_path);

// The same names and, name by name, the same size and digest.
bool same_contents(const Sums& a, const Sums& b);

// The half-written sibling of an archive path.
std::filesystem::path partial_path(const std::filesystem::path& archive_path);

// Makes the folder "<project> sessions (quorvel <ms>)" in `trash_dir` and renames each entry of
// `history` into it, never replacing anything. Returns the new folder and the entries that
// stayed in place; fails, moving nothing, when the folder can't be made.
Said<std::pair<std::filesystem::path, std::vector<std::string>>> move_to_trash(
    const std::filesystem::path& history, const std::vector<std::string>& entries,
    const std::filesystem::path& trash_dir, std::string_view project_name, std::int64_t now_ms);

}  // namespace archive

namespace run {

// Where a runner's journal writes go: the action's operation in `store`, or nowhere when it
// has none. Writes are best effort.
struct JournalHandle {
  std::optional<std::int64_t> id;
  core::Store* store = nullptr;

  void event(std::string_view step, const core::Json& detail) const;
};

// Test seams of `run_archive`; empty members read the real thing.
struct ArchiveHooks {
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_bytes;
  std::function<std::int64_t()> now_ms;
  archive::WriteHooks write;
  // Called once the archive is in place, before it is verified.
  std::function<void(const std::filesystem::path& archive)> after_write;
};

// Free bytes the archive folder must keep beyond the conversations' own size.
inline constexpr std::uint64_t kArchiveMargin = 200'000'000;

// Archives the conversations of a `ClaudeArchive` target into `archive_dir` under
// `archive_name(project, number)` (or, when that name is taken, with "-" and the time in ms
// before ".tar.gz"), verifies the archive and moves the conversations to `trash_dir`; fills
// `outcome`. Never fails otherwise.
void run_archive(const plan::PlannedAction& action, const std::filesystem::path& archive_dir, std::int64_t number,
                 const std::filesystem::path& trash_dir, const core::CancellationToken& cancel, ActionOutcome& outcome,
                 const JournalHandle& journal, const ArchiveHooks& hooks = {});

}  // namespace run

}  // namespace quorvel::executor
