#pragma once
// The runner's side of `exec::ProgramCache`: the path remembered for a program name.

#include <optional>
#include <string>

namespace quorvel::core::exec {

// The file to start for `name` while a `ProgramCache` lives: the one remembered for the present
// PATH, else the one found now through PATH (then remembered). None when no cache lives, `name`
// holds "/", PATH is unset, the name is found nowhere, or a relative PATH entry comes first: the
// start then searches PATH itself, as it always did.
std::optional<std::string> remembered_program(const std::string& name);

// Drops what is remembered for `name`, under every PATH value: its file could not be started.
void forget_program(const std::string& name);

}  // namespace quorvel::core::exec
