/*
 * Turns paths into canonical, component-wise or case-folded forms, and compares or re-roots them.
 * The lexical functions build on `components`, which never touches the disk, while
 * `CanonicalPath::make` asks the system and so needs the path to exist. Containment is judged on
 * whole components, either directly or on paths folded beforehand. The system root is shared by
 * the process behind one mutex and handed out as a copy.
 */
#include "quorvel/core/path.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "quorvel/core/text.h"

namespace quorvel::core {

Result<CanonicalPath> CanonicalPath::make(const std::filesystem::path& p) {
  if (!p.is_absolute()) return Error::not_absolute(p);
  const std::string& name = p.native();
  // realpath would stop at an embedded NUL and resolve a different, shorter path.
  if (name.find('\0') != std::string::npos) return Error::io(p, EINVAL);
  // With a null buffer realpath allocates the result with malloc, so the pointer frees it on both
  // returns.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name.c_str(), nullptr), &std::free);
  if (!resolved) return Error::io(p, errno);
  return CanonicalPath(std::filesystem::path(resolved.get()));
}

namespace path {

std::vector<std::string> components(const std::filesystem::path& p) {
  const std::string& s = p.native();
  std::vector<std::string> out;
  std::size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.emplace_back("/");
    i = 1;
  }
  while (i < s.size()) {
    std::size_t end = s.find('/', i);
    if (end == std::string::npos) end = s.size();
    std::string part = s.substr(i, end - i);
    // A dot survives only as the first component: `./a//b/.` gives `.`, `a`, `b`, and `/./a` gives
    // `/`, `a`.
    const bool leading_dot = part == "." && out.empty();
    if (!part.empty() && (part != "." || leading_dot)) out.push_back(std::move(part));
    i = end + 1;
  }
  return out;
}

Result<std::filesystem::path> normalize_lexically(const std::filesystem::path& p) {
  if (!p.is_absolute()) return Error::not_absolute(p);
  std::vector<std::string> names;
  for (auto& c : components(p)) {
    if (c == "/" || c == ".") continue;
    if (c == "..") {
      // At the root `..` has nothing to remove and is dropped: `/../a/b/../c` gives `/a/c`.
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(std::move(c));
  }
  std::string out;
  for (const auto& n : names) out += "/" + n;
  return std::filesystem::path(out.empty() ? std::string("/") : out);
}

namespace {

bool same_component(const std::string& a, const std::string& b) {
  if (a == b) return true;
  auto la = text::to_lower(a);
  auto lb = text::to_lower(b);
  // Names that fail to lower match only when byte for byte equal.
  return la && lb && *la == *lb;
}

}  // namespace

bool is_within_case_insensitive(const std::filesystem::path& p, const std::filesystem::path& base) {
  const auto pc = components(p);
  const auto bc = components(base);
  if (pc.size() < bc.size()) return false;
  for (std::size_t i = 0; i < bc.size(); ++i)
    if (!same_component(pc[i], bc[i])) return false;
  return true;
}

FoldedPath folded(const std::filesystem::path& p) {
  FoldedPath out;
  // `lower[i]` belongs to `parts[i]`; folding once spares later comparisons the work.
  out.parts = components(p);
  out.lower.reserve(out.parts.size());
  for (const std::string& part : out.parts) out.lower.push_back(text::to_lower(part));
  return out;
}

bool is_within_case_insensitive(const FoldedPath& p, const FoldedPath& base) {
  if (p.parts.size() < base.parts.size()) return false;
  for (std::size_t i = 0; i < base.parts.size(); ++i) {
    if (p.parts[i] == base.parts[i]) continue;
    if (!p.lower[i] || !base.lower[i] || *p.lower[i] != *base.lower[i]) return false;
  }
  return true;
}

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME fails here too, since its first character is the terminator.
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home);
}

namespace {

std::mutex& root_lock() {
  static std::mutex lock;
  return lock;
}

std::filesystem::path& root_value() {
  static std::filesystem::path root("/");
  return root;
}

}  // namespace

std::filesystem::path system_root() {
  std::lock_guard guard(root_lock());
  return root_value();
}

void set_system_root(std::filesystem::path root) {
  std::lock_guard guard(root_lock());
  root_value() = std::move(root);
}

std::filesystem::path under_system_root(const std::filesystem::path& absolute) {
  std::filesystem::path root = system_root();
  if (root == "/") return absolute;
  for (const auto& c : components(absolute)) {
    // The leading `/` is skipped because appending an absolute path would replace `root`; `/a/b`
    // under `/mnt` gives `/mnt/a/b`.
    if (c != "/") root /= c;
  }
  return root;
}

}  // namespace path

}  // namespace quorvel::core
