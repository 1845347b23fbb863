#pragma once
// Shared by the archive tests: a journal in a temporary folder with a raw connection beside it,
// an archiving action on a temporary history folder, and hand-made tar and gzip bytes that do
// not go through the archive's own writer.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/core/state/sqlite.h"
#include "quorvel/core/state/store.h"
#include "quorvel/executor/archive_write.h"
#include "quorvel/executor/plan.h"
#include "testkit.h"

namespace quorvel::executor::testing {

namespace fs = std::filesystem;

// gzip-compressed `data` (zlib's defaults, whatever header they write).
inline std::string gzip(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The decompressed bytes of a gzip file.
inline std::string gunzip(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int code = Z_OK;
  while (code == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    code = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(code, Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

// One hand-made POSIX tar header (ustar magic), with a correct checksum.
inline std::string tar_header(const std::string& name, char type, std::size_t size, const std::string& link = {}) {
  std::string h(512, '\0');
  std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  std::snprintf(h.data() + 100, 8, "%07o", 0644u);
  std::snprintf(h.data() + 108, 8, "%07o", 0u);
  std::snprintf(h.data() + 116, 8, "%07o", 0u);
  std::snprintf(h.data() + 124, 12, "%011zo", size);
  std::snprintf(h.data() + 136, 12, "%011o", 1700000000u);
  h[156] = type;
  std::memcpy(h.data() + 157, link.data(), std::min<std::size_t>(link.size(), 100));
  std::memcpy(h.data() + 257, "ustar\0" "00", 8);
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  return h;
}

// A member of type `type` holding `content`, padded to whole blocks.
inline std::string tar_member(const std::string& name, const std::string& content, char type = '0',
                              const std::string& link = {}) {
  std::string out = tar_header(name, type, type == '0' ? content.size() : 0, link);
  if (type == '0') {
    out += content;
    out.append((512 - content.size() % 512) % 512, '\0');
  }
  return out;
}

inline std::string tar_end() { return std::string(1024, '\0'); }

// A fresh journal in a temporary folder, a second raw connection for looking and meddling, and
// the folders an archiving uses.
class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveTest() {
    auto opened = core::Store::open(root_ / "state.sqlite");
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
    store_.emplace(std::move(*opened));
    auto raw = core::sqlite::Connection::open(root_ / "state.sqlite", SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(raw);
    raw_.emplace(std::move(*raw));
  }

  core::Store& store() { return *store_; }
  void exec(const std::string& sql) { ASSERT_TRUE(raw_->exec(sql)) << sql; }
  std::int64_t integer(const std::string& sql) {
    auto s = raw_->prepare(sql);
    EXPECT_TRUE(s);
    EXPECT_TRUE(s->step().value_or(false));
    return s->integer(0).value_or(-1);
  }
  // "step|detail" of each event of operation `id`, in order.
  std::vector<std::string> events(std::int64_t id) {
    std::vector<std::string> out;
    auto s = raw_->prepare("SELECT step, detail_json FROM operation_events WHERE operation_id = " +
                           std::to_string(id) + " ORDER BY id");
    EXPECT_TRUE(s);
    while (s->step().value_or(false)) out.push_back(s->text(0).value_or("?") + "|" + s->text(1).value_or("?"));
    return out;
  }

  fs::path project() const { return root_ / "work" / "My Project"; }
  fs::path history() const { return root_ / "claude" / "projects" / "-work-My-Project"; }
  fs::path archives() const { return root_ / "archives"; }
  fs::path trash() const { return root_ / "Trash" / "files"; }
  const testkit::TempDir& root() const { return root_; }

  plan::PlannedAction action() const {
    plan::PlannedAction a;
    a.target.value = plan::Target::ClaudeArchive{project(), history()};
    a.method.value = plan::Method::ArchiveSessions{archives()};
    a.assessment.target = project();
    a.assessment.operation = core::OperationKind::archive_sessions;
    return a;
  }

  // Journals the archiving as an operation of its own and returns its id.
  std::int64_t journal_action() {
    auto record = action().journal_record();
    EXPECT_TRUE(record);
    auto id = store().create_operation_in(core::OperationKind::archive_sessions, *record, std::nullopt);
    EXPECT_TRUE(id);
    return id.value_or(0);
  }

 private:
  testkit::TempDir root_{"quorvel-archive"};
  std::optional<core::Store> store_;
  std::optional<core::sqlite::Connection> raw_;
};

}  // namespace quorvel::executor::testing
