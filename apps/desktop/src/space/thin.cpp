#include <string>
#include <thread>

#include "quorvel/core/exec.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/space.h"
#include "space/free_change.h"

namespace quorvel::desktop::space {

namespace {

constexpr std::string_view kUrgency = "4";  // the most urgent

core::Result<core::CommandOutput> run_thinning(std::uint64_t bytes, const Seams& seams) {
  core::CommandSpec spec(seams.tmutil);
  // Asking for nothing would thin nothing; the smallest request still lets the system act.
  spec.arg("thinlocalsnapshots").arg("/").arg(std::to_string(std::max<std::uint64_t>(bytes, 1))).arg(kUrgency);
  spec.timeout = seams.thin_timeout;
  return spec.run(core::CancellationToken());
}

ThinResult reply_of(const core::Result<core::CommandOutput>& ran) {
  if (!ran) return {false, ran.error().message(), std::nullopt};
  if (ran->succeeded()) return {true, core::text::trim(ran->stdout_lossy()), std::nullopt};
  return {false, core::text::trim(ran->stderr_lossy()), std::nullopt};
}

}  // namespace

void write_json(core::JsonWriter& w, const ThinResult& r) {
  w.begin_object();
  w.key("ok").boolean(r.ok);
  w.key("message").string(r.message);
  w.key("free_change").optional_integer(r.free_change);
  w.end_object();
}

ThinResult thin(std::uint64_t bytes, const std::filesystem::path& folder, const Seams& seams) {
  const auto before = seams.free_bytes(folder);
  const auto ran = run_thinning(bytes, seams);
  // Whatever tmutil did, the volume's free space takes a moment to show it.
  std::this_thread::sleep_for(seams.thin_settle);
  const auto after = seams.free_bytes(folder);
  ThinResult out = reply_of(ran);
  if (before && after) out.free_change = free_change(*after, *before);
  return out;
}

}  // namespace quorvel::desktop::space
