// The build-output table, the candidates of a worktree, and the text tests the build-evidence
// search is made of.

#include <string>
#include <string_view>

#include "artifact_text.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/safety/artifact.h"

namespace quorvel::safety::artifact {

namespace fs = std::filesystem;

namespace {

// Stands in for a marker list that a rule does not have: the extensions of each rule made by
// row(), and the files of `__pycache__`, whose proof is NotNeeded.
constexpr std::span<const std::string_view> kNoList{};

// The rules hold spans over these arrays and own nothing, so the arrays need static storage, as
// they have at namespace scope.
constexpr std::string_view kNodeModules[] = {"package.json"};
constexpr std::string_view kNext[] = {"next.config.js", "next.config.mjs", "next.config.ts", "package.json"};
constexpr std::string_view kTurbo[] = {"turbo.json", "package.json"};
constexpr std::string_view kCacheTagRustc[] = {"CACHEDIR.TAG", ".rustc_info.json"};
constexpr std::string_view kVenv[] = {"pyvenv.cfg"};
constexpr std::string_view kDerivedData[] = {"info.plist", "Build", "Index.noindex"};
constexpr std::string_view kDist[] = {"package.json", "pyproject.toml", "setup.py"};
constexpr std::string_view kBuild[] = {"package.json", "build.gradle", "CMakeLists.txt", "pyproject.toml"};
constexpr std::string_view kVendor[] = {"composer.json", "go.mod", "Gemfile"};
constexpr std::string_view kSwiftBuild[] = {"Package.swift"};
constexpr std::string_view kTerraform[] = {".terraform.lock.hcl"};
constexpr std::string_view kTerraformExtensions[] = {"tf", "tf.json"};
constexpr std::string_view kPods[] = {"Podfile.lock", "Podfile"};
constexpr std::string_view kCxx[] = {"build.gradle", "build.gradle.kts", "CMakeLists.txt"};
constexpr std::string_view kGradle[] = {"settings.gradle", "settings.gradle.kts", "build.gradle", "build.gradle.kts"};
constexpr std::string_view kKotlin[] = {"settings.gradle.kts", "build.gradle.kts", "settings.gradle", "build.gradle"};
constexpr std::string_view kDartTool[] = {"pubspec.yaml"};
constexpr std::string_view kAngular[] = {"angular.json"};
constexpr std::string_view kSvelteKit[] = {"svelte.config.js", "svelte.config.mjs", "svelte.config.ts"};
constexpr std::string_view kNuxt[] = {"nuxt.config.ts", "nuxt.config.js", "nuxt.config.mjs"};
constexpr std::string_view kParcel[] = {"package.json", ".parcelrc"};
constexpr std::string_view kCacheTag[] = {"CACHEDIR.TAG"};
constexpr std::string_view kTox[] = {"tox.ini", "pyproject.toml", "setup.cfg"};
constexpr std::string_view kZig[] = {"build.zig"};

constexpr std::string_view kScript = "rebuilt by your build script";

// Fills in what nearly all rules share: no extensions and no warning. `.terraform` has both, so it
// is written out in full in the table. `evidence` is set for `dist`, `build` and `vendor` alone.
constexpr ArtifactRule row(ProofKind proof, std::span<const std::string_view> files, std::string_view name,
                           std::string_view rebuild, bool evidence = false) {
  return ArtifactRule{proof, files, kNoList, name, rebuild, std::nullopt, evidence};
}

using enum ProofKind;

// The names are distinct, so the order of the rows does not change which rule a folder gets.
// kRuleCount is declared elsewhere and has to change together with the rows.
const std::array<ArtifactRule, kRuleCount> kRules = {
    row(Beside, kNodeModules, "node_modules", "reinstall with your package manager"),
    row(Beside, kNext, ".next", "rebuilt by next build/dev"),
    row(Beside, kTurbo, ".turbo", "rebuilt by turbo"),
    row(Inside, kCacheTagRustc, "target", "rebuilt by cargo"),
    row(Inside, kVenv, ".venv", "recreate the virtual environment"),
    row(NotNeeded, kNoList, "__pycache__", "recreated by Python"),
    row(Inside, kDerivedData, "DerivedData", "rebuilt by Xcode"),
    row(Beside, kDist, "dist", kScript, true),
    row(Beside, kBuild, "build", kScript, true),
    row(Beside, kVendor, "vendor", "reinstall dependencies; vendored code is sometimes edited by hand", true),
    row(Beside, kSwiftBuild, ".build", "rebuilt by Swift Package Manager"),
    ArtifactRule{BesideOrExtension, kTerraform, kTerraformExtensions, ".terraform",
                 "`terraform init` downloads providers and modules again",
                 "it also remembers which Terraform workspace is selected; after `terraform init` it is `default` "
                 "again, so check with `terraform workspace show` before you apply",
                 false},
    row(Beside, kPods, "Pods", "`pod install` installs the pods again from Podfile.lock"),
    row(Beside, kCxx, ".cxx", "Gradle configures the native build again; the next build takes longer"),
    row(Beside, kGradle, ".gradle", "Gradle makes it again on the next build"),
    row(Beside, kKotlin, ".kotlin", "the Kotlin compiler makes it again on the next build"),
    row(Beside, kDartTool, ".dart_tool", "`flutter pub get` or `dart pub get` makes it again"),
    row(Beside, kAngular, ".angular", "the Angular CLI builds its cache again"),
    row(Beside, kSvelteKit, ".svelte-kit", "rebuilt by SvelteKit"),
    row(Beside, kNuxt, ".nuxt", "rebuilt by Nuxt"),
    row(Beside, kParcel, ".parcel-cache", "rebuilt by Parcel"),
    row(Inside, kCacheTag, ".mypy_cache", "mypy checks the files again"),
    row(Inside, kCacheTag, ".pytest_cache", "pytest makes it again; it only forgets which tests failed last"),
    row(Inside, kCacheTag, ".ruff_cache", "Ruff checks the files again"),
    row(Beside, kTox, ".tox", "tox creates its environments again"),
    row(Beside, kZig, ".zig-cache", "rebuilt by zig build"),
};

// Ends a word in command_words, next to white space. "/" and "." are left out so that a path such
// as ./dist/app.js stays one word.
constexpr bool is_word_break(char32_t c) {
  switch (c) {
    case '"':
    case '\'':
    case ';':
    case '&':
    case '|':
    case '(':
    case ')':
      return true;
    default:
      return false;
  }
}

// "/" counts before a command but not after it: /usr/bin/tsc runs tsc, while in tsc/main.js the
// name is only a folder.
constexpr bool before_command(char c) { return c == ' ' || c == '&' || c == '/' || c == ';' || c == '|'; }
constexpr bool after_command(char c) { return c == ' ' || c == '&' || c == ';' || c == '|'; }

}  // namespace

namespace detail {

std::size_t next_char(std::string_view text, std::size_t at, char32_t& out) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and miss
  // the range tests below.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = b(at);
  // Set first, so that each early return for a malformed sequence reports U+FFFD and moves on by
  // one byte, which keeps a caller's loop advancing.
  out = 0xFFFD;
  std::size_t len = 0;
  char32_t value = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    out = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // `value` starts with the payload bits of the lead byte, and `min` is the smallest code point
    // that needs this length. Leads 0xC0 and 0xC1 are left out above because they could only begin
    // overlong forms.
    len = 2, value = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, value = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, value = lead & 0x07, min = 0x10000;
  } else {
    return 1;
  }
  // The text ends inside the sequence; this must come before the loop, which reads the following
  // bytes unchecked.
  if (at + len > text.size()) return 1;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return 1;
    // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro sign.
    value = (value << 6) | (b(at + i) & 0x3F);
  }
  // Refuses what has the right shape but is no character: E0 80 80 gives 0, below 0x800 and so
  // overlong; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000, past the last code
  // point.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 1;
  out = value;
  return len;
}

}  // namespace detail

std::span<const ArtifactRule, kRuleCount> rules() { return kRules; }

// Goes by the last component alone, compared exactly and with case. The proof a rule asks for is
// not looked at here, so a match only says which rule applies. The pointer leads into kRules and
// must not be freed.
const ArtifactRule* artifact_rule(const fs::path& path) {
  const auto components = core::path::components(path);
  if (components.empty()) return nullptr;
  const std::string& last = components.back();
  if (last == "/" || !core::text::is_valid_utf8(last)) return nullptr;
  for (const ArtifactRule& rule : kRules) {
    if (rule.name == last) return &rule;
  }
  return nullptr;
}

// Takes the ignored paths git reported, regenerable ones first, and keeps those whose name has a
// rule. Without git state the result is empty. Nothing is checked on disk here.
std::vector<fs::path> artifact_candidates(const core::DiscoveredWorktree& worktree) {
  std::vector<fs::path> out;
  const auto& state = worktree.worktree.git;
  if (!state) return out;
  for (const auto* list : {&state->regenerable_ignored, &state->unknown_ignored}) {
    for (const fs::path& rel : *list) {
      fs::path joined = worktree.worktree.path / rel;
      if (artifact_rule(joined) != nullptr) out.push_back(std::move(joined));
    }
  }
  return out;
}

// The words are views into `line`, so its text must outlive them. Breaks in a row give no empty
// words: `rm -rf "dist"&&x` yields rm, -rf, dist and x.
std::vector<std::string_view> command_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    char32_t c = 0;
    const std::size_t len = detail::next_char(line, at, c);
    if (is_word_break(c) || core::text::is_unicode_space(c)) {
      if (at > start) words.push_back(line.substr(start, at - start));
      // Skips the whole break character, since a Unicode space can take several bytes.
      start = at + len;
    }
    at += len;
  }
  // The last word has no break after it to push it.
  if (line.size() > start) words.push_back(line.substr(start));
  return words;
}

bool contains_command(std::string_view line, std::string_view command) {
  if (command.empty()) return false;  // an empty command names no program
  // A hit inside a longer name does not end the search: in "mytsc && tsc" the first fails on the
  // "y" before it, the second matches.
  for (std::size_t pos = line.find(command); pos != std::string_view::npos;
       pos = line.find(command, pos + command.size())) {
    const std::size_t end = pos + command.size();
    // Either end of the line counts as a boundary, and testing for it first keeps the index in
    // range.
    const bool before = pos == 0 || before_command(line[pos - 1]);
    const bool after = end == line.size() || after_command(line[end]);
    if (before && after) return true;
  }
  return false;
}

bool mentions_folder(std::string_view word, std::string_view folder) {
  while (word.starts_with("./")) word.remove_prefix(2);
  while (word.ends_with('/')) word.remove_suffix(1);
  // Both loops have run by now, so "./dist/" equals "dist".
  if (word == folder) return true;
  // The "/" test accepts "dist/app.js" and refuses "dist-old"; the size test keeps that index
  // valid. "src/dist" does not match, as the folder must come first.
  return word.size() > folder.size() && word.starts_with(folder) && word[folder.size()] == '/';
}

}  // namespace quorvel::safety::artifact
