// Whether one installed runtime version is still wanted: pins, virtual environments, links,
// being the newest, recent use; and the notes on what goes with a version that is not.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "path_compare.h"
#include "quorvel/core/places.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/text.h"
#include "quorvel/devices/runtimes.h"
#include "quorvel/devices/version_status.h"
#include "quorvel/devices/version_use.h"

namespace quorvel::devices::runtimes {

namespace fs = std::filesystem;

namespace {

// 30 × 86,400,000 ms; the product doesn't fit a signed 32-bit integer.
constexpr std::int64_t kRecentMs = 2'592'000'000;  // 30 days

// A folder name with the version that installed() reads from it. The version being checked is one
// of these too.
struct Sibling {
  std::string name;
  Installed installed;
};

// The greater under the order of installs: numbers first, then the folder name.
bool newer(const Sibling& a, const Sibling& b) {
  // Vectors compare element by element as numbers, so {3, 12} is newer than {3, 9}, which text
  // order would reverse. When one list begins with the other, the longer is newer.
  if (a.installed.numbers != b.installed.numbers) return a.installed.numbers > b.installed.numbers;
  return a.name > b.name;
}

// The newest of `siblings` that `wanted` accepts; of equal ones the later.
template <class Wanted>
const Sibling* newest_where(const std::vector<Sibling>& siblings, Wanted wanted) {
  // Stays null when nothing is accepted. The result points into `siblings`, so it is valid only
  // while that vector is left unchanged.
  const Sibling* best = nullptr;
  for (const Sibling& s : siblings)
    if (wanted(s) && (best == nullptr || !newer(*best, s))) best = &s;
  return best;
}

// The size test keeps std::equal from reading past the end of `numbers`. Whole numbers are
// compared, so {3, 1} does not accept {3, 12}.
bool begins_with(const std::vector<std::uint64_t>& numbers, const std::vector<std::uint64_t>& prefix) {
  return numbers.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), numbers.begin());
}

// Gives the single version a request resolves to. With 20.1.0 and 20.9.0 installed, a pin of "20"
// selects 20.9.0 and does nothing for 20.1.0, which is left to the later checks.
const Sibling* select(const std::vector<Sibling>& siblings, const VersionRequest& request) {
  using Kind = VersionRequest::Kind;
  switch (request.kind) {
    case Kind::numbers:
      return newest_where(siblings, [&](const Sibling& s) {
        return begins_with(s.installed.numbers, request.numbers) &&
               (request.flavour.empty() || s.installed.flavour == request.flavour);
      });
    case Kind::latest:
      return newest_where(siblings, [](const Sibling&) { return true; });
    case Kind::lts:
      // Even majors stand for LTS here: 22 counts, 23 does not. front() needs at least one number
      // in each sibling. read_request makes this kind for node only.
      return newest_where(siblings, [](const Sibling& s) { return s.installed.numbers.front() % 2 == 0; });
    case Kind::name:
      for (const Sibling& s : siblings)
        if (s.name == request.name) return &s;
      return nullptr;
    // A pin to the system's own runtime holds none of the versions installed by a manager.
    case Kind::system:
      return nullptr;
  }
  return nullptr;
}

// The symbolic links directly in `folder` (entries that can't be read are skipped).
std::vector<fs::path> links_in(const fs::path& folder) {
  std::vector<fs::path> out;
  // c_str() would end at the NUL and open a different folder.
  if (folder.native().find('\0') != std::string::npos) return out;
  // O_DIRECTORY makes the open fail for anything but a folder. A folder that can't be opened gives
  // the same empty list as one without links.
  core::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return out;
  // On failure the descriptor still belongs to `fd`, which closes it on return.
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return out;
  // From here closedir owns the descriptor; keeping it in `fd` as well would close it twice. The
  // number stays usable for fstatat until closedir.
  const int dir_fd = fd.release();
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    bool is_link = entry->d_type == DT_LNK;
    // Some file systems don't report the entry type, so it has to be asked for. Without
    // AT_SYMLINK_NOFOLLOW the answer would describe the link's target and no link would be found.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_link = S_ISLNK(st.st_mode);
    }
    if (is_link) out.push_back(folder / name);
  }
  ::closedir(dir);
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// One call of `RuntimeUse::status`: its steps in order, each answering when it decides.
class StatusCheck {
 public:
  // A trailing separator would leave filename() empty, and run() would then answer unknown for a
  // perfectly readable folder.
  StatusCheck(const RuntimeUse& use, Runtime runtime, VersionManager manager, const fs::path& folder)
      : use_(use), runtime_(runtime), manager_(manager), folder_(paths::without_final_separator(folder)) {}

  // The first step with an answer ends the check, and only a version that passes them all is free.
  // The order matters: own_ and siblings_ must be filled before by_pins and by_newest read them.
  VersionStatus run() {
    const fs::path last = folder_.filename();
    if (last.empty() || !core::text::is_valid_utf8(last.native())) return VersionStatus::unknown("its name can't be read");
    name_ = last.native();
    std::optional<Installed> own = installed(runtime_, manager_, name_);
    // An install that isn't recognised is reported as in use, so it can't come out as free.
    if (!own) return VersionStatus::in_use("Quorvel doesn't know this kind of " + display() + " install");
    own_ = std::move(*own);
    // Settled before by_pins, whose std::get for the vector would throw if the variant held the
    // error text.
    if (const auto* problem = std::get_if<std::string>(&use_.pins))
      return VersionStatus::unknown("a version file can't be read (" + *problem + ")");
    if (auto s = gather_siblings()) return *s;
    if (auto s = by_pins()) return *s;
    if (auto s = by_venvs()) return *s;
    if (auto s = by_links()) return *s;
    if (auto s = by_newest()) return *s;
    if (auto s = by_recent_use()) return *s;
    return VersionStatus::free(notes());
  }

 private:
  std::string display() const { return std::string(runtime_.display_name()); }

  // The versions beside this one. Whether it is pinned or the newest can't be told without
  // them: a parent folder that can't be listed makes the answer unknown.
  std::optional<VersionStatus> gather_siblings() {
    if (!folder_.has_relative_path()) return std::nullopt;
    auto listed = listed_children(folder_.parent_path());
    if (!listed) {
      return VersionStatus::unknown("the other installed versions can't be listed (" + listed.error().message() + ")");
    }
    // Entries that installed() doesn't recognise are left out. This version's own folder is listed
    // as well, which by_pins and by_newest rely on to find name_.
    for (const Child& child : *listed) {
      if (auto found = installed(runtime_, manager_, child.name))
        siblings_.push_back(Sibling{child.name, std::move(*found)});
    }
    return std::nullopt;
  }

  // Pins are taken in order and the first that decides ends the search. A pin that can't be
  // matched makes the answer unknown, since it might mean this version.
  std::optional<VersionStatus> by_pins() const {
    const auto alias = [this](std::string_view name) { return nvm_alias(use_.home, name); };
    for (const Pin& pin : std::get<std::vector<Pin>>(use_.pins)) {
      if (pin.runtime != runtime_) continue;
      auto request = read_request(runtime_, pin.version, alias);
      if (const auto* unmatched = std::get_if<std::string>(&request)) return VersionStatus::unknown(*unmatched);
      const Sibling* chosen = select(siblings_, std::get<VersionRequest>(request));
      // A null choice means nothing installed fits the pin, so it has no say about this version.
      // Folder names are enough to compare, as all siblings share one parent.
      if (chosen != nullptr && chosen->name == name_) return VersionStatus::in_use(pinned_by(pin));
    }
    return std::nullopt;
  }

  // Shows the version as the pin wrote it, not the request read from it, so the user can find the
  // text in the named file.
  std::string pinned_by(const Pin& pin) const {
    switch (pin.source.kind) {
      case PinSource::Kind::project:
        return "a project in the scanned folders asks for " + display() + " " + pin.version + " (" + pin.source.name +
               ")";
      case PinSource::Kind::default_:
        return RuntimeUse::tilde(use_.home, pin.source.path) + " sets it as the default";
      case PinSource::Kind::mise:
        return "a mise config asks for " + display() + " " + pin.version + " (" +
               RuntimeUse::tilde(use_.home, pin.source.path) + ")";
    }
    return {};
  }

  std::optional<VersionStatus> by_venvs() const {
    if (runtime_ != Runtime::python) return std::nullopt;
    // Looked at only for Python, so an unreadable virtual environment doesn't hold up the answer
    // for other runtimes.
    if (const auto* problem = std::get_if<std::string>(&use_.venvs))
      return VersionStatus::unknown("a version file can't be read (" + *problem + ")");
    // Both sides are resolved, so an install reached through a link still matches; if this folder
    // can't be resolved, its path is used as given.
    const fs::path own = paths::resolved(folder_).value_or(folder_);
    for (const Venv& venv : std::get<std::vector<Venv>>(use_.venvs)) {
      // The recorded home may lie below the install, for example in its "bin", so the test is for
      // being within the folder, not equal to it. A home that can't be resolved matches nothing.
      std::optional<fs::path> home = paths::resolved(venv.home);
      if (home && paths::within_components(*home, own))
        return VersionStatus::in_use("a virtual environment uses it: " + core::text::display(venv.folder));
    }
    return std::nullopt;
  }

  // Looks beside the version first, where a link such as "3.12" may point to a full version, then
  // in the places that belong to the manager.
  std::optional<VersionStatus> by_links() const {
    const std::optional<fs::path> own = paths::resolved(folder_);
    if (!own) return std::nullopt;
    std::vector<fs::path> searched;
    if (folder_.has_relative_path()) searched.push_back(folder_.parent_path());
    if (manager_ == VersionManager::fnm) {
      // fnm also keeps the XDG default when it was set up with it.
      const fs::path placed =
          core::places::folder(core::places::Bases::of(use_.home), "Library/Application Support/fnm");
      searched.push_back(placed / "aliases");
      // Skipped when both paths are the same, so one folder isn't searched twice.
      if (placed != use_.home / ".local/share/fnm") searched.push_back(use_.home / ".local/share/fnm/aliases");
    } else if (manager_ == VersionManager::uv) {
      // uv puts links to Python executables here. Their targets are files deep inside an install,
      // which is why a target within the folder counts below.
      searched.push_back(use_.home / ".local/bin");
    } else if (manager_ == VersionManager::fvm) {
      searched.push_back(use_.home / "fvm");
    }
    for (const fs::path& place : searched) {
      for (const fs::path& link : links_in(place)) {
        std::optional<fs::path> target = paths::resolved(link);
        if (target && paths::within_components(*target, *own))
          return VersionStatus::in_use(RuntimeUse::tilde(use_.home, link) + " points to it");
      }
    }
    return std::nullopt;
  }

  // Compares only versions of the same flavour, so the newest PyPy is kept even beside a
  // higher-numbered CPython.
  std::optional<VersionStatus> by_newest() const {
    const Sibling* best =
        newest_where(siblings_, [this](const Sibling& s) { return s.installed.flavour == own_.flavour; });
    if (best == nullptr || best->name != name_) return std::nullopt;
    return VersionStatus::in_use("the newest " + display() + " installed with " + std::string(display_name(manager_)));
  }

  std::optional<VersionStatus> by_recent_use() const {
    const bool packages = runtime_ == Runtime::pnpm || runtime_ == Runtime::yarn || runtime_ == Runtime::npm;
    // Without a time there is no answer, and the version can come out as free. The limit is
    // strict: 29 days ago is recent, exactly 30 days ago is not.
    std::optional<std::int64_t> used = versions::last_use(folder_, packages ? 4 : 3);
    // A time after `now_ms` counts as recent.
    if (used && (*used >= use_.now_ms || use_.now_ms - *used < kRecentMs))
      return VersionStatus::in_use("it was used in the last 30 days");
    return std::nullopt;
  }

  // Called only once every check has passed. The first note is given for each runtime; the others
  // name what would be lost along with the folder.
  std::vector<std::string> notes() const {
    std::vector<std::string> out{"no project in the scanned folders asks for " + display() + " " + name_ +
                                 "; projects elsewhere may"};
    if (runtime_ == Runtime::node) {
      std::vector<std::string> globals;
      // npm and corepack can come with Node itself, so they don't count as packages the user
      // added.
      for (const Child& child : children(folder_ / "lib" / "node_modules"))
        if (child.name != "npm" && child.name != "corepack") globals.push_back(child.name);
      if (!globals.empty()) out.push_back("global packages installed with it go too: " + joined(globals));
    } else if (runtime_ == Runtime::python) {
      std::vector<std::string> packages = pip_packages(folder_);
      if (!packages.empty()) out.push_back("packages installed into it with pip go too: " + joined(packages));
      // by_venvs has only checked the environments it was given, so this note is added even when
      // there are no pip packages.
      out.push_back("virtual environments outside the scanned folders that use it stop working");
    } else if (runtime_ == Runtime::ruby) {
      out.push_back("gems installed into it go too; `bundle install` gets a project's gems back");
    }
    return out;
  }

  // A reference, so the check must not outlive the RuntimeUse it was made from.
  const RuntimeUse& use_;
  const Runtime runtime_;
  const VersionManager manager_;
  const fs::path folder_;
  // Empty until run() sets it from the last part of folder_.
  std::string name_;
  Installed own_;
  // Filled by gather_siblings and not cleared, so one object serves a single run().
  std::vector<Sibling> siblings_;
};

}  // namespace

// Builds a fresh check for each call, because run() leaves its findings in the object.
VersionStatus RuntimeUse::status(Runtime runtime, VersionManager manager, const fs::path& folder) const {
  return StatusCheck(*this, runtime, manager, folder).run();
}

// Shortens a path for messages. An empty home, or a path outside it, gives the full path.
std::string RuntimeUse::tilde(const fs::path& home, const fs::path& path) {
  if (home.empty() || !paths::within_components(path, home)) return core::text::display(path);
  const auto all = core::path::components(path);
  // Drops as many leading components as home has: with home "/home/u", "/home/u/.nvm/alias"
  // becomes "~/.nvm/alias", and home itself becomes "~/".
  const std::size_t skip = core::path::components(home).size();
  std::string rest;
  for (std::size_t i = skip; i < all.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += all[i];
  }
  return "~/" + core::text::lossy(rest);
}

}  // namespace quorvel::devices::runtimes
