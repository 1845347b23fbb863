// Simulators and runtime images from simctl's two JSON lists.

#include "quorvel/devices/ios.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "quorvel/adapters/util.h"
#include "quorvel/devices/ios_apps.h"
#include "quorvel/core/tool_exec.h"

namespace quorvel::devices::ios {

namespace {

namespace fs = std::filesystem;

// A JSON value that keeps every entry of an object, repeated keys included, so the readers can
// tell a listed key named twice from one named once.
struct Node {
  // `kind` tells which member below holds the value; the others keep their defaults. A `real`
  // stores no number, only the fact that one was there.
  enum class Kind { null, boolean, integer, unsigned_integer, real, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  std::string text;
  std::vector<Node> items;
  // A vector in document order, since a map would merge repeated keys.
  std::vector<std::pair<std::string, Node>> entries;

  static Node of(Kind kind) {
    Node n;
    n.kind = kind;
    return n;
  }
};

// simctl nests a few levels deep; a deeper document is not one of its lists, and refusing it
// keeps the tree's recursive destruction shallow.
constexpr std::size_t kMaxDepth = 64;

// Builds a `Node` tree from nlohmann's event parser.
class TreeBuilder {
 public:
  using Json = nlohmann::json;
  // `stack_` points into this tree, so the builder must not be moved or copied while a parse is
  // under way.
  Node root;

  bool null() { return add(Node{}); }
  bool boolean(bool b) {
    Node n = Node::of(Node::Kind::boolean);
    n.boolean = b;
    return add(std::move(n));
  }
  bool number_integer(Json::number_integer_t v) {
    Node n = Node::of(Node::Kind::integer);
    n.integer = v;
    return add(std::move(n));
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    Node n = Node::of(Node::Kind::unsigned_integer);
    n.unsigned_integer = v;
    return add(std::move(n));
  }
  // The number is dropped because no reader takes a fraction: `Fields::u64` refuses this kind, so
  // a size of 1.5 makes the document unreadable.
  bool number_float(Json::number_float_t, const Json::string_t&) { return add(Node::of(Node::Kind::real)); }
  bool string(Json::string_t& s) {
    Node n = Node::of(Node::Kind::string);
    n.text = std::move(s);
    return add(std::move(n));
  }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Node::Kind::object); }
  bool key(Json::string_t& k) {
    // Adds a null value as a placeholder, which `slot` hands out for the value that follows. A
    // repeated key gets a second entry instead of replacing the first.
    stack_.back()->entries.emplace_back(std::move(k), Node{});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::array); }
  bool end_array() { return close(); }
  // Returning false makes `sax_parse` fail, which `parse_tree` turns into none.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Where the next value goes: the root, the end of the open array, or the open object's last key.
  Node* slot() {
    // With nothing open, the value is the document itself.
    if (stack_.empty()) return &root;
    Node* top = stack_.back();
    // A new null element is appended and then filled in by the caller.
    if (top->kind == Node::Kind::array) return &top->items.emplace_back();
    return &top->entries.back().second;
  }
  bool add(Node n) {
    *slot() = std::move(n);
    return true;
  }
  bool open(Node::Kind kind) {
    // Sixty-four containers may be open at once and the next is refused. The test comes before
    // `slot`, so a refusal adds nothing to the tree.
    if (stack_.size() >= kMaxDepth) return false;
    Node* n = slot();
    n->kind = kind;
    stack_.push_back(n);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  // The open containers, outermost first. The pointers stay valid because values are added only to
  // the innermost one: a vector that holds an open node can't grow, and so can't relocate it,
  // until that node is closed.
  std::vector<Node*> stack_;
};

std::optional<Node> parse_tree(std::string_view text) {
  TreeBuilder builder;
  if (!nlohmann::json::sax_parse(text, &builder)) return std::nullopt;
  // The explicit move matters: `root` is a member, not a local variable, so a plain return would
  // copy the whole tree.
  return std::move(builder.root);
}

// Reads the listed keys of simctl's objects; the first thing out of place clears `ok`.
class Fields {
 public:
  // Once false it stays false. The readers carry on with default values after a fault, so callers
  // must test it before they use anything that was read.
  bool ok = true;

  bool object(const Node& n) { return n.kind == Node::Kind::object || fail(); }

  // The value of the listed `key` in `object`; none when missing. Named twice: unreadable.
  const Node* find(const Node& object, std::string_view key) {
    const Node* found = nullptr;
    // Goes on after a match, since a second one has to be noticed. The later value is then
    // returned, but `ok` is already false and the result gets thrown away.
    for (const auto& [k, v] : object.entries) {
      if (k != key) continue;
      if (found != nullptr) fail();
      found = &v;
    }
    return found;
  }

  std::optional<std::string> string(const Node& object, std::string_view key) {
    const Node* v = find(object, key);
    // A missing key is no fault, but a JSON null is: it is present with the wrong kind, so the
    // next test refuses it. `boolean` and `u64` follow the same rule.
    if (v == nullptr) return std::nullopt;
    // The comma runs `fail` for its effect and returns none.
    if (v->kind != Node::Kind::string) return fail(), std::nullopt;
    return v->text;
  }
  std::string required_string(const Node& object, std::string_view key) {
    auto v = string(object, key);
    // Turns a missing key into a fault. An empty string is accepted.
    if (!v) fail();
    return v.value_or(std::string());
  }
  std::optional<bool> boolean(const Node& object, std::string_view key) {
    const Node* v = find(object, key);
    if (v == nullptr) return std::nullopt;
    if (v->kind != Node::Kind::boolean) return fail(), std::nullopt;
    return v->boolean;
  }
  std::optional<std::uint64_t> u64(const Node& object, std::string_view key) {
    const Node* v = find(object, key);
    if (v == nullptr) return std::nullopt;
    if (v->kind == Node::Kind::unsigned_integer) return v->unsigned_integer;
    // A negative number can't be a size and counts as a fault; it is not wrapped to a huge value.
    if (v->kind == Node::Kind::integer && v->integer >= 0) return static_cast<std::uint64_t>(v->integer);
    return fail(), std::nullopt;
  }

 private:
  // The assignment's result is false, so `object` can write `test || fail()` and return it
  // directly.
  bool fail() { return ok = false; }
};

SimDevice read_device(Fields& f, const Node& n) {
  SimDevice d;
  if (!f.object(n)) return d;
  // The only key a device must have, since its id is built from it. The rest may be missing, but
  // one of the wrong kind still clears `ok`.
  d.udid = f.required_string(n, "udid");
  d.name = f.string(n, "name").value_or(std::string());
  d.state = f.string(n, "state").value_or(std::string());
  // Stays optional so that `device` can tell an explicit false from a missing key.
  d.is_available = f.boolean(n, "isAvailable");
  if (auto p = f.string(n, "dataPath")) d.data_path = fs::path(*p);
  d.data_path_size = f.u64(n, "dataPathSize");
  d.last_used_at = f.string(n, "lastUsedAt");
  d.device_type_identifier = f.string(n, "deviceTypeIdentifier");
  return d;
}

RuntimeImage read_image(Fields& f, const Node& n) {
  RuntimeImage r;
  if (!f.object(n)) return r;
  r.identifier = f.required_string(n, "identifier");
  r.runtime_identifier = f.string(n, "runtimeIdentifier");
  r.platform_identifier = f.string(n, "platformIdentifier");
  r.version = f.string(n, "version");
  r.build = f.string(n, "build");
  r.size_bytes = f.u64(n, "sizeBytes").value_or(0);
  r.last_used_at = f.string(n, "lastUsedAt");
  // An image that doesn't say whether it can be deleted counts as not deletable, and one without a
  // size counts as 0 bytes.
  r.deletable = f.boolean(n, "deletable").value_or(false);
  return r;
}

std::string_view last_part(std::string_view text) {
  const auto dot = text.rfind('.');
  // "com.apple.CoreSimulator.SimRuntime.iOS-17-2" gives "iOS-17-2"; text without a dot is returned
  // whole.
  return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

std::optional<Platform> family_platform(std::string_view family) {
  if (family == "iOS") return Platform::ios;
  if (family == "watchOS") return Platform::watchos;
  if (family == "tvOS") return Platform::tvos;
  if (family == "xrOS" || family == "visionOS") return Platform::visionos;
  return std::nullopt;
}

std::optional<Platform> simulator_platform(std::string_view platform_identifier) {
  const std::string_view part = last_part(platform_identifier);
  if (part == "iphonesimulator") return Platform::ios;
  if (part == "watchsimulator") return Platform::watchos;
  if (part == "appletvsimulator") return Platform::tvos;
  if (part == "xrsimulator") return Platform::visionos;
  return std::nullopt;
}

std::optional<std::int64_t> time_of(const std::optional<std::string>& text) {
  // A missing time and one that doesn't parse both give none, so a bad date does not spoil the
  // list.
  return text ? adapters::util::parse_iso8601_ms(*text) : std::nullopt;
}

}  // namespace

// All or nothing: a single device with a key of the wrong kind makes the whole list none, so a
// partly understood list is not taken for a full one.
std::optional<DeviceList> DeviceList::parse(std::string_view text) {
  const std::optional<Node> root = parse_tree(text);
  if (!root) return std::nullopt;
  Fields f;
  DeviceList list;
  if (!f.object(*root)) return std::nullopt;
  const Node* devices = f.find(*root, "devices");
  if (devices == nullptr || !f.object(*devices)) return std::nullopt;
  for (const auto& [runtime, array] : devices->entries) {
    if (array.kind != Node::Kind::array) return std::nullopt;
    std::vector<SimDevice> sims;
    for (const Node& n : array.items) sims.push_back(read_device(f, n));
    // A runtime named twice is not a fault: the later array replaces the earlier one. Both are
    // read, so a fault in either still clears `ok`.
    list.devices.insert_or_assign(runtime, std::move(sims));
  }
  // Tested once at the end, because `read_device` reports faults only through `ok`.
  if (!f.ok) return std::nullopt;
  return list;
}

std::optional<std::vector<RuntimeImage>> RuntimeImage::parse_list(std::string_view text) {
  const std::optional<Node> root = parse_tree(text);
  if (!root) return std::nullopt;
  Fields f;
  if (!f.object(*root)) return std::nullopt;
  // The map puts the images in key order whatever their order in the document, and for a repeated
  // key the last one stays.
  std::map<std::string, RuntimeImage> by_key;
  for (const auto& [key, n] : root->entries) by_key.insert_or_assign(key, read_image(f, n));
  if (!f.ok) return std::nullopt;
  std::vector<RuntimeImage> images;
  for (auto& [key, image] : by_key) images.push_back(std::move(image));
  return images;
}

RuntimeName runtime_name(std::string_view runtime_identifier) {
  const std::string_view part = last_part(runtime_identifier);
  // Only the first dash separates family and version: "iOS-17-2" splits into "iOS" and "17-2", and
  // the latter becomes "17.2". Without a dash the whole part is the family and the version is
  // empty.
  const auto dash = part.find('-');
  const std::string_view family = part.substr(0, dash);
  const std::string_view version = dash == std::string_view::npos ? std::string_view() : part.substr(dash + 1);
  RuntimeName out;
  out.platform = family_platform(family);
  // An unknown family keeps its own text: "fooOS-3-1" is named "fooOS 3.1" and has no platform.
  out.name = out.platform ? std::string(display_name(*out.platform)) : std::string(family);
  if (!version.empty()) {
    std::string dotted(version);
    std::replace(dotted.begin(), dotted.end(), '-', '.');
    out.name += " " + dotted;
  }
  return out;
}

Device device(const std::string& runtime_identifier, const SimDevice& sim, const Measure& measure) {
  const RuntimeName runtime = runtime_name(runtime_identifier);
  Device d;
  d.id = "simulator:" + sim.udid;
  d.kind = DeviceKind::simulator;
  // A simulator of an unknown family is filed under iOS and not dropped, while `d.os` still shows
  // the family's own name.
  d.platform = runtime.platform.value_or(Platform::ios);
  d.name = sim.name;
  d.os = runtime.name;
  if (sim.device_type_identifier) {
    std::string model(last_part(*sim.device_type_identifier));
    std::replace(model.begin(), model.end(), '-', ' ');
    // "iPhone-15-Pro" becomes "iPhone 15 Pro", which is left out when the simulator already has
    // that name.
    if (model != sim.name) d.model = std::move(model);
  }
  d.path = sim.data_path;
  // The comparison holds only for an explicit false, so a missing value does not make the device
  // unavailable. Unavailability wins over the state, and any state other than "Shutdown", an empty
  // one included, counts as running.
  if (sim.is_available == false) d.state = DeviceState::unavailable;
  else if (sim.state == "Shutdown") d.state = DeviceState::off;
  else d.state = DeviceState::running;
  if (sim.data_path) d.apps = read_apps(*sim.data_path, measure);
  // The size from the list is preferred, because measuring has to go through the folder. Without a
  // size or a path, `bytes` keeps its default, and a failed measurement gives 0.
  if (sim.data_path_size) d.bytes = *sim.data_path_size;
  else if (sim.data_path) d.bytes = measure(*sim.data_path).value_or(0);
  d.last_used_ms = time_of(sim.last_used_at);
  d.apps_read = apps_read::Disk{};
  d.runtime = runtime_identifier;
  return d;
}

std::vector<SimRuntime> parse_runtimes(std::string_view text, const DeviceList& devices) {
  std::vector<SimRuntime> out;
  const auto images = RuntimeImage::parse_list(text);
  // An unreadable list gives no runtimes, which the caller can't tell from an empty one.
  if (!images) return out;
  for (const RuntimeImage& image : *images) {
    // Without this identifier the image can't be matched to its simulators below.
    if (!image.runtime_identifier) continue;
    const RuntimeName fallback = runtime_name(*image.runtime_identifier);
    std::optional<Platform> platform = fallback.platform;
    if (image.platform_identifier) {
      // The image's own platform wins over the one in the runtime's name, but only when it is
      // recognised. An image that neither of them places is skipped.
      if (auto p = simulator_platform(*image.platform_identifier)) platform = p;
    }
    if (!platform) continue;
    SimRuntime r;
    r.id = image.identifier;
    r.identifier = *image.runtime_identifier;
    r.platform = *platform;
    r.name = image.version ? std::string(display_name(*platform)) + " " + *image.version : fallback.name;
    r.build = image.build;
    r.bytes = image.size_bytes;
    r.last_used_ms = time_of(image.last_used_at);
    // The device list is keyed by the same runtime identifier. A runtime not listed there has 0
    // devices.
    const auto listed = devices.devices.find(r.identifier);
    r.devices = listed == devices.devices.end() ? 0 : listed->second.size();
    r.deletable = image.deletable;
    out.push_back(std::move(r));
  }
  // Images with the same platform and identifier keep the key order that `parse_list` gave them.
  std::stable_sort(out.begin(), out.end(), [](const SimRuntime& a, const SimRuntime& b) {
    if (a.platform != b.platform) return a.platform < b.platform;
    return a.identifier < b.identifier;
  });
  return out;
}

std::optional<Simulators> discover(const Measure& measure, const core::CancellationToken& token) {
  const auto xcrun = core::tool_exec::program("xcrun");
  if (!xcrun) return std::nullopt;
  // The devices come first because `parse_runtimes` counts the simulators of each runtime from
  // this list. If it can't be had or read, the whole result is none.
  const auto listing = core::tool_exec::run(*xcrun, {"simctl", "list", "devices", "-j"}, token);
  if (!listing) return std::nullopt;
  const auto list = DeviceList::parse(*listing);
  if (!list) return std::nullopt;

  Simulators out;
  // A failure here costs only the runtimes; the simulators are still returned.
  if (const auto runtimes = core::tool_exec::run(*xcrun, {"simctl", "runtime", "list", "-j"}, token)) {
    out.runtimes = parse_runtimes(*runtimes, *list);
  }
  for (const auto& [runtime, sims] : list->devices) {
    for (const SimDevice& sim : sims) {
      // Tested before each simulator because reading its apps and size can take long. A cancelled
      // run returns what it has so far, not none.
      if (token.is_cancelled()) return out;
      out.devices.push_back(device(runtime, sim, measure));
    }
  }
  return out;
}

}  // namespace quorvel::devices::ios
