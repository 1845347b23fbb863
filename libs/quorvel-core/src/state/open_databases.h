#pragma once
// The database files this process's connections have open, by file identity, so that code about
// to open and close a plain descriptor can tell a live database from any other file.

#include <sys/types.h>

#include <string>

#include "quorvel/core/state/sqlite.h"

namespace quorvel::core::sqlite {

// One connection's entry: adds the identity of `filename` when made (nothing for an empty name,
// a memory database, or a file that can't be read), removes it when destroyed.
class Connection::Registered {
 public:
  explicit Registered(const std::string& filename);
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;
  ~Registered();

 private:
  bool held_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace quorvel::core::sqlite
