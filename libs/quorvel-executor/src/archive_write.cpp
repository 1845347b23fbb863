// Session archives: packing, proving, and moving the conversations to the Trash.

#include "quorvel/executor/archive_write.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "archive_internal.h"
#include "archive_tar.h"
#include "quorvel/core/error.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"
#include "quorvel/executor/archive.h"

namespace quorvel::executor {

namespace fs = std::filesystem;
using core::Fd;

namespace archive {

namespace {

// Reads from an open file, retrying interruptions.
Said<std::size_t> read_fd(int fd, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    // A count of 0 is passed on as the end of the file, which is what Hashing and tar::Source
    // expect.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return core::os_error_text(errno);
  }
}

// Opens a file of the archive for reading: never through a final link, never blocking on a
// FIFO swapped in, and only a regular file.
Said<Fd> open_plain(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return core::os_error_text(errno);
  // The check is made on the open descriptor, so it describes the file that will be read even if
  // the path is changed meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::os_error_text(errno);
  if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
  return fd;
}

// The archive's members, checked, with their sums.
Said<Sums> read_members(const fs::path& archive_path) {
  auto reader = TRY(tar::TarReader::open(archive_path));
  Sums out;
  for (;;) {
    auto member = TRY(reader->next());
    if (!member) break;
    // A link, a folder or a name such as "a/../b" fails the whole read, since pack() stores
    // regular files under type '0'.
    if (member->type != '0' || !tar::plain_name(member->name)) return "unexpected entry " + core::text::lossy(member->name);
    // Reading through Hashing sums the contents as they are decompressed, so no member is held
    // whole in memory.
    Hashing hashing([&](char* buf, std::size_t n) { return reader->read(buf, n); });
    std::vector<char> buf(tar::kBuffer);
    for (;;) {
      const std::size_t got = TRY(hashing.read(buf.data(), buf.size()));
      if (got == 0) break;
    }
    // Tar times are in seconds. One too large to multiply by 1000 becomes 0 instead of
    // overflowing.
    const std::int64_t ms = member->mtime <= INT64_MAX / 1000 ? member->mtime * 1000 : 0;
    out[member->name] = FileSum{hashing.hex(), hashing.bytes(), ms};
  }
  // next() stops at the first zero block, before the gzip trailer; the sums are returned once the
  // trailer has been checked too.
  TRY(reader->drain());
  return out;
}

}  // namespace

void record_in_trash(const fs::path& trash_dir, const std::string& name, const fs::path& original,
                     std::int64_t now_ms) {
  if (trash_dir.filename() != "files") return;  // not a FreeDesktop Trash
  const fs::path info = trash_dir.parent_path() / "info";
  ::mkdir(info.c_str(), 0700);
  // A failed mkdir, for instance because the folder exists, is passed over; this open decides. If
  // it fails too, no record is written and the caller isn't told, so the move goes on without one.
  Fd info_fd(::open(info.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (info_fd) fsops::write_info(info_fd.get(), name + ".trashinfo", fsops::trash_info(original, now_ms));
}

// --- Hashing ---

struct Hashing::State {
  // Each Hashing owns one State through a plain pointer, made in its constructor and deleted in
  // its destructor.
  crypto_hash_sha256_state sha;
};

Hashing::Hashing(Inner inner, std::uint64_t limit) : inner_(std::move(inner)), limit_(limit), state_(new State) {
  // The static makes sodium_init() run once per process, before the first hash is started.
  static const int ready = sodium_init();
  (void)ready;
  crypto_hash_sha256_init(&state_->sha);
}

Hashing::~Hashing() { delete state_; }

Said<std::size_t> Hashing::read(char* buf, std::size_t n) {
  // bytes_ doesn't pass limit_, so the subtraction can't wrap. With a limit of 100 and 60 bytes
  // read, a request for 8192 becomes 40, and the next one returns 0 as if the file had ended. This
  // relies on inner_ returning no more than it was asked for.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, limit_ - bytes_));
  if (want == 0) return std::size_t{0};
  const std::size_t got = TRY(inner_(buf, want));
  crypto_hash_sha256_update(&state_->sha, reinterpret_cast<const unsigned char*>(buf), got);
  bytes_ += got;
  return got;
}

std::string Hashing::hex() const {
  // Finishing a SHA-256 state uses it up, so a copy is finished instead; hex() can be called
  // again, or reading can go on after it.
  crypto_hash_sha256_state copy = state_->sha;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&copy, digest);
  // Two digits for each of the 32 digest bytes, plus the NUL that sodium_bin2hex() adds.
  char text[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(text, sizeof text, digest, sizeof digest);
  return text;
}

// --- sums, write, read_back ---

Said<Sums> sums(const fs::path& history, const std::vector<std::string>& files) {
  Sums out;
  std::vector<char> buf(tar::kBuffer);
  for (const auto& name : files) {
    const fs::path path = history / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return name + ": " + core::os_error_text(errno);
    // The size and time are taken before the contents are read. Unlike in pack(), the size is not
    // given to Hashing as a limit, so bytes appended since then can enter the hash and make it
    // differ from the packed one.
    const auto [size, ms] = stamp(st);
    auto fd = open_plain(path);
    if (!fd) return name + ": " + fd.error();
    Hashing hashing([&](char* b, std::size_t n) { return read_fd(fd->get(), b, n); });
    for (;;) {
      auto got = hashing.read(buf.data(), buf.size());
      if (!got) return name + ": " + got.error();
      if (*got == 0) break;
    }
    out[name] = FileSum{hashing.hex(), size, ms};
  }
  return out;
}

fs::path partial_path(const fs::path& archive_path) {
  fs::path partial = archive_path;
  // Just the last extension is replaced, so "a.tar.gz" becomes "a.tar.partial". The file stays in
  // the archive's own folder, which lets write() rename it into place.
  partial.replace_extension("partial");
  return partial;
}

namespace {

// Streams each file once, through Hashing into the tar writer, so the sums describe the very bytes
// that were packed. On an error the output is left incomplete, and write() removes it.
Said<Sums> pack(int fd, const fs::path& history, const std::vector<std::string>& files,
                const core::CancellationToken& cancel, const WriteHooks& hooks) {
  tar::GzipWriter gzip(fd);
  tar::TarWriter tar(gzip);
  Sums out;
  for (const auto& name : files) {
    // Cancelling is noticed between files; one already started is packed to its end.
    if (cancel.is_cancelled()) return std::string("cancelled; nothing was moved");
    const fs::path path = history / name;
    auto file = open_plain(path);
    if (!file) return name + ": " + file.error();
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) return core::os_error_text(errno);
    const auto [size, ms] = stamp(st);
    // The size seen at the start is the limit, because add() writes it in the header before the
    // contents. If a file grows from 100 to 150 bytes meanwhile, 100 are packed and the stamp
    // check below catches the change.
    Hashing hashing([&](char* b, std::size_t n) { return read_fd(file->get(), b, n); }, size);
    std::string read_error;
    const tar::Source source = [&](char* b, std::size_t n) -> Said<std::size_t> {
      auto got = hashing.read(b, n);
      // add() returns a plain text for either failure, so the read error is also kept here to tell
      // a failed read from a file that became shorter.
      if (!got) read_error = got.error();
      return got;
    };
    // Tar keeps whole seconds, so 1500 ms is stored as 1 and reads back as 1000. The sums returned
    // from here keep the full milliseconds.
    if (auto added = tar.add(name, size, ms / 1000, source); !added) {
      if (hashing.bytes() < size && read_error.empty() && added.error() == "ended early") {
        return name + " changed while it was archived; a session may be running";
      }
      return name + ": " + added.error();
    }
    // The hook runs between the packing and the second stamp, so a change it makes to the file can
    // be detected below.
    if (hooks.after_pack) hooks.after_pack(name);
    struct stat again {};
    // This looks at the path again and not at the open descriptor, so a different file put in its
    // place is noticed when its stamp differs.
    if (::lstat(path.c_str(), &again) != 0) return core::os_error_text(errno);
    if (stamp(again) != stamp(st) || hashing.bytes() < size) {
      return name + " changed while it was archived; a session may be running";
    }
    out[name] = FileSum{hashing.hex(), size, ms};
  }
  // The order matters: the tar end blocks go into the compressor, finishing it writes the
  // remaining output, and fsync then covers the complete file.
  TRY(tar.finish());
  TRY(gzip.finish());
  if (::fsync(fd) != 0) return core::os_error_text(errno);
  return out;
}

}  // namespace

Said<Sums> write(const fs::path& history, const std::vector<std::string>& files, const fs::path& archive_path,
                 const core::CancellationToken& cancel, const WriteHooks& hooks) {
  const fs::path partial = partial_path(archive_path);
  // O_EXCL makes this fail if a partial file is already there, so another run's file isn't
  // overwritten. The mode gives access to the owner alone.
  Fd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return "could not create the archive: " + core::os_error_text(errno);
  auto packed = pack(fd.get(), history, files, cancel, hooks);
  // The contents are already synced by pack(), so the descriptor is closed before the file is
  // renamed or removed.
  fd.reset();
  if (!packed) {
    ::unlink(partial.c_str());
    return packed;
  }
  // Exclusive, so an archive of an earlier journal under the same name is never replaced.
  Fd dir(::open(archive_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return core::os_error_text(errno);
  // Both names are in the same folder, so the finished archive appears under its real name in one
  // step and a half-written one stays under the partial name.
  if (const int error = rename_exclusive(dir.get(), partial.filename(), dir.get(), archive_path.filename());
      error != 0) {
    return core::os_error_text(error);
  }
  // The new name is an entry in the folder, so the folder needs its own fsync for the rename to
  // last through a crash.
  if (::fsync(dir.get()) != 0) return core::os_error_text(errno);
  return packed;
}

Said<Sums> read_back(const fs::path& archive_path) { return read_members(archive_path); }

bool same_contents(const Sums& a, const Sums& b) {
  if (a.size() != b.size()) return false;
  // Walks both in step, which relies on them having the same key order; the size test above keeps
  // `j` from running past its end. Times are not compared, because an archive read back has lost
  // the milliseconds.
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.size != j->second.size || i->second.sha256 != j->second.sha256) {
      return false;
    }
  }
  return true;
}

Said<std::pair<fs::path, std::vector<std::string>>> move_to_trash(const fs::path& history,
                                                                  const std::vector<std::string>& entries,
                                                                  const fs::path& trash_dir,
                                                                  std::string_view project_name,
                                                                  std::int64_t now_ms) {
  // For a project "demo" at 1700000000000 this gives "demo sessions (quorvel 1700000000000)".
  const std::string name = std::string(project_name) + " sessions (quorvel " + std::to_string(now_ms) + ")";
  const fs::path folder = trash_dir / name;
  // The Trash of a fresh account may not exist yet; it is made as file managers make it.
  make_private_folders(trash_dir);
  // mkdir fails when the name exists, so the entries go into a new folder and don't mix with those
  // of an earlier run.
  if (::mkdir(folder.c_str(), 0700) != 0) return "could not make a folder in the Trash: " + core::os_error_text(errno);
  ::chmod(folder.c_str(), 0700);
  record_in_trash(trash_dir, name, history, now_ms);
  Fd from(::open(history.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Fd to(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::vector<std::string> left;
  for (const auto& entry : entries) {
    // A failed entry doesn't stop the others; it stays where it was and is returned to the caller.
    // If either folder could not be opened, every entry is returned this way and the call still
    // counts as successful.
    if (!from || !to || rename_exclusive(from.get(), entry, to.get(), entry) != 0) left.push_back(entry);
  }
  return std::pair{folder, std::move(left)};
}

}  // namespace archive

namespace run {

void JournalHandle::event(std::string_view step, const core::Json& detail) const {
  // Does nothing unless both the id and the store are set. The result is dropped, so a failed
  // journal entry doesn't stop the archiving.
  if (id && store) (void)store->append_event(*id, step, detail);
}

namespace {

// Used while the conversations are still in their place; once the move has begun, run_archive()
// sets the status itself.
void refuse(ActionOutcome& outcome, std::string message) {
  outcome.status = core::OperationStatus::aborted;
  outcome.message = std::move(message);
}

std::string project_name(const fs::path& project) {
  // The filename is empty for "/" and for a path ending in a slash, and a fixed word is used then.
  const fs::path name = project.filename();
  return name.empty() ? std::string("project") : core::text::lossy(name.native());
}

bool taken(const fs::path& path) {
  struct stat st {};
  // lstat doesn't follow links, so a dangling link counts as taken. So does a path that can't be
  // examined, since just ENOENT shows the name to be free.
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

// Packs the conversations, proves the archive against both itself and the originals, and then
// moves the originals to the Trash. That order must stay, as each failure before the move leaves
// the conversations in place. The result is reported through `outcome`; the hooks can replace the
// clock and the free-space figure or run code between steps.
void run_archive(const plan::PlannedAction& action, const fs::path& archive_dir, std::int64_t number,
                 const fs::path& trash_dir, const core::CancellationToken& cancel, ActionOutcome& outcome,
                 const JournalHandle& journal, const ArchiveHooks& hooks) {
  const auto now = [&] { return hooks.now_ms ? hooks.now_ms() : core::time::now_ms(); };
  const auto* target = action.target.as<plan::Target::ClaudeArchive>();
  if (!target) return refuse(outcome, "not a Claude Code project");
  if (archive_dir.empty()) return refuse(outcome, "there is no place to keep the archive");

  const fs::path& history = target->history;
  // The entries are what gets moved to the Trash, while the files found from them are what gets
  // packed and compared.
  auto entries = archive::entries(history);
  if (!entries) return refuse(outcome, "nothing was changed: " + entries.error().message());
  auto files = archive::files(history, *entries);
  if (!files) return refuse(outcome, "nothing was changed: " + files.error().message());
  if (files->empty()) return refuse(outcome, "there are no conversations to archive");

  std::uint64_t total = 0;
  for (const auto& name : *files) {
    struct stat st {};
    // A file that can't be examined adds nothing here; archive::write() opens each file again and
    // reports the failure.
    if (::lstat((history / name).c_str(), &st) == 0) total += archive::stamp(st).first;
  }

  std::error_code ec;
  fs::create_directories(archive_dir, ec);
  if (ec) return refuse(outcome, "nothing was changed: " + core::os_error_text(ec.value()));
  ::chmod(archive_dir.c_str(), 0700);

  const auto free = hooks.free_bytes ? hooks.free_bytes(archive_dir) : fsops::free_bytes(archive_dir);
  // The sum stops at UINT64_MAX instead of wrapping to a small number that would pass the test.
  // The sizes are uncompressed, and if the free space is unknown the check is passed over.
  const std::uint64_t needed = total > UINT64_MAX - kArchiveMargin ? UINT64_MAX : total + kArchiveMargin;
  if (free && *free < needed) {
    return refuse(outcome, "not enough free space for the archive; nothing was changed");
  }

  // A new journal numbers from 1 again, so the name may belong to an older archive; that one
  // is kept and this archive gets the time as well.
  fs::path archive_path = archive_dir / plan::archive_name(target->path, number);
  // The partial name is tested too, because archive::write() refuses to start when that file
  // exists.
  if (taken(archive_path) || taken(archive::partial_path(archive_path))) {
    std::string name = archive_path.filename().native();
    // The name must end in ".tar.gz": "a-1.tar.gz" is cut to "a-1" and becomes
    // "a-1-1700000000000.tar.gz".
    name.resize(name.size() - std::string_view(".tar.gz").size());
    archive_path = archive_dir / (name + "-" + std::to_string(now()) + ".tar.gz");
  }

  journal.event("archive:write", core::Json{{"archive", archive_path.string()},
                                            {"bytes", total},
                                            {"files", files->size()}});
  auto written = archive::write(history, *files, archive_path, cancel, hooks.write);
  if (!written) return refuse(outcome, "nothing was moved: " + written.error());
  if (hooks.after_write) hooks.after_write(archive_path);

  const auto read = archive::read_back(archive_path);
  const auto fresh = archive::sums(history, *files);
  // `read` shows that the file on disk holds what was packed, and `fresh` that the originals still
  // do. If either check fails, the new archive is removed and the originals stay.
  if (!read || !fresh || !archive::same_contents(*written, *read) || !archive::same_contents(*written, *fresh)) {
    ::unlink(archive_path.c_str());
    return refuse(outcome, "the archive did not match the conversations, or they changed; nothing was moved");
  }
  journal.event("archive:verified", core::Json{{"files", written->size()}});
  // Set once the archive is proven, and cleared again below if the Trash folder can't be made and
  // the archive is removed.
  outcome.archive = archive_path;

  auto moved = archive::move_to_trash(history, *entries, trash_dir, project_name(target->path), now());
  if (!moved) {
    ::unlink(archive_path.c_str());
    outcome.archive.reset();
    return refuse(outcome, "nothing was moved: " + moved.error());
  }
  const auto& [folder, left] = *moved;
  std::vector<std::string> left_names;
  for (const auto& name : left) left_names.push_back(core::text::lossy(name));
  journal.event("trash:moved", core::Json{{"left", left_names}, {"to", core::text::lossy(folder.native())}});
  // Some entries may have moved already when others fail, so the archive is kept in both cases and
  // just the status and message differ.
  if (left.empty()) {
    outcome.status = core::OperationStatus::succeeded;
    outcome.message = "archived; the conversations are in the Trash, memory stays";
  } else {
    outcome.status = core::OperationStatus::partially_failed;
    outcome.message = "archived; " + std::to_string(left.size()) + " of " + std::to_string(entries->size()) +
                      " could not be moved to the Trash and stay in place";
  }
}

}  // namespace run

}  // namespace quorvel::executor
