/*
 * Turns a device report into JSON text, and tells which field of a device holds text that isn't
 * valid UTF-8. to_json_text passes one writer down from the report to its devices and runtimes,
 * and from a device to its apps and their projects, so keys come out in the order of the calls.
 * unwritable_field is a separate check that to_json_text doesn't run itself. Its helpers mirror
 * the text fields the writers put out, so a new text field of a device needs a place in both.
 */
#include "quorvel/devices/report.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "quorvel/core/text.h"

namespace quorvel::devices {

using core::JsonWriter;

namespace {

// Writes only the value, so the caller must have written the key just before.
void optional_path(JsonWriter& w, const std::optional<std::filesystem::path>& p) {
  if (p) w.path(*p);
  else w.null();
}

// Null keeps "not known" apart from false.
void optional_boolean(JsonWriter& w, const std::optional<bool>& b) {
  if (b) w.boolean(*b);
  else w.null();
}

bool utf8(std::string_view text) { return core::text::is_valid_utf8(text); }
bool utf8_or_none(const std::optional<std::string>& text) { return !text || utf8(*text); }
// Checks the path's raw bytes, since a file name on disk need not be valid UTF-8.
bool utf8_or_none(const std::optional<std::filesystem::path>& path) { return !path || utf8(path->native()); }

bool writes(const ProjectMatch& match) {
  return utf8(match.root.native()) && utf8(match.name) && utf8_or_none(match.file);
}

bool writes(const App& app) {
  return utf8(app.id) && utf8_or_none(app.name) && utf8_or_none(app.version) &&
         (!app.project || writes(*app.project)) && utf8_or_none(app.tool);
}

bool writes(const AppsRead& read) {
  // Of the alternatives, only Unreadable puts text of its own into the JSON.
  const auto* failed = std::get_if<apps_read::Unreadable>(&read);
  return !failed || utf8(failed->why);
}

}  // namespace

// Gives the device's top-level key, not the exact spot: a bad version of one app is reported as
// "apps". The view points to a string literal, so it stays valid after the return.
std::optional<std::string_view> unwritable_field(const Device& device) {
  // Every check runs before the loop looks at the results, and the order of this list decides
  // which field is named when several are bad. Kind, platform and state are left out because their
  // text comes from the fixed names below.
  const std::pair<std::string_view, bool> fields[] = {
      {"id", utf8(device.id)},
      {"name", utf8(device.name)},
      {"os", utf8(device.os)},
      {"model", utf8_or_none(device.model)},
      {"path", utf8_or_none(device.path)},
      {"apps", std::all_of(device.apps.begin(), device.apps.end(), [](const App& a) { return writes(a); })},
      {"apps_read", writes(device.apps_read)},
      {"runtime", utf8_or_none(device.runtime)},
      {"launched_from", utf8_or_none(device.launched_from)},
      {"definition", utf8_or_none(device.definition)},
      {"read_error", utf8_or_none(device.read_error)},
  };
  for (const auto& [key, ok] : fields) {
    if (!ok) return key;
  }
  return std::nullopt;
}

std::string_view json_name(DeviceKind kind) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when one is added. The return after the switch only serves values outside the enumeration.
  switch (kind) {
    case DeviceKind::simulator: return "simulator";
    case DeviceKind::emulator: return "emulator";
    case DeviceKind::phone: return "phone";
  }
  return "simulator";
}

std::string_view json_name(Platform platform) {
  switch (platform) {
    case Platform::ios: return "ios";
    case Platform::watchos: return "watchos";
    case Platform::tvos: return "tvos";
    case Platform::visionos: return "visionos";
    case Platform::android: return "android";
  }
  return "ios";
}

std::string_view json_name(DeviceState state) {
  switch (state) {
    case DeviceState::running: return "running";
    case DeviceState::off: return "off";
    case DeviceState::unavailable: return "unavailable";
  }
  return "off";
}

// The spelling for people to read; json_name gives the lower-case form that goes into the JSON.
std::string_view display_name(Platform platform) {
  switch (platform) {
    case Platform::ios: return "iOS";
    case Platform::watchos: return "watchOS";
    case Platform::tvos: return "tvOS";
    case Platform::visionos: return "visionOS";
    case Platform::android: return "Android";
  }
  return "iOS";
}

std::string_view kind_name(const AppsRead& read) {
  return std::visit(
      [](const auto& r) -> std::string_view {
        using R = std::decay_t<decltype(r)>;
        // The tests run at compile time, one for each alternative. The last branch takes whatever
        // is left, so a new alternative would be called "unreadable" until it gets a test of its
        // own.
        if constexpr (std::is_same_v<R, apps_read::Disk>) return "disk";
        else if constexpr (std::is_same_v<R, apps_read::Live>) return "live";
        else if constexpr (std::is_same_v<R, apps_read::Earlier>) return "earlier";
        else if constexpr (std::is_same_v<R, apps_read::Never>) return "never";
        else return "unreadable";
      },
      read);
}

void write_json(JsonWriter& w, const ProjectMatch& match) {
  w.begin_object();
  w.key("root").path(match.root);
  w.key("name").string(match.name);
  // A project found through a build has no project file, and null is written for it.
  w.key("file");
  optional_path(w, match.file);
  w.key("exists").boolean(match.exists);
  w.end_object();
}

void write_json(JsonWriter& w, const App& app) {
  w.begin_object();
  w.key("id").string(app.id);
  w.key("name").optional_string(app.name);
  w.key("version").optional_string(app.version);
  w.key("bytes").optional_integer(app.bytes);
  w.key("data_bytes").optional_integer(app.data_bytes);
  w.key("installed_ms").optional_integer(app.installed_ms);
  w.key("debuggable");
  optional_boolean(w, app.debuggable);
  w.key("project");
  if (app.project) write_json(w, *app.project);
  else w.null();
  w.key("tool").optional_string(app.tool);
  w.end_object();
}

void write_json(JsonWriter& w, const AppsRead& read) {
  w.begin_object();
  w.key("kind").string(kind_name(read));
  // The keys after "kind" depend on the alternative: live has a time, earlier a time and whether
  // it started, unreadable a reason. Disk and never have the kind alone.
  if (const auto* live = std::get_if<apps_read::Live>(&read)) {
    w.key("at_ms").integer(live->at_ms);
  } else if (const auto* earlier = std::get_if<apps_read::Earlier>(&read)) {
    w.key("at_ms").integer(earlier->at_ms);
    w.key("started").boolean(earlier->started);
  } else if (const auto* failed = std::get_if<apps_read::Unreadable>(&read)) {
    w.key("why").string(failed->why);
  }
  w.end_object();
}

void write_json(JsonWriter& w, const Device& device) {
  w.begin_object();
  w.key("id").string(device.id);
  w.key("kind").string(json_name(device.kind));
  w.key("platform").string(json_name(device.platform));
  w.key("name").string(device.name);
  w.key("os").string(device.os);
  w.key("model").optional_string(device.model);
  w.key("path");
  optional_path(w, device.path);
  w.key("bytes").unsigned_integer(device.bytes);
  w.key("state").string(json_name(device.state));
  w.key("last_used_ms").optional_integer(device.last_used_ms);
  // The array is written even when it is empty; apps_read after it tells how the list came about,
  // so the two belong together.
  w.key("apps").begin_array();
  for (const App& app : device.apps) write_json(w, app);
  w.end_array();
  w.key("apps_read");
  write_json(w, device.apps_read);
  w.key("runtime").optional_string(device.runtime);
  w.key("launched_from");
  optional_path(w, device.launched_from);
  w.key("snapshot_bytes").optional_integer(device.snapshot_bytes);
  w.key("definition");
  optional_path(w, device.definition);
  w.key("read_error").optional_string(device.read_error);
  w.end_object();
}

void write_json(JsonWriter& w, const SimRuntime& runtime) {
  w.begin_object();
  w.key("id").string(runtime.id);
  w.key("identifier").string(runtime.identifier);
  w.key("platform").string(json_name(runtime.platform));
  w.key("name").string(runtime.name);
  w.key("build").optional_string(runtime.build);
  w.key("bytes").unsigned_integer(runtime.bytes);
  w.key("last_used_ms").optional_integer(runtime.last_used_ms);
  w.key("devices").unsigned_integer(runtime.devices);
  w.key("deletable").boolean(runtime.deletable);
  w.end_object();
}

void write_json(JsonWriter& w, const DeviceReport& report) {
  w.begin_object();
  // Devices and runtimes keep the order the report has them in; nothing is sorted here.
  w.key("devices").begin_array();
  for (const Device& device : report.devices) write_json(w, device);
  w.end_array();
  w.key("runtimes").begin_array();
  for (const SimRuntime& runtime : report.runtimes) write_json(w, runtime);
  w.end_array();
  w.end_object();
}

core::Result<std::string> to_json_text(const DeviceReport& report) {
  JsonWriter w;
  write_json(w, report);
  // finish is called on an rvalue, which uses up the writer, and its Result is handed on, so a
  // failure reaches the caller.
  return std::move(w).finish();
}

}  // namespace quorvel::devices
