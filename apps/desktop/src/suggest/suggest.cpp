// Folder suggestions from the agents' sessions and worktree folders.
#include "quorvel/desktop/suggest.h"

#include <algorithm>

#include "quorvel/adapters/adapter_list.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"

namespace quorvel::desktop::commands {
// Named rather than anonymous: the command's coroutine frame holds these.
namespace suggest_detail {

namespace fs = std::filesystem;

// Appends to `out`, so one vector collects the folders of several adapters. An agent that isn't
// detected, or whose sessions can't be read, adds nothing and raises no error, which leaves the
// other agents' folders usable.
void add_working_folders(const adapters::AgentAdapter& adapter, const adapters::Context& context,
                         const core::CancellationToken& token, std::vector<fs::path>& out) {
  if (!adapter.detect(context)) return;
  auto sessions = adapter.sessions(context, token);
  if (!sessions) return;
  for (const auto& session : *sessions) {
    // A session without a folder is passed over. Repeats are kept: two sessions in the same folder
    // push it twice.
    if (session.cwd) out.push_back(*session.cwd);
  }
}

// Compares whole lists of components, so only the chosen folder itself matches: with /a/b chosen,
// /a/b/c is still offered.
bool is_chosen(const fs::path& path, const std::vector<std::vector<std::string>>& chosen) {
  return std::find(chosen.begin(), chosen.end(), core::path::components(path)) != chosen.end();
}

// A path that is not UTF-8 could neither be shown nor handed back as a scan folder, and would
// fail the whole reply's writer.
std::vector<roots::RootSuggestion> without_chosen(std::vector<roots::RootSuggestion> found,
                                                  const std::vector<fs::path>& chosen) {
  // The chosen folders are split once here, not again for each suggestion tested.
  std::vector<std::vector<std::string>> chosen_parts;
  for (const auto& root : chosen) chosen_parts.push_back(core::path::components(root));
  std::erase_if(found, [&](const roots::RootSuggestion& s) {
    return !core::text::is_valid_utf8(s.path.native()) || is_chosen(s.path, chosen_parts);
  });
  return found;
}

runtime::Task<dispatch::Reply> suggest_command(dispatch::Call call) {
  // The state is moved out of `call`, so nothing after this line may reach it through `call`.
  auto suggesting = suggest_roots(std::move(call.state));
  auto found = co_await std::move(suggesting);
  // Only a failed run is an error. When nothing is found the loop below writes no element and the
  // reply is an empty array.
  if (!found) co_return dispatch::Reply::error(std::move(found).error());
  co_return dispatch::json_reply([&](core::JsonWriter& w) {
    w.begin_array();
    for (const auto& suggestion : *found) roots::write_json(w, suggestion);
    w.end_array();
  });
}

}  // namespace suggest_detail

using namespace suggest_detail;

std::vector<fs::path> agent_working_folders(const adapters::Context& context, const adapters::AdapterList& adapters,
                                            const core::CancellationToken& token) {
  std::vector<fs::path> folders;
  for (const auto& adapter : adapters) add_working_folders(*adapter, context, token, folders);
  return folders;
}

std::vector<roots::RootSuggestion> suggest_for(const adapters::Context& context, const std::vector<fs::path>& chosen) {
  // One list serves both reads below, so the working folders and the agents' roots come from the
  // same adapters.
  const adapters::AdapterList all = adapters::default_adapters();
  // Nothing cancels these reads: the command has no stop of its own.
  const auto folders = agent_working_folders(context, all, core::CancellationToken());
  const auto agent_roots = adapters::agent_roots(context, all);
  auto found = roots::suggest(context.home, folders, agent_roots, roots::count_repos);
  // Chosen folders are dropped last, from the finished suggestions; roots::suggest itself isn't
  // told about them.
  return without_chosen(std::move(found), chosen);
}

runtime::Task<ops::TextResult<std::vector<roots::RootSuggestion>>> suggest_roots(std::shared_ptr<AppState> state) {
  // Copied out inside `with`, so the blocking work holds no reference into the settings, and a
  // change made to them meanwhile doesn't alter a run already started.
  std::vector<fs::path> chosen = state->settings.with([](const Settings& s) { return s.roots; });
  // The lambda holds its own shared pointer to the state, which keeps `state->context` alive for
  // as long as the work may read it.
  auto call = runtime::blocking([state, chosen = std::move(chosen)] { return suggest_for(state->context, chosen); });
  co_return co_await std::move(call);
}

void bind_suggest_commands(dispatch::Dispatcher& dispatcher) {
  dispatcher.bind("suggest_roots", dispatch::AsyncBody(suggest_command));
}

}  // namespace quorvel::desktop::commands
