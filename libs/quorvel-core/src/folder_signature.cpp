#include "folder_signature.h"

#include <algorithm>

#include "quorvel/core/path.h"
#include "quorvel/core/siphash.h"

namespace quorvel::core::signature {

namespace {

bool ends_with_ascii_nocase(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

void write_stat_head(SipHasher13& hash, const struct stat& st) {
  hash.write_u64(static_cast<std::uint64_t>(st.st_ino));
  hash.write_i64(static_cast<std::int64_t>(st.st_dev));
  hash.write_i64(static_cast<std::int64_t>(st.st_mtim.tv_sec));
  hash.write_i64(static_cast<std::int64_t>(st.st_mtim.tv_nsec));
}

}  // namespace

bool grown_in_place(std::string_view name) {
  static constexpr std::string_view kSuffixes[] = {
      ".img", ".qcow2", ".raw", ".vmdk", ".vdi", ".vhd", ".vhdx", ".dmg", ".sparseimage", ".bin",
      ".sqlite", ".sqlite3", ".db", ".db3", ".realm", ".mdb", "-wal", "-shm", "-journal",
      ".log", ".jsonl", ".ndjson"};
  for (std::string_view s : kSuffixes) {
    if (ends_with_ascii_nocase(name, s)) return true;
  }
  return false;
}

Node::Node(const struct stat& st) {
  SipHasher13 hash;
  hash.write("D");
  write_stat_head(hash, st);
  head_ = hash.finish();
}

void Node::add(std::string_view name, char kind, std::uint64_t value) {
  // The kind goes in with the name: a folder and a file can't share a name in one folder, and a
  // leaf can never be read as another kind's.
  std::string keyed(name);
  keyed += '\0';
  keyed += kind;
  parts_.push_back(Part{std::move(keyed), value});
}

void Node::grown_file(std::string_view name, const struct stat& st) {
  // What changes when a file grows, shrinks or is rewritten in place.
  SipHasher13 hash;
  hash.write_u64(static_cast<std::uint64_t>(st.st_ino));
  hash.write_i64(static_cast<std::int64_t>(st.st_size));
  hash.write_i64(static_cast<std::int64_t>(st.st_blocks));
  hash.write_i64(static_cast<std::int64_t>(st.st_mtim.tv_sec));
  hash.write_i64(static_cast<std::int64_t>(st.st_mtim.tv_nsec));
  hash.write_i64(static_cast<std::int64_t>(st.st_ctim.tv_sec));
  hash.write_i64(static_cast<std::int64_t>(st.st_ctim.tv_nsec));
  add(name, 'F', hash.finish());
}

void Node::folder(std::string_view name, std::uint64_t node) { add(name, 'D', node); }

void Node::mount(std::string_view name, const struct stat& st) {
  SipHasher13 hash;
  hash.write("M");
  write_stat_head(hash, st);
  add(name, 'M', hash.finish());
}

std::uint64_t Node::finish() {
  std::sort(parts_.begin(), parts_.end());
  SipHasher13 hash;
  hash.write_u64(head_);
  hash.write_u64(parts_.size());
  for (const Part& p : parts_) {
    // Lengths first, so no two lists of (name, value) feed the same bytes.
    hash.write_u64(p.name.size());
    hash.write(p.name);
    hash.write_u64(p.value);
  }
  parts_ = {};
  return hash.finish();
}

std::uint64_t of_tree(const std::filesystem::path& path, std::uint64_t root) {
  // Written from its components, so "/a/b", "/a//b/" and "/a/./b" sign alike, as the size
  // cache's keys compare.
  std::string written;
  for (const auto& c : path::components(path)) {
    if (!written.empty() && written.back() != '/') written += '/';
    written += c;
  }
  SipHasher13 hash;
  hash.write_u64(written.size());
  hash.write(written);
  hash.write_u64(root);
  return hash.finish();
}

std::optional<std::uint64_t> settle(PendingPtr folder) {
  while (folder->listed && folder->waiting == 0) {
    const std::uint64_t value = folder->node.finish();
    if (!folder->parent) return value;
    PendingPtr parent = std::move(folder->parent);
    parent->node.folder(folder->name, value);
    --parent->waiting;
    folder = std::move(parent);
  }
  return std::nullopt;
}

}  // namespace quorvel::core::signature
