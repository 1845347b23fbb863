// The map's progress percentages and its JSON form.

#include "quorvel/core/text.h"
#include "quorvel/desktop/diskmap.h"

namespace quorvel::desktop::diskmap {

unsigned percent(std::uint64_t counted, std::uint64_t expected) {
  const std::uint64_t whole = counted > UINT64_MAX / 100 ? UINT64_MAX : counted * 100;
  const std::uint64_t pct = whole / (expected == 0 ? 1 : expected);
  return pct > 99 ? 99 : static_cast<unsigned>(pct);
}

void ProgressSender::operator()(std::uint64_t counted, std::uint64_t expected) {
  const int pct = static_cast<int>(percent(counted, expected));
  // Most calls find their value already sent and take no lock.
  if (pct <= last_.load(std::memory_order_acquire)) return;
  const std::lock_guard hold(sending_);
  if (pct <= last_.load(std::memory_order_relaxed)) return;
  last_.store(pct, std::memory_order_release);
  if (send_) send_(static_cast<unsigned>(pct));
}

namespace {

// A path as text: the map is shown whole even when one name is not UTF-8.
void write_path(core::JsonWriter& out, const std::filesystem::path& path) {
  out.string(core::text::lossy(path.native()));
}

}  // namespace

void write_json(core::JsonWriter& out, const DiskNode& node) {
  out.begin_object();
  out.key("path");
  write_path(out, node.path);
  out.key("bytes").unsigned_integer(node.bytes);
  out.key("found_bytes").unsigned_integer(node.found_bytes);
  out.key("inside").begin_array();
  for (const DiskNode& child : node.inside) write_json(out, child);
  out.end_array();
  out.end_object();
}

void write_json(core::JsonWriter& out, const DiskPart& part) {
  out.begin_object();
  out.key("key").string(part.key);
  out.key("path");
  write_path(out, part.path);
  out.key("bytes").unsigned_integer(part.bytes);
  out.key("complete").boolean(part.complete);
  out.key("inside").begin_array();
  for (const DiskNode& node : part.inside) write_json(out, node);
  out.end_array();
  out.end_object();
}

void write_json(core::JsonWriter& out, const DiskMap& map) {
  out.begin_object();
  out.key("total_bytes").unsigned_integer(map.total_bytes);
  out.key("free_bytes").unsigned_integer(map.free_bytes);
  out.key("system_bytes").optional_integer(map.system_bytes);
  out.key("found_bytes").optional_integer(map.found_bytes);
  out.key("parts").begin_array();
  for (const DiskPart& part : map.parts) write_json(out, part);
  out.end_array();
  out.key("other_bytes").unsigned_integer(map.other_bytes);
  out.key("not_opened").begin_array();
  for (const std::string& key : map.not_opened) out.string(key);
  out.end_array();
  out.key("measured_at_ms").integer(map.measured_at_ms);
  out.key("complete").boolean(map.complete);
  out.end_object();
}

std::string to_json_text(const DiskMap& map) {
  core::JsonWriter out;
  write_json(out, map);
  // Every path is written lossy and every key is ours, so the write can't fail.
  auto text = std::move(out).finish();
  return text ? std::move(text).value() : std::string();
}

}  // namespace quorvel::desktop::diskmap
