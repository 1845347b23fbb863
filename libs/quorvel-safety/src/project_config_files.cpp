// Finding the rules files on a candidate's chain, asking git whether one is committed, and
// fingerprinting the chain.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "project_config_files.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/error.h"
#include "quorvel/core/exec.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/safety/project_config.h"

namespace quorvel::safety::project_config {

namespace fs = std::filesystem;

namespace detail {

namespace {

char kind_letter(mode_t mode) {
  if (S_ISREG(mode)) return 'f';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISSOCK(mode)) return 's';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISBLK(mode)) return 'b';
  return '?';
}

RulesFile described(RulesFile::State state, const struct stat& st) {
  RulesFile f;
  f.state = state;
  f.kind = kind_letter(st.st_mode);
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return f;
}

RulesFile failed(const fs::path& file, int error) {
  RulesFile f;
  f.state = RulesFile::State::unreadable;
  f.error = core::Error::io(file, error).message();
  return f;
}

}  // namespace

RulesFile read_rules_file(const fs::path& dir) {
  const fs::path file = dir / kFileName;
  struct stat st {};
  if (::fstatat(AT_FDCWD, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  // Only a regular file is ever opened: opening a device or a FIFO can block or have effects.
  if (!S_ISREG(st.st_mode)) return described(RulesFile::State::not_regular, st);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return described(RulesFile::State::too_large, st);

  // The entry may have been swapped since: judge what the descriptor names, never a link, and
  // never wait on a FIFO.
  core::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return {};
    if (error == ELOOP) {
      if (::fstatat(AT_FDCWD, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
      return described(RulesFile::State::not_regular, st);
    }
    return failed(file, error);
  }
  if (::fstat(fd.get(), &st) != 0) return failed(file, errno);
  if (!S_ISREG(st.st_mode)) return described(RulesFile::State::not_regular, st);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return described(RulesFile::State::too_large, st);

  // One byte past the limit tells a file that grew since fstat.
  RulesFile f;
  f.bytes.resize(kMaxFileBytes + 1);
  std::size_t got = 0;
  while (got < f.bytes.size()) {
    const ssize_t n = ::read(fd.get(), f.bytes.data() + got, f.bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(file, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxFileBytes) {
    RulesFile big = described(RulesFile::State::too_large, st);
    big.size = got;
    return big;
  }
  f.bytes.resize(got);
  f.state = RulesFile::State::read;
  return f;
}

void feed_entry(core::SipHasher13& hasher, const fs::path& dir, const RulesFile& file) {
  std::uint64_t check = 0;
  for (const auto& c : core::path::components(dir)) {
    // The root "/" is not a name of the folder; "." never appears in a canonical path.
    if (c == "/" || c == ".") continue;
    hasher.write(c);
    check += c.size();
    check = (check >> 2) | (check << 62);
  }
  hasher.write_u64(check);
  switch (file.state) {
    case RulesFile::State::read:
      hasher.write_u64(file.bytes.size());
      hasher.write(file.bytes);
      break;
    case RulesFile::State::not_regular:
    case RulesFile::State::too_large:
      // No file content is ever this long, so the marker can't stand for content.
      hasher.write_u64(~std::uint64_t{0});
      hasher.write(std::string_view(&file.kind, 1));
      hasher.write_u64(file.size);
      hasher.write_i64(file.mtime_ns);
      break;
    case RulesFile::State::absent:
    case RulesFile::State::unreadable:
      hasher.write_u64(0);
      break;
  }
}

}  // namespace detail

namespace {

using detail::RulesFile;

bool holds_git_entry(const fs::path& dir) {
  struct stat st {};
  return ::stat((dir / ".git").c_str(), &st) == 0;
}

std::optional<ProjectConfig> config_in(const fs::path& dir) {
  auto unreadable = [&dir](std::string message) {
    return ProjectConfig{ProjectConfig::Unreadable{dir, std::move(message)}};
  };
  RulesFile file = detail::read_rules_file(dir);
  switch (file.state) {
    case RulesFile::State::absent: return std::nullopt;
    case RulesFile::State::not_regular: return unreadable("it is not a regular file");
    case RulesFile::State::too_large: return unreadable("it is larger than 64 KB");
    case RulesFile::State::unreadable: return unreadable(std::move(file.error));
    case RulesFile::State::read: break;
  }
  if (!core::text::is_valid_utf8(file.bytes)) return unreadable("stream did not contain valid UTF-8");
  return parse(dir, file.bytes);
}

bool is_at_or_below(const std::vector<std::string>& path, const std::vector<std::string>& base) {
  return path.size() >= base.size() && std::equal(base.begin(), base.end(), path.begin());
}

}  // namespace

std::vector<ProjectConfig> chain(const fs::path& candidate, const fs::path& root) {
  std::vector<ProjectConfig> found;
  auto c = core::CanonicalPath::make(candidate);
  auto r = core::CanonicalPath::make(root);
  if (!c || !r) return found;
  const auto root_components = core::path::components(r->path());
  if (!is_at_or_below(core::path::components(c->path()), root_components)) return found;

  fs::path current = c->path().parent_path();
  for (;;) {
    const auto components = core::path::components(current);
    if (!is_at_or_below(components, root_components)) break;
    if (auto config = config_in(current)) found.push_back(std::move(*config));
    if (components == root_components) break;
    // The chain never climbs above the nearest repository or worktree root.
    if (holds_git_entry(current)) break;
    fs::path parent = current.parent_path();
    if (parent == current) break;
    current = std::move(parent);
  }
  return found;
}

bool committed(const fs::path& dir) {
  const core::CancellationToken token;
  auto succeeded = [&token](const core::CommandSpec& spec) {
    auto out = core::exec::run(spec, token);
    return out && out->succeeded();
  };
  const core::CommandSpec git = core::exec::git(dir);
  if (!succeeded(core::CommandSpec(git).args({"ls-files", "--error-unmatch", "--", kFileName}))) return false;
  // Comparing with the working file may run the repository's filter drivers: switch them off,
  // and with them external diff programs and text conversion.
  auto unfiltered = core::exec::without_filters(git, token);
  if (!unfiltered || !*unfiltered) return false;
  const core::CommandSpec& diff = **unfiltered;
  return succeeded(core::CommandSpec(diff).args(
             {"diff", "--quiet", "--no-ext-diff", "--no-textconv", "HEAD", "--", kFileName})) &&
         succeeded(core::CommandSpec(diff).args(
             {"diff", "--quiet", "--no-ext-diff", "--no-textconv", "--cached", "--", kFileName}));
}

std::uint64_t chain_hash(const fs::path& candidate, const fs::path& root) {
  core::SipHasher13 hasher;
  for (const auto& entry : chain(candidate, root)) {
    detail::feed_entry(hasher, entry.dir(), detail::read_rules_file(entry.dir()));
  }
  return hasher.finish();
}

}  // namespace quorvel::safety::project_config
