#pragma once
// A journal in a fresh temporary folder, with a second, raw connection to the same file for
// looking at the rows directly.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "quorvel/core/state/store.h"
#include "testkit.h"

namespace quorvel::testkit {

using quorvel::core::Store;
namespace sqlite = quorvel::core::sqlite;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  // Closes both connections and opens them again on the same file.
  void reopen() {
    store_.reset();
    raw_.reset();
    auto s = Store::open(path_);
    ASSERT_TRUE(s) << s.error().message();
    store_.emplace(std::move(s).value());
    auto c = sqlite::Connection::open(path_, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(c);
    raw_.emplace(std::move(c).value());
  }

  Store& store() { return *store_; }
  void exec(const std::string& sql) { ASSERT_TRUE(raw_->exec(sql)) << sql; }
  // The first column of the first row `sql` gives, -1 when there is none.
  std::int64_t integer(const std::string& sql) {
    auto s = raw_->prepare(sql);
    EXPECT_TRUE(s && s->step().value_or(false)) << sql;
    return s ? s->integer(0).value_or(-1) : -1;
  }

  quorvel::testkit::TempDir tmp_;
  std::filesystem::path path_ = tmp_ / "state.sqlite";
  std::optional<Store> store_;
  std::optional<sqlite::Connection> raw_;
};

}  // namespace quorvel::testkit
