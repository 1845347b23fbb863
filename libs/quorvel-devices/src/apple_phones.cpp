// Connected Apple devices through devicectl: the run with its private output file, and the
// readers of its device and app lists.

#include "quorvel/devices/apple_phones.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "quorvel/adapters/util.h"
#include "quorvel/devices/projects.h"
#include "quorvel/core/tool_exec.h"

namespace quorvel::devices::phones {

namespace {

namespace fs = std::filesystem;
using core::Json;

// devicectl's answers are small; a file far larger than the tools' output cap is not one.
constexpr std::uint64_t kMaxOutputBytes = 8 * core::tool_exec::kToolOutputCap;

// A folder of its own in the temporary folder for one devicectl answer: made with mkdtemp (so
// mode 0700 and a name no one else holds), emptied and removed when the object goes.
class PrivateFolder {
 public:
  static std::optional<PrivateFolder> make() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return std::nullopt;
    std::string pattern = (base / "quorvel-devicectl-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return PrivateFolder(fs::path(pattern));
  }
  PrivateFolder(PrivateFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    if (path_.empty()) return;
    // Only the program we ran writes here; whatever files it left beside ours go too (links
    // as links, never followed).
    std::error_code ec;
    for (auto it = fs::directory_iterator(path_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      ::unlink(it->path().c_str());
    }
    ::rmdir(path_.c_str());
  }

  const fs::path& path() const { return path_; }

 private:
  explicit PrivateFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// The value at `pointer` (object keys only, as "/a/b"); null when a step is missing or not an
// object.
const Json* at(const Json& value, std::string_view pointer) {
  const Json* v = &value;
  while (!pointer.empty()) {
    pointer.remove_prefix(1);  // the "/"
    const auto slash = pointer.find('/');
    const std::string key(pointer.substr(0, slash));
    pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
    if (!v->is_object()) return nullptr;
    const auto it = v->find(key);
    if (it == v->end()) return nullptr;
    v = &*it;
  }
  return v;
}

const std::string* string_at(const Json& value, std::string_view pointer) {
  const Json* v = at(value, pointer);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// The string at the first pointer, else at the second.
const std::string* either(const Json& value, std::string_view first, std::string_view second) {
  const std::string* s = string_at(value, first);
  return s != nullptr ? s : string_at(value, second);
}

std::optional<std::string> copy(const std::string* s) { return s ? std::optional<std::string>(*s) : std::nullopt; }

std::optional<Platform> device_platform(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  if (*text == "iOS" || *text == "iPadOS") return Platform::ios;
  if (*text == "watchOS") return Platform::watchos;
  if (*text == "tvOS") return Platform::tvos;
  if (*text == "xrOS" || *text == "visionOS") return Platform::visionos;
  return std::nullopt;
}

}  // namespace

std::optional<Json> devicectl(const std::vector<std::string>& args, const core::CancellationToken& token) {
  const auto xcrun = core::tool_exec::program("xcrun");
  if (!xcrun) return std::nullopt;
  auto folder = PrivateFolder::make();
  if (!folder) return std::nullopt;
  const fs::path output = folder->path() / "devicectl.json";

  std::vector<std::string> command{"devicectl"};
  command.insert(command.end(), args.begin(), args.end());
  command.insert(command.end(), {"--json-output", output.native(), "--quiet"});
  const bool ran = core::tool_exec::run(*xcrun, command, token).has_value();
  const std::optional<std::string> text = adapters::util::read_regular(output, kMaxOutputBytes);
  if (!ran || !text) return std::nullopt;

  Json document = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

std::vector<AppleDevice> parse_apple_devices(const Json& document) {
  std::vector<AppleDevice> out;
  const Json* devices = at(document, "/result/devices");
  if (devices == nullptr || !devices->is_array()) return out;
  for (const Json& d : *devices) {
    const std::string* reality = either(d, "/properties/hardware/reality", "/hardwareProperties/reality");
    if (reality == nullptr || *reality != "physical") continue;
    const std::string* connection = either(d, "/properties/connection/state", "/connectionProperties/tunnelState");
    if (connection == nullptr || *connection != "connected") continue;
    const auto platform = device_platform(either(d, "/properties/hardware/platform", "/hardwareProperties/platform"));
    if (!platform) continue;
    const std::string* identifier = string_at(d, "/identifier");
    if (identifier == nullptr) continue;
    AppleDevice device;
    device.identifier = *identifier;
    const std::string* name = either(d, "/properties/state/name", "/deviceProperties/name");
    device.name = name ? *name : *identifier;
    device.model = copy(either(d, "/properties/hardware/marketingName", "/hardwareProperties/marketingName"));
    device.os_version =
        copy(either(d, "/properties/software/osVersionNumber/stringValue", "/deviceProperties/osVersionNumber"));
    device.platform = *platform;
    out.push_back(std::move(device));
  }
  return out;
}

std::vector<App> parse_apple_apps(const Json& document) {
  std::vector<App> out;
  const Json* apps = at(document, "/result/apps");
  if (apps == nullptr || !apps->is_array()) return out;
  bool marked = false;
  for (const Json& a : *apps) marked = marked || (a.is_object() && a.contains("builtByDeveloper"));
  for (const Json& a : *apps) {
    if (marked) {
      const Json* built = at(a, "/builtByDeveloper");
      if (built == nullptr || *built != Json(true)) continue;
    }
    const std::string* id = string_at(a, "/bundleIdentifier");
    if (id == nullptr || !projects::looks_like_id(*id)) continue;
    App app;
    app.id = *id;
    app.name = copy(string_at(a, "/name"));
    app.version = copy(string_at(a, "/version"));
    out.push_back(std::move(app));
  }
  return out;
}

}  // namespace quorvel::devices::phones
