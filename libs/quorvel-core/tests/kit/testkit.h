#pragma once
// Shared test kit: temporary folders and homes, file trees with set times and links, a folder
// of stand-in programs, and running a check in a child that has lost root's file-permission
// bypass (CI runs as root).

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::testkit {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder (or $TMPDIR), removed with everything in
// it when the object goes away (unreadable folders are opened up first).
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "quorvel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

  // Small verbs that build a tree below the folder; each creates missing parent folders and
  // returns the absolute path it made.
  fs::path dir(const fs::path& rel) const;
  fs::path file(const fs::path& rel, std::string_view content = {}) const;
  fs::path file_of_size(const fs::path& rel, std::uint64_t bytes) const;
  fs::path symlink(const fs::path& rel, const fs::path& target) const;
  fs::path hardlink(const fs::path& rel, const fs::path& existing) const;

 private:
  fs::path path_;
};

// Creates missing parents, then writes `content` to `p`, replacing what was there.
void write_file(const fs::path& p, std::string_view content);
std::string read_file(const fs::path& p);

// A size cache file's JSON document and the folder records that follow it.
std::pair<std::string, std::string> size_cache_parts(const std::string& saved);
// Makes every folder record in the size cache file `file` `age_ms` older, as if listed that long
// ago, writing the file back in the earlier form (a JSON document holding the records), which
// still loads.
void age_size_cache_file(const fs::path& file, std::int64_t age_ms);
// `n` bytes of seeded noise, which no file system keeps in fewer blocks than their length.
std::string noise(std::size_t n, unsigned seed);
// Appends `content` to the end of `p` in place: the file's folder does not change.
void append_file(const fs::path& p, std::string_view content);

// Sets modification and access times (seconds since the epoch, may be negative) without
// following a final symbolic link.
void set_mtime(const fs::path& p, std::int64_t seconds, std::int64_t nanoseconds = 0);
// Sets the access and the modification time apart (whole seconds since the epoch), without
// following a final symbolic link: relatime mounts never move an access time back by reading.
void set_times(const fs::path& p, std::int64_t access_seconds, std::int64_t modify_seconds);

// A temporary home folder, with the folders a Mac home has.
class TempHome {
 public:
  TempHome();
  const fs::path& home() const { return home_; }
  TempDir& root() { return root_; }
  fs::path operator/(const fs::path& rel) const { return home_ / rel; }
  fs::path file(const fs::path& rel, std::string_view content = {}) const;
  fs::path dir(const fs::path& rel) const;

 private:
  TempDir root_;
  fs::path home_;
};

// The compiled stand-in program. It prints its arguments (after argv[0]) joined by spaces and a
// line feed, then obeys these variables:
//   STANDIN_STDOUT   text to print instead of the arguments
//   STANDIN_STDOUT_FILE  a file whose bytes to print instead
//   STANDIN_STDERR   text to print on standard error
//   STANDIN_LOG      a file to which one line "name arg arg..." is appended
//   STANDIN_HOLD     a file to open and keep open
//   STANDIN_SLEEP_MS how long to wait before exiting
//   STANDIN_EXIT     exit status (default 0)
fs::path standin_program();

// A folder holding copies of the stand-in under each of `names` (copies, not links, so that the
// process shows up under the copy's name).
class StandinFolder {
 public:
  explicit StandinFolder(const std::vector<std::string>& names);
  const fs::path& path() const { return dir_.path(); }
  fs::path program(std::string_view name) const { return dir_.path() / name; }
  void add(std::string_view name) const;

 private:
  TempDir dir_;
};

// Runs `check` in a forked child whose effective, permitted and inheritable sets and bounding
// set lack CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, so file permissions apply even to root.
// Returns what `check` returned; a child that crashed or could not drop the capabilities gives
// a text starting with "child failed:".
std::string run_without_dac_override(const std::function<std::string()>& check);

// Whether the current process can bypass file permissions (root with its capabilities).
bool can_bypass_permissions();

// Sets (or, given none or a null pointer, unsets) one environment variable for the length of a
// scope, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value)
      : ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quorvel::testkit
