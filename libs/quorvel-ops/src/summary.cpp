#include "quorvel/ops/summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "files.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/json.h"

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

  for (const auto* list : {&report.artifacts, &report.scratch, &report.caches}) {
    for (const auto& e : *list) {
      if (e.assessment.risk == core::RiskClass::safe) out.top.push_back(Item{e.path, e.kind, e.bytes});
    }
  }
  std::stable_sort(out.top.begin(), out.top.end(), [](const Item& a, const Item& b) { return a.bytes > b.bytes; });
  if (out.top.size() > kTopItems) out.top.resize(kTopItems);
  return out;
}

core::Result<std::string> to_json_text(const Summary& s) {
  // Keys in field order, so an insertion-ordered document rather than the sorted `core::Json`.
  using Ordered = nlohmann::ordered_json;
  Ordered roots = Ordered::array();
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

core::Result<void> write(const fs::path& data_dir, const Summary& summary) {
  const auto text = TRY(to_json_text(summary));
  if (int err = files::make_folder_chain(data_dir, 0700)) return Error::io(data_dir, err);

  const auto tmp = data_dir / "summary.json.tmp";
  const auto final_path = data_dir / "summary.json";
  // No truncation at open: the leftover must first prove to be a plain file (a FIFO would hang
  // the open, a device would swallow the text). Its old mode stays on truncation, hence fchmod.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return Error::io(tmp, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::io(tmp, errno);
  if (!S_ISREG(st.st_mode)) return Error::io(tmp, EINVAL);
  if (::fchmod(fd.get(), 0600) != 0) return Error::io(tmp, errno);
  if (::ftruncate(fd.get(), 0) != 0) return Error::io(tmp, errno);
  if (int err = files::write_all(fd.get(), text)) return Error::io(tmp, err);
  if (::fsync(fd.get()) != 0) return Error::io(tmp, errno);
  if (::close(fd.release()) != 0) return Error::io(tmp, errno);
  if (::rename(tmp.c_str(), final_path.c_str()) != 0) return Error::io(final_path, errno);
  return {};
}

}  // namespace quorvel::ops::summary
