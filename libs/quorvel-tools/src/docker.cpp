/*
 * Turns what docker prints on its command line into entries for images, the build cache and
 * volumes, and finds Docker Desktop's disk files without asking docker. discover first rules out a
 * missing docker, a remote engine and a silent socket, then lists ids, inspects them and hands the
 * output to the parse functions, whose results become entries. A record that can't be read is
 * dropped or given a cautious value, so one odd line doesn't end the scan. The state kept between
 * calls is the time limit for the socket probe, which silent reads through engine_answer_limit.
 */
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <set>
#include <unordered_set>

#include "quorvel/core/fs_identity.h"
#include "quorvel/core/json.h"
#include "quorvel/core/path.h"
#include "quorvel/core/platform_words.h"
#include "quorvel/core/process.h"
#include "quorvel/core/text.h"
#include "quorvel/tools/docker.h"
#include "quorvel/tools/runner.h"
#include "quorvel/tools/values.h"

namespace quorvel::tools::docker {

namespace {

namespace fs = std::filesystem;
using core::Json;
using core::ReasonCode;

// The order of the fields must match the indexes parse_images reads. The first three are JSON,
// where a tab inside a text is written as an escape, so splitting the line at raw tabs can't cut a
// value in two.
constexpr std::string_view kImageTemplate = "{{json .Id}}\t{{json .RepoDigests}}\t{{json .RepoTags}}\t{{.Size}}";
constexpr std::string_view kVirtualization = "/System/Library/Frameworks/Virtualization.framework/";
constexpr std::string_view kHomeDisks = "Library/Containers/com.docker.docker/Data/vms/0/data";

// The trimmed, non-empty lines, in order.
std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : core::text::output_lines(text)) {
    auto t = core::text::trim(line);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// A plain decimal number with an optional leading "+" that fits 64 bits.
std::optional<std::uint64_t> plain_number(std::string_view s) {
  // from_chars takes no leading "+", so one is removed by hand; in "++5" the second still makes
  // the parse fail.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Both tests are needed: a number too large for 64 bits sets ec, while "12a" parses as 12
  // without error and is refused because end stops at the "a".
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// With exceptions off, broken input gives a discarded value, for which is_string, is_array and
// is_object are all false. Callers must therefore test the type before reading.
Json parse_json(std::string_view text) { return Json::parse(text, nullptr, /*allow_exceptions=*/false); }

// A JSON list whose every element is a text; empty for anything else.
std::vector<std::string> text_list(const Json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& item : v) {
    // One element of another type discards the whole list, not just that element, so a caller
    // never works with a partial one.
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string text_member(const Json& object, const char* key) {
  // An absent key and a value that is not a text both end as "", so callers can't tell the two
  // apart.
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A list as the fingerprint writes it: ["a", "b"].
std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  // The order of the items is kept, so the same tags in another order give another fingerprint.
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + core::text::quoted(items[i]);
  return out + "]";
}

std::string replace_braces(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  // The first "{}" is replaced and the inserted value is not searched again; a pattern without one
  // comes back unchanged.
  auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Whether DOCKER_HOST names something other than a local socket. A value that is not valid text
// names no local socket we could tell, so it counts as another machine.
bool remote_host() {
  const char* value = std::getenv("DOCKER_HOST");
  // Unset and empty are treated alike: no host is named here, and discover goes on to look at
  // docker's context.
  if (!value || !*value) return false;
  return !core::text::is_valid_utf8(value) || !std::string_view(value).starts_with("unix://");
}

// The lines of `text` that `valid` accepts, trimmed: ids docker printed that go on its command
// line again.
std::vector<std::string> valid_lines(std::string_view text, bool (*valid)(std::string_view)) {
  auto lines = trimmed_lines(text);
  std::erase_if(lines, [&](const std::string& line) { return !valid(line); });
  return lines;
}

// What the engine's containers use: the image ids, or none when every image counts as used.
std::optional<std::set<std::string>> used_images(const fs::path& docker, const core::CancellationToken& token) {
  std::set<std::string> used;
  auto listed = run(docker, {"ps", "-a", "-q", "--no-trunc"}, token);
  if (!listed) return used;
  auto containers = valid_lines(*listed, values::is_docker_container_id);
  // With no ids to name, `container inspect` would have nothing to inspect, so the empty set is
  // the answer already.
  if (containers.empty()) return used;
  // .Image is the id of the image and not its tag, which lets discover look up Image::id in the
  // set directly.
  std::vector<std::string> args = {"container", "inspect", "--format", "{{.Image}}"};
  args.insert(args.end(), containers.begin(), containers.end());
  auto images = run(docker, args, token);
  // The containers exist but their images are unknown. None makes discover count every image as
  // used, so that none a container needs is offered.
  if (!images) return std::nullopt;
  for (auto& line : trimmed_lines(*images)) used.insert(std::move(line));
  return used;
}

std::string image_label(const Image& image) {
  if (!image.repo_tags.empty()) return image.repo_tags.front();
  std::string_view id = image.id;
  if (id.starts_with("sha256:")) id.remove_prefix(7);
  return "<none> " + core::text::first_chars(id, 12);
}

ToolEntry image_entry(const Image& image, bool used, bool containerd_store, std::int64_t now_ms) {
  std::string id = "docker:image:" + image.id;
  std::string label = image_label(image);
  // Holds the id, both lists and the use, so a new tag, a changed digest or a container that
  // starts to use the image gives another fingerprint.
  std::string fingerprint = image.id + "|" + list_text(image.repo_tags) + "|" + list_text(image.repo_digests) + "|" +
                            (used ? "true" : "false");
  std::string refusal;
  // The first reason that applies wins, so a used image is reported as used even if it also has no
  // digest. An image that passes all four tests is unused, has a digest, sits in a store where
  // digests mean something, and has at most one tag.
  if (used) {
    refusal = "used by a container (running or stopped); remove the container first";
  } else if (image.repo_digests.empty()) {
    refusal = "built or loaded on " QUORVEL_THIS_COMPUTER ", so it can't be downloaded again";
  } else if (containerd_store) {
    refusal = "this Docker gives images built on " QUORVEL_THIS_COMPUTER
              " a digest too, so whether `docker pull` can get it back can't be told";
  } else if (image.repo_tags.size() >= 2) {
    refusal = replace_braces("has {} tags; remove them in Docker", std::to_string(image.repo_tags.size()));
  }
  if (!refusal.empty()) {
    auto entry =
        shown_entry(id, "docker", label, std::nullopt, image.size, {{ReasonCode::protected_, refusal}}, now_ms);
    // shown_entry is given no fingerprint, so it is set afterwards; a refused image carries the
    // same kind of fingerprint as one that is offered.
    entry.fingerprint = std::move(fingerprint);
    return entry;
  }
  std::vector<Finding> findings = {
      {ReasonCode::official_cleanup_only,
       replace_braces("removed with `docker image rm`; `docker pull {}` gets it back", values::shell_word(label))},
      {ReasonCode::costly_to_rebuild,
       "downloaded again when needed; Docker's disk image may give the space back later"},
  };
  // The action names the image by its id, which stays the same when a tag is moved to another
  // image.
  return command_entry(id, "docker", label, std::nullopt, image.size, DockerImageRm{image.id}, std::move(fingerprint),
                       findings, now_ms);
}

ToolEntry build_cache_entry(std::uint64_t bytes, std::int64_t now_ms) {
  return command_entry(
      "docker:build-cache", "docker", "Build cache", std::nullopt, bytes, DockerBuilderPrune{}, "",
      {{ReasonCode::official_cleanup_only, "pruned with `docker builder prune`, only what wasn't used for a week"},
       {ReasonCode::costly_to_rebuild, "the next builds take longer"}},
      now_ms);
}

// The labels' items "key=value", separated by commas.
std::optional<std::string> label_value(std::string_view labels, std::string_view key) {
  // Each round tests the text up to the next comma and then cuts it off. With
  // "a=1,com.docker.compose.project=shop" and the key "com.docker.compose.project", the first
  // round skips "a=1" and the second returns "shop".
  while (true) {
    auto comma = labels.find(',');
    auto item = labels.substr(0, comma);
    // Requiring "=" right after the key keeps a longer key with the same beginning from matching.
    // The size test comes first because it makes the index valid. An item "key=" gives an empty
    // text, not none.
    if (item.size() > key.size() && item.starts_with(key) && item[key.size()] == '=')
      return std::string(item.substr(key.size() + 1));
    // Tested after the match, since the last item has no comma behind it and must still be looked
    // at.
    if (comma == std::string_view::npos) return std::nullopt;
    labels.remove_prefix(comma + 1);
  }
}

bool has_anonymous_label(std::string_view labels) {
  constexpr std::string_view kAnonymous = "com.docker.volume.anonymous";
  while (true) {
    auto comma = labels.find(',');
    auto item = labels.substr(0, comma);
    // The key has 27 characters, so an item of more than 26 may be the bare key; unlike
    // label_value, this asks for no "=" after it.
    if (item.size() > 26 && item.starts_with(kAnonymous)) return true;
    if (comma == std::string_view::npos) return false;
    labels.remove_prefix(comma + 1);
  }
}

std::string volume_label(const Volume& v) {
  // The compose names come before the anonymous mark, since "shop: db" tells more than a cut name.
  if (v.compose) return v.compose->first + ": " + v.compose->second;
  if (v.anonymous) return "unnamed " + core::text::first_chars(v.name, 12);
  return v.name;
}

// Whether `p` lies in the folder `base` (component by component).
bool lies_under(const fs::path& p, const fs::path& base) {
  auto inner = core::path::components(p);
  auto outer = core::path::components(base);
  // The size test must come first, because std::equal reads as many components from inner as outer
  // has. It also means that the base itself does not lie under itself. Comparing components keeps
  // "/a/bc" from counting as inside "/a/b".
  return inner.size() > outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

// Whether no engine answers at the socket `path` names (as the system root places it); a path
// that is not absolute or too long for a socket is left to docker's own commands.
bool silent(const fs::path& path) {
  if (!path.is_absolute()) return false;
  // engine_answers has three results, and just a definite false counts as silence; none must not
  // be read as a stopped engine. The call can block for as long as engine_answer_limit allows.
  return engine_answers(core::path::under_system_root(path), engine_answer_limit()) == std::optional<bool>(false);
}

std::string leaf_text(const fs::path& p) { return core::text::lossy(p.filename().native()); }

}  // namespace

std::vector<Image> parse_images(std::string_view text) {
  std::vector<Image> images;
  for (auto line : core::text::output_lines(text)) {
    std::vector<std::string_view> fields;
    // Cuts the line at each tab and keeps empty fields, so the indexes below stay in step with
    // kImageTemplate.
    while (true) {
      auto tab = line.find('\t');
      fields.push_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    if (fields.size() < 4) continue;
    auto id = parse_json(fields[0]);
    // is_string must be tested first, because get_ref throws on another type. The id is checked
    // because it later becomes part of the action that removes the image.
    if (!id.is_string() || !values::is_docker_image_id(id.get_ref<const std::string&>())) continue;
    auto size = plain_number(core::text::trim(fields[3]));
    // An image without a readable size is left out altogether, not listed with 0 bytes.
    if (!size) continue;
    // A digest list of null becomes an empty one, which image_entry takes to mean that the image
    // can't be downloaded again.
    images.push_back(
        {id.get<std::string>(), text_list(parse_json(fields[1])), text_list(parse_json(fields[2])), *size});
  }
  return images;
}

DiskUsage parse_df(std::string_view text) {
  DiskUsage usage;
  // Docker writes one JSON object per line here, unlike the verbose form that parse_volumes reads
  // as a single document.
  for (auto line : core::text::output_lines(text)) {
    auto row = parse_json(line);
    if (!row.is_object()) continue;
    auto type = text_member(row, "Type");
    if (type == "Local Volumes") {
      // An unreadable size counts as 0, and discover then skips the volumes.
      usage.local_volumes = parse_size(text_member(row, "Size")).value_or(0);
    } else if (type == "Build Cache") {
      auto reclaimable = text_member(row, "Reclaimable");
      // The value may carry a share behind the size: "1.2GB (50%)" is cut at the space to "1.2GB".
      // Without a space, find gives npos and the whole text is parsed.
      usage.build_cache_reclaimable = parse_size(reclaimable.substr(0, reclaimable.find(' '))).value_or(0);
    }
  }
  return usage;
}

std::vector<Volume> parse_volumes(std::string_view text) {
  std::vector<Volume> volumes;
  auto doc = parse_json(core::text::trim(text));
  if (!doc.is_object()) return volumes;
  auto list = doc.find("Volumes");
  if (list == doc.end() || !list->is_array()) return volumes;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    Volume v;
    v.name = text_member(item, "Name");
    if (v.name.empty()) continue;
    auto links = item.find("Links");
    // A missing or malformed count leaves links empty. That is not the same as 0: volume_entries
    // offers a volume for deletion only when the count is known to be 0.
    if (links != item.end() && links->is_string()) v.links = plain_number(links->get<std::string>());
    auto labels = text_member(item, "Labels");
    auto project = label_value(labels, "com.docker.compose.project");
    auto volume = label_value(labels, "com.docker.compose.volume");
    // One label without the other is not enough for the "project: volume" name, so the volume then
    // falls back to its own name.
    if (project && volume) v.compose = std::make_pair(*project, *volume);
    v.anonymous = has_anonymous_label(labels);
    v.size = parse_size(text_member(item, "Size")).value_or(0);
    volumes.push_back(std::move(v));
  }
  return volumes;
}

std::vector<ToolEntry> volume_entries(const std::vector<Volume>& volumes, std::int64_t now_ms) {
  std::vector<ToolEntry> entries;
  std::uint64_t kept = 0;
  for (const auto& v : volumes) {
    // An empty optional differs from one holding 0, so a volume whose use is unknown is kept just
    // like one in use.
    if (v.links != std::optional<std::uint64_t>(0)) {
      // The sum stops at the largest value instead of wrapping round: with kept at UINT64_MAX - 5
      // and a size of 10, kept is above UINT64_MAX - 10, so the result is UINT64_MAX.
      kept = kept > UINT64_MAX - v.size ? UINT64_MAX : kept + v.size;
      continue;
    }
    // The fingerprint joins name and size, such as "shop_db|1048576", so a volume that grew since
    // the scan no longer matches it.
    entries.push_back(
        command_entry("docker:volume:" + v.name, "docker", volume_label(v), std::nullopt, v.size,
                      DockerVolumeRm{v.name}, v.name + "|" + std::to_string(v.size),
                      {{ReasonCode::official_cleanup_only,
                        "no container uses it, stopped ones included; removed with `docker volume rm`"},
                       {ReasonCode::valuable_files,
                        "what it holds, such as a database, is gone for good: there is no Trash and no Put back"}},
                      now_ms));
  }
  // The volumes not offered share one protected entry with their total; if their sizes add up to 0
  // there is nothing to show.
  if (kept > 0) {
    entries.push_back(shown_entry(
        "docker:volumes", "docker", "Volumes", std::nullopt, kept,
        {{ReasonCode::protected_, "volumes hold data such as databases; Quorvel doesn't delete them"}}, now_ms));
  }
  return entries;
}

namespace {
// Atomic, so one thread may change the limit while another probes a socket. It holds a plain count
// of milliseconds, which the two functions below convert from and to a duration.
std::atomic<std::chrono::milliseconds::rep> engine_limit_ms{kEngineAnswerLimit.count()};
}  // namespace

std::chrono::milliseconds engine_answer_limit() { return std::chrono::milliseconds(engine_limit_ms.load()); }

void set_engine_answer_limit(std::chrono::milliseconds limit) { engine_limit_ms.store(limit.count()); }

DockerOutcome discover(const core::CancellationToken& token, std::int64_t now_ms) {
  auto docker = program("docker");
  if (!docker) return DockerOutcome::missing();
  // Comes before the first docker command, so a remote engine is not contacted by the scan.
  if (remote_host()) return DockerOutcome::with_note(kRemoteHostNote);
  // known_socket works from the environment and docker's configuration without starting docker, so
  // a stopped engine is noticed before a command could hang on it.
  const auto socket = known_socket();
  if (socket && silent(*socket)) return DockerOutcome::with_note(kNotRunningNote);

  auto endpoint = run(*docker, {"context", "inspect", "--format", "{{.Endpoints.docker.Host}}"}, token);
  if (!endpoint) return DockerOutcome::with_note(kNotRunningNote);
  const std::string host = core::text::trim(*endpoint);
  // Even without DOCKER_HOST, the chosen context can point to another machine; its images must not
  // be offered as local ones.
  if (!host.starts_with("unix://")) return DockerOutcome::with_note(kRemoteContextNote);
  if (!socket && silent(fs::path(host.substr(7)))) return DockerOutcome::with_note(kNotRunningNote);

  auto listed = run(*docker, {"image", "ls", "-q", "--no-trunc"}, token);
  if (!listed) return DockerOutcome::with_note(kNotRunningNote);
  auto lines = valid_lines(*listed, values::is_docker_image_id);
  // An image with several tags is listed once for each of them; the set keeps it from being
  // inspected and entered twice.
  std::set<std::string> ids(lines.begin(), lines.end());

  std::vector<Image> images;
  if (!ids.empty()) {
    std::vector<std::string> args = {"image", "inspect", "--format", std::string(kImageTemplate)};
    args.insert(args.end(), ids.begin(), ids.end());
    // A failed inspect gives no images, but the build cache and the volumes are still looked at.
    images = parse_images(run(*docker, args, token).value_or(""));
  }
  auto used = used_images(*docker, token);
  auto info = run(*docker, {"info", "--format", "{{json .DriverStatus}}"}, token);
  // If `docker info` fails, the store is taken to be containerd's: image_entry then protects
  // unused images instead of promising that a pull gets them back.
  bool containerd_store = !info || info->find("containerd") != std::string::npos;

  std::vector<ToolEntry> entries;
  for (const auto& image : images) {
    bool in_use = !used || used->contains(image.id);
    entries.push_back(image_entry(image, in_use, containerd_store, now_ms));
  }
  auto usage = parse_df(run(*docker, {"system", "df", "--format", "json"}, token).value_or(""));
  if (usage.build_cache_reclaimable > 0) entries.push_back(build_cache_entry(usage.build_cache_reclaimable, now_ms));
  // The verbose listing is asked for only if the summary reports bytes in volumes.
  if (usage.local_volumes > 0) {
    auto volumes = parse_volumes(run(*docker, {"system", "df", "-v", "--format", "json"}, token).value_or(""));
    auto items = volume_entries(volumes, now_ms);
    // When the verbose listing gave no entry, the summary's total is passed on as one volume with
    // an unknown link count. volume_entries never offers such a volume, so the result is a single
    // protected "Volumes" entry.
    if (items.empty())
      items = volume_entries({Volume{std::nullopt, "all", std::nullopt, usage.local_volumes, false}}, now_ms);
    for (auto& item : items) entries.push_back(std::move(item));
  }
  return DockerOutcome::with_entries(std::move(entries));
}

std::vector<fs::path> open_disks() {
  auto framework = core::path::under_system_root(std::string(kVirtualization));
  auto table = core::ProcessTable::snapshot(core::SnapshotOptions::defaults());
  std::vector<fs::path> disks;
  // Looks at the files held open by processes that run from the Virtualization framework, which
  // finds a disk kept outside the default folder while its machine runs.
  for (const auto& [pid, process] : table.processes()) {
    if (!process.executable || !lies_under(*process.executable, framework)) continue;
    for (auto& open : core::process::open_paths(static_cast<std::int32_t>(pid))) {
      // auto makes a copy here, and it must: filename() returns a temporary, and a reference into
      // it would dangle.
      auto name = open.filename().native();
      if (name == "Docker.raw" || name == "Docker.qcow2") disks.push_back(std::move(open));
    }
  }
  // unique removes neighbours only, so equal paths must be sorted together first; several
  // processes can hold the same disk open.
  std::sort(disks.begin(), disks.end());
  disks.erase(std::unique(disks.begin(), disks.end()), disks.end());
  return disks;
}

std::vector<ToolEntry> disk_images(const fs::path& home, const std::vector<fs::path>& open, std::int64_t now_ms) {
  // The default places come first, so a disk that is also in `open` is entered under its default
  // path.
  std::vector<fs::path> candidates = {home / kHomeDisks / "Docker.raw", home / kHomeDisks / "Docker.qcow2"};
  candidates.insert(candidates.end(), open.begin(), open.end());
  std::unordered_set<core::FileId> seen;
  std::vector<ToolEntry> entries;
  for (const auto& path : candidates) {
    auto identity = core::fs_identity::identify(path);
    // Most candidates may not exist, such as the format that is not in use; those without an
    // identity, and folders, are passed over.
    if (!identity || identity->kind != core::FileKind::File) continue;
    // Compares the identity of the file and not its path, so one disk reached by two paths is
    // counted once.
    if (!seen.insert(identity->id).second) continue;
    std::string shown = "Docker Desktop's disk: " + std::to_string(identity->allocated) +
                        " bytes on disk, though the Finder shows " + std::to_string(identity->size) +
                        " bytes; Quorvel never deletes it";
    auto entry = shown_entry(
        "vm:docker-desktop:" + core::text::display(path), "vm", "Docker Desktop (" + leaf_text(path) + ")", path,
        identity->allocated,
        {{ReasonCode::protected_, shown},
         {ReasonCode::official_cleanup_only,
          "to make room, remove what Docker no longer needs with `docker system prune` or by removing images; Docker "
          "gives the space back to the Mac by itself, or right away with `docker run --privileged --pid=host "
          "docker/desktop-reclaim-space`. A smaller Disk image size (Settings > Resources > Advanced) or "
          "Troubleshoot > Clean up data deletes every container and image"}},
        now_ms);
    // The latest change stands in for the last use, because the file itself records no other sign
    // of it here.
    entry.last_used_ms = identity->latest_change_ms();
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace quorvel::tools::docker
