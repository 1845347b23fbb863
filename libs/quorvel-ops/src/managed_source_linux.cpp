// The forced preferences on Linux: policy files an administrator puts in
// /etc/quorvel/policies/managed/, checked so that only root can have written them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "quorvel/core/fd.h"
#include "quorvel/core/path.h"
#include "quorvel/ops/managed.h"

namespace quorvel::ops::managed {

namespace {

using core::Fd;
using core::Json;

constexpr std::array<const char*, 4> kPolicyFolder = {"etc", "quorvel", "policies", "managed"};
// Far more than any policy needs; a larger file is not a policy.
constexpr off_t kMaxPolicyBytes = 1 << 20;

std::mutex& policy_root_lock() {
  static std::mutex lock;
  return lock;
}

std::filesystem::path& policy_root_value() {
  static std::filesystem::path root;
  return root;
}

// Owned by root and writable by no one else.
bool root_only(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

bool trusted_folder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && root_only(st);
}

// The policy folder, opened one component at a time without following links, each folder on
// the way checked; none when any is missing or could be changed by someone other than root.
Fd open_policy_folder() {
  Fd dir(::open(policy_root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || !trusted_folder(dir.get())) return {};
  for (const char* name : kPolicyFolder) {
    Fd next(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next || !trusted_folder(next.get())) return {};
    dir = std::move(next);
  }
  return dir;
}

std::vector<std::string> policy_names(int dir_fd) {
  std::vector<std::string> names;
  int listing = ::dup(dir_fd);
  if (listing < 0) return names;
  DIR* d = ::fdopendir(listing);
  if (!d) {
    ::close(listing);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.starts_with('.') || !name.ends_with(".json")) continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The file's JSON object, when it is a small regular file only root can have written.
std::optional<Json> read_policy(int dir_fd, const std::string& name) {
  Fd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !root_only(st) || st.st_size > kMaxPolicyBytes) {
    return std::nullopt;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > static_cast<std::size_t>(kMaxPolicyBytes)) return std::nullopt;
  }
  auto json = core::parse_strict(text);
  if (!json || !json->is_object()) return std::nullopt;
  return std::move(*json);
}

PreferenceValue from_json(const Json& v) {
  if (v.is_boolean()) return {v.get<bool>()};
  if (v.is_string()) return {v.get<std::string>()};
  if (v.is_number()) return {PreferenceValue::Number{v.get<double>()}};
  if (v.is_array()) {
    PreferenceArray items;
    for (const auto& element : v) items.push_back(from_json(element));
    return {std::move(items)};
  }
  if (v.is_object()) return {PreferenceValue::Dictionary{}};
  return {PreferenceValue::Other{}};
}

class PolicyFiles final : public PreferenceSource {
 public:
  PolicyFiles() {
    Fd dir = open_policy_folder();
    if (!dir) return;
    for (const auto& name : policy_names(dir.get())) {
      auto object = read_policy(dir.get(), name);
      if (!object) continue;
      for (const auto& [key, value] : object->items()) values_[key] = from_json(value);
    }
  }

  bool is_forced(std::string_view key) const override { return values_.find(key) != values_.end(); }

  std::optional<PreferenceValue> value(std::string_view key) const override {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, PreferenceValue, std::less<>> values_;
};

}  // namespace

std::unique_ptr<PreferenceSource> system_source() { return std::make_unique<PolicyFiles>(); }

void set_policy_root(std::filesystem::path root) {
  std::lock_guard guard(policy_root_lock());
  policy_root_value() = std::move(root);
}

std::filesystem::path policy_root() {
  {
    std::lock_guard guard(policy_root_lock());
    if (!policy_root_value().empty()) return policy_root_value();
  }
  return core::path::system_root();
}

}  // namespace quorvel::ops::managed
