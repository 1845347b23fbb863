// The pin files' readers and the collector that gathers one scan's pins and virtual environments.

#include <dirent.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "quorvel/core/places.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/core/toml.h"
#include "quorvel/devices/runtimes.h"
#include "quorvel/devices/runtime_files.h"

namespace quorvel::devices::runtimes {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using detail::FileText;
using detail::problem;
using detail::read_text;

// Pin files are ordinary JSON: a key given twice is accepted (the last one counts), as the tools
// that write and read them accept it.
std::optional<json> parse_json(std::string_view text, std::string& error) {
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    // Set only on failure; on success the caller's text stays as it was.
    error = e.what();
    return std::nullopt;
  }
}

// Null stands for a value that isn't an object, a missing key and a member of another type alike,
// so callers need no checks of their own. The pointer leads into the object and lives no longer
// than it does.
const std::string* string_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Every pin of a pin file goes through here: white space, then quotes trimmed from both ends;
// nothing left is no pin.
void add_pin(std::vector<Pin>& pins, const PinSource& source, Runtime runtime, std::string_view raw) {
  std::string text = core::text::trim(raw);
  // A view into the trimmed copy, which must live until the pin has made its own string. White
  // space goes first, since quotes can only be taken off once they are at the ends.
  std::string_view v = text;
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
  if (!v.empty()) pins.push_back(Pin{source, std::string(v), runtime});
}

// A pin whose value is taken exactly as its file holds it.
void add_exact(std::vector<Pin>& pins, const PinSource& source, Runtime runtime, const std::string& value) {
  // Nothing is trimmed here, but an empty value is still no pin.
  if (!value.empty()) pins.push_back(Pin{source, value, runtime});
}

// The lines of a line-based pin file: each cut before its first "#" and trimmed; empty ones
// skipped.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // With no "#" in the line, find gives npos and the whole line is kept. "20.1 # lts" gives
    // "20.1", and a line that is only a comment gives nothing.
    std::string trimmed = core::text::trim(line.substr(0, line.find('#')));
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  }
  return out;
}

// One code point of valid UTF-8 at `i`, with its length.
char32_t code_point(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b = static_cast<unsigned char>(s[i]);
  length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text is taken as a single byte, so the loop below never
  // reads past the end.
  if (i + length > s.size()) length = 1;
  if (length == 1) return b;
  // The mask leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three and 0x07
  // for four.
  char32_t c = b & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// The words of a line, separated by Unicode white space.
std::vector<std::string_view> words(std::string_view line) {
  // The words are views into the line, so the line must outlive them.
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t length = 1;
    const bool space = core::text::is_unicode_space(code_point(line, i, length));
    // A word ends at the first white space after it, and further white space adds no empty words.
    // The last word has nothing after it and is added once the loop is done.
    if (space && start != std::string_view::npos) {
      out.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  if (start != std::string_view::npos) out.push_back(line.substr(start));
  return out;
}

void read_tool_versions(std::string_view text, const PinSource& source, std::vector<Pin>& pins) {
  for (const std::string& line : lines(text)) {
    std::vector<std::string_view> w = words(line);
    // lines drops blank lines, so there is a first word to look at.
    std::optional<Runtime> runtime = Runtime::from_key(w.front());
    if (!runtime) continue;
    // A line may list several versions for one tool, and each becomes a pin of its own: "python
    // 3.12 3.11" gives two.
    for (std::size_t i = 1; i < w.size(); ++i) add_pin(pins, source, *runtime, w[i]);
  }
}

void read_gemfile(std::string_view text, const PinSource& source, std::vector<Pin>& pins) {
  for (const std::string& line : lines(text)) {
    if (line.size() < 5 || line.compare(0, 5, "ruby ") != 0) continue;
    std::string rest = core::text::trim(std::string_view(line).substr(5));
    // Only a quoted version is read. A line such as ruby file: ".ruby-version" names another file
    // and gives no pin here.
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) continue;
    // The options after the first comma are cut and add_pin takes the quotes off: ruby "3.2.2",
    // engine: "jruby" gives 3.2.2.
    add_pin(pins, source, Runtime::ruby, std::string_view(rest).substr(0, rest.find(',')));
  }
}

// A pin from a "name" and "version" object of "devEngines".
void read_engine(const json& engine, const PinSource& source, std::vector<Pin>& pins) {
  const std::string* name = string_member(engine, "name");
  const std::string* version = string_member(engine, "version");
  if (name == nullptr || version == nullptr) return;
  if (std::optional<Runtime> runtime = Runtime::from_key(*name)) add_pin(pins, source, *runtime, *version);
}

std::optional<std::string> read_package_json(std::string_view text, const PinSource& source, std::vector<Pin>& pins) {
  std::string error;
  std::optional<json> doc = parse_json(text, error);
  if (!doc) return error;
  if (const std::string* manager = string_member(*doc, "packageManager")) {
    std::size_t at = manager->find('@');
    if (at != std::string::npos) {
      if (std::optional<Runtime> runtime = Runtime::from_key(std::string_view(*manager).substr(0, at)))
        add_pin(pins, source, *runtime, std::string_view(*manager).substr(at + 1));
    }
  }
  // Valid JSON that isn't an object holds no pins, which is no problem to report.
  if (!doc->is_object()) return std::nullopt;
  if (auto volta = doc->find("volta"); volta != doc->end() && volta->is_object()) {
    for (const auto& [key, value] : volta->items()) {
      // Keys that name no known runtime are passed over, as are values that aren't strings.
      std::optional<Runtime> runtime = Runtime::from_key(key);
      if (runtime && value.is_string()) add_pin(pins, source, *runtime, value.get_ref<const std::string&>());
    }
  }
  if (auto engines = doc->find("devEngines"); engines != doc->end() && engines->is_object()) {
    for (const char* member : {"packageManager", "runtime"}) {
      auto it = engines->find(member);
      if (it == engines->end()) continue;
      // Each member may be a single engine or a list of them; both forms go through read_engine.
      if (it->is_array()) {
        for (const json& engine : *it) read_engine(engine, source, pins);
      } else {
        read_engine(*it, source, pins);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_mise(std::string_view text, const PinSource& source, std::vector<Pin>& pins) {
  auto doc = core::toml::parse(text);
  if (!doc) return doc.error().text();
  const core::toml::Value* tools = nullptr;
  for (const auto& [key, value] : doc->table)
    if (key == "tools") tools = &value;
  // A file without a table of tools is fine and simply adds no pins.
  if (tools == nullptr || !tools->is_table()) return std::nullopt;
  // Members in key order, whatever order the file writes them in.
  std::vector<const std::pair<std::string, core::toml::Value>*> members;
  for (const auto& member : tools->table) members.push_back(&member);
  // A stable sort, so entries with equal keys would keep the order of the file.
  std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* member : members) {
    std::optional<Runtime> runtime = Runtime::from_key(member->first);
    // Unknown tools are left before their value is looked at, so only the values of known ones can
    // cause a problem.
    if (!runtime) continue;
    const core::toml::Value& value = member->second;
    // A tool's value is a string, a table with a "version", or an array of either. Putting a
    // single value into a list of one lets the loop below handle all the forms.
    std::vector<const core::toml::Value*> elements;
    if (value.type == core::toml::Value::Type::array) {
      for (const auto& element : value.array) elements.push_back(&element);
    } else {
      elements.push_back(&value);
    }
    for (const core::toml::Value* element : elements) {
      const core::toml::Value* version = element;
      if (element->is_table()) {
        version = nullptr;
        for (const auto& [key, v] : element->table)
          if (key == "version") version = &v;
      }
      // One value of another shape ends the reading of this file. Pins added before it stay in the
      // list, but Collector::finish puts the problem in place of the list.
      if (version == nullptr || version->type != core::toml::Value::Type::string)
        return "unexpected value for " + member->first;
      add_pin(pins, source, *runtime, version->text);
    }
  }
  return std::nullopt;
}

// The names Collector::file looks at. read_pin_file has a branch for each format except the mise
// ones, which reach its last line, so a new name with another format needs a branch there too.
constexpr std::array<std::string_view, 12> kPinFileNames{
    ".nvmrc",   ".node-version", ".ruby-version", ".python-version", ".tool-versions",  "Gemfile",
    ".fvmrc",   "package.json",  "mise.toml",     ".mise.toml",      "mise.local.toml", ".mise.local.toml"};

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The major version of a Cypress dependency range: "^13.6.0" gives "13", "*" gives "latest".
std::string cypress_major(std::string_view range) {
  // Skips the operators in front of the first number: ">=12.0 <14" gives "12". A range that starts
  // with any other text has no leading digits and gives "latest".
  while (!range.empty() && std::string_view("^~=><v ").find(range.front()) != std::string_view::npos)
    range.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < range.size() && range[digits] >= '0' && range[digits] <= '9') ++digits;
  return digits == 0 ? std::string("latest") : std::string(range.substr(0, digits));
}

// Reads one default-version file of the home folder; a missing file adds nothing.
std::optional<std::string> read_home_file(const fs::path& path, std::string_view kind, const PinSource& source,
                                          std::vector<Pin>& pins) {
  FileText read = read_text(path);
  // A missing file has no text either, so this test must come before the one for a failed read.
  if (read.not_found()) return std::nullopt;
  if (!read.text) return problem(path, read.reason);
  if (auto p = read_pin_file(kind, *read.text, source, pins)) return problem(path, *p);
  return std::nullopt;
}

// A JSON file of a tool that may be absent: none when it can't be read, else its value or the
// problem of its text.
std::optional<json> read_tool_json(const fs::path& path, std::optional<std::string>& trouble) {
  FileText read = read_text(path);
  // Any failed read counts as the tool being absent, so only text that can't be parsed sets the
  // trouble. Callers can tell the two apart by that alone.
  if (!read.text) return std::nullopt;
  std::string error;
  std::optional<json> doc = parse_json(*read.text, error);
  if (!doc) trouble = problem(path, error);
  return doc;
}

std::optional<std::string> read_volta(const fs::path& home, std::vector<Pin>& pins) {
  const fs::path path = home / ".volta/tools/user/platform.json";
  std::optional<std::string> trouble;
  std::optional<json> doc = read_tool_json(path, trouble);
  if (!doc || !doc->is_object()) return trouble;
  const PinSource source = PinSource::default_(path);
  const json* node = nullptr;
  // The pointer leads into doc, which stays alive until the function returns.
  if (auto it = doc->find("node"); it != doc->end() && it->is_object()) node = &*it;
  const std::pair<const char*, Runtime> wanted[] = {
      {"runtime", Runtime::node}, {"npm", Runtime::npm}, {"pnpm", Runtime::pnpm}, {"yarn", Runtime::yarn}};
  for (const auto& [key, runtime] : wanted) {
    const json* value = nullptr;
    // The "node" object is asked first and the top level only when it lacks the key. A member of
    // "node" that is null therefore gives no pin, whatever the top level says.
    if (node != nullptr && node->contains(key)) value = &(*node)[key];
    else if (doc->contains(key)) value = &(*doc)[key];
    if (value != nullptr && value->is_string()) add_exact(pins, source, runtime, value->get_ref<const std::string&>());
  }
  return std::nullopt;
}

std::optional<std::string> read_corepack(const fs::path& home, std::vector<Pin>& pins) {
  // Both places are read, and when both files exist the pins of both are added.
  for (const char* name : {".cache/node/corepack/lastKnownGood.json", ".cache/node/corepack/v1/lastKnownGood.json"}) {
    const fs::path path = home / name;
    std::optional<std::string> trouble;
    std::optional<json> doc = read_tool_json(path, trouble);
    // Text that can't be parsed stops here; a file that is absent or can't be read only moves on
    // to the next place.
    if (trouble) return trouble;
    if (!doc || !doc->is_object()) continue;
    for (const auto& [key, value] : doc->items()) {
      std::optional<Runtime> runtime = Runtime::from_key(key);
      if (runtime && value.is_string())
        add_exact(pins, PinSource::default_(path), *runtime, value.get_ref<const std::string&>());
    }
  }
  return std::nullopt;
}

std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  // c_str() would end at an embedded null character and open a different folder.
  if (folder.native().find('\0') != std::string::npos) return names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::optional<std::string> read_mise_tracked(const fs::path& home, std::vector<Pin>& pins) {
  const fs::path folder = home / ".local/state/mise/tracked-configs";
  for (const std::string& name : entry_names(folder)) {
    auto resolved = core::CanonicalPath::make(folder / name);
    // An entry that no longer resolves, such as a link to a deleted project, is skipped.
    if (!resolved) continue;
    const fs::path& file = resolved->path();
    // The resolved file's own name picks the format, since the entry's name in this folder need
    // not match it.
    const std::string_view kind = file.filename() == ".tool-versions" ? ".tool-versions" : "mise.toml";
    FileText read = read_text(file);
    // Once an entry has resolved, a failed read is a problem that ends the reading of all home
    // pins.
    if (!read.text) return problem(file, read.reason);
    if (auto p = read_pin_file(kind, *read.text, PinSource::mise(file), pins)) return problem(file, *p);
  }
  return std::nullopt;
}

std::optional<std::string> read_home_pins(const fs::path& home, std::vector<Pin>& pins) {
  // Pairs each file with the pin file name whose format it shares, which picks the branch in
  // read_pin_file. The alias file of nvm, for instance, is read like a .nvmrc: its first line that
  // isn't blank is the Node version.
  static constexpr std::pair<const char*, std::string_view> kDefaults[] = {
      {".nvm/alias/default", ".nvmrc"},
      {".rbenv/version", ".ruby-version"},
      {".pyenv/version", ".python-version"},
      {".python-version", ".python-version"},
      {".config/uv/.python-version", ".python-version"},
      {".ruby-version", ".ruby-version"},
      {".tool-versions", ".tool-versions"},
      {".config/mise/config.toml", "mise.toml"},
      {".config/mise/mise.toml", "mise.toml"},
  };
  for (const auto& [name, kind] : kDefaults) {
    const fs::path path = home / name;
    // The first problem ends the reading, and the sources after it aren't looked at.
    if (auto p = read_home_file(path, kind, PinSource::default_(path), pins)) return p;
  }
  if (auto p = read_volta(home, pins)) return p;
  if (auto p = read_corepack(home, pins)) return p;
  return read_mise_tracked(home, pins);
}

std::optional<std::string> read_venvs_below(const fs::path& folder, std::vector<Venv>& venvs) {
  for (const Child& child : children(folder))
    if (auto p = read_venv(child.path, venvs)) return p;
  return std::nullopt;
}

std::optional<std::string> read_home_venvs(const fs::path& home, std::vector<Venv>& venvs) {
  static constexpr const char* kFolders[] = {
      ".virtualenvs",          ".local/pipx/venvs",        ".local/share/pipx/venvs",
      ".local/share/uv/tools", ".local/share/virtualenvs", "Library/Caches/pypoetry/virtualenvs",
  };
  const core::places::Bases bases = core::places::Bases::of(home);
  for (const char* name : kFolders)
    if (auto p = read_venvs_below(core::places::folder(bases, name), venvs)) return p;
  // Environments made by pyenv lie one level deeper, under the "envs" folder of each installed
  // version.
  for (const Child& version : children(home / ".pyenv/versions"))
    if (auto p = read_venvs_below(version.path / "envs", venvs)) return p;
  return std::nullopt;
}

}  // namespace

// The error text comes back without a path, because only the caller knows which file was read; the
// callers here add it with problem.
std::optional<std::string> read_pin_file(std::string_view kind, std::string_view text, const PinSource& source,
                                         std::vector<Pin>& pins) {
  if (kind == ".nvmrc" || kind == ".node-version" || kind == ".ruby-version") {
    std::vector<std::string> found = lines(text);
    // These files hold one version, so only the first line with text counts.
    if (!found.empty()) add_pin(pins, source, kind == ".ruby-version" ? Runtime::ruby : Runtime::node, found.front());
    return std::nullopt;
  }
  if (kind == ".python-version") {
    // A Python version file may list several versions, and each line becomes a pin.
    for (const std::string& line : lines(text)) add_pin(pins, source, Runtime::python, line);
    return std::nullopt;
  }
  if (kind == ".tool-versions") {
    read_tool_versions(text, source, pins);
    return std::nullopt;
  }
  if (kind == "Gemfile") {
    read_gemfile(text, source, pins);
    return std::nullopt;
  }
  if (kind == ".fvmrc") {
    std::string error;
    std::optional<json> doc = parse_json(text, error);
    if (!doc) return error;
    if (const std::string* flutter = string_member(*doc, "flutter")) add_pin(pins, source, Runtime::flutter, *flutter);
    return std::nullopt;
  }
  if (kind == "package.json") return read_package_json(text, source, pins);
  // Every kind not handled above is read as mise's TOML, so callers must pass a known name.
  return read_mise(text, source, pins);
}

void Collector::dir(const fs::path& folder) {
  // The first issue ends the collecting: later folders and files are not read, since finish
  // reports that issue instead of the pins.
  if (issue_) return;
  if (auto p = read_venv(folder, venvs_)) {
    issue_ = std::move(p);
    return;
  }
  if (folder.filename() != ".fvm") return;
  const PinSource source = PinSource::project(".fvm");
  const fs::path config = folder / "fvm_config.json";
  FileText read = read_text(config);
  // A missing config file is normal, and the version file below is still tried.
  if (!read.not_found()) {
    if (!read.text) {
      issue_ = problem(config, read.reason);
      return;
    }
    std::string error;
    std::optional<json> doc = parse_json(*read.text, error);
    if (!doc) {
      issue_ = problem(config, error);
      return;
    }
    // Both key names are read, so a file that has both gives two pins.
    for (const char* key : {"flutterSdkVersion", "flutter"})
      if (const std::string* v = string_member(*doc, key)) add_exact(pins_, source, Runtime::flutter, *v);
  }
  const fs::path version = folder / "version";
  read = read_text(version);
  if (read.not_found()) return;
  if (!read.text) {
    issue_ = problem(version, read.reason);
    return;
  }
  // The whole file is one value here, not split into lines or cut at "#".
  std::string trimmed = core::text::trim(*read.text);
  if (!trimmed.empty()) pins_.push_back(Pin{source, std::move(trimmed), Runtime::flutter});
}

void Collector::file(const fs::path& path, std::string_view name) {
  // Tested first, as most files are no pin files and must not be read.
  if (std::find(kPinFileNames.begin(), kPinFileNames.end(), name) == kPinFileNames.end()) return;
  if (issue_) return;
  const PinSource source = PinSource::project(std::string(name));
  FileText read = read_text(path);
  if (name != "package.json") {
    if (!read.text) issue_ = problem(path, read.reason);
    else if (auto p = read_pin_file(name, *read.text, source, pins_)) issue_ = problem(path, *p);
    return;
  }
  // Runs even when package.json couldn't be read, because the installed package's version doesn't
  // depend on that text.
  read_cypress(path, read.text);
  // Within one package.json a later problem replaces an earlier one.
  if (!read.text) {
    issue_ = problem(path, read.reason);
  } else if (contains(*read.text, "packageManager") || contains(*read.text, "volta") ||
             contains(*read.text, "devEngines")) {
    // The text is parsed only when one of the three member names appears in it. A broken
    // package.json without them raises no issue here.
    if (auto p = read_pin_file("package.json", *read.text, source, pins_)) issue_ = problem(path, *p);
  }
}

// The Cypress version a project uses: the installed one's, or else the major version its own
// package.json asks for.
void Collector::read_cypress(const fs::path& path, const std::optional<std::string>& project_text) {
  if (!path.has_parent_path()) return;
  const PinSource source = PinSource::project("package.json");
  const fs::path installed_file = path.parent_path() / "node_modules/cypress/package.json";
  FileText read = read_text(installed_file);
  std::string error;
  if (read.text) {
    std::optional<json> doc = parse_json(*read.text, error);
    if (!doc) issue_ = problem(installed_file, error);
    else if (const std::string* v = string_member(*doc, "version")) add_exact(pins_, source, Runtime::cypress, *v);
    // An installed copy that can be read settles the matter, even when it gives no version: the
    // range in the project's package.json is then not looked at.
    return;
  }
  // A text search spares the parse for the many projects that don't name the package at all.
  if (!project_text || !contains(*project_text, "\"cypress\"")) return;
  std::optional<json> doc = parse_json(*project_text, error);
  // The parse error is dropped here; Collector::file reports it when the file also holds pins it
  // has to read.
  if (!doc || !doc->is_object()) return;
  // A package listed in both groups gives two pins, one for each range.
  for (const char* group : {"devDependencies", "dependencies"}) {
    auto it = doc->find(group);
    if (it == doc->end()) continue;
    if (const std::string* range = string_member(*it, "cypress"))
      pins_.push_back(Pin{source, cypress_major(*range), Runtime::cypress});
  }
}

// Callable only on an rvalue, because the gathered lists are moved into the result and the
// collector is empty afterwards.
RuntimeUse Collector::finish(const fs::path& home, std::int64_t now_ms) && {
  RuntimeUse use;
  // An issue takes the place of the whole pin list, and the home folder's pins aren't read then: a
  // partial list could make a version that is in use look unused.
  if (issue_) {
    use.pins = *issue_;
  } else if (auto p = read_home_pins(home, pins_)) {
    use.pins = std::move(*p);
  } else {
    use.pins = std::move(pins_);
  }
  // Environments have an outcome of their own, so they are read and returned even when the pins
  // ended in a problem.
  if (auto p = read_home_venvs(home, venvs_)) use.venvs = std::move(*p);
  else use.venvs = std::move(venvs_);
  use.home = home;
  use.now_ms = now_ms;
  return use;
}

}  // namespace quorvel::devices::runtimes
