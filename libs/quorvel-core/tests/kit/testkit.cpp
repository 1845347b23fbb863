/*
 * Builds the temporary files, homes and program folders that tests run on, and can run a check in
 * a child process that file permissions bind. TempDir owns one fresh folder and deletes it on
 * destruction, and TempHome and StandinFolder each hold a TempDir, so their trees go the same way.
 * Paths handed to the TempDir methods are joined to that folder, while the free functions take the
 * path as given. Setup steps that fail mostly throw through die. The last two functions take a
 * saved size cache file apart and write it back with older records.
 */
#include "testkit.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "quorvel/core/json.h"
#include "quorvel/core/size_cache.h"

namespace quorvel::testkit {

namespace {

// The text for errno is read here, at the time of the call, so the message describes the latest
// failed system call.
[[noreturn]] void die(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Callback for the first nftw walk: adds read, write and search for the owner and keeps the other
// bits, so 0555 becomes 0755 and 0000 becomes 0700. FTW_DNR marks a folder that could not be read.
// Returning 0 keeps the walk going.
int open_up(const char* p, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_D || type == FTW_DNR || type == FTW_DP) {
    chmod(p, (st->st_mode & 07777) | S_IRWXU);
  }
  return 0;
}

// Works on files, links and empty folders alike. Since it returns 0 whatever remove reports, one
// stubborn entry does not stop the rest from being deleted.
int remove_one(const char* p, const struct stat*, int, struct FTW*) {
  ::remove(p);
  return 0;
}

// Only an absolute TMPDIR counts. Unset, empty or relative values fall back to /tmp.
fs::path temp_base() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t == '/') return t;
  return "/tmp";
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
  std::string templ = (temp_base() / (std::string(prefix) + "-XXXXXX")).native();
  // mkdtemp overwrites the six X characters in place, so it needs the writable buffer, and templ
  // holds the real name afterwards.
  if (!mkdtemp(templ.data())) die("mkdtemp");
  // Resolve links in the temporary folder's own path, so tests compare canonical paths.
  path_ = fs::canonical(templ);
}

TempDir::~TempDir() {
  // Open up unreadable folders first (a test may have taken permissions away), then remove
  // bottom-up without following links.
  nftw(path_.c_str(), open_up, 64, FTW_PHYS);
  // FTW_DEPTH reports a folder after its contents, which matters because remove refuses a folder
  // that still holds entries.
  nftw(path_.c_str(), remove_one, 64, FTW_PHYS | FTW_DEPTH);
}

fs::path TempDir::dir(const fs::path& rel) const {
  auto p = path_ / rel;
  fs::create_directories(p);
  return p;
}

fs::path TempDir::file(const fs::path& rel, std::string_view content) const {
  auto p = path_ / rel;
  write_file(p, content);
  return p;
}

// Writes real bytes instead of just setting a length, so the file has no holes. For 100000 bytes
// the loop writes 65536 and then 34464; for 0 it leaves an empty file.
fs::path TempDir::file_of_size(const fs::path& rel, std::uint64_t bytes) const {
  auto p = path_ / rel;
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("open " + p.native());
  std::string block(64 * 1024, 'x');
  std::uint64_t left = bytes;
  while (left > 0) {
    auto n = static_cast<size_t>(std::min<std::uint64_t>(left, block.size()));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      ::close(fd);
      die("write " + p.native());
    }
    left -= n;
  }
  ::close(fd);
  return p;
}

fs::path TempDir::symlink(const fs::path& rel, const fs::path& target) const {
  auto p = path_ / rel;
  fs::create_directories(p.parent_path());
  // The target is stored as given and need not exist. A relative one is resolved from the link's
  // own folder, and a name already taken makes the call fail.
  if (::symlink(target.c_str(), p.c_str()) != 0) die("symlink " + p.native());
  return p;
}

fs::path TempDir::hardlink(const fs::path& rel, const fs::path& existing) const {
  auto p = path_ / rel;
  fs::create_directories(p.parent_path());
  // `existing` is not joined to the temporary folder, so pass a full path, such as one returned by
  // file().
  if (::link(existing.c_str(), p.c_str()) != 0) die("link " + p.native());
  return p;
}

void write_file(const fs::path& p, std::string_view content) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) die("write " + p.native());
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  // Each step keeps the low 8 bits of one generator output, so the same length and seed give the
  // same bytes on every run.
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

void append_file(const fs::path& p, std::string_view content) {
  // Without O_CREAT a missing file is an error here, unlike in write_file.
  const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) die("open " + p.string());
  const ssize_t n = ::write(fd, content.data(), content.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(content.size())) die("append to " + p.string());
}

void set_mtime(const fs::path& p, std::int64_t seconds, std::int64_t nanoseconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = static_cast<long>(nanoseconds);
  times[1] = times[0];
  if (utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) die("utimensat " + p.native());
}

void set_times(const fs::path& p, std::int64_t access_seconds, std::int64_t modify_seconds) {
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(access_seconds);
  times[1].tv_sec = static_cast<time_t>(modify_seconds);
  if (utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) die("utimensat " + p.native());
}

TempHome::TempHome() : root_("quorvel-home") {
  home_ = root_.dir("Users/me");
  for (const char* d : {"Desktop", "Documents", "Downloads", "Library/Application Support", "Library/Logs", ".Trash"}) {
    fs::create_directories(home_ / d);
  }
}

fs::path TempHome::file(const fs::path& rel, std::string_view content) const {
  auto p = home_ / rel;
  write_file(p, content);
  return p;
}

fs::path TempHome::dir(const fs::path& rel) const {
  auto p = home_ / rel;
  fs::create_directories(p);
  return p;
}

fs::path standin_program() { return QUORVEL_STANDIN_PATH; }

StandinFolder::StandinFolder(const std::vector<std::string>& names) : dir_("quorvel-bin") {
  for (const auto& n : names) add(n);
}

void StandinFolder::add(std::string_view name) const {
  auto target = dir_.path() / name;
  // Overwriting lets the same name be added twice.
  fs::copy_file(standin_program(), target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

bool can_bypass_permissions() {
  cap_t caps = cap_get_proc();
  // If the capabilities can't be read, the answer is no.
  if (!caps) return false;
  cap_flag_value_t v = CAP_CLEAR;
  cap_get_flag(caps, CAP_DAC_OVERRIDE, CAP_EFFECTIVE, &v);
  cap_free(caps);
  return v == CAP_SET;
}

std::string run_without_dac_override(const std::function<std::string()>& check) {
  int fds[2];
  // Close-on-exec keeps programs started by `check` from inheriting the write end. One that
  // outlived the child would otherwise hold the pipe open and keep the parent reading.
  if (pipe2(fds, O_CLOEXEC) != 0) die("pipe");
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    cap_value_t drop[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    bool dropped = true;
    for (cap_value_t c : drop) {
      // The bounding set matters when `check` starts programs, since a root process could regain
      // the capabilities on exec. EINVAL is let through as a capability the kernel does not know;
      // another error, such as EPERM without CAP_SETPCAP, counts as a failure.
      if (CAP_IS_SUPPORTED(c) && prctl(PR_CAPBSET_DROP, c, 0, 0, 0) != 0 && errno != EINVAL) dropped = false;
    }
    cap_t caps = cap_get_proc();
    if (!caps || cap_set_flag(caps, CAP_EFFECTIVE, 2, drop, CAP_CLEAR) != 0 ||
        cap_set_flag(caps, CAP_PERMITTED, 2, drop, CAP_CLEAR) != 0 ||
        cap_set_flag(caps, CAP_INHERITABLE, 2, drop, CAP_CLEAR) != 0 || cap_set_proc(caps) != 0) {
      dropped = false;
    }
    if (caps) cap_free(caps);
    if (!dropped) {
      out = "child failed: cannot drop capabilities";
    } else {
      try {
        out = check();
      } catch (const std::exception& e) {
        out = std::string("child failed: ") + e.what();
      }
    }
    size_t off = 0;
    while (off < out.size()) {
      ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
    // which would otherwise run or print twice.
    _exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buf[4096];
  // Read to the end of the pipe before waiting. A child with more output than the pipe holds would
  // block in write and never exit if the parent waited first.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The number is the raw wait status, so an exit status of 1 shows as 256. Text already received
  // is dropped in this case.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: status " + std::to_string(status);
  return result;
}

// The layout is a heading line, the document's length in decimal, a line feed, the document, then
// the records. With "2\n{}abc" after the heading, the result is "{}" and "abc".
std::pair<std::string, std::string> size_cache_parts(const std::string& saved) {
  const std::string head = "quorvel size cache\n";
  if (!saved.starts_with(head)) throw std::runtime_error("not a size cache file");
  const std::size_t line = saved.find('\n', head.size());
  const std::size_t length = std::stoul(saved.substr(head.size(), line - head.size()));
  return {saved.substr(line + 1, length), saved.substr(line + 1 + length)};
}

// The result no longer starts with the heading, so a second call on the same file throws in
// size_cache_parts.
void age_size_cache_file(const fs::path& file, std::int64_t age_ms) {
  const auto [document, all_records] = size_cache_parts(read_file(file));
  core::Json doc = core::Json::parse(document);
  for (auto& [key, entry] : doc.items()) {
    if (!entry.contains("folders_at")) continue;
    auto records = *core::folder_records_from_text(
        all_records.substr(entry["folders_at"].get<std::size_t>(), entry["folders_size"].get<std::size_t>()));
    for (auto& r : records) r.listed_at_ms -= age_ms;
    // The records move into the entry itself. Their offset and size must go too, because the
    // rewritten file has no record section for them to point into.
    entry["folders"] = core::folder_records_text(records);
    entry.erase("folders_at");
    entry.erase("folders_size");
  }
  write_file(file, doc.dump());
}

}  // namespace quorvel::testkit
