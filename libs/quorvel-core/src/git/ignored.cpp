/*
 * Judges a path by its text alone and sorts it into valuable, regenerable or unknown. The path is
 * split into components; the last one is tested against the valuable rules, then each one against
 * the folder list, and finally the last one against the generated names and suffixes. That order
 * matters: a valuable name wins even inside a regenerable folder, so node_modules/.npmrc is
 * valuable. The tables are constant, so calls share no mutable state.
 */
#include "quorvel/core/git/ignored.h"

#include <algorithm>
#include <vector>

#include "quorvel/core/text.h"

namespace quorvel::core::git::ignored {

namespace {

// Suffix and prefix also accept a name equal to the pattern, and a prefix needs no separator after
// it: ".env" matches ".env", ".env.local" and ".envrc".
enum class Match { name, suffix, prefix };

// Only the name is folded, so a pattern with a capital letter would never match.
struct ValuableRule {
  Match match;
  std::string_view pattern;  // lower case; names are folded to lower case before comparing
  std::string_view reason;
};

// Tried in order; the first match wins (so backup.db is a database, .env.bak a backup).
constexpr ValuableRule kValuable[] = {
    {Match::name, ".npmrc", "may contain registry tokens"},
    {Match::name, ".netrc", "credentials"},
    {Match::name, "googleservice-info.plist", "app credentials"},
    {Match::name, "google-services.json", "app credentials"},
    {Match::name, "local.properties", "local machine settings"},
    {Match::suffix, ".pem", "key or certificate"},
    {Match::suffix, ".key", "private key"},
    {Match::suffix, ".p12", "key or certificate"},
    {Match::suffix, ".pfx", "key or certificate"},
    {Match::suffix, ".keystore", "signing keystore"},
    {Match::suffix, ".jks", "signing keystore"},
    {Match::suffix, ".mobileprovision", "provisioning profile"},
    {Match::suffix, ".sqlite", "local database"},
    {Match::suffix, ".sqlite3", "local database"},
    {Match::suffix, ".db", "local database"},
    {Match::suffix, ".tfstate", "infrastructure state"},
    {Match::suffix, ".tfvars", "infrastructure variables"},
    {Match::suffix, ".bak", "backup"},
    {Match::suffix, ".patch", "unapplied changes"},
    {Match::suffix, ".diff", "unapplied changes"},
    {Match::prefix, ".env", "environment secrets"},
    {Match::prefix, "id_rsa", "SSH key"},
    {Match::prefix, "id_ed25519", "SSH key"},
    {Match::prefix, "id_ecdsa", "SSH key"},
    {Match::prefix, "credentials", "credentials"},
    {Match::prefix, "secrets", "secrets"},
    {Match::prefix, "service-account", "cloud credentials"},
    {Match::prefix, "wip", "work in progress"},
    {Match::prefix, "backup", "backup"},
};

// Folders tools re-create, compared case-sensitively with every component.
constexpr std::string_view kRegenerableFolders[] = {
    "node_modules", ".next",   ".nuxt",        ".svelte-kit",  ".turbo",      ".parcel-cache",
    ".cache",       ".expo",   "target",       "__pycache__",  ".pytest_cache", ".mypy_cache",
    ".ruff_cache",  ".venv",   "venv",         ".tox",         "DerivedData", ".build",
    "build",        "dist",    "out",          "coverage",     ".gradle",     "Pods",
    ".cxx",         ".kotlin", ".dart_tool",   ".angular",     ".zig-cache",
};

// Both lists are compared in exact case and with the last component only.
constexpr std::string_view kGeneratedNames[] = {"raycast-env.d.ts", "next-env.d.ts", ".DS_Store"};
constexpr std::string_view kGeneratedSuffixes[] = {".pyc", ".log", ".tsbuildinfo"};

// The ordinary, valid UTF-8 names of the path, in order.
std::vector<std::string_view> components(std::string_view path) {
  // The views point into the caller's path and must not outlive it.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // With "a/b", start goes 0, 2, 4 and the loop ends as 4 exceeds the size 3. A trailing slash
  // gives one last empty piece, dropped below, so "dist/" still ends in "dist".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto c = path.substr(start, end - start);
    if (!c.empty() && c != "." && c != ".." && text::is_valid_utf8(c)) out.push_back(c);
    start = end + 1;
  }
  return out;
}

bool matches(const ValuableRule& rule, std::string_view name) {
  switch (rule.match) {
    case Match::name:
      return name == rule.pattern;
    case Match::suffix:
      return name.ends_with(rule.pattern);
    case Match::prefix:
      return name.starts_with(rule.pattern);
  }
  return false;
}

template <class List>
bool contains(const List& list, std::string_view s) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

}  // namespace

IgnoredClass classify(std::string_view path) {
  auto parts = components(path);
  // Paths such as "" or "/" leave no components, and back() on an empty vector is undefined.
  if (parts.empty()) return IgnoredClass::unknown();
  std::string_view name = parts.back();

  // The original name is kept for the case-sensitive checks further down.
  std::string folded = text::ascii_lower(name);
  for (const auto& rule : kValuable) {
    if (matches(rule, folded)) return IgnoredClass::valuable(std::string(rule.reason));
  }
  // The last component counts too, so a path that is just "build" is regenerable.
  for (auto part : parts) {
    if (contains(kRegenerableFolders, part)) return IgnoredClass::regenerable();
  }
  if (contains(kGeneratedNames, name)) return IgnoredClass::regenerable();
  for (auto suffix : kGeneratedSuffixes) {
    if (name.ends_with(suffix)) return IgnoredClass::regenerable();
  }
  return IgnoredClass::unknown();
}

}  // namespace quorvel::core::git::ignored
