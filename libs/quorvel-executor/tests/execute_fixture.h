#pragma once
// A temporary home whose clean-ups move to its own Trash, for the tests that carry plans out.

#include <filesystem>

#include "quorvel/executor/outcome.h"
#include "verifier_fixture.h"

namespace quorvel::executor::plan::testing {

class TrashHomeFixture : public HomeFixture {
 protected:
  std::filesystem::path trash() const { return home() / ".local/share/Trash/files"; }

  run::ExecuteOptions options() const {
    run::ExecuteOptions o;
    o.trash_dir = trash();
    return o;
  }
};

}  // namespace quorvel::executor::plan::testing
