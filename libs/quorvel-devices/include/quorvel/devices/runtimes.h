#pragma once
// Language runtimes installed by version managers, and the versions projects and the home folder
// pin for them: the runtimes and managers we know, how an install folder's name and a version
// text read as numbers, the pin files' readers, Python virtual environments, and the collector
// that gathers every pin and environment of one scan into a `RuntimeUse`.
//
// Nothing here fails: a file that can't be read or understood becomes a problem text worded
// "<path>: <reason>", and the collection stops at the first one so that no pinned version is ever
// taken for free.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/safety/version_rule.h"

namespace quorvel::devices::runtimes {

// The runtime and manager names live with the catalogue's version rules; these readers use them
// as their own.
using safety::runtimes::display_name;
using safety::runtimes::Runtime;
using safety::runtimes::VersionManager;
using safety::VersionStatus;

// One installed version, read from its install folder's name.
struct Installed {
  // Python only: "cpython", "pypy", or uv's implementation with its "+" suffix
  // ("cpython+freethreaded"); empty for every other runtime.
  std::string flavour;
  std::vector<std::uint64_t> numbers;  // at least one

  bool operator==(const Installed&) const = default;
};

// Where a pin was found.
struct PinSource {
  enum class Kind : std::uint8_t {
    project,   // a pin file in a scanned repository, named by `name` (".nvmrc", ".fvm"...)
    default_,  // a home-folder default file, Volta's or Corepack's file, at `path`
    mise,      // a config file that mise tracks, at `path` (resolved)
  };
  Kind kind = Kind::project;
  std::string name;
  std::filesystem::path path;

  static PinSource project(std::string name);
  static PinSource default_(std::filesystem::path path);
  static PinSource mise(std::filesystem::path path);

  bool operator==(const PinSource&) const = default;
};

// One version a file asks for.
struct Pin {
  PinSource source;
  std::string version;  // as written, trimmed of white space and surrounding quotes; never empty
  Runtime runtime = Runtime::node;

  bool operator==(const Pin&) const = default;
};

// A Python virtual environment: its folder and the `home` its `pyvenv.cfg` names.
struct Venv {
  std::filesystem::path folder;
  std::filesystem::path home;

  bool operator==(const Venv&) const = default;
};

// A sub-folder as `children` lists it.
struct Child {
  std::filesystem::path path;
  std::string name;

  bool operator==(const Child&) const = default;
};

// The leading numbers of a version text: split at ".", each piece's leading ASCII digits until a
// piece has none; a piece with anything after its digits is the last. A number too large for 64
// bits is the largest one. "3.12.1" gives 3, 12, 1; "20.11.0-rc1" 20, 11, 0; "1..2" 1; "v1" none.
std::vector<std::uint64_t> numbers(std::string_view text);

// The sub-folders of `folder` whose names are valid UTF-8 and don't begin with ".", in listing
// order; the entry's own type decides, so a link to a folder is none. A folder that can't be
// listed gives none.
std::vector<Child> children(const std::filesystem::path& folder);
// The same, failing with the I/O error when the folder can't be opened or listed.
core::Result<std::vector<Child>> listed_children(const std::filesystem::path& folder);

// The installed version an install folder's `name` holds for this runtime and manager, or none
// when the name is not of the manager's form (no leading digit, no numbers, uv's name without a
// version field).
std::optional<Installed> installed(Runtime runtime, VersionManager manager, std::string_view name);

// Appends to `pins` what the pin file `text` holds when read as `kind` (".nvmrc",
// ".node-version", ".ruby-version", ".python-version", ".tool-versions", "Gemfile", ".fvmrc",
// "package.json"; any other kind is a mise TOML file). Gives the problem text when the text can't
// be read as that kind: the JSON or TOML reader's text, or "unexpected value for <key>" for a
// mise tool value that is neither a text nor a table with a text "version". Pins appended before
// a problem stay.
std::optional<std::string> read_pin_file(std::string_view kind, std::string_view text, const PinSource& source,
                                         std::vector<Pin>& pins);

// Appends (folder, home) when `folder` holds a `pyvenv.cfg` with a "home = ..." line. A missing
// file adds nothing; any other failure to read it is the problem "<file>: <reason>".
std::optional<std::string> read_venv(const std::filesystem::path& folder, std::vector<Venv>& venvs);

// What one pin asks for once its version text is read.
struct VersionRequest {
  enum class Kind : std::uint8_t {
    numbers,  // the newest install whose numbers begin with `numbers` (and of `flavour`, when set)
    latest,   // the newest install
    lts,      // the newest install whose first number is even
    name,     // the install whose folder name is `name` exactly
    system,   // the system's own: no install here
  };
  Kind kind = Kind::latest;
  std::string flavour;                 // numbers only; empty asks for any
  std::vector<std::uint64_t> numbers;  // numbers only; at least one
  std::string name;                    // name only

  static VersionRequest of_numbers(std::string flavour, std::vector<std::uint64_t> numbers);
  static VersionRequest of_name(std::string name);
  static VersionRequest of(Kind kind);

  bool operator==(const VersionRequest&) const = default;
};

// The target an nvm alias name gives, or none (see `nvm_alias`).
using AliasLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads a pin's version text for `runtime` into a request. Keywords ("node", "latest", "stable",
// "current", "system"), a "+" suffix, Python's flavour prefixes, ranges ("^20.11", ">=18", "20.x"
// ask for their first number only) and, for Node, nvm aliases through `alias` (at most 10 in a
// row) and LTS code names after "lts/". Gives the reason text instead when a Node pin names
// neither a version, an alias nor a known LTS line, or when aliases run on for 10 look-ups.
std::variant<VersionRequest, std::string> read_request(Runtime runtime, std::string_view version,
                                                       const AliasLookup& alias);

// The major Node version of an LTS code name in lower case ("iron" gives 20), or none.
std::optional<std::uint64_t> lts_major(std::string_view code_name);

// The first line of the nvm alias file `name` under `.nvm/alias` of `home`, trimmed; none when
// the name is not made of plain path components only (no root, ".", ".."), the file can't be
// read as a small regular text file, or the line is empty. "lts/*" is the file "*" in "lts".
std::optional<std::string> nvm_alias(const std::filesystem::path& home, std::string_view name);

// The packages pip installed into a Python install folder: the ".dist-info" folders of every
// `lib/python*/site-packages`, each name cut before its first "-", without pip's own ("pip",
// "setuptools", "wheel", "distribute"); sorted, each once. Unlistable folders add nothing.
std::vector<std::string> pip_packages(const std::filesystem::path& folder);

// What the scan's repositories and the home folder pin, read once per scan.
struct RuntimeUse {
  // The pins in the order found, or the first problem met (then no pin is known).
  std::variant<std::vector<Pin>, std::string> pins;
  // The virtual environments found, or the problem met looking for them.
  std::variant<std::vector<Venv>, std::string> venvs;
  std::filesystem::path home;
  std::int64_t now_ms = 0;  // the scan's current time, ms since the epoch

  // Whether the install folder `folder` of `runtime`, kept by `manager`, is still wanted: a pin
  // that selects it among its siblings, a virtual environment (Python), a link into it, being
  // the newest of its flavour, or use in the last 30 days keep it (`InUse`); an unreadable name,
  // a collection problem or a pin that can't be matched leave it `Unknown`; otherwise `Free`
  // with notes on what goes with it. Reads the file system afresh on every call.
  VersionStatus status(Runtime runtime, VersionManager manager, const std::filesystem::path& folder) const;

  // `path` shown from the home folder: "~/" and the rest when it lies under `home` by whole
  // components, else the path itself.
  static std::string tilde(const std::filesystem::path& home, const std::filesystem::path& path);
};

// Gathers pins and virtual environments while the project walk meets folders and files, then
// adds the home folder's in `finish`. Filled by one thread, never shared. After the first problem
// `dir` and `file` do nothing more.
class Collector {
 public:
  // A folder the walk meets, entered or not (a hidden `.venv` or `.fvm` is still seen): its
  // virtual environment, and for ".fvm" its Flutter pins.
  void dir(const std::filesystem::path& folder);
  // A regular file the walk meets, with its name; only pin files' names are read.
  void file(const std::filesystem::path& path, std::string_view name);
  // Adds the home folder's defaults, Volta's, Corepack's and mise's tracked configs (unless a
  // problem was met) and the environment managers' virtual environments (always).
  RuntimeUse finish(const std::filesystem::path& home, std::int64_t now_ms) &&;

  // The first problem met so far.
  const std::optional<std::string>& issue() const { return issue_; }

 private:
  void read_cypress(const std::filesystem::path& path, const std::optional<std::string>& project_text);

  std::vector<Pin> pins_;
  std::vector<Venv> venvs_;
  std::optional<std::string> issue_;
};

}  // namespace quorvel::devices::runtimes
