// Reading a rules file's text, its path patterns, and judging a candidate against a chain.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <utility>

#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/core/toml.h"
#include "quorvel/safety/project_config.h"

namespace quorvel::safety {

namespace fs = std::filesystem;
namespace toml = core::toml;
using toml::Presence;

// Works because each alternative of `shape` has a `dir`; a new one needs it too. The spelled-out
// return type keeps the lambda from returning a copy, which would leave the reference dangling.
// The result lives only as long as the config.
const fs::path& ProjectConfig::dir() const {
  return std::visit([](const auto& s) -> const fs::path& { return s.dir; }, shape);
}

namespace project_config {

namespace {

// The file's values as written, before patterns are checked. Lists whose keys are absent stay
// empty.
struct Raw {
  std::int64_t version = 0;
  std::vector<std::string> outputs;
  std::vector<std::string> keep_paths;
  std::vector<std::string> keep_names;
};

// The reader's message without the position it appends (" at line N column M").
std::string without_position(const std::string& message) {
  const auto at = message.rfind(" at line ");
  if (at == std::string::npos) return message;
  const std::string_view rest = std::string_view(message).substr(at + 9);
  const auto column = rest.find(" column ");
  if (column == std::string_view::npos) return message;
  auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Text that merely resembles a position is left whole.
  if (!digits(rest.substr(0, column)) || !digits(rest.substr(column + 8))) return message;
  return message.substr(0, at);
}

// The key keeps a reference to `out`, which must outlive it.
toml::Key version_key(std::int64_t& out) {
  return toml::Key{"version", Presence::required, [&out](const toml::Value& v) -> core::Result<void> {
                     const std::int64_t n = TRY(toml::read_integer(v, "`version`"));
                     // Accepts 0 to 4294967295. So -1 fails here as an invalid value, while 2
                     // passes and is turned down later by `parse`.
                     if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) {
                       return core::Error::serialization("invalid value: " + v.describe() +
                                                         ", expected a u32 for `version`");
                     }
                     out = n;
                     return {};
                   }};
}

core::Result<Raw> read_raw(std::string_view text) {
  const toml::Value document = TRY(toml::parse(text));
  Raw raw;
  // Both lambdas write into `raw` by reference, so they must run before it is returned, as they do
  // in the read_record call below.
  auto build = [&raw](const toml::Value& v) -> core::Result<void> {
    return toml::read_record(v, "RawBuild", {toml::texts_key("outputs", Presence::optional, raw.outputs)});
  };
  auto keep = [&raw](const toml::Value& v) -> core::Result<void> {
    return toml::read_record(v, "RawKeep",
                             {toml::texts_key("paths", Presence::optional, raw.keep_paths),
                              toml::texts_key("names", Presence::optional, raw.keep_names)});
  };
  TRY(toml::read_record(document, "Raw",
                        {version_key(raw.version), toml::Key{"build", Presence::optional, build},
                         toml::Key{"keep", Presence::optional, keep}}));
  return raw;
}

// Replaces the first "{}" only, and a "{}" inside `value` is not expanded. The format must contain
// one, or `replace` throws.
std::string filled(std::string_view format, std::string_view value) {
  std::string out(format);
  out.replace(out.find("{}"), 2, value);
  return out;
}

// Keep names are compared with one path component at a time, so a name with a slash could never
// match. A lone "*" passes and later acts as a wildcard.
bool is_single_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// A `*` component: any name that is not empty and does not begin with ".".
bool star_matches(std::string_view component) { return !component.empty() && component[0] != '.'; }

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: `tolower` is undefined for negative values, which a plain char can hold
    // for bytes above 127.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Keep rules ignore case: ASCII first, then full Unicode lower case of both.
bool keep_component_matches(std::string_view rule, std::string_view component) {
  if (rule == "*") return star_matches(component);
  if (ascii_equal_ignoring_case(rule, component)) return true;
  const auto a = core::text::to_lower(rule);
  const auto b = core::text::to_lower(component);
  // When either name can't be lowered, they count as different.
  return a && b && *a == *b;
}

// Build outputs compare exactly.
bool output_component_matches(std::string_view rule, std::string_view component) {
  if (rule == "*") return star_matches(component);
  return rule == component;
}

// Rebuilt from the components, so trailing slashes from the rules file are gone.
std::string joined(const Pattern& p) {
  std::string out;
  for (std::size_t i = 0; i < p.components.size(); ++i) {
    if (i > 0) out += '/';
    out += p.components[i];
  }
  return out;
}

// The components of `path` below `dir`; none unless it lies strictly below.
std::optional<std::vector<std::string>> relative_components(const std::vector<std::string>& path,
                                                            const fs::path& dir) {
  const auto base = core::path::components(dir);
  // Compares whole components, so /a/bc is not below /a/b. With `dir` /a/b, the path /a/b/c/d
  // gives {c, d}, and /a/b itself gives none.
  if (path.size() <= base.size() || !std::equal(base.begin(), base.end(), path.begin())) return std::nullopt;
  return std::vector<std::string>(path.begin() + static_cast<std::ptrdiff_t>(base.size()), path.end());
}

std::string file_of(const fs::path& dir) { return core::text::display(dir / kFileName); }

// Fills only fields that are still empty, so the earliest config in the chain to match decides
// each. `keep` and `declared` are found independently, and both may be set.
void judge_loaded(const ProjectConfig::Loaded& config, const std::vector<std::string>& rel, Verdict& verdict) {
  if (!verdict.keep) {
    for (const auto& p : config.keep_paths) {
      // Only the shared length is compared, so a rule matches above and below itself. "data/raw"
      // keeps data/raw/x, and also data, whose removal would take the kept folder with it;
      // data/tmp differs at the second name and is not kept.
      const std::size_t n = std::min(p.components.size(), rel.size());
      bool all = true;
      for (std::size_t i = 0; i < n && all; ++i) all = keep_component_matches(p.components[i], rel[i]);
      if (all) {
        verdict.keep = file_of(config.dir) + " keeps " + core::text::lossy(joined(p));
        break;
      }
    }
  }
  if (!verdict.keep) {
    for (const auto& name : config.keep_names) {
      // The name may stand at any depth: "cache" keeps a/cache/b as well as cache.
      const bool any = std::any_of(rel.begin(), rel.end(),
                                   [&](const std::string& c) { return keep_component_matches(name, c); });
      if (any) {
        verdict.keep = file_of(config.dir) + " keeps folders named " + core::text::lossy(name);
        break;
      }
    }
  }
  if (!verdict.declared) {
    for (const auto& p : config.outputs) {
      // Unlike keep paths, an output must match in full: "build/out" declares neither build nor
      // build/out/x.
      if (p.components.size() != rel.size()) continue;
      bool all = true;
      for (std::size_t i = 0; i < rel.size() && all; ++i) all = output_component_matches(p.components[i], rel[i]);
      if (all) {
        verdict.declared = config.dir / kFileName;
        break;
      }
    }
  }
}

}  // namespace

quorvel::Result<Pattern, std::string> pattern(std::string_view entry) {
  std::string_view rest = entry;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // With trailing slashes gone, "out/" equals "out", while "" and "/" are both empty and refused,
  // as is a leading slash.
  if (rest.empty() || rest.front() == '/') return filled("\"{}\" must be a path inside the project", rest);
  Pattern p;
  std::string_view left = rest;
  for (;;) {
    const auto slash = left.find('/');
    const std::string_view c = left.substr(0, slash);
    const bool starred = c.find('*') != std::string_view::npos;
    if (c.empty() || c == "." || c == ".." || (starred && c != "*")) {
      return filled("\"{}\" is not a path Quorvel understands", rest);
    }
    p.components.emplace_back(c);
    if (slash == std::string_view::npos) break;
    left.remove_prefix(slash + 1);
  }
  return p;
}

// All or nothing: one bad entry makes the whole file unreadable, so a keep rule is never dropped
// while the rest of the file takes effect.
ProjectConfig parse(const fs::path& dir, std::string_view text) {
  auto unreadable = [&dir](std::string message) {
    return ProjectConfig{ProjectConfig::Unreadable{dir, std::move(message)}};
  };
  auto read = read_raw(text);
  if (!read) return unreadable(without_position(read.error().text()));
  Raw& raw = read.value();
  if (raw.version != 1) return unreadable(filled("version {} is newer than this Quorvel", std::to_string(raw.version)));
  // The limit covers the three lists together and is tested before any pattern is parsed.
  if (raw.outputs.size() + raw.keep_paths.size() + raw.keep_names.size() > kMaxEntries) {
    return unreadable(filled("more than {} entries", std::to_string(kMaxEntries)));
  }
  ProjectConfig::Loaded loaded{dir, {}, {}, {}};
  // Outputs and keep paths share one pattern syntax; the pairs hold pointers, so the loop fills
  // `loaded` itself.
  for (auto [entries, out] : {std::pair{&raw.outputs, &loaded.outputs}, std::pair{&raw.keep_paths, &loaded.keep_paths}}) {
    for (const auto& entry : *entries) {
      auto p = pattern(entry);
      if (!p) return unreadable(std::move(p).error());
      out->push_back(std::move(p).value());
    }
  }
  for (const auto& name : raw.keep_names) {
    if (!is_single_folder_name(name)) return unreadable(filled("\"{}\" must be a single folder name", name));
  }
  loaded.keep_names = std::move(raw.keep_names);
  return ProjectConfig{std::move(loaded)};
}

Verdict judge(const fs::path& candidate, const std::vector<ProjectConfig>& chain) {
  Verdict verdict;
  auto resolved = core::CanonicalPath::make(candidate);
  // A candidate that can't be resolved gets an empty verdict, with neither a keep reason nor a
  // declaration.
  if (!resolved) return verdict;
  const auto components = core::path::components(resolved->path());
  for (const auto& entry : chain) {
    if (const auto* bad = entry.unreadable()) {
      // Only the first unreadable file is reported, and the loop goes on, so readable configs
      // still contribute their rules.
      if (!verdict.unreadable) verdict.unreadable = file_of(bad->dir) + " can't be read (" + bad->message + ")";
      continue;
    }
    const auto& config = *entry.loaded();
    const auto rel = relative_components(components, config.dir);
    // A config whose folder is the candidate itself, or does not contain it, has no say.
    if (!rel) continue;
    judge_loaded(config, *rel, verdict);
  }
  return verdict;
}

}  // namespace project_config
}  // namespace quorvel::safety
