// Putting archived conversations back, and the journalled restore around it.

#include "quorvel/executor/archive_restore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "archive_internal.h"
#include "archive_tar.h"
#include "quorvel/core/error.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/json.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"

namespace quorvel::executor {

namespace fs = std::filesystem;
using core::Fd;

namespace archive {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens (making when missing) each folder of `parts` below `root`, never through a link.
Said<Fd> open_parents(int root, const std::vector<std::string>& parts) {
  Fd current(::dup(root));
  if (!current) return core::os_error_text(errno);
  for (const auto& part : parts) {
    Fd next(::openat(current.get(), part.c_str(), kDirFlags));
    if (!next && errno == ENOENT) {
      if (::mkdirat(current.get(), part.c_str(), 0700) != 0 && errno != EEXIST) return core::os_error_text(errno);
      next = Fd(::openat(current.get(), part.c_str(), kDirFlags));
    }
    if (!next) return core::os_error_text(errno);
    current = std::move(next);
  }
  return current;
}

// 0 when nothing is at `name`, 1 when something is, or the error's text.
Said<bool> occupied(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  return core::os_error_text(errno);
}

Said<void> write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd, data, n);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return core::os_error_text(errno);
    data += done;
    n -= static_cast<std::size_t>(done);
  }
  return {};
}

// Copies the current member into a fresh sibling `sibling` of `dir`, forced to disk and
// stamped with `mtime`.
Said<void> write_sibling(tar::TarReader& reader, int dir, const std::string& sibling, std::int64_t mtime) {
  // A stale sibling (or anything planted under its name) goes; the new one is made afresh, so
  // nothing a link names is ever opened.
  if (::unlinkat(dir, sibling.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR) return core::os_error_text(errno);
  Fd out(::openat(dir, sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return core::os_error_text(errno);
  std::vector<char> buf(tar::kBuffer);
  for (;;) {
    const std::size_t got = TRY(reader.read(buf.data(), buf.size()));
    if (got == 0) break;
    TRY(write_all(out.get(), buf.data(), got));
  }
  if (::fsync(out.get()) != 0) return core::os_error_text(errno);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
  (void)::futimens(out.get(), times);
  return {};
}

}  // namespace

namespace {

// Splits a member's name at "/" into its folders and its file name (the last part).
std::pair<std::vector<std::string>, std::string> split_member(const std::string& name) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = name.find('/', start);
    parts.push_back(name.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string leaf = std::move(parts.back());
  parts.pop_back();
  return {std::move(parts), std::move(leaf)};
}

// Puts the current member back below `root` when its destination is free, counting it in
// `counts`. A failure leaves no hidden sibling behind: a half-written copy would sit in the
// history folder for good.
Said<void> place_member(tar::TarReader& reader, const tar::Member& member, int root, Restored& counts,
                        const RestoreHooks& hooks) {
  const auto [parts, leaf] = split_member(member.name);
  Fd dir = TRY(open_parents(root, parts));
  if (TRY(occupied(dir.get(), leaf))) {
    ++counts.present;
    return {};
  }
  const std::string sibling = "." + leaf + ".quorvel-restore";
  const auto drop_sibling = [&] { ::unlinkat(dir.get(), sibling.c_str(), 0); };
  if (auto written = write_sibling(reader, dir.get(), sibling, member.mtime); !written) {
    drop_sibling();
    return written;
  }
  if (hooks.before_place) hooks.before_place(member.name);

  // A file written meanwhile, by the second look or in the instant after it, wins.
  auto taken = occupied(dir.get(), leaf);
  if (!taken || *taken) {
    drop_sibling();
    if (!taken) return std::move(taken).error();
    ++counts.present;
    return {};
  }
  if (const int error = rename_exclusive(dir.get(), sibling, dir.get(), leaf); error != 0) {
    drop_sibling();
    if (error != EEXIST) return core::os_error_text(error);
    ++counts.present;
    return {};
  }
  ++counts.restored;
  return {};
}

Said<void> restore_members(tar::TarReader& reader, int root, Restored& counts, const RestoreHooks& hooks) {
  for (;;) {
    auto member = TRY(reader.next());
    if (!member) return {};
    if (member->type != '0' || !tar::plain_name(member->name)) return "unexpected entry " + core::text::lossy(member->name);
    TRY(place_member(reader, *member, root, counts, hooks));
  }
}

}  // namespace

Restored restore_missing(const fs::path& archive_path, const fs::path& folder, const RestoreHooks& hooks) {
  Restored counts;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    counts.error = core::os_error_text(ec.value());
    return counts;
  }
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    counts.error = core::os_error_text(errno);
    return counts;
  }
  auto reader = tar::TarReader::open(archive_path);
  if (!reader) {
    counts.error = std::move(reader).error();
    return counts;
  }
  if (auto done = restore_members(**reader, root.get(), counts, hooks); !done) counts.error = std::move(done).error();
  return counts;
}

}  // namespace archive

namespace run {

namespace {

// The outcome as the result document; null when it can't be written.
core::Json result_document(const ActionOutcome& outcome) {
  core::JsonWriter w;
  write_json(w, outcome);
  auto text = std::move(w).finish();
  if (!text) return nullptr;
  auto parsed = core::parse_strict(*text);
  return parsed ? *parsed : core::Json(nullptr);
}

bool regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

archive::Said<ActionOutcome> restore_archive(core::Store& store, std::int64_t archiving, const fs::path& trash_dir,
                                             const RestoreArchiveHooks& hooks) {
  const auto now = [&] { return hooks.now_ms ? hooks.now_ms() : core::time::now_ms(); };
  auto row = store.operation(archiving);
  if (!row) return row.error().message();
  if (!*row) return std::string("no such operation");
  const core::OperationRecord& op = **row;
  if (op.kind != core::OperationKind::archive_sessions) return std::string("not an archive");

  auto plan = core::parse_strict(op.plan_json);
  if (!plan) return plan.error().message();
  core::Json result = nullptr;
  if (op.result_json) {
    auto parsed = core::parse_strict(*op.result_json);
    if (!parsed) return parsed.error().message();
    result = std::move(*parsed);
  }
  const auto text_at = [](const core::Json& doc, const char* key) -> const core::Json* {
    if (!doc.is_object()) return nullptr;
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? &*it : nullptr;
  };
  const core::Json* target = text_at(*plan, "target");
  if (!target) return std::string("no project recorded");
  const core::Json* history = text_at(*plan, "history");
  if (!history) return std::string("no history folder recorded");
  const core::Json* archive_text = text_at(result, "archive");
  if (!archive_text) return std::string("this cleanup left no archive");
  const fs::path archive_path = archive_text->get<std::string>();
  const fs::path history_dir = history->get<std::string>();
  if (!regular_file_at(archive_path)) return std::string("the archive is no longer there");

  const core::Json document{{"from", *archive_text}, {"history", *history}, {"restores", archiving}, {"target", *target}};
  auto id = store.create_operation_in(core::OperationKind::restore_archive, document, std::nullopt);
  if (!id) return id.error().message();

  ActionOutcome outcome;
  outcome.target = target->get<std::string>();
  outcome.operation = core::OperationKind::restore_archive;
  outcome.operation_id = *id;
  outcome.status = core::OperationStatus::running;
  outcome.archive = archive_path;

  // Nothing is unpacked unless the journal shows the restore as started.
  if (auto running = store.set_operation_status(*id, core::OperationStatus::running, std::nullopt); !running) {
    outcome.status = core::OperationStatus::aborted;
    outcome.message = "could not write the journal, so nothing was done: " + running.error().message();
    (void)store.set_operation_status(*id, outcome.status, result_document(outcome));
    return outcome;
  }

  const archive::Restored counts = archive::restore_missing(archive_path, history_dir, hooks.restore);
  const auto [restored, present, error] = counts;
  (void)store.append_event(*id, "archive:restored", core::Json{{"present", present}, {"restored", restored}});
  if (error) {
    // What was put back before the stop stays: the user is told how much that was.
    outcome.status = restored > 0 ? core::OperationStatus::partially_failed : core::OperationStatus::failed;
    outcome.message = "could not put them all back: " + *error + "; put back " + std::to_string(restored) + " files";
  } else {
    outcome.status = core::OperationStatus::succeeded;
    outcome.message = present == 0 ? "put back " + std::to_string(restored) + " files"
                                   : "put back " + std::to_string(restored) + " files; " + std::to_string(present) +
                                         " were there already and stay as they are";
    const std::int64_t stamp = now();
    const std::string name =
        core::text::lossy(archive_path.filename().native()) + " (quorvel " + std::to_string(stamp) + ")";
    archive::make_private_folders(trash_dir);
    if (::renameat2(AT_FDCWD, archive_path.c_str(), AT_FDCWD, (trash_dir / name).c_str(), RENAME_NOREPLACE) == 0) {
      outcome.trashed_to = trash_dir / name;
      archive::record_in_trash(trash_dir, name, archive_path, stamp);
    }
  }
  (void)store.set_operation_status(*id, outcome.status, result_document(outcome));
  return outcome;
}

}  // namespace run

}  // namespace quorvel::executor
