#pragma once
// What the local Docker engine holds on disk, as tool items: images, the build cache, volumes,
// and Docker Desktop's virtual disk file. Only what the engine itself can remove safely carries
// its own command (images no container uses that can be pulled again, the build cache, volumes no
// container uses); everything else is shown only. The disk file is never removed.
//
// Every command runs the `docker` program from the fixed program folders through `tools::run`;
// PATH is never used.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/tools/entry.h"

namespace quorvel::tools::docker {

inline constexpr std::string_view kRemoteHostNote = "DOCKER_HOST points to another machine; Docker was not looked at";
inline constexpr std::string_view kNotRunningNote = "Docker isn't running; its images were not looked at";
inline constexpr std::string_view kRemoteContextNote =
    "Docker's current context is another machine; it was not looked at";

// One image as `docker image inspect` describes it.
struct Image {
  std::string id;                         // as the engine prints it, normally "sha256:" and 64 hex digits
  std::vector<std::string> repo_digests;  // empty when the field is not a list of texts
  std::vector<std::string> repo_tags;     // "repository:tag"; empty when not a list of texts
  std::uint64_t size = 0;

  bool operator==(const Image&) const = default;
};

// One volume of the verbose disk-usage listing.
struct Volume {
  std::optional<std::uint64_t> links;  // containers using it, stopped ones included; none when unknown
  std::string name;                    // never empty
  std::optional<std::pair<std::string, std::string>> compose;  // (project, volume) of a compose project
  std::uint64_t size = 0;
  bool anonymous = false;

  bool operator==(const Volume&) const = default;
};

// What one look at Docker gives: its items, a note saying why it was not looked at, or nothing
// at all because no docker program is installed.
struct DockerOutcome {
  enum class Kind { entries, note, missing };
  Kind kind = Kind::missing;
  std::vector<ToolEntry> entries;  // kind entries, possibly empty
  std::string note;                // kind note

  static DockerOutcome missing() { return {}; }
  static DockerOutcome with_note(std::string_view text) { return {Kind::note, {}, std::string(text)}; }
  static DockerOutcome with_entries(std::vector<ToolEntry> items) { return {Kind::entries, std::move(items), {}}; }
};

// The two sizes read from `docker system df --format json`; 0 when not found.
struct DiskUsage {
  std::uint64_t build_cache_reclaimable = 0;
  std::uint64_t local_volumes = 0;

  bool operator==(const DiskUsage&) const = default;
};

// How long the engine's socket may take to answer before Docker counts as not running: 300 ms
// unless set otherwise (tests give the engines they start more room on a loaded machine).
inline constexpr std::chrono::milliseconds kEngineAnswerLimit{300};
std::chrono::milliseconds engine_answer_limit();
void set_engine_answer_limit(std::chrono::milliseconds limit);

// The local socket of docker's current endpoint when it can be told without starting docker
// (an absolute path, to be read under the system root): DOCKER_HOST's path when that is set (to a "unix://" address; any
// other value gives none), else /var/run/docker.sock when DOCKER_CONTEXT, or else the
// "currentContext" of config.json in DOCKER_CONFIG or the home folder's .docker, names no
// context or "default" (a missing file names none). None for a context of its own, or a
// configuration that can't be read.
std::optional<std::filesystem::path> known_socket();

// Whether an engine answers on the unix socket `socket`: its ping request gets an HTTP reply
// within `limit`, all told. False when nothing listens there, or it does not answer in time;
// none when the path is too long for a socket address.
std::optional<bool> engine_answers(const std::filesystem::path& socket, std::chrono::milliseconds limit);

// Asks the engine for its images, containers, build cache and volumes and makes their items, in
// the order images, build cache, volumes. Leaves the engine alone with a note when DOCKER_HOST
// or the current context point to another machine or the engine does not answer. Its socket is
// asked first (`engine_answers` within `engine_answer_limit()`), before any docker command when
// `known_socket` tells it, else right after the context is read: with no engine answering, the
// look costs that short time and no docker command at all, or only the context's. Commands that
// fail later count as empty output, except that a failed container listing means no container,
// a failed container inspection means every image is used, and a failed `docker info` means the
// containerd image store.
DockerOutcome discover(const core::CancellationToken& token, std::int64_t now_ms);

// The images of `docker image inspect` output with the template
// {{json .Id}}<tab>{{json .RepoDigests}}<tab>{{json .RepoTags}}<tab>{{.Size}}, one a line, in
// output order; a line without a JSON text id or a plain decimal size is skipped.
std::vector<Image> parse_images(std::string_view text);

// The build cache's reclaimable bytes and the local volumes' size from the JSON lines of
// `docker system df --format json`; a later line of the same type wins, bad lines are skipped.
DiskUsage parse_df(std::string_view text);

// The volumes of `docker system df -v --format json`, in listing order; empty when the text is
// not one JSON document with a "Volumes" list. Elements without a non-empty "Name" are skipped.
std::vector<Volume> parse_volumes(std::string_view text);

// One removable entry per volume no container uses (a link count of 0), in order, then one
// shown-only "docker:volumes" entry with the size of every other volume when that is above 0.
std::vector<ToolEntry> volume_entries(const std::vector<Volume>& volumes, std::int64_t now_ms);

// The Docker.raw and Docker.qcow2 files that processes of the Virtualization framework (this
// user's own) hold open, sorted, each once.
std::vector<std::filesystem::path> open_disks();

// One shown-only "vm" entry per Docker Desktop disk file: first the two in the home folder's
// Docker container, then the `open` ones; only regular files (a link is not followed), one entry
// per file however many paths reach it.
std::vector<ToolEntry> disk_images(const std::filesystem::path& home, const std::vector<std::filesystem::path>& open,
                                   std::int64_t now_ms);

}  // namespace quorvel::tools::docker
