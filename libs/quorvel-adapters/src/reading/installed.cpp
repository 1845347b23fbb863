// Where agents are installed: application bundles and their versions, commands, editor
// extensions, and the newest version folder.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "reading/path_checks.h"
#include "quorvel/adapters/util.h"
#include "quorvel/core/text.h"
#include "reading/listing.h"

namespace quorvel::adapters::util {

namespace fs = std::filesystem;

namespace {

using path_checks::entry_exists;
using path_checks::has_nul;


// The kind is that of a link's target, since stat follows links. A path that is missing or can't
// be examined is of no kind.
bool is_kind(const fs::path& path, mode_t kind) {
  struct stat st {};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// The per-user folders where command-line tools install their commands.
constexpr const char* kHomeBinFolders[] = {
    ".local/bin", "bin", ".bun/bin", ".npm-global/bin", ".volta/bin", "Library/pnpm", ".cargo/bin", ".deno/bin",
};

// The bin folders of the Node versions a version manager keeps under `versions`.
void add_node_version_bins(const fs::path& versions, const fs::path& bin, std::vector<fs::path>& folders) {
  // The names are not checked to be folders: a stray file only adds a path under which no command
  // will be found.
  std::optional<std::vector<std::string>> names = listing::list_names(versions);
  if (!names) return;
  for (const std::string& name : *names) folders.push_back(versions / name / bin);
}

// Searched in this order, and the first match ends the search in installed_extension.
constexpr const char* kExtensionFolders[] = {
    ".vscode/extensions",      ".vscode-insiders/extensions", ".vscode-oss/extensions", ".cursor/extensions",
    ".windsurf/extensions",    ".devin/extensions",           ".antigravity/extensions", ".antigravity-ide/extensions",
    ".kiro/extensions",        ".trae/extensions",
};


}  // namespace

std::optional<std::string> app_version(const fs::path& bundle) { return app_version_with(bundle, PlutilOptions{}); }

// Asks plutil for the short version string and takes its trimmed output. A missing plist, a failed
// or timed-out run and an empty answer all give none.
std::optional<std::string> app_version_with(const fs::path& bundle, const PlutilOptions& plutil) {
  fs::path plist = bundle / "Contents/Info.plist";
  // Tested first so that no process is started for a bundle that isn't there.
  if (!is_kind(plist, S_IFREG)) return std::nullopt;
  core::CommandSpec spec(plutil.program);
  // The final "-" sends the value to standard output; without it plutil would write the result
  // over the plist itself.
  spec.args({"-extract", "CFBundleShortVersionString", "raw", "-o", "-"}).paths({plist});
  spec.timeout = plutil.timeout;
  auto output = spec.run(core::CancellationToken());
  if (!output || output->code != 0 || output->timed_out) return std::nullopt;
  std::string version = core::text::trim(output->stdout_lossy());
  if (version.empty()) return std::nullopt;
  return version;
}

std::optional<fs::path> installed_app(const Context& context, const std::vector<std::string>& names) {
  // The folder is the outer loop, so any of the names in the shared applications folder wins over
  // all of them in the user's own.
  for (const fs::path& folder : {context.applications, context.home / "Applications"}) {
    for (const std::string& name : names) {
      fs::path candidate = folder / name;
      if (is_kind(candidate, S_IFDIR)) return candidate;
    }
  }
  return std::nullopt;
}

// Gathers folders in order of preference: PATH, the per-user bin folders, the context's bin_dirs,
// then the Node versions. The first folder holding any of the names wins, and within one folder
// the order of `names` decides. No command is run.
std::optional<fs::path> installed_command(const Context& context, const std::vector<std::string>& names) {
  std::vector<fs::path> folders = context.env_paths("PATH");
  for (const char* rel : kHomeBinFolders) folders.push_back(context.place(rel));
  folders.insert(folders.end(), context.bin_dirs.begin(), context.bin_dirs.end());
  add_node_version_bins(context.home / ".nvm/versions/node", "bin", folders);
  add_node_version_bins(context.place("Library/Application Support/fnm/node-versions"), "installation/bin", folders);
  add_node_version_bins(context.home / ".volta/tools/image/node", "bin", folders);
  for (const fs::path& folder : folders) {
    for (const std::string& name : names) {
      fs::path candidate = folder / name;
      if (entry_exists(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> installed_extension(const Context& context, const std::vector<std::string>& ids) {
  std::vector<std::string> prefixes;
  // The hyphen ends the id, so that "foo.bar" matches "foo.bar-1.2.0" but not "foo.barista-1.0.0".
  for (const std::string& id : ids) prefixes.push_back(core::text::ascii_lower(id) + "-");
  for (const char* rel : kExtensionFolders) {
    fs::path folder = context.home / rel;
    std::optional<std::vector<std::string>> names = listing::list_names(folder);
    if (!names) continue;
    for (const std::string& name : *names) {
      // The lowered, lossy copy serves only the comparison. The path returned is built from the
      // name as it is on disk, which may differ in case or hold bytes that are not UTF-8.
      std::string lower = core::text::ascii_lower(core::text::lossy(name));
      for (const std::string& prefix : prefixes) {
        // The first match in listing order is returned, so with several versions installed this
        // shows that the extension is there, not which version is newest.
        if (lower.starts_with(prefix)) return folder / name;
      }
    }
  }
  return std::nullopt;
}

// Entries whose names are not versions are ignored, and the rest are compared as numbers and not
// as text, so "1.10.0" comes out above "1.9.0". The original name is returned, including any
// suffix.
std::optional<std::string> newest_version_in(const fs::path& folder) {
  std::optional<std::vector<std::string>> names = listing::list_names(folder);
  if (!names) return std::nullopt;
  std::optional<std::pair<std::vector<std::uint64_t>, std::string>> best;
  for (const std::string& name : *names) {
    if (!core::text::is_valid_utf8(name)) continue;
    std::optional<std::vector<std::uint64_t>> numbers = listing::version_numbers(name);
    if (!numbers) continue;
    // The pair compares the numbers first and turns to the name only when they are equal, so the
    // result doesn't depend on the order of the listing.
    std::pair<std::vector<std::uint64_t>, std::string> key{std::move(*numbers), name};
    if (!best || *best < key) best = std::move(key);
  }
  if (!best) return std::nullopt;
  return best->second;
}

}  // namespace quorvel::adapters::util
