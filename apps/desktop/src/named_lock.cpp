/*
 * Ends the whole process once a lock counts as poisoned, first writing the lock's name to stderr
 * and flushing it.
 */
#include "quorvel/desktop/named_lock.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorvel::desktop::detail {

void die_poisoned(std::string_view name) {
  std::string text(name);
  text += " poisoned: a thread failed while holding it\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace quorvel::desktop::detail
