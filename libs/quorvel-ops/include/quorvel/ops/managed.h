#pragma once
// What the organisation forces on this program: protected places and kept folder names added to
// the user's own, and three permissions that switch off permanent deletion, cleaning from the
// command line and agents' requests. Only values the system reports as forced count, so a user
// can neither fake nor lift a policy.
//
// Where the forced values come from is a `PreferenceSource`. On Linux the system source reads
// system-wide policy files: JSON objects in `/etc/quorvel/policies/managed/`, taken in name
// order, a later file's key replacing an earlier one's. A file counts only when it and every
// folder from the system root down to it are owned by root and writable by no one else; nothing
// in the user's own folders counts.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/json.h"

namespace quorvel::ops::managed {

// The application the policy is kept for.
inline constexpr std::string_view kDomain = "com.quorvel.desktop";

// One preference value as the system holds it.
struct PreferenceValue;
using PreferenceArray = std::vector<PreferenceValue>;
struct PreferenceValue {
  struct Number {
    double value = 0;
    bool operator==(const Number&) const = default;
  };
  struct Dictionary {
    bool operator==(const Dictionary&) const = default;
  };
  // A date, data or anything else the conversion does not keep.
  struct Other {
    bool operator==(const Other&) const = default;
  };
  std::variant<bool, std::string, Number, PreferenceArray, Dictionary, Other> value;
  bool operator==(const PreferenceValue&) const = default;
};

// Where forced preferences are asked for.
class PreferenceSource {
 public:
  virtual ~PreferenceSource() = default;
  // Whether the organisation forces `key` for `kDomain`.
  virtual bool is_forced(std::string_view key) const = 0;
  // The value of `key`, or none.
  virtual std::optional<PreferenceValue> value(std::string_view key) const = 0;
};

// The system's own source: on Linux, the policy files below the policy root (below).
std::unique_ptr<PreferenceSource> system_source();

// The folder the system source reads the policy files under, in place of the system root, with
// the same ownership checks from it down: the test host points it at a temporary tree while the
// fixed places of programs stay on the real system. An empty path (the default) follows
// `path::system_root`, which only in-process tests move. Safe to call from any thread.
void set_policy_root(std::filesystem::path root);
std::filesystem::path policy_root();

// The forced policy. With nothing forced: two empty lists and three absent permissions; only a
// forced false switches a feature off.
struct Managed {
  std::vector<std::filesystem::path> protected_paths;
  std::vector<std::string> protected_names;
  std::optional<bool> allow_permanent_delete;
  std::optional<bool> allow_command_line_clean;
  std::optional<bool> allow_agent_requests;
  bool operator==(const Managed&) const = default;

  // Reads the system's forced preferences anew; never fails.
  static Managed read();
  static Managed read(const PreferenceSource& source);
};

// "~/rest" becomes HOME joined with "rest"; any other text, or any text when HOME is not set,
// is a path as written.
std::filesystem::path expand_home(std::string_view text);

// A boolean or a string as itself, an array as the array of its converted elements (those that
// convert to nothing left out); a number, dictionary or other value gives nothing.
std::optional<core::Json> to_json(const PreferenceValue& value);

// The JSON form: "protected_paths", "protected_names", "allow_permanent_delete",
// "allow_command_line_clean", "allow_agent_requests" in this order, an absent permission as null.
void write_json(core::JsonWriter& w, const Managed& managed);
core::Result<std::string> to_json_text(const Managed& managed);

}  // namespace quorvel::ops::managed

namespace quorvel::ops {
using managed::Managed;
}  // namespace quorvel::ops
