/*
 * Finds conda installations in fixed places and offers their package cache and the environments
 * that seem unused. discover first gathers the environment names that the projects' files mention,
 * then visits each installation, measuring its pkgs folder and passing the names to add_envs. An
 * environment is left out when a project names it or it was used recently. Nothing is removed
 * here: the entries carry CondaClean or CondaEnvRemove actions for a later command.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "quorvel/core/error.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/tools/conda.h"
#include "quorvel/tools/runner.h"
#include "quorvel/devices/version_use.h"

namespace quorvel::tools::conda {

namespace {

namespace fs = std::filesystem;
using core::ReasonCode;

// Relative to the home folder; installation_folders joins them to it.
constexpr std::array<std::string_view, 6> kHomeInstallations = {"miniconda3",    "anaconda3",     "miniforge3",
                                                                "mambaforge",    "opt/miniconda3", "opt/anaconda3"};
constexpr std::array<std::string_view, 4> kSystemInstallations = {
    "/opt/miniconda3", "/opt/anaconda3", "/opt/homebrew/Caskroom/miniconda/base",
    "/opt/homebrew/Caskroom/miniforge/base"};

// Both spellings are read in each project, and a name from either one keeps an environment.
constexpr std::array<std::string_view, 2> kEnvFiles = {"environment.yml", "environment.yaml"};

// lstat describes a link itself rather than its target, so the callers can tell a real file or
// folder from a link to one.
bool own_metadata(const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

// A link at bin/conda doesn't count, nor does a folder holding only leftovers of an installation.
bool is_installation(const fs::path& folder) {
  struct stat st {};
  return own_metadata(folder / "bin/conda", st) && S_ISREG(st.st_mode);
}

bool is_real_folder(const fs::path& p) {
  struct stat st {};
  return own_metadata(p, st) && S_ISDIR(st.st_mode);
}

// Unlike own_metadata this follows links, so a linked folder counts as well.
bool holds_folder(const fs::path& p, const char* name) {
  struct stat st {};
  return ::stat((p / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string failure(const fs::path& file, std::string_view reason) {
  return core::text::display(file) + ": " + std::string(reason);
}

// The text of one environment file; none when it does not exist. A FIFO, a device or a folder
// in its place is a failure rather than something to wait on or skip.
quorvel::Result<std::optional<std::string>, std::string> read_env_file(const fs::path& file) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before fstat could
  // refuse it.
  core::Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // Just a missing file means "no names here". Any other error, such as denied permission, is a
    // failure, because the file may well name an environment.
    if (errno == ENOENT) return std::optional<std::string>();
    return failure(file, core::os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(file, core::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return failure(file, "not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxEnvFileBytes) return failure(file, "file too large");
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(file, core::os_error_text(errno));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // The file may grow after fstat.
    if (text.size() > kMaxEnvFileBytes) return failure(file, "file too large");
  }
  if (!core::text::is_valid_utf8(text)) return failure(file, "stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

// Whether `t` lies within the recent-use window counted back from `now_ms` (a future time does).
bool used_recently(std::int64_t t, std::int64_t now_ms) {
  std::int64_t age = 0;
  // The subtraction overflows when the two times lie too far apart. A time far ahead then counts
  // as recent and one far back does not. Without overflow, a future time gives a negative age,
  // which is below the window as well.
  if (__builtin_sub_overflow(now_ms, t, &age)) return t > now_ms;
  return age < kRecentUseMs;
}

std::string lossy_leaf(const fs::path& p) { return core::text::lossy(p.filename().native()); }

// The id holds the full root because the shown name can repeat: "miniconda3" in the home folder
// and "/opt/miniconda3" have the same last component.
ToolEntry cache_entry(const fs::path& root, const fs::path& pkgs, std::uint64_t bytes, std::int64_t now_ms) {
  std::vector<Finding> findings = {
      {ReasonCode::official_cleanup_only,
       "cleaned with `conda clean --all`: downloads and the packages no environment uses; environments stay"},
      {ReasonCode::costly_to_rebuild,
       "packages are downloaded again when an environment needs them; environments share files with them, so less "
       "than this may be freed"},
  };
  return command_entry("conda:pkgs:" + core::text::display(root), "conda", lossy_leaf(root), pkgs, bytes,
                       CondaClean{root}, "", findings, now_ms);
}

// The id uses the environment's path, since two installations can each have an environment of the
// same name. The project folders travel with the action.
ToolEntry env_entry(const fs::path& root, const fs::path& env, const std::string& name,
                    const std::vector<fs::path>& repos, std::uint64_t bytes, std::int64_t now_ms) {
  std::vector<Finding> findings = {
      {ReasonCode::official_cleanup_only,
       "removed with `conda remove --all`; nothing puts it back, though `conda env create` makes it again from an "
       "environment file"},
      {ReasonCode::missing_evidence,
       "no project in the scanned folders names " + name + " in environment.yml; projects elsewhere may"},
  };
  return command_entry("conda:env:" + core::text::display(env), "conda", name, env, bytes,
                       CondaEnvRemove{root, env, repos}, "", findings, now_ms);
}

// The environments of one installation worth offering, in listing order.
void add_envs(const fs::path& root, const std::vector<std::string>& named, const std::vector<fs::path>& repos,
              const core::CancellationToken& token, std::int64_t now_ms, std::vector<ToolEntry>& out) {
  std::error_code ec;
  fs::directory_iterator it(root / "envs", ec);
  // An installation without a readable envs folder simply adds nothing.
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path env = it->path();
    const std::string name = env.filename().native();
    // Names read from project files are valid UTF-8, so a name that isn't could never be matched
    // against them; it is skipped rather than offered as unnamed.
    if (!core::text::is_valid_utf8(name) || name.empty() || name.front() == '.') continue;
    // A link is passed over, and conda-meta is what tells an environment from some other folder.
    if (!real(env) || !holds_folder(env, "conda-meta")) continue;
    // The comparison is exact, and one mention spares the environments of that name in each
    // installation.
    if (std::find(named.begin(), named.end(), name) != named.end()) continue;
    auto used = devices::versions::last_use(env / "bin", 1);
    // An environment with no known last use passes this test and can still be offered.
    if (used && used_recently(*used, now_ms)) continue;
    // Measured last, after the tests that may rule the environment out.
    auto bytes = measure(env, token);
    if (listed(bytes)) out.push_back(env_entry(root, env, name, repos, bytes, now_ms));
  }
}

}  // namespace

// The folders are candidates that may not exist; discover tests each with is_installation.
std::vector<fs::path> installation_folders(const fs::path& home) {
  std::vector<fs::path> folders;
  for (auto rel : kHomeInstallations) folders.push_back(home / rel);
  for (auto abs : kSystemInstallations) folders.push_back(core::path::under_system_root(abs));
  return folders;
}

// False for a missing path as well as for a link; what kind of file it is otherwise doesn't
// matter.
bool real(const fs::path& path) {
  struct stat st {};
  return own_metadata(path, st) && !S_ISLNK(st.st_mode);
}

// Looks for "name:" at the very start of a line, so an indented key doesn't match. Blanks and
// outer quotes are removed: `name: "web"` gives web. A line whose value is empty or just quotes is
// passed over, and the search goes on.
std::optional<std::string> env_name(std::string_view text) {
  std::size_t at = 0;
  while (at <= text.size()) {
    auto end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("name:")) {
      std::string value = core::text::trim(line.substr(5));
      auto first = value.find_first_not_of("\"'");
      if (first != std::string::npos) {
        auto last = value.find_last_not_of("\"'");
        return value.substr(first, last - first + 1);
      }
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

quorvel::Result<std::vector<std::string>, std::string> project_envs(const std::vector<fs::path>& repos) {
  std::vector<std::string> names;
  for (const auto& repo : repos) {
    for (auto file : kEnvFiles) {
      auto text = read_env_file(repo / file);
      // One unreadable file fails the whole call, so a partial list is never taken for the full
      // set of names.
      if (!text) return std::move(text).error();
      if (!*text) continue;
      if (auto name = env_name(**text)) names.push_back(std::move(*name));
    }
  }
  return names;
}

std::vector<ToolEntry> discover(const fs::path& home, const std::vector<fs::path>& repos,
                                const core::CancellationToken& token, std::int64_t now_ms) {
  // An environment file that can't be read might name any environment: offer none then.
  auto named = project_envs(repos);
  std::vector<ToolEntry> out;
  for (const auto& root : installation_folders(home)) {
    if (!is_installation(root)) continue;
    auto pkgs = root / "pkgs";
    // A pkgs that is a link is not offered, as its contents may lie outside this installation.
    if (is_real_folder(pkgs)) {
      auto bytes = measure(pkgs, token);
      if (listed(bytes)) out.push_back(cache_entry(root, pkgs, bytes, now_ms));
    }
    // The cache entry above doesn't depend on project names, so it is offered even when reading
    // them failed.
    if (named) add_envs(root, *named, repos, token, now_ms, out);
  }
  return out;
}

}  // namespace quorvel::tools::conda
