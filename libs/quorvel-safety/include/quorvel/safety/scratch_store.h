#pragma once
// An agent's scratch store opened as what it is: the folder at its own path, never a link
// there, and belonging to the user. Such a store often sits in a folder every local user can
// write to, where another user can make the name first and point it anywhere.

#include <cstdint>
#include <filesystem>
#include <string>

#include "quorvel/core/fd.h"

namespace quorvel::safety::store {

struct ScratchStore {
  enum class State {
    folder,      // a folder of the user's own, open in `fd`
    absent,      // nothing at the path, or something that is no folder
    link,        // a link at the path itself
    foreign,     // a folder another user owns
    unreadable,  // it could not be opened; `why` holds the system's text
  };

  State state = State::absent;
  core::Fd fd;
  std::string why;
};

// Opens the store at `path` read only without following a link at that path (links above it
// are followed) and checks that user `uid` owns it. Never fails: every problem is a state.
ScratchStore open_scratch_store(const std::filesystem::path& path, std::uint32_t uid);

// How a refused store is described after its path: "is a link", "belongs to another user" or
// "could not be opened: {why}"; empty for a folder or an absent store.
std::string refusal_text(const ScratchStore& store);

}  // namespace quorvel::safety::store
