// Measuring the map: the places, one walk over all of them, and the numbers that add up.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "quorvel/core/fd.h"
#include "quorvel/core/par.h"
#include "quorvel/core/time.h"
#include "paths.h"
#include "quorvel/desktop/diskmap.h"
#include "quorvel/executor/planning.h"

namespace quorvel::desktop::diskmap {

namespace {

namespace fs = std::filesystem;

// Library folders that hold the user's private data; macOS asks before anyone opens them.
constexpr std::array<std::string_view, 9> kClosedLibrary = {
    "Mail",         "Safari",           "Messages",          "Containers",          "CloudStorage",
    "Group Containers", "Mobile Documents", "Daemon Containers", "Application Scripts"};

// The protected home folders, in the order of `not_opened`.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kProtected = {
    {{"desktop", "Desktop"}, {"documents", "Documents"}, {"downloads", "Downloads"}}};

// Home folders measured when they exist, with their keys.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kMedia = {
    {{"pictures", "Pictures"}, {"music", "Music"}, {"movies", "Movies"}}};

// Names of the home folder that have a place of their own.
constexpr std::array<std::string_view, 7> kOwnPlaces = {"Library", "Desktop", "Documents", "Downloads",
                                                        "Pictures", "Music", "Movies"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}


bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::vector<std::string>> list_names(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> out;
  while (const struct dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

Place own_place(std::string key, fs::path path) { return Place{path, {path}, std::move(key)}; }

// "hidden" and "home": the home folder's entries of one kind, each walked with a node of its own.
Place home_entries(const fs::path& home, const std::optional<std::vector<std::string>>& names, bool dotted,
                   const fs::path& trash) {
  Place place{home, {}, dotted ? "hidden" : "home"};
  for (const std::string& name : names.value_or(std::vector<std::string>{})) {
    if ((name[0] == '.') != dotted || (!dotted && listed(kOwnPlaces, name))) continue;
    fs::path path = home / name;
    if (path != trash) place.roots.push_back(std::move(path));
  }
  return place;
}

void add_home_places(std::vector<Place>& out, const fs::path& home, const std::vector<fs::path>& chosen,
                     const std::vector<std::string>& names, const fs::path& trash, std::vector<std::string>& not_opened) {
  for (const auto& [key, name] : kProtected) {
    const fs::path path = home / name;
    const bool inside = std::any_of(chosen.begin(), chosen.end(), [&](const fs::path& c) { return at_or_under(c, path); });
    if (has(names, name) && inside) out.push_back(own_place(std::string(key), path));
    else not_opened.emplace_back(key);
  }
  for (const auto& [key, name] : kMedia) {
    if (has(names, name)) out.push_back(own_place(std::string(key), home / name));
  }
  if (is_folder(trash)) out.push_back(own_place("trash", trash));
}

std::vector<diskwalk::Root> roots_of(const std::vector<Place>& places) {
  std::vector<diskwalk::Root> roots;
  for (std::size_t i = 0; i < places.size(); ++i) {
    for (const fs::path& path : places[i].roots) roots.push_back(diskwalk::Root{path, i, path == places[i].path});
  }
  return roots;
}

// The numbers that no place explains, held at 0.
std::uint64_t other_of(const DiskMap& map) {
  std::uint64_t left = minus(map.total_bytes, map.free_bytes);
  left = minus(left, map.system_bytes.value_or(0));
  left = minus(left, map.found_bytes.value_or(0));
  for (const DiskPart& part : map.parts) left = minus(left, part.bytes);
  return left;
}

// The bytes the walk is expected to count: the estimate, else what the volume uses beyond the
// system and the found items; at least 1.
std::uint64_t expected_of(const DiskMap& map, std::optional<std::uint64_t> estimate) {
  std::uint64_t expected = estimate.value_or(
      minus(minus(minus(map.total_bytes, map.free_bytes), map.system_bytes.value_or(0)), map.found_bytes.value_or(0)));
  return std::max<std::uint64_t>(expected, 1);
}

std::vector<DiskPart> parts_of(const std::vector<Place>& places, const diskwalk::Walked& walked, const Found& found) {
  std::vector<DiskPart> parts;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const diskwalk::PartTotal& total = walked.parts[i];
    if (total.bytes == 0) continue;
    parts.push_back(DiskPart{places[i].key, places[i].path, total.bytes, total.complete, inside_of(walked.nodes, found, i)});
  }
  return parts;
}

// The found items' folders, which the walk does not enter.
diskwalk::PathSet known_of(const Found& found) {
  diskwalk::PathSet known;
  for (const FoundItem& item : found.items) known.insert(item.path.native());
  return known;
}

std::uint64_t found_total(const Found& found) {
  std::uint64_t total = found.runtime_bytes;
  for (const FoundItem& item : found.items) total = plus(total, item.bytes);
  return total;
}

// `outside` with only the shared places that are folders here, so that the "shared" part is
// named after the first place it measures: on Linux "/usr/local" rather than an absent "/Library".
Outside present(const Outside& outside) {
  Outside here = outside;
  here.shared.clear();
  std::copy_if(outside.shared.begin(), outside.shared.end(), std::back_inserter(here.shared), is_folder);
  return here;
}

void read_volume(DiskMap& map, const fs::path& home, const Outside& outside) {
  if (!outside.volume_space) return;
  if (auto space = outside.volume_space(home)) {
    map.free_bytes = space->first;
    map.total_bytes = space->second;
  }
}

}  // namespace

std::vector<std::string> names(const fs::path& folder) { return list_names(folder).value_or(std::vector<std::string>{}); }

std::vector<Place> places(const fs::path& home, const Outside& outside, const std::vector<fs::path>& chosen,
                          const std::optional<std::vector<std::string>>& home_names,
                          const std::vector<std::string>& library_names, const fs::path& trash,
                          std::vector<std::string>& not_opened) {
  std::vector<Place> out;
  out.push_back(own_place("apps", outside.applications));
  out.push_back(Place{outside.shared.empty() ? fs::path() : outside.shared.front(), outside.shared, "shared"});
  Place library{home / "Library", {}, "library"};
  for (const std::string& name : library_names) {
    if (!listed(kClosedLibrary, name)) library.roots.push_back(home / "Library" / name);
  }
  out.push_back(std::move(library));
  if (home_names) add_home_places(out, home, chosen, *home_names, trash, not_opened);
  out.push_back(home_entries(home, home_names, true, trash));
  out.push_back(home_entries(home, home_names, false, trash));
  return out;
}

quorvel::Result<DiskMap, std::string> measure(const fs::path& home, const Outside& outside,
                                              const std::vector<fs::path>& chosen, const std::optional<Found>& found,
                                              std::optional<std::uint64_t> estimate,
                                              const core::CancellationToken& token, const Progress& progress) {
  DiskMap map;
  read_volume(map, home, outside);
  map.system_bytes = system_bytes(home, outside);
  // The FreeDesktop Trash holds its `files` and `info` side by side.
  const fs::path trash = executor::plan::trash_dir(home).parent_path();
  const std::vector<Place> to_measure =
      places(home, present(outside), chosen, list_names(home), names(home / "Library"), trash, map.not_opened);

  const Found none;
  const Found& items = found ? *found : none;
  const diskwalk::PathSet known = known_of(items);
  if (found) map.found_bytes = found_total(*found);
  const std::uint64_t expected = expected_of(map, estimate);
  auto counted = [&](std::uint64_t bytes) {
    if (progress) progress(bytes, expected);
  };
  auto walked = diskwalk::walk(roots_of(to_measure), to_measure.size(), known, core::par::workers(), token, counted,
                               diskwalk::PathSet{trash.native()});
  if (!walked) return std::move(walked).error();
  map.parts = parts_of(to_measure, *walked, items);
  map.other_bytes = other_of(map);
  map.measured_at_ms = core::time::now_ms();
  map.complete = !token.is_cancelled();
  return map;
}

}  // namespace quorvel::desktop::diskmap
