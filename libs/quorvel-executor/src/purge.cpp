// Claude Code's purge, asked as a dry run.

#include "quorvel/executor/purge.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>

#include "quorvel/core/exec.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"

namespace quorvel::executor::plan {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts and a dangling one does not.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entries of `folder` in the order the folder lists them.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that is missing or can't be opened reads as empty, so the nvm search simply finds
  // nothing.
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

// The fixed places are tried in order, then each nvm version folder; the first regular file wins.
fs::path claude_program(const fs::path& home) {
  const fs::path fixed[] = {
      home / ".local/bin/claude",
      home / ".claude/local/claude",
      core::path::under_system_root("/opt/homebrew/bin/claude"),
      core::path::under_system_root("/usr/local/bin/claude"),
  };
  for (const auto& p : fixed) {
    if (is_file(p)) return p;
  }
  const fs::path node = home / ".nvm/versions/node";
  // Versions come in directory order, unsorted, so with several installs the match need not be the
  // newest.
  for (const auto& version : listing(node)) {
    if (const fs::path p = node / version / "bin/claude"; is_file(p)) return p;
  }
  // A bare name, not a path: the result is never empty, but does not prove the program exists.
  return "claude";
}

// None means the run failed or ended unsuccessfully; a successful run that printed nothing gives
// an empty string instead.
std::optional<std::string> claude_purge_preview(const fs::path& program, const fs::path& project) {
  core::CommandSpec spec(program);
  spec.arg("purge").arg("--dry-run").paths({project});
  spec.timeout = std::chrono::seconds(60);
  spec.max_output = core::kDefaultMaxOutput;
  // A token of its own: the preview is not cut short by a clean-up's cancellation.
  auto out = spec.run(core::CancellationToken());
  if (!out || !out->succeeded()) return std::nullopt;
  return out->stdout_lossy();
}

std::vector<std::string> purge_preview_paths(std::string_view preview) {
  std::vector<std::string> out;
  while (!preview.empty()) {
    const auto end = preview.find('\n');
    std::string_view line = preview.substr(0, end);
    // A last line without a newline is still handled, then the empty view ends the loop.
    preview = end == std::string_view::npos ? std::string_view() : preview.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string trimmed = core::text::trim(line);
    if (trimmed.starts_with("dir:") || trimmed.starts_with("file:")) {
      // Cuts at the first colon only, so "file: /x/a:b" gives "/x/a:b".
      out.push_back(core::text::trim(std::string_view(trimmed).substr(trimmed.find(':') + 1)));
    }
  }
  return out;
}

}  // namespace quorvel::executor::plan
