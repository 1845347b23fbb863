// The `status` command: the desktop's last scan summary, read without scanning.
#include <cstdio>
#include <string>

#include "age.h"
#include "clean/args.h"
#include "clean/status.h"
#include "output.h"
#include "quorvel/core/time.h"
#include "quorvel/ops/cli_support.h"
#include "quorvel/ops/summary.h"
#include "render/render.h"

namespace quorvel::cli::clean {
namespace {

// Returns the exit status so that callers can report and leave in one statement.
int fail(const std::string& text) {
  const std::string line = "quorvel: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

}  // namespace

std::string status_text(const ops::Summary& summary, std::int64_t now_ms) {
  std::string out = render::size(summary.ready_bytes) + " ready to clean in " + std::to_string(summary.ready_items) +
                    " items (scanned " + std::to_string(minutes_between(summary.at_ms, now_ms)) + " minutes ago)\n";
  out += render::size(summary.review_bytes) + " to review, " + render::size(summary.blocked_bytes) + " blocked\n";
  for (const ops::summary::Item& item : summary.top) {
    std::string size = render::size(item.bytes);
    // Right-aligns sizes to nine characters: one of six gets three spaces in front. The test also
    // keeps the unsigned subtraction from wrapping for longer sizes, which are printed uncut.
    if (size.size() < 9) size.insert(0, 9 - size.size(), ' ');
    out += "  " + size + "  " + item.path.string() + "\n";
  }
  return out;
}

int run_status(bool json) {
  auto data_dir = ops::data_dir();
  if (!data_dir) return fail("HOME is not set");
  auto read = ops::summary::read(*data_dir);
  if (!read) return fail(read.error());
  // A successful read can still hold no summary. Both layers have to be checked before `**read` is
  // used below.
  if (!read->has_value()) return fail("no scan yet: open Quorvel and let it scan once");
  std::string out;
  if (json) {
    auto text = ops::summary::to_json_text(**read);
    if (!text) return fail(text.error().text());
    out = *text + "\n";
  } else {
    out = status_text(**read, core::time::now_ms());
  }
  // A failed write of the result also gives status 1, though no message is added here.
  return write_result(out) ? 0 : 1;
}

}  // namespace quorvel::cli::clean
