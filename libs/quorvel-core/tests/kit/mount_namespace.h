#pragma once
// Forked children for tests that change what the whole process sees: mounts made in a mount
// namespace of the child's own, a process table of the child's own, or a lowered limit on open
// files.

#include <functional>
#include <optional>
#include <string>

#include "testkit.h"

namespace quorvel::testkit {

// Runs `check` in a forked child and returns what it returned; a child that crashed or exited
// otherwise gives a text starting with "child failed:".
std::string run_in_child(const std::function<std::string()>& check);

// Runs `check` in a forked child that has a mount namespace of its own in which every mount is
// private: the mounts `check` makes reach no other process and vanish with the child, also when
// the test dies. None when such a namespace can't be made here (needs root).
std::optional<std::string> run_in_private_mounts(const std::function<std::string()>& check);

// Runs `check` in a forked child that is the first process of a process-id namespace of its
// own, with /proc mounted anew in a private mount namespace: the process table `check` reads
// holds only the child and what it starts (programs of the machine, such as a developer's adb
// server, stay out of sight), and whatever it started ends with it. None when such namespaces
// can't be made here (needs root).
std::optional<std::string> run_with_own_processes(const std::function<std::string()>& check);

// Runs a test's checks `body` as `run_with_own_processes` does: its failures are printed by the
// child and make the calling test fail too. Runs `body` here where such a child can't be made.
void check_with_own_processes(const std::function<void()>& body);

// Mounts the folder `source` a second time at the existing folder `target`. Gives "" or the
// reason it failed. Meant for `run_in_private_mounts`, where the mount needs no undoing.
std::string bind_mount(const fs::path& source, const fs::path& target);

// Mounts a tmpfs with `options` at the existing folder `target`; "" or the reason it failed.
std::string tmpfs_mount(const fs::path& target, const std::string& options = "size=4m");

}  // namespace quorvel::testkit
