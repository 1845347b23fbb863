#pragma once
// Every change the executor makes on disk goes through here. A folder is changed only while it
// is still the very folder that was assessed: it is opened through its parent by descriptor,
// without following links, and its device and inode must equal the recorded identity. Deletion
// works only through descriptors below that folder, never leaves its volume and stops on
// cancellation; moves are exclusive renames that never replace anything. No operation follows
// a symbolic link: a link is deleted as a link.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/json.h"
#include "quorvel/core/result.h"

namespace quorvel::executor::fsops {

// The error of every operation here.
class FsError {
 public:
  enum class Kind {
    Replaced,         // "the folder was replaced since it was checked"
    LinkOrNotFolder,  // "the target is a link or not a folder"
    Io,               // the system's text, or one of the texts made here
    Unconfirmed,      // "moved to <path>, but it could not be read back there: <system's text>"
    Destination,      // "the folder to move it into can't be opened: <system's text>"
  };

  static FsError replaced() { return FsError(Kind::Replaced, 0, {}); }
  static FsError link_or_not_folder() { return FsError(Kind::LinkOrNotFolder, 0, {}); }
  // "No such file or directory (os error 2)"
  static FsError io(int os_errno) { return FsError(Kind::Io, os_errno, {}); }
  // An I/O failure with a text of our own ("no free name in the Trash").
  static FsError io_text(std::string text) { return FsError(Kind::Io, 0, std::move(text)); }
  // The folder a move goes into can't be opened or no longer exists; nothing moved.
  static FsError destination(int os_errno) { return FsError(Kind::Destination, os_errno, {}); }
  // The rename to `to` happened but the new name could not be examined: something changed, and
  // whether it was the checked folder is not known.
  static FsError unconfirmed(std::filesystem::path to, int os_errno) {
    FsError error(Kind::Unconfirmed, os_errno, {});
    error.moved_to_ = std::move(to);
    return error;
  }
  // The same error with `note` after its text ("; " between them): what the system's error alone
  // does not tell, such as a flag that made it refuse.
  FsError with_note(std::string note) const {
    FsError error = *this;
    error.note_ = std::move(note);
    return error;
  }

  Kind kind() const { return kind_; }
  int os_error() const { return errno_; }  // 0 for the errors made here
  // Where an `Unconfirmed` move went; none for the other kinds.
  const std::optional<std::filesystem::path>& moved_to() const { return moved_to_; }
  std::string message() const;

  bool operator==(const FsError&) const = default;

 private:
  FsError(Kind kind, int os_errno, std::string text) : kind_(kind), errno_(os_errno), text_(std::move(text)) {}
  Kind kind_;
  int errno_ = 0;
  std::string text_;
  std::optional<std::filesystem::path> moved_to_;
  std::string note_;
};

template <class T>
using Result = quorvel::Result<T, FsError>;

// A folder opened and checked against its recorded identity: its last path component, its
// parent's descriptor and its own. Both descriptors close when the value goes away.
struct VerifiedFolder {
  std::string name;
  core::Fd parent;
  core::Fd folder;
};

// What one deletion did. JSON keys in the order declared.
struct RemoveReport {
  std::uint64_t freed_bytes = 0;
  std::uint64_t removed_entries = 0;  // files, links and folders, the top folder included
  std::vector<std::pair<std::filesystem::path, std::string>> failures;  // entry, reason
  std::vector<int> failure_errors;  // the system's error number of each failure, 0 when none
  std::vector<std::filesystem::path> skipped_mounts;
  bool root_removed = false;
  bool cancelled = false;

  bool operator==(const RemoveReport&) const = default;
};

// Writes the report; a path that is not valid UTF-8 fails the write.
void write_json(core::JsonWriter& w, const RemoveReport& report);

// Test seams: a callback before each entry a deletion handles and before each rename, and the
// clock that stamps Trash names. Empty members do nothing / read the wall clock.
struct Hooks {
  std::function<void(const std::filesystem::path& entry)> before_entry;
  std::function<void()> before_rename;
  // Called right after a Trash move or put-back renamed the folder, before the new name is
  // examined.
  std::function<void()> after_rename;
  std::function<std::int64_t()> now_ms;
};

// The hooks that do nothing.
const Hooks& no_hooks();

// Opens `path`'s parent and then its last component through the parent, neither following a
// link, and checks the folder's device and inode against `id`. Fails with `LinkOrNotFolder`
// when the path has no parent or last component ("." and ".." count as none), or names a link
// or something that is not a folder; with `Replaced` for another folder; with `Io` otherwise
// ("path contains NUL" for a zero byte).
Result<VerifiedFolder> open_verified(const std::filesystem::path& path, const core::FileId& id);

// Deletes the folder at `path` and everything in it, provided it is still the folder `id`
// names. Fails, with nothing changed, only when the folder can't be opened and verified. Every
// later problem is a failure in the report: an entry left in place, a folder swapped during the
// walk, and the top folder found replaced after its contents went (the contents stay deleted).
// Mount points met inside (another device or a bind mount) are left untouched, and so are the
// folders above them.
Result<RemoveReport> remove_tree(const std::filesystem::path& path, const core::FileId& id,
                                 const core::CancellationToken& token, const Hooks& hooks = no_hooks());

// The recursive worker of `remove_tree`: deletes what the open folder `dir_fd` holds, staying
// on `device`, adding to `report`. `path` only names entries in the report. Folders at `depth`
// 512 or more are not entered ("nested too deeply").
void remove_contents(int dir_fd, const std::filesystem::path& path, std::uint64_t device, unsigned depth,
                     const core::CancellationToken& token, RemoveReport& report, const Hooks& hooks = no_hooks());

// Moves the verified folder into `trash_files` (a FreeDesktop Trash's `files` folder, made with
// its sibling `info` on first use, mode 0700) under "<name> (quorvel <ms>)", or with "-1" to
// "-99" after the stamp when taken, and records its origin in `info/<new name>.trashinfo`. The
// rename is exclusive and never copies: a Trash on another volume fails. Once renamed, the new
// name must still be the recorded folder; when something else was swapped in before the
// rename, it is put back and the move fails with `Replaced`; when the new name can't be examined,
// the move fails with `Unconfirmed` and the entry keeps its record. Returns the new entry's path.
Result<std::filesystem::path> move_to_trash(const std::filesystem::path& path, const core::FileId& id,
                                            const std::filesystem::path& trash_files,
                                            const Hooks& hooks = no_hooks());

// Moves the Trash entry `entry`, still the folder `id`, back to `original`, never replacing
// what stands there now, and drops the entry's `.trashinfo` record. The moved name is checked
// as in `move_to_trash` (an unexamined one fails with `Unconfirmed`, the record kept). Fails
// with `Destination` when `original`'s parent can't be opened as a folder (gone, a file or a
// link) or goes away before the rename, the entry staying where it is.
Result<void> move_back(const std::filesystem::path& entry, const core::FileId& id,
                       const std::filesystem::path& original, const Hooks& hooks = no_hooks());

// What tells one Trash entry apart from a later one that took its name and reused its inode
// number: its device and inode, when its metadata last changed (a rename sets this, so read
// right after a move it is the move's own time) and when it was made, in nanoseconds since 1970.
struct EntryStamp {
  core::FileId id;
  std::int64_t changed_ns = 0;
  std::optional<std::int64_t> born_ns;  // none where the file system keeps no birth time

  bool operator==(const EntryStamp&) const = default;
};

// Reads the stamp of `path` without following a final link or triggering an automount. Fails
// with `Io` and the system's error ("path contains NUL" for a zero byte), or with `Io`
// "the entry's times are out of range" for a time that does not fit in nanoseconds.
Result<EntryStamp> entry_stamp(const std::filesystem::path& path);

// Why the system refused to rename or delete `name` in the open folder `dir_fd` with `error`,
// when a file flag says it rather than the permissions: "it is marked immutable" or "it is marked
// append-only" for the entry, else "the folder it is in is marked immutable" (or append-only).
// None for other errors than EPERM and EACCES and where neither carries such a flag. The flags
// are read with statx, which opens nothing and follows no link.
std::optional<std::string> flag_refusal(int dir_fd, const std::string& name, int error);

// The system's text of `error`, and the flag refusal of `name` in `dir_fd` after "; " when there
// is one: "Operation not permitted (os error 1); it is marked immutable".
std::string refusal_text(int dir_fd, const std::string& name, int error);

// Whether a refusal's text names a flag as its reason (see `refusal_text`).
bool refused_by_flag(std::string_view text);

// The first failure of `report` that a flag made the system refuse, as "{path}: {text}"; none
// when no flag refused any.
std::optional<std::string> flag_refused_failure(const RemoveReport& report);

// `error` of a rename of `from` into the folder `into`, with the flag that made the system refuse
// it as its note: the entry's or its folder's (see `flag_refusal`), else "the folder it goes into
// is marked immutable". Any other error, or one no flag explains, is given back as it was. Both
// folders are opened again by path, without following a link, only to read their flags.
FsError with_flag_note(FsError error, const std::filesystem::path& from, const std::filesystem::path& into);

// Free bytes of the volume holding `path` for an unprivileged user; none when it can't be read.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& path);

// Free and total bytes of the volume holding `path`; none when it can't be read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> volume_space(const std::filesystem::path& path);

}  // namespace quorvel::executor::fsops
