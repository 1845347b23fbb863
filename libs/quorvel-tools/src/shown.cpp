/*
 * Finds large storage that the user is told about but that has no removal command here: virtual
 * machines, Podman images, phone backups and the Nix and MacPorts folders. discover calls one
 * finder after another, and they append to a shared list of entries; the one for backups can also
 * leave a note. The entries come from shown_entry, so they have no action and the advice on
 * removal is in the text of their findings. The parse functions read tool output and answer
 * malformed input with an empty result, so one broken tool doesn't stop the rest.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <variant>

#include "quorvel/core/fd.h"
#include "quorvel/core/json.h"
#include "quorvel/core/path.h"
#include "quorvel/core/plist.h"
#include "quorvel/core/text.h"
#include "quorvel/tools/runner.h"
#include "quorvel/tools/shown.h"
#include "quorvel/devices/version_use.h"

namespace quorvel::tools::shown {

namespace {

namespace fs = std::filesystem;
using core::Json;
using core::ReasonCode;

// One place to look for virtual machines. The folder is relative to the home folder, each matching
// subfolder counts as one machine, and the suffix is both required of its name and cut from the
// label.
struct VmFolder {
  std::string_view tool;
  std::string_view folder;
  std::string_view suffix;
  std::string_view reason;
};

constexpr std::string_view kPodmanVm = "a Podman virtual machine with its containers; `podman machine rm` removes it";
// A tool may have more than one row, as Podman has; the path in the entry id keeps their machines
// apart.
constexpr VmFolder kVmFolders[] = {
    {"colima", ".colima/_lima", "",
     "a Colima virtual machine with its containers and volumes; `colima delete` removes it"},
    {"lima", ".lima", "", "a Lima virtual machine; `limactl delete` removes it"},
    {"podman", ".local/share/containers/podman/machine/applehv", "", kPodmanVm},
    {"podman", ".local/share/containers/podman/machine/libkrun", "", kPodmanVm},
    {"utm", "Library/Containers/com.utmapp.UTM/Data/Documents", ".utm",
     "a UTM virtual machine; delete it in UTM if you no longer need it"},
    {"parallels", "Parallels", ".pvm",
     "a Parallels virtual machine; delete it in Parallels Desktop if you no longer need it"},
    {"virtualbox", "VirtualBox VMs", "",
     "a VirtualBox virtual machine; delete it in VirtualBox if you no longer need it"},
    {"tart", ".tart/vms", "", "a Tart virtual machine; `tart delete` removes it"},
};

constexpr std::string_view kOrbStackData = "Library/Group Containers/HUAQ24HBR6.dev.orbstack/data";
constexpr std::string_view kBackups = "Library/Application Support/MobileSync/Backup";
// 16 times 2^20, or 16777216 bytes, passed as the size limit when an Info.plist is read.
constexpr std::size_t kInfoPlistMax = 16u << 20;

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  // Comparing with the maximum less b avoids the overflow that adding first would cause. For a two
  // below the maximum and b of 5, a is above the maximum less 5, so the result is the maximum.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The names of the entries of `folder` that are folders themselves (a link is not followed), or
// the error number of opening it for listing.
std::variant<std::vector<std::string>, int> subfolders(const fs::path& folder) {
  // O_DIRECTORY makes opening anything but a folder fail, and O_NONBLOCK keeps the call from
  // waiting on a special file.
  core::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return errno;
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return errno;
  // From here the directory stream owns the descriptor and closedir closes it, so fd has to give
  // it up or it would be closed twice. When fdopendir fails, fd still owns it and closes it on
  // return.
  int dir_fd = fd.release();
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // The name is looked up relative to the open folder, so the check holds even if the folder's
    // path changes meanwhile. An entry that can't be examined is left out.
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Of the folders `names` in `folder`, those whose valid UTF-8 names begin with none of `hidden`
// and end with `suffix`, as paths sorted.
std::vector<fs::path> pick(const fs::path& folder, const std::vector<std::string>& names, std::string_view hidden,
                           std::string_view suffix) {
  std::vector<fs::path> out;
  for (const auto& name : names) {
    // The argument hidden is a set of single characters, not a prefix: with "._" both ".cache" and
    // "_config" are skipped. Taking the first character is fine because directory entries have no
    // empty names.
    if (!core::text::is_valid_utf8(name) || hidden.find(name.front()) != std::string_view::npos) continue;
    if (!name.ends_with(suffix)) continue;
    out.push_back(folder / name);
  }
  // readdir gives no fixed order, so sorting keeps the entries in the same order from one run to
  // the next.
  std::sort(out.begin(), out.end());
  return out;
}

// The same from a listing of `folder`; empty when it can't be listed.
std::vector<fs::path> folders_named(const fs::path& folder, std::string_view hidden, std::string_view suffix) {
  auto listed = subfolders(folder);
  if (const auto* names = std::get_if<std::vector<std::string>>(&listed)) return pick(folder, *names, hidden, suffix);
  return {};
}

// Follows links, so a data folder that was moved elsewhere and linked back still counts.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Unlike is_folder, this is false for a link to a folder.
bool is_own_folder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string lossy_name(const fs::path& p) { return core::text::lossy(p.filename().native()); }

// A decimal text with an optional leading "+" that fits 64 bits, or a non-negative integer.
template <class J>
std::optional<std::uint64_t> count_of(const J& v, bool text_allowed) {
  // Must come first: nlohmann's is_number_integer is also true for unsigned values, and reading
  // one above the signed 64-bit maximum as signed would change it.
  if (v.is_number_unsigned()) return v.template get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.template get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return std::nullopt;
  }
  if (!text_allowed || !v.is_string()) return std::nullopt;
  std::string_view s = v.template get_ref<const std::string&>();
  // from_chars doesn't accept a plus sign, so "+42" is cut to "42" first. A minus sign isn't
  // accepted for an unsigned type either, so "-1" gives no value.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text has to be digits; "12k" stops at the k and is refused rather than read as 12.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = core::text::trim(text.substr(0, end));
    if (!line.empty()) out.push_back(std::move(line));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return out;
}

// A program that isn't installed and one whose run fails look the same to the caller, which treats
// both as nothing to report.
std::optional<std::string> run_named(std::string_view name, const std::vector<std::string>& args,
                                     const core::CancellationToken& token) {
  auto found = program(name);
  if (!found) return std::nullopt;
  return run(*found, args, token);
}

// Looks below the home folder only and runs no tool, so machines are found even when the program
// that made them is gone.
void virtual_machines(const fs::path& home, const core::CancellationToken& token, std::int64_t now_ms,
                      std::vector<ToolEntry>& out) {
  for (const auto& row : kVmFolders) {
    for (const auto& vm : folders_named(home / row.folder, "._", row.suffix)) {
      auto path_text = core::text::display(vm);
      std::string name = vm.filename().native();
      // pick has made sure that the name ends with the suffix, so the size can't go below zero:
      // "Win.pvm" becomes "Win". The id and path keep the full name.
      name.resize(name.size() - row.suffix.size());
      auto entry = shown_entry("vm:" + std::string(row.tool) + ":" + path_text, "vm", core::text::lossy(name), vm,
                               measure(vm, token), {{ReasonCode::protected_, std::string(row.reason)}}, now_ms);
      entry.last_used_ms = devices::versions::last_change(vm, 3);
      out.push_back(std::move(entry));
    }
  }
}

// Gives a single entry for the whole disk, because the machines, images and containers share it.
void orbstack(const fs::path& home, const core::CancellationToken& token, std::int64_t now_ms,
              std::vector<ToolEntry>& out) {
  auto data = home / kOrbStackData;
  if (!is_folder(data)) return;
  std::vector<Finding> findings = {
      {ReasonCode::protected_,
       "OrbStack's disk: its Docker images, containers and Linux machines; Docker's items are listed on their own, "
       "and `orb delete` removes a machine"}};
  // Naming the machines is an extra: if orbctl is missing or fails, the entry is still added with
  // its first finding.
  if (auto listed = run_named("orbctl", {"list", "-q"}, token)) {
    auto machines = trimmed_lines(*listed);
    if (!machines.empty()) {
      std::string joined;
      // The separator goes in front of each name but the first, so "a" and "b" give "a, b".
      for (const auto& m : machines) joined += (joined.empty() ? "" : ", ") + m;
      findings.push_back({ReasonCode::protected_, "its Linux machines: " + joined});
    }
  }
  auto entry = shown_entry("vm:orbstack", "vm", "OrbStack", data, measure(data, token), findings, now_ms);
  entry.last_used_ms = devices::versions::last_change(data, 1);
  out.push_back(std::move(entry));
}

// Multipass is asked for its machines and their sizes, so these entries have no path and nothing
// is measured on disk.
void multipass(const core::CancellationToken& token, std::int64_t now_ms, std::vector<ToolEntry>& out) {
  auto text = run_named("multipass", {"info", "--all", "--format", "json"}, token);
  if (!text) return;
  for (auto& [name, used] : parse_multipass(*text)) {
    out.push_back(
        shown_entry("vm:multipass:" + name, "vm", name, std::nullopt, used,
                    {{ReasonCode::protected_,
                      "a Multipass virtual machine; `multipass delete` and then `multipass purge` remove it"}},
                    now_ms));
  }
}

void podman_images(const core::CancellationToken& token, std::int64_t now_ms, std::vector<ToolEntry>& out) {
  auto text = run_named("podman", {"images", "--format", "json"}, token);
  if (!text) return;
  for (const auto& image : parse_podman_images(*text)) {
    std::vector<Finding> findings = {
        {ReasonCode::official_cleanup_only,
         "remove it with `podman image rm`; whether `podman pull` can get it back can't be told"}};
    // The image is listed either way and has no action in either case; this adds the reason why
    // Podman would refuse to remove it at first.
    if (image.containers > 0)
      findings.push_back(
          {ReasonCode::protected_, "used by a container (running or stopped); remove the container first"});
    out.push_back(
        shown_entry("podman:image:" + image.id, "podman", image.label, std::nullopt, image.size, findings, now_ms));
  }
}

// The backup's device name from its Info.plist, XML or binary; none when unreadable or absent.
std::optional<std::string> device_name(const fs::path& backup) {
  auto doc = core::plist::read_file(backup / "Info.plist", kInfoPlistMax);
  if (!doc) return std::nullopt;
  const auto* name = doc->root.find_string("Device Name");
  // An empty name counts as missing, so that backups falls back to the folder's name and the label
  // isn't blank.
  if (!name || name->empty()) return std::nullopt;
  return core::text::lossy(*name);
}

void backups(const fs::path& home, const core::CancellationToken& token, std::int64_t now_ms,
             std::vector<ToolEntry>& out, std::vector<std::string>& notes) {
  auto folder = home / kBackups;
  auto listed = subfolders(folder);
  if (const int* err = std::get_if<int>(&listed)) {
    // Only a refused permission is worth a note, as there may be backups the user can't see
    // listed. Other errors, such as a folder that doesn't exist, end the search silently.
    if (*err == EACCES || *err == EPERM)
      notes.push_back(core::text::display(folder) + ": iPhone and iPad backups can't be read without Full Disk Access");
    return;
  }
  // Only names starting with a point are skipped here, and the empty suffix matches each name.
  for (const auto& backup : pick(folder, std::get<std::vector<std::string>>(listed), ".", "")) {
    auto entry = shown_entry("backup:" + core::text::display(backup), "backup",
                             device_name(backup).value_or(lossy_name(backup)), backup, measure(backup, token),
                             {{ReasonCode::protected_,
                               "a backup of an iPhone or iPad; nothing makes it again. Delete it in the Finder: "
                               "connect the device, then Manage Backups"}},
                             now_ms);
    out.push_back(std::move(entry));
  }
}

// The size is what diskutil reports as used on the volume, so the store itself isn't walked. If
// diskutil is missing or its answer can't be read, the entry is still shown, with 0 bytes.
void nix_store(const core::CancellationToken& token, std::int64_t now_ms, std::vector<ToolEntry>& out) {
  auto store = core::path::under_system_root("/nix/store");
  if (!is_folder(store)) return;
  std::uint64_t used = 0;
  if (auto text = run_named("diskutil", {"info", "-plist", core::path::under_system_root("/nix").native()}, token))
    used = volume_used(*text).value_or(0);
  out.push_back(shown_entry("nix:store", "nix", "nix store", store, used,
                            {{ReasonCode::official_cleanup_only,
                              "clean it with `nix-collect-garbage`, which removes what no generation uses; with `-d` "
                              "it also deletes old generations, so you can't go back to them. Quorvel doesn't run it"}},
                            now_ms));
}

// The size is the sum of three subfolders, not of the whole folder that the entry points to.
void macports(const core::CancellationToken& token, std::int64_t now_ms, std::vector<ToolEntry>& out) {
  auto root = core::path::under_system_root("/opt/local/var/macports");
  if (!is_folder(root)) return;
  std::uint64_t bytes = 0;
  for (const char* part : {"distfiles", "software", "build"}) {
    // A part that is a link isn't counted, since its contents lie elsewhere. Missing parts are
    // passed over in the same way.
    if (is_own_folder(root / part)) bytes = add_saturating(bytes, measure(root / part, token));
  }
  out.push_back(shown_entry("macports", "macports", "MacPorts", root, bytes,
                            {{ReasonCode::official_cleanup_only,
                              "clean it with `sudo port reclaim`; it needs an administrator password, so Quorvel "
                              "doesn't run it"}},
                            now_ms));
}

}  // namespace

// The order of the calls is the order of the entries in the result. Each finder deals with its own
// failures, so the later ones still run.
Found discover(const fs::path& home, const core::CancellationToken& token, std::int64_t now_ms) {
  Found found;
  virtual_machines(home, token, now_ms, found.entries);
  orbstack(home, token, now_ms, found.entries);
  multipass(token, now_ms, found.entries);
  podman_images(token, now_ms, found.entries);
  backups(home, token, now_ms, found.entries, found.notes);
  nix_store(token, now_ms, found.entries);
  macports(token, now_ms, found.entries);
  return found;
}

// Gives each machine's name with the used bytes of its disks added up: two disks with "1000" and
// "24" give 1024.
std::vector<std::pair<std::string, std::uint64_t>> parse_multipass(std::string_view text) {
  std::vector<std::pair<std::string, std::uint64_t>> machines;
  // Machines in the order the tool lists them.
  auto doc = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions turned off, broken JSON gives a discarded value, which isn't an object and so
  // ends here as well.
  if (!doc.is_object()) return machines;
  auto info = doc.find("info");
  if (info == doc.end() || !info->is_object()) return machines;
  for (const auto& [name, machine] : info->items()) {
    // Stays 0 when the disks are absent or unreadable; the machine is listed all the same.
    std::uint64_t used = 0;
    auto disks = machine.is_object() ? machine.find("disks") : machine.end();
    if (machine.is_object() && disks != machine.end() && disks->is_object()) {
      for (const auto& [disk, facts] : disks->items()) {
        if (!facts.is_object()) continue;
        auto value = facts.find("used");
        if (value == facts.end()) continue;
        // The used amount may be a number or a decimal text. A disk whose amount can't be read is
        // passed over, and the sum stops at the maximum instead of wrapping.
        if (auto n = count_of(*value, /*text_allowed=*/true)) used = add_saturating(used, *n);
      }
    }
    machines.emplace_back(name, used);
  }
  return machines;
}

// Unusable items are skipped one by one, so a single odd image doesn't lose the others.
std::vector<PodmanImage> parse_podman_images(std::string_view text) {
  std::vector<PodmanImage> images;
  auto doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_array()) return images;
  for (const auto& item : doc) {
    if (!item.is_object()) continue;
    auto id = item.find("Id");
    // The id becomes part of the entry id, so an image without one can't be listed.
    if (id == item.end() || !id->is_string()) continue;
    PodmanImage image;
    image.id = id->get<std::string>();
    auto names = item.find("Names");
    // Only the first name becomes the label. An image without names is labelled with the first 12
    // characters of its id, which tells it from other unnamed ones.
    if (names != item.end() && names->is_array() && !names->empty() && names->front().is_string())
      image.label = names->front().get<std::string>();
    else
      image.label = "<none> " + core::text::first_chars(image.id, 12);
    // A text goes through parse_size, so "1.5 GB" gives 1500000000, while a number is taken as
    // bytes. A size that can't be read, or a negative one, becomes 0.
    if (auto size = item.find("Size"); size != item.end()) {
      image.size = size->is_string() ? parse_size(size->get<std::string>()).value_or(0)
                                     : count_of(*size, /*text_allowed=*/false).value_or(0);
    }
    if (auto containers = item.find("Containers"); containers != item.end())
      image.containers = count_of(*containers, /*text_allowed=*/false).value_or(0);
    images.push_back(std::move(image));
  }
  return images;
}

// Reads the used bytes from an XML property list with a dictionary at its root. No value means
// that the text couldn't be used, which is different from a volume that reports 0.
std::optional<std::uint64_t> volume_used(std::string_view text) {
  auto doc = core::plist::parse(text);
  if (!doc || doc->format != core::plist::Format::xml || doc->root.type != core::plist::Type::dict) return std::nullopt;
  const auto* used = doc->root.find("CapacityInUse");
  // Negative amounts are refused because the cast below would turn -1 into the largest 64-bit
  // number.
  if (!used || used->type != core::plist::Type::integer || used->integer < 0) return std::nullopt;
  return static_cast<std::uint64_t>(used->integer);
}

}  // namespace quorvel::tools::shown
