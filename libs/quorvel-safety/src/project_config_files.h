#pragma once
// Reading one folder's rules file safely, and feeding a chain entry to the fingerprint. Shared by
// the chain, the fingerprint and their tests.

#include <cstdint>
#include <filesystem>
#include <string>

#include "quorvel/core/siphash.h"

namespace quorvel::safety::project_config::detail {

// What one look at the rules file of a folder found. The file is never followed through a link
// and never opened unless it is a regular file, so a link to a device or a FIFO can neither
// exhaust memory nor block; at most one byte more than the limit is ever read.
struct RulesFile {
  enum class State {
    absent,       // no entry, or its metadata can't be read
    not_regular,  // a link, folder, FIFO, device or socket
    too_large,    // a regular file above the limit
    unreadable,   // a regular file that could not be read; `error` says why
    read,         // `bytes` holds the whole file
  };
  State state = State::absent;
  std::string bytes;
  std::string error;
  // For `not_regular` and `too_large`: the kind letter of the entry ('l' link, 'd' folder, 'p'
  // FIFO, 's' socket, 'c' and 'b' devices, 'f' regular file), its size and its modification time.
  char kind = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

RulesFile read_rules_file(const std::filesystem::path& dir);

// Feeds one chain entry: the folder's components (the root "/" not fed) each followed by
// nothing, then the check value of their lengths; then the file as it is now.
void feed_entry(core::SipHasher13& hasher, const std::filesystem::path& dir, const RulesFile& file);

}  // namespace quorvel::safety::project_config::detail
