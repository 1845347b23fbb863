#pragma once
// Folders the user may add as scan folders (`suggest_roots`): where the coding agents on this
// machine have worked and where they keep worktrees, grouped by the desktop's suggestion code,
// less the folders the user already scans.

#include <filesystem>
#include <memory>
#include <vector>

#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/context.h"
#include "quorvel/core/cancel.h"
#include "quorvel/desktop/roots.h"
#include "quorvel/desktop/runtime.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::desktop {
class AppState;
}

namespace quorvel::desktop::dispatch {
class Dispatcher;
}

namespace quorvel::desktop::commands {

// The working folder of every session of every agent of `adapters` installed in `context`, in
// adapter order and within an adapter in session order, repeats kept. An agent whose sessions
// can't be read (`token` cancelled) adds nothing.
std::vector<std::filesystem::path> agent_working_folders(const adapters::Context& context,
                                                         const adapters::AdapterList& adapters,
                                                         const core::CancellationToken& token);

// `roots::suggest` over the agents' working folders and worktree folders in `context`, less
// every suggestion equal to one of `chosen` component by component (a trailing separator makes
// no difference; a folder inside a chosen one stays) and every one whose path is not valid
// UTF-8. Reads the agents' files; never fails.
std::vector<roots::RootSuggestion> suggest_for(const adapters::Context& context,
                                               const std::vector<std::filesystem::path>& chosen);

// `suggest_for` the state's context and the settings' scan folders, on the blocking pool. Fails
// only with the blocking task's failure text. Takes no job slot.
runtime::Task<ops::TextResult<std::vector<roots::RootSuggestion>>> suggest_roots(std::shared_ptr<AppState> state);

// Binds `suggest_roots`.
void bind_suggest_commands(dispatch::Dispatcher& dispatcher);

}  // namespace quorvel::desktop::commands
