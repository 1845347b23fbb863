// The small values a scan keeps beside its report: the scope text of its snapshot, the
// remembered left-behind processes and the snapshot itself.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "quorvel/core/text.h"
#include "quorvel/desktop/insights.h"
#include "quorvel/desktop/scan.h"
#include "quorvel/executor/fsops.h"
#include "state/files.h"

namespace quorvel::desktop::commands {
namespace {

namespace fs = std::filesystem;

// Far more than any process table holds; a larger file is not ours.
constexpr std::size_t kMaxOrphansBytes = 4 * 1024 * 1024;

std::optional<adapters::ProcessKey> key_from_object(const core::Json& value) {
  auto pid = value.find("pid");
  auto started = value.find("started_at_ms");
  if (pid == value.end() || started == value.end()) return std::nullopt;
  // nlohmann narrows without complaint, so 4294967297 would otherwise be read as process 1.
  if (!pid->is_number_unsigned() || pid->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  if (!started->is_number_integer()) return std::nullopt;
  // An unsigned value above the signed maximum would turn into a negative time.
  if (started->is_number_unsigned() && started->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  return adapters::ProcessKey{pid->get<std::uint32_t>(), started->get<std::int64_t>()};
}

std::optional<adapters::ProcessKey> key_from(const core::Json& value) {
  if (value.is_object()) return key_from_object(value);
  if (!value.is_array() || value.size() != 2) return std::nullopt;
  // The pair form [pid, started_at_ms] is rebuilt as an object so that both forms pass the same
  // range checks.
  return key_from_object(core::Json{{"pid", value[0]}, {"started_at_ms", value[1]}});
}

}  // namespace

std::string scope_text(std::vector<fs::path> roots, bool dev_caches) {
  // Sorting the function's own copy makes the text independent of the order given: /b, /a and /a,
  // /b yield the same scope. Duplicates are kept.
  std::sort(roots.begin(), roots.end());
  core::Json list = core::Json::array();
  for (const auto& root : roots) list.push_back(core::text::lossy(root.native()));
  // nlohmann keeps object keys in byte order, which is the order the text must have.
  auto text = core::to_text(core::Json{{"dev_caches", dev_caches}, {"roots", std::move(list)}});
  // A scope that cannot be written as text becomes an empty string, and the caller gets no error.
  return text ? std::move(text).value() : std::string();
}

std::vector<adapters::ProcessKey> read_orphans(const fs::path& data_dir) {
  auto bytes = state_files::read_whole(data_dir / kOrphansFile, kMaxOrphansBytes);
  // A failed read and a read that yields no value both count as nothing remembered.
  if (!bytes || !bytes->has_value()) return {};
  auto value = core::parse_strict(**bytes);
  if (!value || !value->is_array()) return {};
  std::vector<adapters::ProcessKey> keys;
  for (const auto& element : *value) {
    auto key = key_from(element);
    // One bad element discards the whole list, including the keys already read, so a damaged file
    // is never used in part.
    if (!key) return {};
    keys.push_back(*key);
  }
  return keys;
}

// Writes the object form that key_from_object reads. Returns EINVAL when the text cannot be built,
// and otherwise whatever the file write returns.
int write_orphans(const fs::path& data_dir, const std::vector<scan::ProcessEntry>& orphans) {
  core::JsonWriter w;
  w.begin_array();
  for (const auto& orphan : orphans) {
    w.begin_object().key("pid").unsigned_integer(orphan.candidate.pid);
    w.key("started_at_ms").integer(orphan.candidate.started_at_ms).end_object();
  }
  w.end_array();
  auto text = std::move(w).finish();
  if (!text) return EINVAL;
  return state_files::write_in_place(data_dir / kOrphansFile, *text);
}

core::Snapshot take_snapshot(const scan::ScanReport& report, std::string scope) {
  const char* home_env = std::getenv("HOME");
  const fs::path home = home_env ? fs::path(home_env) : fs::path();
  // Without HOME there is no folder to measure, so the snapshot is given no free-space figure
  // rather than a zero.
  const auto free = home.empty() ? std::nullopt : executor::fsops::free_bytes(home);
  return insights::snapshot_of(report, std::move(scope), free, home);
}

}  // namespace quorvel::desktop::commands
