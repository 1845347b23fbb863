// Fingerprints of targets and the drift test that compares them just before acting.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "quorvel/adapters/util.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/path.h"
#include "quorvel/core/siphash.h"
#include "quorvel/executor/archive.h"
#include "quorvel/executor/purge.h"
#include "quorvel/executor/verifier.h"
#include "quorvel/safety/project_config.h"

namespace quorvel::executor::plan {

namespace fs = std::filesystem;

namespace {

// The most of a `.git` file or an emulator's definition file read into a fingerprint; larger
// files count as unreadable.
constexpr std::uint64_t kMaxHashedFile = 16u << 20;

// The closing 0xff byte never occurs in valid UTF-8, so it marks where one text ends: "ab" then
// "c" feeds different bytes from "a" then "bc", though the letters are the same.
void write_text(core::SipHasher13& h, std::string_view text) {
  h.write(text);
  h.write(std::string_view("\xff", 1));
}

std::uint64_t hash_text(std::string_view text) {
  core::SipHasher13 h;
  write_text(h, text);
  return h.finish();
}

// File contents may hold any byte, 0xff included, so the length goes in first instead of an end
// mark.
std::uint64_t hash_bytes(std::string_view bytes) {
  core::SipHasher13 h;
  h.write_u64(bytes.size());
  h.write(bytes);
  return h.finish();
}

// A failed look becomes an empty identity, which then differs from a planned one and which `gone`
// reads as its first sign.
std::optional<core::FileId> identify(const fs::path& path) {
  auto id = core::fs_identity::identify(path);
  if (!id) return std::nullopt;
  return id->id;
}

// A file that is missing, unreadable or over the limit gives the same text as an empty one.
std::string file_or_empty(const fs::path& path) {
  return adapters::util::read_regular(path, kMaxHashedFile).value_or(std::string());
}

// The folder's direct entries (name, is a folder, size, modification seconds), sorted by name,
// hashed; 0 when the folder can't be read. A link at the path is not followed.
std::uint64_t listing_hash(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);
  // The stream owns the descriptor only once fdopendir succeeds: here it must be closed by hand,
  // later closedir does it, which is why `fd` stays usable for fstatat inside the loop.
  if (dir == nullptr) {
    ::close(fd);
    return 0;
  }
  std::vector<std::tuple<std::string, bool, std::uint64_t, std::int64_t>> entries;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    // An entry that vanished between the listing and this look is left out. Links are described
    // themselves, not what they point to.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.emplace_back(e->d_name, S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                         static_cast<std::int64_t>(st.st_mtim.tv_sec));
  }
  ::closedir(dir);
  // readdir promises no order, so an unchanged folder could hash differently without this. Names
  // are unique within a folder, so comparing them alone settles the order.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  core::SipHasher13 h;
  h.write_u64(entries.size());
  for (const auto& [name, is_dir, size, mtime] : entries) {
    h.write_u64(name.size());
    h.write(name);
    const char flag = is_dir ? 1 : 0;
    h.write(std::string_view(&flag, 1));
    h.write_u64(size);
    h.write_i64(mtime);
  }
  return h.finish();
}

// A path with repeated separators and "." components taken out, so that equal paths hash alike.
std::string comparable(const fs::path& path) {
  std::string out;
  for (const std::string& c : core::path::components(path)) {
    // A root component already ends in a separator and gets no second one: "/", "a", "b" become
    // "/a/b".
    if (!out.empty() && out.back() != '/') out += '/';
    out += c;
  }
  return out;
}

}  // namespace

// Fields that the branch for a target's kind leaves alone keep their defaults and so compare equal
// in `drift`; a branch must feed its hash the same way each time, or unchanged targets would read
// as changed.
Fingerprint Verifier::fingerprint(const Target& target, const Method& method) const {
  Fingerprint f;
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, Target::Worktree>) {
          const core::Worktree& wt = t.worktree.worktree;
          f.head = wt.head;
          f.locked = wt.locked;
          // A prune is judged by the listed ids and their order, not by the worktree's folder, so
          // `id` stays empty and `gone` is false for it.
          if (const auto* prune = method.as<Method::GitWorktreePrune>()) {
            core::SipHasher13 h;
            h.write_u64(prune->admin_ids.size());
            for (const std::string& id : prune->admin_ids) write_text(h, id);
            f.content = h.finish();
            return;
          }
          f.id = identify(wt.path);
          std::string state = "null";
          if (wt.git) state = core::to_json_text(*wt.git).value_or(std::string());
          // A linked worktree's `.git` is a small file naming its git directory, so pointing it
          // elsewhere changes the hash even when the recorded state is the same.
          f.content = hash_text(state) ^ hash_bytes(file_or_empty(wt.path / ".git"));
        } else if constexpr (std::is_same_v<T, Target::ClaudeProject>) {
          f.content = hash_text(claude_purge_preview(claude_, t.path).value_or(std::string()));
        } else if constexpr (std::is_same_v<T, Target::ClaudeArchive>) {
          f.id = identify(t.history);
          const std::vector<ArchivedFile> state = archive_state(t.history);
          core::SipHasher13 h;
          h.write_u64(state.size());
          for (const auto& [rel, size, mtime] : state) {
            write_text(h, rel);
            h.write_u64(size);
            h.write_i64(mtime);
          }
          f.content = h.finish();
        } else if constexpr (std::is_same_v<T, Target::Process>) {
          core::SipHasher13 h;
          const std::uint32_t pid = t.candidate.pid;
          // Spelled out lowest byte first, whatever the machine's own order: pid 4660 (0x1234)
          // gives 34 12 00 00.
          char pid_bytes[4] = {static_cast<char>(pid & 0xff), static_cast<char>((pid >> 8) & 0xff),
                               static_cast<char>((pid >> 16) & 0xff), static_cast<char>((pid >> 24) & 0xff)};
          h.write(std::string_view(pid_bytes, 4));
          h.write_i64(t.candidate.started_at_ms);
          std::optional<core::Process> now;
          // A larger pid would turn negative in the cast, so it is treated as having no process.
          if (pid <= 0x7fffffffu) now = core::process::read(static_cast<std::int32_t>(pid));
          // The pid and start time come from the target; only the executable is read live. The 1
          // or 0 ahead of it records whether there was one, so a process that has since exited no
          // longer matches.
          if (now && now->executable) {
            h.write_u64(1);
            write_text(h, comparable(*now->executable));
          } else {
            h.write_u64(0);
          }
          f.content = h.finish();
        } else if constexpr (std::is_same_v<T, Target::Tool>) {
          core::SipHasher13 h;
          write_text(h, t.entry.id);
          write_text(h, t.entry.fingerprint);
          f.content = h.finish();
        } else if constexpr (std::is_same_v<T, Target::Artifact>) {
          f.id = identify(t.path);
          // Without an enclosing worktree this is 0, and the XOR below leaves the listing's hash
          // as it is.
          const std::uint64_t rules =
              t.enclosing ? safety::project_config::chain_hash(t.path, t.enclosing->worktree.path) : 0;
          f.content = listing_hash(t.path) ^ rules;
        } else if constexpr (std::is_same_v<T, Target::Emulator>) {
          f.id = identify(t.path);
          f.content = listing_hash(t.path) ^ (t.companion ? hash_bytes(file_or_empty(*t.companion)) : 0);
        } else {
          // Scratch, cache and leftover folders.
          f.id = identify(t.path);
          f.content = listing_hash(t.path);
        }
      },
      target.value);
  return f;
}

namespace {

// Whether the folder the plan identified is gone from its path: the fresh look found no identity
// and nothing, not even a link, stands there.
bool gone(const PlannedAction& planned, const Fingerprint& fresh_fingerprint) {
  if (!planned.fingerprint.id || fresh_fingerprint.id) return false;
  struct stat st {};
  // lstat sees a dangling link as present, and only ENOENT counts: a path that can't be reached
  // for lack of permission is reported as changed, not gone.
  return ::lstat(planned.target.path().c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

// Returns nothing when the action may go ahead, else the reason it may not. The fingerprint is
// compared first, so a changed target is turned down even if its fresh assessment is safe.
std::optional<std::string> drift(const PlannedAction& planned, const core::Assessment& fresh,
                                 const Fingerprint& fresh_fingerprint) {
  if (!(planned.fingerprint == fresh_fingerprint)) {
    return gone(planned, fresh_fingerprint) ? "it was gone when its turn came" : "it changed since the plan was made";
  }
  if (fresh.risk == core::RiskClass::safe) return std::nullopt;
  if (fresh.risk == core::RiskClass::review && planned.acknowledged_review) {
    std::vector<core::ReasonCode> known;
    for (const core::Reason& r : planned.assessment.reasons) {
      // Informational reasons are left out, so a code that was only informational in the plan and
      // now weighs on the risk counts as new.
      if (r.effect != core::ReasonEffect::info) known.push_back(r.code);
    }
    for (const core::Reason& r : fresh.reasons) {
      if (r.effect == core::ReasonEffect::info) continue;
      // Matched by code, not by wording: if the plan had A and the fresh look finds A and B, B's
      // detail is returned; A alone passes even with a different detail.
      if (std::find(known.begin(), known.end(), r.code) == known.end()) return "a new concern appeared: " + r.detail;
    }
    return std::nullopt;
  }
  // Reached by a review nobody acknowledged and by any risk other than safe or review.
  const std::string first = fresh.reasons.empty() ? std::string() : fresh.reasons.front().detail;
  return "it is now " + std::string(core::report_name(fresh.risk)) + ": " + first;
}

}  // namespace quorvel::executor::plan
