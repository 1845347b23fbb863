#pragma once
// The words the cache catalogue and the version rules share: which rule a catalogue entry's
// version folders follow (`VersionKind`, with the language runtime and version manager it
// names), the answer for one folder (`VersionStatus`), and `VersionCheck`, the question the
// cache assessment asks. The rules that answer it read projects, devices and installs and live
// with the devices; the catalogue and the assessments here only name them.

#include <cassert>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::safety {

namespace runtimes {

// A language runtime or package manager whose versions are installed side by side. The byte is
// the one a catalogue entry's version rule carries (0 to 7).
class Runtime {
 public:
  enum Value : std::uint8_t { node, python, ruby, pnpm, yarn, npm, flutter, cypress };

  constexpr Runtime(Value value) : value_(value) {}

  // The runtime a pin file's tool key names: the key trimmed of Unicode white space, then
  // compared exactly ("node" and "nodejs" are Node; "Node" and "cypress" are no key).
  static std::optional<Runtime> from_key(std::string_view key);

  constexpr Value value() const { return value_; }
  // "Node", "Python", "Ruby", "pnpm", "Yarn", "npm", "Flutter", "Cypress".
  std::string_view display_name() const;

  constexpr bool operator==(const Runtime&) const = default;

 private:
  Value value_;
};

// The version manager owning a catalogue entry's install folders, in the order of the catalogue's
// byte (0 to 11).
enum class VersionManager : std::uint8_t { nvm, fnm, volta, mise, asdf, rbenv, pyenv, uv, pnpm, corepack, fvm, cypress };

// "nvm", "fnm", "Volta", "mise", "asdf", "rbenv", "pyenv", "uv", "pnpm", "Corepack", "FVM",
// "Cypress".
std::string_view display_name(VersionManager manager);

}  // namespace runtimes

// The version rule of a catalogue entry whose children are installed versions. `runtime`
// carries the language runtime its folders hold; every other rule stands alone.
class VersionKind {
 public:
  enum class Rule : std::uint8_t {
    runtime,
    gradle_version,
    gradle_distribution,
    gradle_daemon_logs,
    android_ndk,
    android_build_tools,
    android_platform,
    android_system_image,
    device_support,
    ide_settings,
    editor_cached_data,
    workspace_storage,
    editor_extension,
    versioned_engine,
    xcode_archive,
    agent_plugin_version,
    agent_temp_folder,
    agent_vm,
  };

  // Every rule but `runtime`, which is made from its runtime.
  constexpr VersionKind(Rule rule) : rule_(rule) { assert(rule != Rule::runtime); }
  constexpr VersionKind(runtimes::Runtime runtime) : rule_(Rule::runtime), runtime_(runtime) {}

  constexpr Rule rule() const { return rule_; }
  // The runtime of a `runtime` rule; Node for every other rule, where it means nothing.
  constexpr runtimes::Runtime runtime() const { return runtime_; }

  constexpr bool operator==(const VersionKind&) const = default;

 private:
  Rule rule_;
  runtimes::Runtime runtime_ = runtimes::Runtime::node;
};

// The version manager of a `runtime` rule's folders; the other rules ignore it.
using VersionManager = runtimes::VersionManager;

// The answer for one version folder.
struct VersionStatus {
  // It may be offered; each note becomes a reason for the user to review.
  struct Free {
    std::vector<std::string> notes;
    bool operator==(const Free&) const = default;
  };
  // It must stay, for this reason.
  struct InUse {
    std::string text;
    bool operator==(const InUse&) const = default;
  };
  // It can't be decided, for this reason; it is not offered.
  struct Unknown {
    std::string text;
    bool operator==(const Unknown&) const = default;
  };

  std::variant<Free, InUse, Unknown> value;

  static VersionStatus free(std::vector<std::string> notes = {}) { return {Free{std::move(notes)}}; }
  static VersionStatus in_use(std::string text) { return {InUse{std::move(text)}}; }
  static VersionStatus unknown(std::string text) { return {Unknown{std::move(text)}}; }

  bool is_free() const { return std::holds_alternative<Free>(value); }
  bool is_in_use() const { return std::holds_alternative<InUse>(value); }
  bool is_unknown() const { return std::holds_alternative<Unknown>(value); }

  bool operator==(const VersionStatus&) const = default;
};

// Whether an installed version folder is still in use. Made once per scan and then only read, so
// one value answers every assessment, also from several threads at once.
class VersionCheck {
 public:
  virtual ~VersionCheck() = default;

  // The answer for the version folder at `path`, a child of a catalogue entry with the rule
  // `kind`; `manager` counts only for a runtime rule.
  virtual VersionStatus status(VersionKind kind, VersionManager manager, const std::filesystem::path& path) const = 0;
};

}  // namespace quorvel::safety
