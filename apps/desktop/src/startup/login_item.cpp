/*
 * Turns starting at login on and off through a desktop entry in the user's autostart folder. The
 * file itself is the only state: enable writes it, disable removes it and is_enabled looks for it,
 * and all three take its place from entry_path, so they must see the same environment to agree.
 */
#include "quorvel/desktop/login_item.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorvel/core/error.h"
#include "quorvel/core/text.h"
#include "state/files.h"

namespace quorvel::desktop::login_item {
namespace {

namespace fs = std::filesystem;


std::string failed(const fs::path& path, int err) { return path.string() + ": " + core::os_error_text(err); }

// The entry is read line by line, so a newline in the path would end the Exec line and start
// another key. Bytes from 0x80 up pass, as parts of valid UTF-8.
bool writable_in_entry(std::string_view text) {
  if (!core::text::is_valid_utf8(text)) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// One argument of an Exec line: quoted, with the characters the format reserves inside quotes
// escaped, then escaped again as the string value the key holds; "%" doubled as a literal.
std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  // A dollar sign leaves the first pass with one backslash before it and this one with two; a
  // backslash ends up as four, and 50% as 50%%.
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// Makes the folder chain down to `folder` for the user alone where it is new.
int make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec.value();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

fs::path entry_path(const adapters::Context& context) {
  auto config = context.env_path("XDG_CONFIG_HOME").value_or(context.home_join(".config"));
  return config / "autostart" / kEntryName;
}

std::optional<std::string> entry_text(const fs::path& program) {
  if (!writable_in_entry(program.native())) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorvel\n"
         "Comment=Keeps Quorvel in the tray\n"
         "Exec=" + exec_argument(program.native()) + " --background\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

ops::TextResult<void> enable(const adapters::Context& context, const fs::path& program) {
  // Built before any folder is made, so a path that can't be written leaves the disk as it was.
  auto text = entry_text(program);
  if (!text) return std::string("the program's path can't be written in a start-up entry");
  auto entry = entry_path(context);
  if (int err = make_folders(entry.parent_path())) return failed(entry.parent_path(), err);
  // The temporary file sits beside the entry because a rename works only within one file system.
  auto tmp = entry;
  tmp += ".tmp";
  if (int err = state_files::replace_through(tmp, entry, *text)) {
    ::unlink(tmp.c_str());
    return failed(entry, err);
  }
  return {};
}

ops::TextResult<void> disable(const adapters::Context& context) {
  auto entry = entry_path(context);
  // An entry that is already gone counts as success, so disabling twice is fine.
  if (::unlink(entry.c_str()) != 0 && errno != ENOENT) return failed(entry, errno);
  return {};
}

ops::TextResult<bool> is_enabled(const adapters::Context& context) {
  auto entry = entry_path(context);
  struct stat st {};
  // lstat looks at the entry itself, so a link there is reported as not a regular file instead of
  // being followed.
  if (::lstat(entry.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return failed(entry, errno);
  }
  if (!S_ISREG(st.st_mode)) return entry.string() + ": not a regular file";
  return true;
}

}  // namespace quorvel::desktop::login_item
