/*
 * Lists the installed Rust toolchains and decides which of them can be offered for uninstalling.
 * discover asks rustup for its toolchains and directory overrides, then reads the toolchain files
 * of the given repositories. Names are compared after normalize has shortened both sides, so a pin
 * of "stable" matches an installed name that ends in the host. A toolchain found in use, or one
 * whose use can't be told, becomes an entry without an action; the others carry an uninstall
 * command.
 */
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/core/toml.h"
#include "quorvel/tools/runner.h"
#include "quorvel/tools/rustup.h"
#include "quorvel/tools/values.h"
#include "quorvel/devices/runtime_files.h"

namespace quorvel::tools::rustup {

namespace {

namespace fs = std::filesystem;
using core::ReasonCode;

// normalize cuts these off. A name for a host that isn't listed keeps its ending and won't match a
// short pin.
constexpr std::array<std::string_view, 4> kHostEndings = {"-aarch64-apple-darwin", "-x86_64-apple-darwin",
                                                          "-aarch64-unknown-linux-gnu", "-x86_64-unknown-linux-gnu"};


std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = core::text::trim(text.substr(0, end));
    if (!line.empty()) lines.push_back(std::move(line));
    // The last line may lack a newline; removing all that is left then ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// Whether the parenthesised lists at the end of `annotations` ("(active, default)", or older
// forms such as "(default) (override)") name "default".
bool names_default(std::string_view annotations) {
  std::string rest = core::text::trim(annotations);
  // Works from the last group back to the first. With "(default) (override)" the first pass looks
  // at "override", cuts that group off, and the second pass finds "default".
  while (rest.ends_with(')')) {
    auto open = rest.rfind('(');
    if (open == std::string::npos) return false;
    // The length leaves out both parentheses: "(active, default)" has 17 characters with the
    // opening one at 0, so 15 are taken, "active, default".
    std::string_view list = std::string_view(rest).substr(open + 1, rest.size() - open - 2);
    while (true) {
      auto comma = list.find(", ");
      // The whole item has to equal "default"; a word that merely contains it doesn't count.
      if (core::text::trim(list.substr(0, comma)) == "default") return true;
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 2);
    }
    rest = core::text::trim(std::string_view(rest).substr(0, open));
  }
  return false;
}

// The string `channel` of the table `toolchain`, when there is one.
std::optional<std::string> channel_of(const core::toml::Value& doc) {
  for (const auto& [key, table] : doc.table) {
    if (key != "toolchain" || !table.is_table()) continue;
    for (const auto& [name, value] : table.table) {
      if (name == "channel" && value.type == core::toml::Value::Type::string) return value.text;
    }
  }
  return std::nullopt;
}

// stat looks at a link's target, so a link that points nowhere counts as no file.
bool exists_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// A toolchain name that can stand as one folder name below `toolchains`.
bool is_folder_name(std::string_view name) {
  // discover appends the name to a path and measures the result. A ".." would lead to the parent
  // folder, and a name starting with a slash would replace the path altogether.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// With neither the variable nor a home folder there is no result, and discover then shows the
// toolchains with 0 bytes.
std::optional<fs::path> rustup_home() {
  // rustup itself takes an empty RUSTUP_HOME as unset.
  if (const char* value = std::getenv("RUSTUP_HOME"); value && *value) return fs::path(value);
  if (auto home = core::path::home_dir()) return *home / ".rustup";
  return std::nullopt;
}

// The pins of all repositories, or the first problem as "<folder>: <text>".
Result<std::vector<std::string>, PinError> read_pins(const std::vector<fs::path>& repos) {
  std::vector<std::string> pins;
  for (const auto& repo : repos) {
    auto pin = read_pin(repo);
    // One unreadable repository fails the whole list, because a partial one could make a pinned
    // toolchain look unused.
    if (!pin) return PinError{core::text::display(repo) + ": " + pin.error().text};
    // The outer result holds an optional: a repository that pins nothing is a success that adds no
    // name.
    if (*pin) pins.push_back(std::move(**pin));
  }
  return pins;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Makes names from rustup and from project files comparable. "1.75.0-x86_64-unknown-linux-gnu"
// loses its host and becomes "1.75.0", then "1.75", while "stable-aarch64-apple-darwin" becomes
// "stable". The result is for comparing and for the install hint; uninstalling uses the full name.
std::string normalize(std::string_view toolchain) {
  std::string name = core::text::trim(toolchain);
  for (auto ending : kHostEndings) {
    if (name.ends_with(ending)) name.resize(name.size() - ending.size());
  }
  // Only names made of digits and points lose trailing zeros, so a channel name is left alone.
  bool version = !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
  // A point must remain after the cut, which keeps at least two parts: "1.0.0" becomes "1.0" and
  // stops there, not at "1".
  while (version && name.ends_with(".0") && name.substr(0, name.size() - 2).find('.') != std::string::npos) {
    name.resize(name.size() - 2);
  }
  return name;
}

// Takes the first word of each line as the name and searches the rest for the default mark. Lines
// whose first word isn't a toolchain name are dropped.
std::vector<Toolchain> parse_toolchains(std::string_view listing) {
  std::vector<Toolchain> out;
  for (const auto& line : trimmed_lines(listing)) {
    if (line.starts_with("no installed")) continue;
    auto first = core::text::ascii_words(line).front();
    // The name goes on rustup's command line again.
    if (!values::is_toolchain(first)) continue;
    // Counting from the start of the line works because trimmed_lines removed leading blanks, so
    // the first word begins at 0.
    auto after = std::string_view(line).substr(first.size());
    out.push_back(Toolchain{std::string(first), names_default(after)});
  }
  return out;
}

// The toolchain is the last word of a line, after the folder, so blanks in the folder's name do no
// harm: "/src/my app stable" gives "stable".
std::vector<std::string> parse_overrides(std::string_view listing) {
  std::vector<std::string> out;
  for (const auto& line : trimmed_lines(listing)) {
    if (line.starts_with("no overrides")) continue;
    out.push_back(normalize(core::text::ascii_words(line).back()));
  }
  return out;
}

// There are three outcomes: a normalized name, success without a name when nothing is pinned, and
// an error when a file exists but can't be understood. Callers have to keep the last two apart,
// since an error protects toolchains and no pin doesn't.
Result<std::optional<std::string>, PinError> read_pin(const fs::path& repo) {
  auto toml_file = repo / "rust-toolchain.toml";
  if (exists_following_links(toml_file)) {
    auto read = devices::runtimes::detail::read_text(toml_file);
    if (!read.text) return PinError{read.reason};
    auto doc = core::toml::parse(*read.text);
    if (!doc) return PinError{doc.error().text()};
    auto channel = channel_of(*doc);
    // A valid file may set other things and name no channel; that is no pin, not an error.
    if (!channel) return std::optional<std::string>();
    return std::optional<std::string>(normalize(*channel));
  }
  auto legacy = repo / "rust-toolchain";
  if (!exists_following_links(legacy)) return std::optional<std::string>();
  auto read = devices::runtimes::detail::read_text(legacy);
  if (!read.text) return PinError{read.reason};
  // This file can hold TOML or just a bare name. A plain "stable" isn't valid TOML, so a failed
  // parse is expected and leads on to the first line.
  if (auto doc = core::toml::parse(*read.text)) {
    if (auto channel = channel_of(*doc)) return std::optional<std::string>(normalize(*channel));
  }
  std::string_view text = *read.text;
  std::string first = core::text::trim(text.substr(0, text.find_first_of("\r\n")));
  // A first line that is blank or has several words isn't taken as a name; the error makes
  // discover hold back.
  if (first.empty() || core::text::ascii_words(first).size() != 1) return PinError{"unexpected contents"};
  return std::optional<std::string>(normalize(first));
}

// Gives an empty list when rustup isn't found or can't list its toolchains. The order of the
// entries is that of rustup's listing.
std::vector<ToolEntry> discover(const std::vector<fs::path>& repos, const core::CancellationToken& token,
                                std::int64_t now_ms) {
  std::vector<ToolEntry> items;
  auto rustup = program("rustup");
  if (!rustup) return items;
  auto listing = run(*rustup, {"toolchain", "list"}, token);
  if (!listing) return items;
  auto toolchains = parse_toolchains(*listing);
  auto override_listing = run(*rustup, {"override", "list"}, token);
  auto overrides = override_listing ? parse_overrides(*override_listing) : std::vector<std::string>{};
  // A failure is kept for the loop, where it becomes the reason for protecting toolchains that
  // have no stronger one.
  auto pins = read_pins(repos);
  // Only whether the variable is set counts here; its value isn't looked at.
  bool forced = std::getenv("RUSTUP_TOOLCHAIN") != nullptr;
  auto home = rustup_home();

  for (const auto& toolchain : toolchains) {
    std::string name = normalize(toolchain.name);
    std::uint64_t bytes = 0;
    // The folder on disk has the full name with the host, so the shortened one wouldn't find it.
    if (home && is_folder_name(toolchain.name)) bytes = measure(*home / "toolchains" / toolchain.name, token);
    std::string id = "rustup:" + toolchain.name;
    // Holds the default mark as well as the name, so making another toolchain the default changes
    // the text even though the name stays.
    std::string fingerprint = toolchain.name + "|" + (toolchain.is_default ? "true" : "false");

    // The first test that matches gives the reason shown. The test for failed pins must stay ahead
    // of the lookup in them, which reads the list and needs it to be there.
    std::optional<std::string> protection;
    if (toolchain.is_default) {
      protection = "the default toolchain";
    } else if (contains(overrides, name)) {
      protection = "a directory override uses it (`rustup override list`)";
    } else if (forced) {
      protection = "RUSTUP_TOOLCHAIN is set, so which toolchain is used can't be told";
    } else if (!pins) {
      protection = "a rust-toolchain file can't be read (" + pins.error().text + ")";
    } else if (contains(*pins, name)) {
      protection = "a project's rust-toolchain file pins it";
    }

    ToolEntry entry;
    if (protection) {
      entry = shown_entry(id, "rustup", toolchain.name, std::nullopt, bytes,
                          {{ReasonCode::protected_, std::move(*protection)}}, now_ms);
    } else {
      std::vector<Finding> findings = {
          {ReasonCode::official_cleanup_only,
           "removed with `rustup toolchain uninstall`; `rustup toolchain install " + values::shell_word(name) +
               "` gets it back"},
          {ReasonCode::missing_evidence, "projects outside the scanned folders may still use it"}};
      // The action takes the full listed name because toolchains for two hosts can shorten to the
      // same one.
      entry = command_entry(id, "rustup", toolchain.name, std::nullopt, bytes, RustupUninstall{toolchain.name, repos},
                            "", findings, now_ms);
    }
    // Set after both branches, since shown_entry takes no fingerprint and command_entry was given
    // an empty one.
    entry.fingerprint = std::move(fingerprint);
    items.push_back(std::move(entry));
  }
  return items;
}

}  // namespace quorvel::tools::rustup
