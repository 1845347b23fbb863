// snapshot_writer JOURNAL < SNAPSHOTS
// Writes disk snapshots into a journal through the store, as the program does after its scans,
// so that a test can give a data folder a history of scans. SNAPSHOTS is a JSON list read from
// standard input; each entry has "at" (ms), "scope" (text), "free_bytes" (number or null) and
// "items" (each "key", "kind", "agent" and "project" (text or null) and "bytes"). Prints
// "error: {text}" and exits 1 at the first failure.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "quorvel/core/json.h"
#include "quorvel/core/state/snapshots.h"
#include "quorvel/core/state/store.h"

namespace {

using namespace quorvel;

int fail(const std::string& text) {
  std::printf("error: %s\n", text.c_str());
  return 1;
}

std::optional<std::string> optional_text(const core::Json& entry, const char* name) {
  const auto found = entry.find(name);
  if (found == entry.end() || found->is_null()) return std::nullopt;
  return found->get<std::string>();
}

core::Snapshot snapshot_from(const core::Json& entry) {
  core::Snapshot s;
  s.at = entry.at("at").get<std::int64_t>();
  s.scope_json = entry.at("scope").get<std::string>();
  if (const auto free = entry.find("free_bytes"); free != entry.end() && !free->is_null()) {
    s.free_bytes = free->get<std::uint64_t>();
  }
  for (const auto& item : entry.at("items")) {
    s.items.push_back({item.at("key").get<std::string>(), item.at("kind").get<std::string>(),
                       optional_text(item, "agent"), optional_text(item, "project"),
                       item.at("bytes").get<std::uint64_t>()});
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: snapshot_writer JOURNAL < SNAPSHOTS");
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto list = core::parse_strict(input);
  if (!list) return fail(list.error().message());
  if (!list->is_array()) return fail("the snapshots are not a list");
  auto store = core::Store::open(argv[1]);
  if (!store) return fail(store.error().message());
  for (const auto& entry : *list) {
    core::Snapshot s;
    try {
      s = snapshot_from(entry);
    } catch (const core::Json::exception& e) {
      return fail(e.what());
    }
    if (auto id = store->record_snapshot(s); !id) return fail(id.error().message());
  }
  return 0;
}
