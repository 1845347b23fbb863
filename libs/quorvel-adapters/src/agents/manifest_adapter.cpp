/*
 * Serves an agent that is described only by a manifest: it answers each adapter question by
 * expanding the manifest's paths against the context and looking at the disk. Detection takes the
 * first existing path and adds a version and a format check, which reads a few sample files.
 * Whether the agent is gone decides between two views of the same detect paths: while it may be
 * installed they are protected, and once it is gone they are offered as leftovers. The manifest is
 * expected to have passed its checks, since its paths are not checked again here.
 */
#include "reading/path_checks.h"
#include "quorvel/adapters/manifest_adapter.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "quorvel/adapters/compat.h"
#include "quorvel/core/text.h"
#include "reading/listing.h"

namespace quorvel::adapters {

namespace fs = std::filesystem;

namespace {

using path_checks::entry_exists;
using path_checks::exists_following;
using path_checks::has_nul;
using path_checks::is_folder;

// Limits the work of one `*`, which would otherwise list a folder of any size.
constexpr std::size_t kEntriesPerFolder = 1000;
constexpr std::size_t kMatchesKept = 5;
// This is 8 MiB (8 * 1024 * 1024), the limit given for each sample file and for the JSON file that
// holds a version.
constexpr std::uint64_t kMaxFormatFileBytes = 8'388'608;
constexpr std::string_view kNeverReason = "Quorvel only shows this agent's data for now";

// The first `limit` entry names of `folder` (without "." and ".."), skipping those that begin
// with "."; nothing when it can't be listed.
std::vector<std::string> visible_entries(const fs::path& folder, std::size_t limit) {
  std::vector<std::string> names;
  if (has_nul(folder)) return names;
  DIR* dir = ::opendir(folder.c_str());  // O_DIRECTORY: anything but a folder fails at once
  if (dir == nullptr) return names;
  std::size_t read = 0;
  while (read < limit) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // Hidden entries count towards the limit although they are not returned, so the limit bounds
    // the reading and the result can be shorter than the folder would allow.
    ++read;
    if (!name.starts_with('.')) names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::optional<core::Json> parse_json(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which becomes an empty result
  // here.
  core::Json value = core::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool holds_keys(const core::Json& value, const std::vector<std::string>& keys) {
  const core::Json* object = &value;
  // For an array only the first element is looked at, as a sample of the rest. An empty array
  // shows no format and fails.
  if (value.is_array()) {
    if (value.empty()) return false;
    object = &value.front();
  }
  if (!object->is_object()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](const std::string& k) { return object->contains(k); });
}

// The version a JSON pointer leads to: none when the pointer is malformed or leads elsewhere
// than a non-empty string.
std::optional<std::string> string_at(const core::Json& document, const std::string& pointer) {
  // Building the pointer throws when the text is malformed, for instance `version` without its
  // leading slash, so it has to stand inside the try block.
  try {
    const core::Json::json_pointer ptr(pointer);
    if (!document.contains(ptr)) return std::nullopt;
    const core::Json& value = document.at(ptr);
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
    return value.get<std::string>();
  } catch (const core::Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<fs::path> glob_matches(const fs::path& pattern) {
  std::vector<fs::path> kept{pattern.root_path()};
  for (const auto& component : pattern.relative_path()) {
    if (component.empty()) continue;  // a trailing "/"
    std::vector<fs::path> next;
    for (const auto& base : kept) {
      // Only a component that is exactly `*` is a wildcard. One such as `*.json` is looked up as a
      // literal name.
      if (component == "*") {
        for (auto& name : visible_entries(base, kEntriesPerFolder)) next.push_back(base / name);
      } else if (fs::path candidate = base / component; exists_following(candidate)) {
        next.push_back(std::move(candidate));
      }
    }
    kept = std::move(next);
    if (kept.empty()) break;
  }
  // Sorting comes before the cut, so which matches survive does not depend on the order in which
  // the collected entries were listed.
  std::sort(kept.begin(), kept.end());
  if (kept.size() > kMatchesKept) kept.resize(kMatchesKept);
  return kept;
}

bool format_holds(const std::vector<fs::path>& matches, const std::vector<std::string>& keys) {
  // A folder, FIFO or unreadable file named like the agent's data shows nothing of its format.
  if (keys.empty()) return std::any_of(matches.begin(), matches.end(), [](const fs::path& match) {
    return util::open_regular(match).has_value();
  });
  for (const auto& match : matches) {
    // Only a regular file is opened, without blocking: a FIFO or a device named like an agent's
    // file answers nothing at once.
    auto content = util::read_regular(match, kMaxFormatFileBytes);
    if (!content) continue;
    std::string_view text = *content;
    if (match.extension() == ".jsonl") {
      // In a `.jsonl` file each line is a document of its own, so parsing the whole text would
      // fail from the second line on. Without a newline the whole text is the first line.
      text = text.substr(0, text.find('\n'));
      if (text.ends_with('\r')) text.remove_suffix(1);
    }
    auto value = parse_json(text);
    // One matching file decides. A file that can't be read or parsed does not count against the
    // others.
    if (value && holds_keys(*value, keys)) return true;
  }
  return false;
}

ManifestAdapter::ManifestAdapter(manifest::Manifest manifest, util::PlutilOptions plutil)
    : manifest_(std::move(manifest)), plutil_(std::move(plutil)) {}

core::AgentKind ManifestAdapter::agent() const { return manifest_.agent(); }

// Holds a value only when the manifest says what to look for and none of it was found; the value
// lists those names. An empty result means either that something was found or that the manifest
// can't tell, so callers must not read it as proof that the agent is installed.
std::optional<std::vector<std::string>> ManifestAdapter::gone(const Context& context) const {
  if (!manifest_.installed) return std::nullopt;
  const auto& in = *manifest_.installed;
  if (!in.apps.empty() && util::installed_app(context, in.apps)) return std::nullopt;
  if (!in.commands.empty() && util::installed_command(context, in.commands)) return std::nullopt;
  if (!in.extensions.empty() && util::installed_extension(context, in.extensions)) return std::nullopt;
  std::vector<std::string> names = in.apps;
  names.insert(names.end(), in.commands.begin(), in.commands.end());
  names.insert(names.end(), in.extensions.begin(), in.extensions.end());
  return names;
}

std::optional<std::string> ManifestAdapter::version(const Context& context) const {
  if (!manifest_.version) return std::nullopt;
  const auto& source = *manifest_.version;
  if (source.json) {
    auto content = util::read_regular(manifest::expand(context, source.json->path), kMaxFormatFileBytes);
    // A JSON file that can't be read or parsed ends the search without a version. Only a pointer
    // that leads to no usable string lets the next source have its turn.
    if (!content) return std::nullopt;
    auto document = parse_json(*content);
    if (!document) return std::nullopt;
    if (auto v = string_at(*document, source.json->pointer)) return v;
  }
  if (source.dir_prefix) {
    auto names = listing::list_names(manifest::expand(context, source.dir_prefix->parent));
    if (!names) return std::nullopt;
    std::optional<std::string> best;
    for (const auto& raw : *names) {
      const std::string name = core::text::lossy(raw);
      // A name equal to the bare prefix is skipped because no version would be left. With the
      // prefix `ext-`, `ext-1.2.0` gives the candidate `1.2.0`.
      if (!name.starts_with(source.dir_prefix->prefix) || name.size() == source.dir_prefix->prefix.size()) continue;
      std::string candidate = name.substr(source.dir_prefix->prefix.size());
      // Versions equal by their numbers are ordered by their bytes, so the answer does not
      // depend on the order the folder is listed in.
      const auto order = best ? compat::compare(candidate, *best) : std::strong_ordering::greater;
      if (order > 0 || (order == 0 && candidate > *best)) best = std::move(candidate);
    }
    if (best) return best;
  }
  if (source.app) {
    // The bundle is looked for in the context's applications folder, which is /Applications
    // for the real user.
    const fs::path app(*source.app);
    // `/Applications/Foo.app` becomes `Foo.app` below the context's folder. The manifest check
    // guarantees the `/Applications/` start that this relies on.
    return util::app_version_with(context.applications / app.lexically_relative("/Applications"), plutil_);
  }
  return std::nullopt;
}

bool ManifestAdapter::format_verified(const Context& context) const {
  // Without a format section there is nothing to compare with, so the installation stays
  // unverified.
  if (!manifest_.format) return false;
  return format_holds(glob_matches(manifest::expand(context, manifest_.format->glob)), manifest_.format->json_has);
}

std::optional<core::AgentInstallation> ManifestAdapter::detect(const Context& context) const {
  std::optional<fs::path> root;
  for (const auto& p : manifest_.detect.paths) {
    // The order in the manifest matters: the first path that exists becomes the root and the later
    // ones are not looked at.
    if (fs::path expanded = manifest::expand(context, p); entry_exists(expanded)) {
      root = std::move(expanded);
      break;
    }
  }
  if (!root) return std::nullopt;
  core::AgentInstallation installation;
  installation.root = std::move(*root);
  installation.version = version(context);
  installation.agent = agent();
  installation.verified = format_verified(context);
  return installation;
}

std::vector<StoreLocation> ManifestAdapter::stores(const Context& context) const {
  std::vector<StoreLocation> out;
  for (const auto& store : manifest_.stores) {
    fs::path path = manifest::expand(context, store.path);
    if (!entry_exists(path)) continue;
    // Every store gets the same policy whatever its category, so the manifest can't make a store
    // open to cleanup.
    out.push_back(StoreLocation{std::move(path), store.label, CleanupPolicy::never(std::string(kNeverReason)), agent(),
                                store.category});
  }
  return out;
}

std::vector<ProtectedPath> ManifestAdapter::protected_paths(const Context& context) const {
  std::vector<const std::string*> paths;
  // Detect paths lose their protection once the agent is gone, so that `leftovers` can offer them.
  // The paths listed under protect stay protected either way.
  if (!gone(context))
    for (const auto& p : manifest_.detect.paths) paths.push_back(&p);
  for (const auto& p : manifest_.protect) paths.push_back(&p);
  std::vector<ProtectedPath> out;
  for (const auto* p : paths) {
    fs::path path = manifest::expand(context, *p);
    if (entry_exists(path)) out.push_back(ProtectedPath{std::move(path), manifest_.name + " data, only shown"});
  }
  return out;
}

std::optional<core::AgentAttribution> ManifestAdapter::attribute(const Context& context,
                                                                 const core::DiscoveredWorktree& worktree) const {
  if (!manifest_.worktrees) return std::nullopt;
  for (const auto& r : manifest_.worktrees->roots) {
    const fs::path root = manifest::expand(context, r);
    // The first root that contains the worktree decides, so one reason is given even when roots
    // lie inside each other.
    if (!util::path_within(worktree.worktree.path, root)) continue;
    AttributionBuilder builder(agent());
    builder.add(core::Confidence::likely,
                "inside " + core::text::display(root) + ", where " + manifest_.name + " keeps its worktrees",
                worktree.worktree.path);
    return builder.finish();
  }
  return std::nullopt;
}

std::vector<Leftover> ManifestAdapter::leftovers(const Context& context) const {
  const auto looked_for = gone(context);
  // Nothing is a leftover while the agent may still be installed, and that includes a manifest
  // without an installed section.
  if (!looked_for) return {};
  std::vector<const std::string*> paths;
  for (const auto& p : manifest_.detect.paths) paths.push_back(&p);
  if (manifest_.leftovers)
    for (const auto& p : manifest_.leftovers->paths) paths.push_back(&p);
  std::vector<Leftover> out;
  for (const auto* p : paths) {
    fs::path path = manifest::expand(context, *p);
    // Only folders are offered, so a detect path that is a single file is left out. The names
    // searched for are copied into each entry to show why the agent is taken for gone.
    if (is_folder(path)) out.push_back(Leftover{std::move(path), *looked_for, agent()});
  }
  return out;
}

}  // namespace quorvel::adapters
