#pragma once
// The per-scan bundle of facts every assess function receives: the scan scope, the protection
// list, the live agent activity, the git folders discovery found, the agents whose stored data
// is of an unverified format, the evidence time with its two time windows, and a read-once slot
// for the toolchain version use.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "quorvel/adapters/activity.h"
#include "quorvel/adapters/adapter.h"
#include "quorvel/core/model.h"
#include "quorvel/core/protection.h"
#include "quorvel/core/scope.h"
#include "quorvel/safety/version_rule.h"

namespace quorvel::safety {

// A folder of objects that a repository the scan knows borrows (its `objects/info/alternates`
// names it, directly or through the folders that names): deleting it breaks that repository.
struct BorrowedObjects {
  std::filesystem::path repository;  // as the known git folders name it
  std::filesystem::path objects;     // resolved, no link left in it
  bool operator==(const BorrowedObjects&) const = default;
};

// Made once per scan (or per verification pass, or per quick re-read of running sessions) with
// `make` and the `with_...` builders, then lent read-only to every assess function, also from
// several threads at once. The scope, protection list and activity index are borrowed: the
// caller keeps them alive and unchanged while the context lives. Nothing here fails.
class SafetyContext {
 public:
  // Reads which object folders the known repositories borrow; called at most once per context.
  using BorrowingReader = std::function<std::vector<BorrowedObjects>()>;
  // Reads the version use; called at most once per context.
  using VersionReader = std::function<std::shared_ptr<const VersionCheck>()>;
  // Reads which versions the projects under the known git folders and the home folder still
  // use; the version rules give it (`devices::VersionUse::reader`).
  using VersionReading = std::function<std::shared_ptr<const VersionCheck>(
      const std::filesystem::path& home, const std::vector<std::filesystem::path>& known_git_dirs, std::int64_t now_ms)>;

  static constexpr std::int64_t kStaleRemoteMs = 604'800'000;   // 7 days
  static constexpr std::int64_t kRecentChangeMs = 86'400'000;   // 1 day

  // A context with the evidence time read now, no known git folders, no unverified agents and
  // the version-use slot empty.
  static SafetyContext make(const core::ScanScope& scope, const core::ProtectionList& protections,
                            const adapters::activity::ActivityIndex& activity);

  SafetyContext(SafetyContext&&) noexcept;
  SafetyContext& operator=(SafetyContext&&) = delete;
  SafetyContext(const SafetyContext&) = delete;
  ~SafetyContext();

  // The list sorted by path, exact repeats removed, in place of the previous list.
  SafetyContext with_known_git_dirs(std::vector<std::filesystem::path> dirs) &&;
  SafetyContext with_unverified(std::vector<adapters::UnverifiedAgent> agents) &&;
  // The activity check also looks at the processes now (`ActivityIndex::signals_now`), for the
  // check right before acting, where the process table may be a little old.
  SafetyContext with_processes_looked_at_now() &&;
  // Fills the slot with `use` when it is still empty; a value already there stays.
  SafetyContext with_version_use(std::shared_ptr<const VersionCheck> use) &&;
  // How an assessment reads the version use when the slot is still empty; without one the slot
  // fills with null and versioned caches stay undecided.
  SafetyContext with_version_reading(VersionReading reading) &&;

  // True when an unverified agent has this kind; `other` agents compare by name, byte for byte.
  bool is_unverified(const core::AgentKind& agent) const;

  // The version use, read by `read` when the slot is still empty. The first caller reads it
  // while every other caller waits; all then see the same value, and the slot never changes
  // again (a reader that returns null fills it with null).
  std::shared_ptr<const VersionCheck> version_use(const VersionReader& read) const;
  // What the slot holds now: null while it is empty.
  std::shared_ptr<const VersionCheck> version_use() const;
  // The object folders the known repositories borrow, read by `read` on first need and then
  // the same for every caller, as the version use is.
  std::shared_ptr<const std::vector<BorrowedObjects>> borrowed_objects(const BorrowingReader& read) const;

  const core::ScanScope& scope;
  const core::ProtectionList& protections;
  const adapters::activity::ActivityIndex& activity;
  std::vector<std::filesystem::path> known_git_dirs;  // sorted, each once
  std::vector<adapters::UnverifiedAgent> unverified;
  VersionReading read_versions;
  std::int64_t stale_remote_ms = kStaleRemoteMs;
  std::int64_t recent_change_ms = kRecentChangeMs;
  bool processes_now = false;
  // The evidence time in ms since the epoch, read once when the context is made: every
  // assessment made with the context carries it, and every age in a reason text counts from it.
  std::int64_t now_ms = 0;

 private:
  struct Slot;
  struct Borrowed;

  SafetyContext(const core::ScanScope& scope, const core::ProtectionList& protections,
                const adapters::activity::ActivityIndex& activity);

  std::unique_ptr<Slot> slot_;
  std::unique_ptr<Borrowed> borrowed_;
};

}  // namespace quorvel::safety
