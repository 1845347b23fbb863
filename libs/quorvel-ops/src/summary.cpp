/*
 * Condenses a scan report into a small summary, stores it as summary.json in the data folder and
 * reads it back. from_report picks the totals and the largest safe items, write serialises them
 * and swaps the file in by a rename, and read checks and parses it again. The writer's keys and
 * those the parser asks for must stay in step, since the parser treats each of them as required.
 * TRY leaves the function at the first error and passes it on.
 */
#include "quorvel/ops/summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "files.h"
#include "read_file.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/home.h"
#include "quorvel/core/json.h"
#include "quorvel/core/text.h"

namespace quorvel::ops::summary {

namespace fs = std::filesystem;
using core::Error;
using core::Fd;

Summary from_report(const scan::ScanReport& report) {
  Summary out;
  out.at_ms = report.generated_at_ms;
  out.roots = report.roots;
  out.ready_bytes = report.totals.safe.bytes;
  out.ready_items = report.totals.safe.items;
  out.review_bytes = report.totals.review.bytes;
  out.review_items = report.totals.review.items;
  out.blocked_bytes = report.totals.blocked.bytes;
  out.unknown_bytes = report.totals.unknown.bytes;

  // Only these three lists feed the top items, while the totals above are taken from the report as
  // they are. The top items therefore need not add up to ready_bytes.
  for (const auto* list : {&report.artifacts, &report.scratch, &report.caches}) {
    for (const auto& e : *list) {
      if (e.assessment.risk == core::RiskClass::safe) out.top.push_back(Item{e.path, e.kind, e.bytes});
    }
  }
  // The stable sort keeps items of equal size in the order they were collected: artifacts,
  // scratch, then caches. Cutting must wait until after the sort, or large items found late would
  // be lost.
  std::stable_sort(out.top.begin(), out.top.end(), [](const Item& a, const Item& b) { return a.bytes > b.bytes; });
  if (out.top.size() > kTopItems) out.top.resize(kTopItems);
  return out;
}

core::Result<std::string> to_json_text(const Summary& s) {
  // Keys in field order, so an insertion-ordered document rather than the sorted `core::Json`.
  using Ordered = nlohmann::ordered_json;
  Ordered roots = Ordered::array();
  // path_json can fail, and then no text is produced at all rather than one with a root left out.
  for (const auto& r : s.roots) roots.push_back(TRY(core::path_json(r)).get<std::string>());
  Ordered top = Ordered::array();
  for (const auto& item : s.top) {
    Ordered row;
    row["path"] = TRY(core::path_json(item.path)).get<std::string>();
    row["kind"] = item.kind;
    row["bytes"] = item.bytes;
    top.push_back(std::move(row));
  }
  Ordered doc;
  doc["schema"] = s.schema;
  doc["at_ms"] = s.at_ms;
  doc["roots"] = std::move(roots);
  doc["ready_bytes"] = s.ready_bytes;
  doc["ready_items"] = s.ready_items;
  doc["review_bytes"] = s.review_bytes;
  doc["review_items"] = s.review_items;
  doc["blocked_bytes"] = s.blocked_bytes;
  doc["unknown_bytes"] = s.unknown_bytes;
  doc["top"] = std::move(top);
  try {
    return doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    // An item kind that is not valid UTF-8.
    return Error::serialization(e.what());
  }
}

// The text is made before the disk is touched, so a summary that cannot be serialised leaves the
// stored one as it was. Errors up to the rename also leave summary.json alone; a temporary file
// left behind is reused by the next call.
core::Result<void> write(const fs::path& data_dir, const Summary& summary) {
  const auto text = TRY(to_json_text(summary));
  if (int err = core::make_folder_chain(data_dir, 0700)) return Error::io(data_dir, err);

  const auto tmp = data_dir / "summary.json.tmp";
  const auto final_path = data_dir / "summary.json";
  // No truncation at open: the leftover must first prove to be a plain file (a FIFO would hang
  // the open, a device would swallow the text). Its old mode stays on truncation, hence fchmod.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  // O_NOFOLLOW makes a symbolic link at this name fail here. O_NONBLOCK makes a FIFO without a
  // reader fail at once; one with a reader opens and is caught by the file type check below.
  if (!fd) return Error::io(tmp, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::io(tmp, errno);
  if (!S_ISREG(st.st_mode)) return Error::io(tmp, EINVAL);
  if (::fchmod(fd.get(), 0600) != 0) return Error::io(tmp, errno);
  // The old content goes only now, after the type check. Without this, a shorter text would leave
  // the tail of a longer leftover behind it.
  if (::ftruncate(fd.get(), 0) != 0) return Error::io(tmp, errno);
  if (int err = files::write_all(fd.get(), text)) return Error::io(tmp, err);
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (::fsync(fd.get()) != 0) return Error::io(tmp, errno);
  // release hands the descriptor over, so its destructor does not close it a second time, and an
  // error from close can still stop the rename.
  if (::close(fd.release()) != 0) return Error::io(tmp, errno);
  // Both names lie in the same folder, so the rename replaces the old summary in one step: a
  // reader sees either the old file or the new one.
  if (::rename(tmp.c_str(), final_path.c_str()) != 0) return Error::io(final_path, errno);
  return {};
}

}  // namespace quorvel::ops::summary

namespace quorvel::ops::summary {
namespace {

using core::Json;

// A summary holds five items and a few roots; anything far larger is not one.
constexpr std::size_t kMaxSummaryBytes = 16 * 1024 * 1024;

std::string wrong_type(const Json& v, std::string_view expected) {
  return "invalid type: " + core::json_kind(v) + ", expected " + std::string(expected);
}

TextResult<std::uint64_t> read_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::uint64_t>();
  return wrong_type(v, "u64");
}

TextResult<std::int64_t> read_i64(const Json& v) {
  // This check must come first: is_number_integer is also true for unsigned values, and
  // 9223372036854775808 would turn negative when read as a signed number.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return "invalid value: integer `" + std::to_string(v.get<std::uint64_t>()) + "`, expected i64";
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return wrong_type(v, "i64");
}

TextResult<std::uint32_t> read_u32(const Json& v) {
  auto n = read_u64(v);
  // Replaces the inner error so that the text names u32 and not u64, the type read_u64 would
  // report.
  if (!n) return wrong_type(v, "u32");
  if (*n > UINT32_MAX) return "invalid value: integer `" + std::to_string(*n) + "`, expected u32";
  return static_cast<std::uint32_t>(*n);
}

// A string member; wrapped, as a text result's error is a string too.
struct Text {
  std::string value;
};

TextResult<Text> read_string(const Json& v) {
  if (!v.is_string()) return wrong_type(v, "a string");
  return Text{v.get<std::string>()};
}

// The member `name` of `object`, or the reader's missing-member text.
TextResult<const Json*> member(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) return "missing field `" + std::string(name) + "`";
  // The pointer refers into the object, so the parsed document must stay alive while its members
  // are read.
  return &*it;
}

TextResult<Item> read_item(const Json& v) {
  if (!v.is_object()) return wrong_type(v, "struct Item");
  Item item;
  item.path = TRY(read_string(*TRY(member(v, "path")))).value;
  item.kind = TRY(read_string(*TRY(member(v, "kind")))).value;
  item.bytes = TRY(read_u64(*TRY(member(v, "bytes"))));
  return item;
}

TextResult<Summary> parse(std::string_view text) {
  auto json = core::parse_strict(text);
  if (!json) return json.error().text();
  const Json& doc = *json;
  if (!doc.is_object()) return wrong_type(doc, "struct Summary");
  Summary s;
  // Members are read in a fixed order and the first problem ends the parse, so the error names the
  // earliest bad member in this order, not in the file's. Keys not asked for are ignored.
  s.schema = TRY(read_u32(*TRY(member(doc, "schema"))));
  s.at_ms = TRY(read_i64(*TRY(member(doc, "at_ms"))));
  const Json& roots = *TRY(member(doc, "roots"));
  if (!roots.is_array()) return wrong_type(roots, "a sequence");
  for (const auto& root : roots) s.roots.emplace_back(TRY(read_string(root)).value);
  s.ready_bytes = TRY(read_u64(*TRY(member(doc, "ready_bytes"))));
  s.ready_items = TRY(read_u64(*TRY(member(doc, "ready_items"))));
  s.review_bytes = TRY(read_u64(*TRY(member(doc, "review_bytes"))));
  s.review_items = TRY(read_u64(*TRY(member(doc, "review_items"))));
  s.blocked_bytes = TRY(read_u64(*TRY(member(doc, "blocked_bytes"))));
  s.unknown_bytes = TRY(read_u64(*TRY(member(doc, "unknown_bytes"))));
  const Json& top = *TRY(member(doc, "top"));
  if (!top.is_array()) return wrong_type(top, "a sequence");
  for (const auto& item : top) s.top.push_back(TRY(read_item(item)));
  return s;
}

}  // namespace

TextResult<std::optional<Summary>> read(const fs::path& data_dir) {
  std::string text;
  if (int err = files::read_small_file(data_dir / "summary.json", kMaxSummaryBytes, text)) {
    // No file yet is a normal state: success with an empty optional. Other failures to read become
    // an error text.
    if (err == ENOENT) return std::optional<Summary>{};
    return core::os_error_text(err);
  }
  if (!core::text::is_valid_utf8(text)) return std::string("the file is not valid UTF-8");
  Summary summary = TRY(parse(text));
  // Only a schema above kSchema is refused; equal and lower ones are returned as read.
  if (summary.schema > kSchema) return std::string("made by a newer Quorvel; update the command line tool");
  return std::optional<Summary>{std::move(summary)};
}

}  // namespace quorvel::ops::summary
