/*
 * Turns the TOML text of an agent manifest into a checked `Manifest`, and holds the path rules the
 * adapters rely on. Parsing has two stages: the `read_*` functions only fill the fields, then
 * `check` refuses a manifest whose paths are too broad, not plain, or outside the agent's own
 * folders. `home_relative` is the gate most paths pass, and it refuses the folders many tools
 * share. The built-in manifests take the same route, but there a failure is treated as a broken
 * program table and not as an error for the caller.
 */
#include "quorvel/adapters/manifest.h"

#include <algorithm>
#include <array>

#include "quorvel/core/places.h"
#include "quorvel/core/text.h"
#include "tables/embedded.h"
#include "tables/fatal.h"

namespace quorvel::adapters::manifest {

namespace toml = core::toml;
using toml::Presence;

namespace {

// The folders of the home folder that many tools share; the empty text is the home itself.
constexpr std::array<std::string_view, 21> kBroadFolders = {
    "",
    "Documents",
    "Desktop",
    "Downloads",
    "Library",
    "Library/Application Support",
    "Library/Caches",
    "Library/Preferences",
    "Library/Logs",
    "Library/Containers",
    "Library/Application Support/Code",
    "Library/Application Support/Code/User",
    "Library/Application Support/Code/User/globalStorage",
    "Library/Application Support/Code/User/workspaceStorage",
    ".config",
    ".local",
    ".local/share",
    ".local/state",
    ".cache",
    ".vscode",
    ".vscode/extensions",
};

// The names must stand in the same order as `kStoreCategories`, because `read_store` uses the
// position of a name here as the index there. A new category needs its name at the matching place.
constexpr std::array<std::string_view, kStoreCategoryCount> category_names() {
  return {"transcripts", "scratch", "worktrees", "plugin_cache", "cache",  "logs",   "database",
          "binaries",    "snapshots", "app_data", "legacy",      "trash", "unknown"};
}
constexpr auto kCategoryNames = category_names();

// ---- Reading the records -------------------------------------------------------------------

core::Result<Detect> read_detect(const toml::Value& v) {
  Detect d;
  // The keys are bound to the fields of the local record, so `read_record` fills it in place. The
  // other readers work the same way.
  TRY(toml::read_record(v, "Detect", {toml::texts_key("paths", Presence::required, d.paths)}));
  return d;
}

core::Result<JsonVersion> read_json_version(const toml::Value& v) {
  JsonVersion j;
  TRY(toml::read_record(v, "JsonVersion",
                        {toml::text_key("path", Presence::required, j.path),
                         toml::text_key("pointer", Presence::required, j.pointer)}));
  return j;
}

core::Result<DirPrefix> read_dir_prefix(const toml::Value& v) {
  DirPrefix d;
  TRY(toml::read_record(v, "DirPrefix",
                        {toml::text_key("parent", Presence::required, d.parent),
                         toml::text_key("prefix", Presence::required, d.prefix)}));
  return d;
}

// Each source is optional and several may be given together. The adapter then tries them in the
// order json, dir_prefix, app.
core::Result<VersionSource> read_version(const toml::Value& v) {
  VersionSource s;
  TRY(toml::read_record(v, "VersionSource",
                        {toml::record_key("json", s.json, read_json_version), toml::text_key("app", s.app),
                         toml::record_key("dir_prefix", s.dir_prefix, read_dir_prefix)}));
  return s;
}

core::Result<Store> read_store(const toml::Value& v) {
  Store s;
  TRY(toml::read_record(
      v, "Store",
      {toml::text_key("path", Presence::required, s.path),
       toml::Key{"category", Presence::required,
                 [&](const toml::Value& c) -> core::Result<void> {
                   // `read_variant` gives the position of the matching name, which selects the
                   // category of the same position.
                   s.category = kStoreCategories[TRY(toml::read_variant(c, "`category`", kCategoryNames))];
                   return {};
                 }},
       toml::text_key("label", Presence::required, s.label)}));
  return s;
}

core::Result<Worktrees> read_worktrees(const toml::Value& v) {
  Worktrees w;
  TRY(toml::read_record(v, "Worktrees", {toml::texts_key("roots", Presence::required, w.roots)}));
  return w;
}

core::Result<Format> read_format(const toml::Value& v) {
  Format f;
  TRY(toml::read_record(v, "Format",
                        {toml::text_key("glob", Presence::required, f.glob),
                         toml::texts_key("json_has", Presence::optional, f.json_has)}));
  return f;
}

core::Result<Installed> read_installed(const toml::Value& v) {
  Installed i;
  TRY(toml::read_record(v, "Installed",
                        {toml::texts_key("apps", Presence::optional, i.apps),
                         toml::texts_key("commands", Presence::optional, i.commands),
                         toml::texts_key("extensions", Presence::optional, i.extensions)}));
  return i;
}

core::Result<Leftovers> read_leftovers(const toml::Value& v) {
  Leftovers l;
  TRY(toml::read_record(v, "Leftovers", {toml::texts_key("paths", Presence::optional, l.paths)}));
  return l;
}

// ---- The checks ------------------------------------------------------------------------------

std::string in_quotes(std::string_view path) {
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on a literal + string + literal.
  std::string out = "\"";
  out += path;
  out += '"';
  return out;
}

// Empty parts are kept, and callers depend on it: `a//b` gives `a`, an empty part and `b`, and an
// empty text gives one empty part. That is how `home_relative` notices doubled slashes and a bare
// `~/`.
std::vector<std::string_view> components(std::string_view relative) {
  std::vector<std::string_view> out;
  while (true) {
    const auto slash = relative.find('/');
    out.push_back(relative.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    relative.remove_prefix(slash + 1);
  }
}

// Spelled out as ASCII ranges, so the answer does not depend on the locale and uppercase letters
// are refused.
bool valid_id(std::string_view id) {
  return !id.empty() &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// A path of detect, protect, stores or worktrees: no wildcard, then a plain home path.
std::optional<std::string> check_path(std::string_view path) {
  // The wildcard is tested here and not in `home_relative`, which accepts a `*` as an ordinary
  // character.
  if (path.find('*') != std::string_view::npos) return in_quotes(path) + " can't hold a wildcard";
  auto relative = home_relative(path);
  if (!relative) return relative.error();
  return std::nullopt;
}

// The home-relative components of a path that passed `check_path`.
std::vector<std::string> relative_components(std::string_view path) {
  std::vector<std::string> out;
  // `value()` is taken without a test, so the path must have passed `check_path` first. The string
  // has to stay alive through the loop because `components` returns views into it.
  const std::string relative = home_relative(path).value().native();
  for (auto c : components(relative)) out.emplace_back(c);
  return out;
}

// Compares whole components: `.foo/logs` is under `.foo`, but `.foobar` is not. The size test
// comes first because `std::equal` would otherwise read past the end of a shorter path.
bool at_or_under(const std::vector<std::string>& path, const std::vector<std::string>& root) {
  return path.size() >= root.size() && std::equal(root.begin(), root.end(), path.begin());
}

// Two dots are refused anywhere in the name, so `a..b` fails as well as `..`.
bool plain_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

std::optional<std::string> check_installed(const Manifest& m) {
  if (!m.installed) {
    // Leftovers are reported only once the agent is known to be gone, and without an installed
    // section nothing could show that.
    if (m.leftovers) return "leftovers need installed: what shows the agent is here";
    return std::nullopt;
  }
  const Installed& in = *m.installed;
  // With three empty lists the adapter would find nothing installed and take the agent for gone on
  // every machine.
  if (in.apps.empty() && in.commands.empty() && in.extensions.empty()) return "installed names nothing to look for";
  const bool names_ok =
      std::all_of(in.apps.begin(), in.apps.end(), [](const std::string& a) { return plain_name(a) && a.ends_with(".app"); }) &&
      std::all_of(in.commands.begin(), in.commands.end(), plain_name) &&
      std::all_of(in.extensions.begin(), in.extensions.end(), plain_name);
  if (!names_ok) return "installed: names only, apps ending in .app";
  if (m.leftovers)
    for (const auto& p : m.leftovers->paths)
      if (auto e = check_path(p)) return e;
  return std::nullopt;
}

std::optional<std::string> check_version(const VersionSource& v) {
  if (v.json) {
    auto relative = home_relative(v.json->path);
    if (!relative) return relative.error();
  }
  if (v.dir_prefix) {
    const auto& parent = v.dir_prefix->parent;
    // Looser than `home_relative` on purpose of use: the parent is only listed for names, so a
    // shared folder such as `~/.vscode/extensions` is accepted here although it is refused as a
    // store.
    if (parent.size() <= 1 || !parent.starts_with("~/") || parent.find("..") != std::string::npos)
      return "version.dir_prefix.parent must be under ~/";
  }
  if (v.app) {
    const auto& app = *v.app;
    if (app.size() <= 13 || !app.starts_with("/Applications/") || !app.ends_with(".app") ||
        app.find("..") != std::string::npos)
      return "version.app must be an app in /Applications";
  }
  return std::nullopt;
}

// A manifest's checks, in order; the first failure is the result.
std::optional<std::string> check(const Manifest& m) {
  if (!valid_id(m.id) || core::text::trim(m.name).empty()) return "a manifest needs an id (a-z, 0-9, _) and a name";
  if (m.detect.paths.empty()) return "detect.paths is empty";

  // All these paths are checked before anything below runs, because `relative_components` may only
  // be given paths that passed.
  std::vector<const std::string*> paths;
  for (const auto& p : m.detect.paths) paths.push_back(&p);
  for (const auto& p : m.protect) paths.push_back(&p);
  for (const auto& s : m.stores) paths.push_back(&s.path);
  if (m.worktrees)
    for (const auto& r : m.worktrees->roots) paths.push_back(&r);
  for (const auto* p : paths)
    if (auto e = check_path(*p)) return e;

  std::vector<std::vector<std::string>> own;
  for (const auto& d : m.detect.paths) own.push_back(relative_components(d));
  for (const auto& p : m.protect) {
    // A protected path only has to share its first component with a detect path. With
    // `~/.foo/data` detected, `~/.foo/auth.json` may be protected, though it could not be a store.
    const auto first = relative_components(p).front();
    if (std::none_of(own.begin(), own.end(), [&](const auto& d) { return d.front() == first; }))
      return in_quotes(p) + " is unrelated to the agent's own folders";
  }

  // Stores and worktree roots follow the stricter rule: each must be a detect path or lie below
  // one. With `~/.foo` detected, `~/.foo/logs` passes and `~/.bar/logs` is refused.
  std::vector<const std::string*> inside;
  for (const auto& s : m.stores) inside.push_back(&s.path);
  if (m.worktrees)
    for (const auto& r : m.worktrees->roots) inside.push_back(&r);
  for (const auto* p : inside) {
    const auto parts = relative_components(*p);
    if (std::none_of(own.begin(), own.end(), [&](const auto& d) { return at_or_under(parts, d); }))
      return in_quotes(*p) + " is outside the agent's own folders";
  }

  if (m.format) {
    std::string replaced = m.format->glob;
    std::replace(replaced.begin(), replaced.end(), '*', 'x');
    auto relative = home_relative(replaced);
    if (!relative) return relative.error();
  }
  if (auto e = check_installed(m)) return e;
  if (m.version)
    if (auto e = check_version(*m.version)) return e;
  return std::nullopt;
}

}  // namespace

// Success here means only that the text has the right shape. Path and name rules are applied by
// `Manifest::parse`, so a manifest from this function alone must not be handed to an adapter.
core::Result<Manifest> read(std::string_view text) {
  const auto document = TRY(toml::parse(text));
  Manifest m;
  TRY(toml::read_record(document, "Manifest",
                        {toml::text_key("id", Presence::required, m.id),
                         toml::text_key("name", Presence::required, m.name),
                         toml::record_key("detect", Presence::required, m.detect, read_detect),
                         toml::texts_key("protect", Presence::optional, m.protect),
                         toml::record_key("version", m.version, read_version),
                         toml::records_key("stores", Presence::optional, m.stores, read_store),
                         toml::record_key("worktrees", m.worktrees, read_worktrees),
                         toml::record_key("format", m.format, read_format),
                         toml::record_key("compat", m.compat, compat::read_entry),
                         toml::record_key("installed", m.installed, read_installed),
                         toml::record_key("leftovers", m.leftovers, read_leftovers)}));
  return m;
}

// A reading error and a failed check both come back as plain text, and a `Manifest` is returned
// only when both stages passed.
quorvel::Result<Manifest, std::string> Manifest::parse(std::string_view text) {
  auto m = read(text);
  if (!m) return m.error().text();
  if (auto e = check(*m)) return *e;
  return std::move(m).value();
}

// Gives the part after `~/` without trailing slashes: `~/.foo/bar/` becomes `.foo/bar`. A bare
// `~/` leaves an empty text, whose single empty part is refused as not plain.
quorvel::Result<std::filesystem::path, std::string> home_relative(std::string_view path) {
  if (!path.starts_with("~/")) return in_quotes(path) + " must start with ~/";
  std::string_view rest = path.substr(2);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  for (auto part : components(rest))
    if (part.empty() || part == "." || part == "..") return in_quotes(path) + " is not a plain path";
  // Runs after the trailing slashes are gone and the parts are known to be plain; otherwise
  // `~/Library/` or `~/./Library` would not match the list. Only the shared folder itself is
  // refused, so `~/.config/foo` passes.
  if (is_broad_folder(rest)) return in_quotes(path) + " is a folder many tools share";
  return std::filesystem::path(std::string(rest));
}

bool is_broad_folder(std::string_view relative) {
  // Case is folded because macOS volumes ignore it by default, where `~/documents` and
  // `~/Documents` are the same folder.
  const std::string lower = core::text::ascii_lower(relative);
  // A shared folder written where this platform keeps it (".config/Code/User") is as broad as
  // its macOS name; the default base folders, relative to the home, say where that is.
  const core::places::Bases defaults = core::places::Bases::of({}, {});
  auto here = [&](std::string_view broad) -> std::string {
    // A folder without a pattern is compared under its listed name alone.
    std::optional<std::string> pattern = core::places::pattern(broad);
    return pattern ? core::places::resolve(defaults, *pattern).string() : std::string(broad);
  };
  return std::any_of(kBroadFolders.begin(), kBroadFolders.end(), [&](std::string_view broad) {
    return core::text::ascii_lower(broad) == lower || core::text::ascii_lower(here(broad)) == lower;
  });
}

// Only a leading `~/` is resolved, through the context, so the result follows that context's
// folders. Other text becomes a path unchanged.
std::filesystem::path expand(const Context& context, std::string_view path) {
  if (path.starts_with("~/")) return context.place(path.substr(2));
  return std::filesystem::path(std::string(path));
}

std::vector<Manifest> parse_all(const std::vector<std::string_view>& texts) {
  std::vector<Manifest> out;
  out.reserve(texts.size());
  for (auto text : texts) {
    auto m = Manifest::parse(text);
    // The next line takes the value without another test, so this call must not return. The error
    // text is passed on to tell which rule the manifest broke.
    if (!m) detail::broken_table("built-in manifests are valid", m.error());
    out.push_back(std::move(m).value());
  }
  return out;
}

std::vector<Manifest> builtin() {
  using namespace embedded;
  // The manifests come back in this order. A new one must be added here to be parsed and to have
  // its hidden folders claimed.
  return parse_all({data_manifests_gemini_cli_toml(), data_manifests_aider_toml(), data_manifests_cline_toml(),
                    data_manifests_windsurf_toml(), data_manifests_amp_toml(), data_manifests_kiro_toml(),
                    data_manifests_antigravity_toml(), data_manifests_roo_code_toml(),
                    data_manifests_continue_toml()});
}

// Collects the first hidden folder of each detect and protect path, without its dot: `~/.foo/bar`
// gives `foo`, while `~/Library/Foo` gives nothing. A name can occur more than once, which does no
// harm to a search but makes the size meaningless. Every call parses the manifests again.
std::vector<std::string> claimed_dot_dirs() {
  std::vector<std::string> out;
  for (const auto& m : builtin()) {
    std::vector<const std::string*> paths;
    for (const auto& p : m.detect.paths) paths.push_back(&p);
    for (const auto& p : m.protect) paths.push_back(&p);
    for (const auto* p : paths) {
      if (!p->starts_with("~/.")) continue;
      std::string_view rest = std::string_view(*p).substr(3);
      std::string name(rest.substr(0, rest.find('/')));
      if (!name.empty()) out.push_back(std::move(name));
    }
  }
  return out;
}

}  // namespace quorvel::adapters::manifest
