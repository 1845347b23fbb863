#include "quorvel/core/git/directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

#include "quorvel/core/fd.h"

namespace quorvel::core::git::directory {

namespace {

// Git reads no more of HEAD than this.
constexpr std::size_t kHeadBytes = 255;
// A commit id's length in hex: the shorter of the two hashes git knows, the longer one starting
// with as many.
constexpr std::size_t kIdDigits = 40;

// Errors that mean the name is not there as what it must be: an answer, not a failure.
bool is_absence(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

Look absent() { return Look{}; }
Look failed(int error) { return is_absence(error) ? absent() : Look{false, error}; }
bool is_no(const Look& look) { return !look.found && look.error == 0; }

// What HEAD holds decides as git decides it: a symbolic reference into refs/ or a commit id.
bool valid_head_text(std::string_view text) {
  if (text.starts_with("ref:")) {
    text.remove_prefix(4);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    if (text.starts_with("refs/")) return true;
  }
  return text.size() >= kIdDigits && std::all_of(text.begin(), text.begin() + kIdDigits, [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

Look head_link(int dir_fd) {
  char target[kHeadBytes];
  const ssize_t got = ::readlinkat(dir_fd, "HEAD", target, sizeof target);
  if (got < 0) return failed(errno);
  return Look{std::string_view(target, static_cast<std::size_t>(got)).starts_with("refs/"), 0};
}

// Reads the start of a regular HEAD; never opens anything else, so no device or fifo is touched.
Look head_file(int dir_fd) {
  Fd fd(::openat(dir_fd, "HEAD", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return errno == ELOOP ? head_link(dir_fd) : failed(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return absent();
  char text[kHeadBytes];
  std::size_t have = 0;
  while (have < sizeof text) {
    const ssize_t got = ::read(fd.get(), text + have, sizeof text - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(errno);
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return Look{valid_head_text(std::string_view(text, have)), 0};
}

Look head(int dir_fd) {
  struct stat st {};
  if (::fstatat(dir_fd, "HEAD", &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
  if (S_ISLNK(st.st_mode)) return head_link(dir_fd);
  if (S_ISREG(st.st_mode)) return head_file(dir_fd);
  return absent();
}

// Git asks for these through links too: a bare clone may keep its objects elsewhere.
Look folder(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_NO_AUTOMOUNT) != 0) return failed(errno);
  return Look{S_ISDIR(st.st_mode), 0};
}

}  // namespace

void Names::see(std::string_view name) {
  if (name == "HEAD") {
    seen_ |= 1;
  } else if (name == "objects") {
    seen_ |= 2;
  } else if (name == "refs") {
    seen_ |= 4;
  }
}

Look look(int dir_fd) {
  // The folders first: two look-ups settle most folders that merely hold such names.
  const Look objects = folder(dir_fd, "objects");
  const Look refs = folder(dir_fd, "refs");
  if (is_no(objects) || is_no(refs)) return absent();
  const Look ref_head = head(dir_fd);
  if (is_no(ref_head)) return absent();
  for (const Look& part : {objects, refs, ref_head}) {
    if (part.error != 0) return part;
  }
  return Look{true, 0};
}

}  // namespace quorvel::core::git::directory
