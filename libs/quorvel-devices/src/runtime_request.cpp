// Reading a pin's version text into the request it makes of the installed versions, nvm's alias
// files, and the packages pip installed into a Python install.

#include <algorithm>
#include <array>
#include <utility>

#include "text_checks.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/devices/runtimes.h"
#include "quorvel/devices/runtime_files.h"

namespace quorvel::devices::runtimes {

namespace fs = std::filesystem;

namespace {

// Aliases followed in a row before the pin is given up as circular.
constexpr int kAliasLimit = 10;

// The keys are lower case because lts_major compares them exactly. The array length is part of the
// type, so it has to grow with each added row, or the initializer won't compile.
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 11> kLtsNames{{
    {"argon", 4},
    {"boron", 6},
    {"carbon", 8},
    {"dubnium", 10},
    {"erbium", 12},
    {"fermium", 14},
    {"gallium", 16},
    {"hydrogen", 18},
    {"iron", 20},
    {"jod", 22},
    {"krypton", 24},
}};

using text_checks::starts_with;

using text_checks::is_digit;

// The implementation a Python pin names and the version text after it: "cpython@3.12",
// "pypy3.10", "graalpy-24"; a plain version is CPython's.
std::pair<std::string, std::string_view> python_flavour(std::string_view piece) {
  // Only a digit or nothing may follow the prefix and its separators. "pypy3.10" gives {"pypy",
  // "3.10"}, while a word such as "cpythonish" reaches the last return and keeps its whole text.
  for (std::string_view prefix : {std::string_view("cpython"), std::string_view("pypy"), std::string_view("graalpy")}) {
    if (piece.size() < prefix.size() || !starts_with(piece, prefix)) continue;
    std::string_view rest = piece.substr(prefix.size());
    // With nothing but separators left, the search gives npos; std::min turns that into the full
    // length, so `rest` ends up empty.
    rest.remove_prefix(std::min(rest.find_first_not_of("@-"), rest.size()));
    if (rest.empty() || is_digit(rest.front())) return {std::string(prefix), rest};
  }
  return {"cpython", piece};
}

// True for a leading operator, or for a wildcard, space or bar anywhere: "^18", "3.x" and ">=18
// <20" are ranges, "18.2.0" is not.
bool is_range(std::string_view text) {
  if (!text.empty() && std::string_view("=^~<>").find(text.front()) != std::string_view::npos) return true;
  return text.find_first_of("xX |*") != std::string_view::npos;
}

std::string unmatched(Runtime runtime, std::string_view text) {
  return std::string(runtime.display_name()) + " " + std::string(text) + " can't be matched to an installed version";
}

}  // namespace

// The numbers act as a prefix: {3, 12} accepts each 3.12 release. An empty flavour accepts every
// implementation.
VersionRequest VersionRequest::of_numbers(std::string flavour, std::vector<std::uint64_t> numbers) {
  VersionRequest r;
  r.kind = Kind::numbers;
  r.flavour = std::move(flavour);
  r.numbers = std::move(numbers);
  return r;
}

// The name is later compared with whole folder names, so it must be spelled exactly as on disk.
VersionRequest VersionRequest::of_name(std::string name) {
  VersionRequest r;
  r.kind = Kind::name;
  r.name = std::move(name);
  return r;
}

// For the kinds that need neither numbers nor a name, such as latest or system.
VersionRequest VersionRequest::of(Kind kind) {
  VersionRequest r;
  r.kind = kind;
  return r;
}

// Expects a lower-case name; read_request lowers it before the call.
std::optional<std::uint64_t> lts_major(std::string_view code_name) {
  for (const auto& [name, major] : kLtsNames)
    if (name == code_name) return major;
  return std::nullopt;
}

// Each round reads `current` as if it were the pin. It either returns a request or a reason, or,
// for node, replaces `current` with an alias target and goes round again.
std::variant<VersionRequest, std::string> read_request(Runtime runtime, std::string_view version,
                                                       const AliasLookup& alias) {
  using Kind = VersionRequest::Kind;
  std::string current = core::text::trim(version);
  int followed = 0;
  // Follows one alias; false when the limit is reached and the pin must be given up.
  auto follow = [&](std::string target) {
    // Nine targets are read; the tenth makes this false, which ends a loop such as a -> b -> a.
    current = std::move(target);
    return ++followed < kAliasLimit;
  };
  for (;;) {
    // Build metadata is dropped: "9.1.0+sha512.abc" becomes "9.1.0". `piece` is a copy, so the
    // views into it stay valid when `current` is replaced.
    const std::string piece = current.substr(0, current.find('+'));
    const std::string lower = core::text::ascii_lower(piece);
    // These words are settled before any alias lookup, and for every runtime, so an alias file
    // named "stable" is not consulted.
    if (lower == "node" || lower == "latest" || lower == "stable" || lower == "current")
      return VersionRequest::of(Kind::latest);
    if (lower == "system") return VersionRequest::of(Kind::system);
    if (runtime == Runtime::node && (lower == "lts" || lower == "lts/*")) {
      // nvm's own idea of the newest LTS goes first; without that alias, select falls back to the
      // newest even major.
      std::optional<std::string> target = alias("lts/*");
      if (!target) return VersionRequest::of(Kind::lts);
      if (!follow(std::move(*target))) return unmatched(runtime, current);
      continue;
    }

    std::string flavour;
    std::string_view text = piece;
    if (runtime == Runtime::python) {
      auto [f, rest] = python_flavour(piece);
      flavour = std::move(f);
      text = rest;
    } else if (runtime == Runtime::ruby && starts_with(text, "ruby-")) {
      text.remove_prefix(5);
    }
    if (starts_with(text, "v")) text.remove_prefix(1);
    // Must be tested before the next step strips the operators that mark a range.
    const bool range = is_range(text);
    text.remove_prefix(std::min(text.find_first_not_of(" =^~<>"), text.size()));
    std::vector<std::uint64_t> found = numbers(text);
    if (!found.empty()) {
      // Bounds are not evaluated: a range keeps its first number alone, so {18, 2} from "^18.2"
      // becomes {18} and accepts any 18 release.
      if (range) found.resize(1);
      return VersionRequest::of_numbers(std::move(flavour), std::move(found));
    }

    // The name is taken from `piece`, not `text`, so a prefix such as "ruby-" stays in it for the
    // comparison with folder names.
    if (runtime != Runtime::node) return VersionRequest::of_name(piece);
    // The lookup uses the spelling in the pin, not the lowered copy, because the alias is a file
    // name.
    if (std::optional<std::string> target = alias(piece)) {
      if (!follow(std::move(*target))) return unmatched(runtime, current);
      continue;
    }
    // Reached only when no alias file answers: "lts/iron" then becomes {20} from the table.
    if (starts_with(piece, "lts/")) {
      if (auto major = lts_major(core::text::ascii_lower(std::string_view(piece).substr(4))))
        return VersionRequest::of_numbers("", {*major});
    }
    return unmatched(runtime, piece);
  }
}

std::optional<std::string> nvm_alias(const fs::path& home, std::string_view name) {
  // The name comes from a pin file in someone's repository: it must stay inside the alias folder.
  const fs::path relative(name);
  // An absolute path would replace the alias folder when joined with `/`, and a NUL would end the
  // path early in a system call.
  if (name.empty() || name.find('\0') != std::string_view::npos || relative.has_root_path()) return std::nullopt;
  // Subfolders remain allowed, since "lts/iron" is a file inside "lts".
  for (const fs::path& part : relative)
    if (part == "." || part == "..") return std::nullopt;
  detail::FileText read = detail::read_text(home / ".nvm" / "alias" / relative);
  if (!read.text) return std::nullopt;
  std::string_view first(*read.text);
  first = first.substr(0, first.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  std::string target = core::text::trim(first);
  // A blank first line counts as no alias, so the caller goes on to its other readings of the
  // name.
  if (target.empty()) return std::nullopt;
  return target;
}

// Takes the names from the ".dist-info" folder names alone and opens no metadata.
std::vector<std::string> pip_packages(const fs::path& folder) {
  static constexpr std::array<std::string_view, 4> kPipOwn{"pip", "setuptools", "wheel", "distribute"};
  constexpr std::string_view kSuffix = ".dist-info";
  std::vector<std::string> out;
  for (const Child& lib : children(folder / "lib")) {
    if (!starts_with(lib.name, "python")) continue;
    for (const Child& entry : children(lib.path / "site-packages")) {
      std::string_view name = entry.name;
      // The size test comes first because the subtraction would wrap round for a shorter name.
      if (name.size() < kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) continue;
      name.remove_suffix(kSuffix.size());
      // "requests-2.31.0" becomes "requests". Cutting at the first dash works because wheel naming
      // writes dashes inside a package name as underscores.
      name = name.substr(0, name.find('-'));
      if (std::find(kPipOwn.begin(), kPipOwn.end(), name) == kPipOwn.end()) out.emplace_back(name);
    }
  }
  // std::unique drops only neighbouring duplicates, so the sort must come first. Duplicates arise
  // when several "python*" folders hold the same package.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace quorvel::devices::runtimes
