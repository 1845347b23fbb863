// Reading one closed emulator on the user's request, and the refresh of the kept report after it.
#include <utility>
#include <vector>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/settings_commands.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/devices/android.h"
#include "quorvel/devices/memory.h"
#include "quorvel/devices/projects.h"

namespace quorvel::desktop::commands {
// Named rather than anonymous: the command's coroutine frame holds these, and a frame must not
// hold types of no linkage.
namespace emulator_read_detail {

namespace fs = std::filesystem;

// What the blocking read needs, copied so it holds nothing of the command's frame.
struct ReadJob {
  shell::App* app = nullptr;
  fs::path home;
  std::string name;
  fs::path memory;
  core::CancellationToken token;
  ops::emulator::Waits waits;
};

std::string step_payload(const std::string& name, ops::emulator::ReadStep step) {
  core::JsonWriter w;
  w.begin_object();
  w.key("name").string(name);
  w.key("step").string(ops::emulator::step_name(step));
  w.end_object();
  return std::move(w).finish().value_or("null");
}

// The read's error text, or none when it read.
std::optional<std::string> run_read(const ReadJob& job) {
  auto read = ops::emulator::read_closed(job.home, job.name, job.memory, job.token,
                                         [&job](ops::emulator::ReadStep step) {
                                           job.app->emit("emulator-read", step_payload(job.name, step));
                                         },
                                         job.waits);
  if (!read) return std::move(read).error();
  return std::nullopt;
}

// The folders of the repositories' main checkouts among the worktrees the scan found.
std::vector<fs::path> main_checkouts(const scan::ScanOutput& output) {
  std::vector<fs::path> out;
  for (const auto& found : output.worktrees) {
    if (found.worktree.is_main) out.push_back(found.worktree.path);
  }
  return out;
}

// Fills the emulator's device of the kept report from the remembered facts; a copy of the whole
// report, or none before the first scan.
std::optional<scan::ScanReport> refresh(AppState& state, const std::string& name) {
  auto kept = state.scan.lock();
  if (!*kept) return std::nullopt;
  scan::ScanOutput& output = **kept;
  const auto index = devices::projects::Index::read(state.context.home, main_checkouts(output), output.report.roots);
  const auto memory = devices::memory::Memory::load(ops::emulator::memory_path(state.data_dir));
  const std::string id = "emulator:" + name;
  for (devices::Device& device : output.report.devices.devices) {
    if (device.id != id) continue;
    devices::android::apply_memory(device, memory, index);
    break;
  }
  return output.report;
}

}  // namespace emulator_read_detail

using namespace emulator_read_detail;

void write_json(core::JsonWriter& w, const EmulatorRead& read) {
  w.begin_object();
  w.key("report");
  if (read.report) {
    scan::write_json(w, *read.report);
  } else {
    w.null();
  }
  w.key("error").optional_string(read.error);
  w.end_object();
}

runtime::Task<ops::TextResult<EmulatorRead>> read_emulator(shell::App& app, std::string name, EmulatorSeams seams) {
  std::shared_ptr<AppState> state = app.state();
  if (!state) co_return dispatch::state_not_managed("read_emulator");
  auto waiting = state->begin_now(Job::Other);
  auto slot = co_await std::move(waiting);
  if (!slot) co_return std::move(slot).error();

  ReadJob job{&app, state->context.home, name, ops::emulator::memory_path(state->data_dir), *slot, seams.waits};
  auto call = runtime::blocking([job = std::move(job)] { return run_read(job); });
  auto outcome = co_await std::move(call);
  state->end();

  EmulatorRead reply;
  reply.error = outcome ? std::move(outcome).value() : std::optional<std::string>(std::move(outcome).error());
  reply.report = refresh(*state, name);
  if (reply.report) {
    auto paths = revealable(*reply.report);
    state->revealable.with([&](auto& kept) { kept = std::move(paths); });
  }
  co_return reply;
}

}  // namespace quorvel::desktop::commands
