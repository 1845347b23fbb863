// The command-line tool's link in `.local/bin`.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/system.h"

namespace quorvel::desktop::commands {
namespace {

namespace fs = std::filesystem;

// Where a copy of the tool sits: an installed application, a development build, an install of
// this program (`lib/quorvel/` holds both programs).
const std::array<fs::path, 3> kToolEndings = {"Contents/MacOS/quorvel", "debug/quorvel", "lib/quorvel/quorvel"};

fs::path tool_path(const fs::path& self_exe) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink(self_exe, ec);
  if (ec || !exe.has_parent_path()) return {};
  return exe.parent_path() / "quorvel";
}

// The target of the link at `path` as stored; none when there is no link.
std::optional<fs::path> link_target(const fs::path& path) {
  std::error_code ec;
  fs::path target = fs::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target;
}

bool ends_with_components(const fs::path& path, const fs::path& ending) {
  const std::vector<fs::path> whole(path.begin(), path.end());
  const std::vector<fs::path> tail(ending.begin(), ending.end());
  if (tail.size() > whole.size()) return false;
  return std::equal(tail.begin(), tail.end(), whole.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

bool names_a_copy_of_the_tool(const fs::path& target) {
  for (const auto& ending : kToolEndings) {
    if (ends_with_components(target, ending)) return true;
  }
  return false;
}

bool is_tool_file(const fs::path& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string left_alone(const fs::path& link) { return core::text::display(link) + std::string(kLeftAloneText); }

// Clears the link's place: nothing there, or an old link to a copy of the tool removed. Anything
// else stays and is refused.
ops::TextResult<void> clear_place(const fs::path& link) {
  struct stat st {};
  // What can't be examined is treated as absent: making the link then says why it can't be.
  if (::lstat(link.c_str(), &st) != 0) return {};
  if (!S_ISLNK(st.st_mode)) return left_alone(link);
  auto target = link_target(link);
  if (!target || !names_a_copy_of_the_tool(*target)) return left_alone(link);
  if (::unlink(link.c_str()) != 0) return core::os_error_text(errno);
  return {};
}

ops::TextResult<void> make_link(const fs::path& tool, const fs::path& link) {
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  if (ec) return core::os_error_text(ec.value());
  if (::symlink(tool.c_str(), link.c_str()) != 0) return core::os_error_text(errno);
  return {};
}

}  // namespace

void write_json(core::JsonWriter& w, const CliLink& link) {
  w.begin_object();
  w.key("tool").string(core::text::display(link.tool));
  w.key("link").string(core::text::display(link.link));
  w.key("linked").boolean(link.linked);
  w.key("occupied").boolean(link.occupied);
  w.key("translocated").boolean(link.translocated);
  w.end_object();
}

CliLink cli_link_state(const fs::path& home, const fs::path& self_exe) {
  CliLink state;
  state.tool = tool_path(self_exe);
  state.link = home / ".local/bin/quorvel";
  const auto target = link_target(state.link);
  // A relative target never equals the absolute tool path: it is compared as stored.
  state.linked = target && *target == state.tool;
  struct stat st {};
  state.occupied = ::lstat(state.link.c_str(), &st) == 0 && !state.linked;
  return state;
}

ops::TextResult<CliLink> install_cli_link(const AppState& app, const fs::path& self_exe) {
  const CliLink state = cli_link_state(app.context.home, self_exe);
  if (state.translocated) return std::string(kTranslocatedText);
  if (!is_tool_file(state.tool)) return std::string(kNoToolText);
  TRY(clear_place(state.link));
  TRY(make_link(state.tool, state.link));
  return cli_link_state(app.context.home, self_exe);
}

}  // namespace quorvel::desktop::commands
