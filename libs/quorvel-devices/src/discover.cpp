// The devices stage of a scan: every reader in its turn, the remembered-devices file, the app
// matches and the order the devices are shown in.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "quorvel/core/text.h"
#include "quorvel/devices/android.h"
#include "quorvel/devices/discover.h"
#include "quorvel/devices/ios.h"
#include "quorvel/devices/memory.h"
#include "quorvel/devices/phones.h"

namespace quorvel::devices {

namespace fs = std::filesystem;

namespace {

// Writes "timing: devices {label} {duration}" to standard error when the step ends, if asked to.
class StepTimer {
 public:
  // `label_` is a view, so the text passed in must outlive the timer; the callers use string
  // literals. The clock is read only when timing is on.
  StepTimer(bool enabled, std::string_view label) : enabled_(enabled), label_(label) {
    if (enabled_) start_ = std::chrono::steady_clock::now();
  }
  // The measured step is the enclosing block, so the braces around each timer in `discover` set
  // what is timed.
  ~StepTimer() {
    if (!enabled_) return;
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    const std::string line = "timing: devices " + std::string(label_) + " " + format_duration(took.count()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;

 private:
  bool enabled_;
  std::string_view label_;
  std::chrono::steady_clock::time_point start_;
};

bool is_folder(const fs::path& p) {
  struct stat st {};
  // `stat` follows links, so a link to a folder counts as a folder.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Saves the remembered devices; a record left out, or a save that failed, becomes a problem.
void save_memory(const memory::Memory& memory, const fs::path& file, std::vector<std::string>& problems) {
  // A failure gives one problem for the file as a whole. A success can still carry records that
  // were left out, and each of these gets its own problem.
  auto saved = memory.save(file);
  if (!saved) {
    problems.push_back(core::text::display(file) + ": " + saved.error().message);
    return;
  }
  for (const memory::LeftOut& record : *saved) {
    problems.push_back(core::text::display(file) + ": the record of " +
                       core::text::quoted(core::text::lossy(record.name)) + " is left out: its " + record.field +
                       " is not valid UTF-8");
  }
}

// Leaves out of the report each device that can't be written, naming the field at fault; its
// clean-up items, made from the report's devices, go with it.
void leave_out_unwritable(Discovery& out) {
  std::vector<Device> kept;
  kept.reserve(out.report.devices.size());
  for (Device& device : out.report.devices) {
    if (auto field = unwritable_field(device)) {
      // The name may itself be the field with invalid bytes, so it goes through `lossy` before it
      // enters the message.
      out.problems.push_back("device " + core::text::quoted(core::text::lossy(device.name)) +
                             " left out of the report: its " + std::string(*field) + " is not valid UTF-8");
      continue;
    }
    kept.push_back(std::move(device));
  }
  // `kept` holds the surviving devices in their earlier order and replaces the list, whose
  // elements have been moved from.
  out.report.devices = std::move(kept);
}

}  // namespace

void order(std::vector<Device>& devices) {
  // Within a platform, unavailable devices come last whatever their size, then larger ones come
  // first and names settle equal sizes. So an unavailable 9 GB device follows an available 1 GB
  // one. Devices equal in all four keep the order they were found in.
  std::stable_sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
    if (a.platform != b.platform) return a.platform < b.platform;
    const bool a_gone = a.state == DeviceState::unavailable, b_gone = b.state == DeviceState::unavailable;
    if (a_gone != b_gone) return !a_gone;
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return a.name < b.name;
  });
}

std::string format_duration(std::int64_t nanoseconds) {
  const double ns = static_cast<double>(nanoseconds);
  const char* unit = "ns";
  double value = ns;
  // The unit is chosen before rounding: 1,500,000 gives "1.5ms", but 999,999 is still below a
  // million and gives 1000.0 in microseconds.
  if (ns >= 1e9) {
    value = ns / 1e9;
    unit = "s";
  } else if (ns >= 1e6) {
    value = ns / 1e6;
    unit = "ms";
  } else if (ns >= 1e3) {
    value = ns / 1e3;
    unit = "\u00b5s";
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f%s", value, unit);
  return buf;
}

Discovery discover(const DiscoverInput& input, const core::CancellationToken& token) {
  // The variable only has to exist; its value is not looked at.
  const bool timing = std::getenv("QUORVEL_TIMING") != nullptr;
  Discovery out;

  // Optional so that it can be filled inside the timed block and still be there for the phones and
  // the app matches, which dereference it without a test.
  std::optional<projects::Index> index;
  {
    StepTimer t(timing, "projects");
    index = projects::Index::read(input.home, input.repositories, input.roots);
  }
  {
    StepTimer t(timing, "simulators");
    // `ios::discover` starts external tools, so it is skipped when this folder doesn't exist. When
    // it gives none, the scan goes on without simulators or runtimes and records no problem.
    if (is_folder(input.home / "Library/Developer/CoreSimulator/Devices")) {
      if (auto sims = ios::discover(input.measure, token)) {
        for (Device& d : sims->devices) out.report.devices.push_back(std::move(d));
        out.report.runtimes = std::move(sims->runtimes);
      }
    }
  }
  // Loaded before the emulators are read, because `android::discover` works with it and reports
  // whether it has to be saved. Without a memory path it starts empty and is not written.
  memory::Memory memory = input.memory_path ? memory::Memory::load(*input.memory_path) : memory::Memory{};
  bool changed = false;
  {
    StepTimer t(timing, "emulators");
    android::Discovered emulators = android::discover(input, memory, token);
    changed = emulators.changed;
    for (Device& d : emulators.devices) out.report.devices.push_back(std::move(d));
  }
  {
    StepTimer t(timing, "phones");
    const projects::Index& idx = *index;
    // The lambda holds a reference to the index, so the index must stay in place for as long as
    // `wanted` is used.
    const phones::WantedApp wanted = [&idx](std::string_view id) { return wanted_app(idx, id); };
    for (Device& d : phones::discover(input.processes, wanted, input.now_ms, token)) {
      out.report.devices.push_back(std::move(d));
    }
  }
  // An unchanged memory leaves the file untouched.
  if (input.memory_path && changed) save_memory(memory, *input.memory_path, out.problems);
  // Matching waits until all readers have added their devices. The check for unwritable fields
  // follows it, so that it sees each device as the report will hold it.
  for (Device& d : out.report.devices) match_apps(d, *index);
  leave_out_unwritable(out);
  order(out.report.devices);
  return out;
}

}  // namespace quorvel::devices
