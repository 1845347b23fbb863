// Checking for an update and installing it, as the two commands run them.
#include <fcntl.h>

#include <cerrno>

#include "quorvel/core/error.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/startup.h"
#include "quorvel/desktop/updater.h"
#include "quorvel/desktop/updater/minisign.h"
#include "quorvel/desktop/updater/unpack.h"

namespace quorvel::desktop::updater {
namespace {

namespace fs = std::filesystem;

// A downloaded archive whose signature held.
struct Checked {
  // The file has no name in any folder, so this descriptor is the only way to it and its space is
  // freed once the last one closes.
  core::Fd file;
};

std::string download_failure(const fs::path& where) {
  return "cannot download the update: " + core::text::display(where) + ": " + core::os_error_text(errno);
}

// Downloads the update into an unnamed file and checks its signature. Blocks.
ops::TextResult<Checked> fetch_checked(const Update& update, const std::string& pubkey, const UpdaterSeams& seams) {
  // The key and the signature are read before the download, so a malformed one fails without any
  // transfer.
  const auto key = TRY(read_public_key_base64(pubkey));
  const auto signature = TRY(read_signature_base64(update.signature));
  const fs::path where = seams.download_dir ? *seams.download_dir : fs::temp_directory_path();
  // O_TMPFILE takes a folder, not a file name, and fails on file systems that lack support for it.
  // The file is opened for reading too, because the same descriptor is later verified and
  // unpacked.
  Checked out{core::Fd(::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600))};
  if (!out.file) return download_failure(where);
  TRY(download(update.url, out.file.get(), seams.transport, update.size));
  // The download leaves the file position at the end. No rewind is needed, since verify_file reads
  // by offset or mapping and unpack seeks to the start itself.
  TRY(verify_file(out.file.get(), key, signature));
  return out;
}

// If the link can't be read, the result is an empty path, and replace_folder then fails when it
// opens the parent folder.
fs::path running_install_dir() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

std::optional<std::string> restart_installed(const fs::path& install_dir) {
  const auto program = install_dir / std::string(kProgramName);
  return startup::restart_in_place({program.string()}, program);
}

// Installs the checked archive and restarts. Blocks; runs while the job slot is held.
ops::TextResult<void> install_and_restart(const Checked& archive, const UpdaterSeams& seams) {
  // The folder is worked out before the exchange and reused for the restart. Afterwards
  // /proc/self/exe would follow the running program to the old folder's new name.
  const fs::path dir = seams.install_dir ? *seams.install_dir : running_install_dir();
  TRY(replace_folder(dir, archive.file.get()));
  auto failed = seams.restart ? seams.restart(dir) : restart_installed(dir);
  // The new folder is already in place here, so this error means that the update was installed but
  // the restart failed.
  if (failed) return std::move(*failed);
  return {};
}

// A blocking call's outcome with its own result inside, as one result.
template <class T>
ops::TextResult<T> flat(runtime::Outcome<ops::TextResult<T>> outcome) {
  // The outer error is a failure of the blocking call itself, the inner one is what the called
  // function returned; callers see both as the same kind of text.
  if (!outcome) return std::move(outcome).error();
  return std::move(outcome).value();
}

// Takes the job slot as work the user starts; a waiter that was cancelled gets no slot.
runtime::Task<ops::TextResult<void>> take_slot(AppState& state) {
  auto waiting = state.begin_now(Job::Other);
  auto token = co_await std::move(waiting);
  if (!token) co_return std::move(token).error();
  // A cancelled waiter has still been given the slot, so it is handed back here. Callers call
  // end() only after a success, exactly once for each.
  if (token->is_cancelled()) {
    state.end();
    co_return core::Error::cancelled().message();
  }
  co_return ops::TextResult<void>{};
}

runtime::Task<UpdateInfo> check_task(shell::App& app, UpdaterSeams seams) {
  UpdateInfo info;
  info.current = app.config().version;
  // The configuration is borrowed by pointer while the seams move into the job, so the app must
  // outlive the blocking call.
  auto finding = runtime::blocking([config = &app.config(), seams = std::move(seams)] { return find(*config, seams); });
  auto found = flat(co_await std::move(finding));
  if (!found) {
    // A failed check is no failure of the task: the reason travels inside the info. When there is
    // no update, none of the three fields is touched.
    info.error = std::move(found).error();
  } else if (*found) {
    info.available = (*found)->version;
    info.notes = (*found)->notes;
  }
  co_return info;
}

// Looks for the update afresh instead of relying on an earlier check, then downloads without the
// job slot and installs while holding it. Each early return happens either before a slot is taken
// or after it was given back.
runtime::Task<ops::TextResult<void>> install_task(shell::App& app, UpdaterSeams seams) {
  auto state = app.state();
  if (!state) co_return dispatch::state_not_managed("install_update");
  auto finding = runtime::blocking([config = &app.config(), seams] { return find(*config, seams); });
  auto found = flat(co_await std::move(finding));
  if (!found) co_return std::move(found).error();
  if (!*found) co_return std::string(kNoUpdateText);
  // No scan or clean-up is running when the download starts; none is held back by it.
  auto first = take_slot(*state);
  if (auto had = co_await std::move(first); !had) co_return had;
  // Taking the slot served only to wait for running work; giving it back at once lets the user
  // start jobs during the download.
  state->end();
  const std::string pubkey = seams.pubkey ? *seams.pubkey : app.config().updater_pubkey;
  auto fetching = runtime::blocking([update = **found, pubkey, seams] { return fetch_checked(update, pubkey, seams); });
  auto checked = flat(co_await std::move(fetching));
  if (!checked) co_return std::move(checked).error();
  // A job the user started during the download ends before the program changes under it.
  auto second = take_slot(*state);
  if (auto had = co_await std::move(second); !had) co_return had;
  // The shared pointer keeps the archive's descriptor open for as long as the blocking job exists.
  auto installing = runtime::blocking([archive = std::make_shared<Checked>(std::move(checked).value()), seams] {
    return install_and_restart(*archive, seams);
  });
  auto installed = flat(co_await std::move(installing));
  // Runs after a failed install as well as a successful one; otherwise the slot would stay taken
  // and later jobs would wait for it.
  state->end();
  co_return installed;
}

}  // namespace

runtime::Task<UpdateInfo> check_update(shell::App& app, UpdaterSeams seams) {
  return check_task(app, std::move(seams));
}

runtime::Task<ops::TextResult<void>> install_update(shell::App& app, UpdaterSeams seams) {
  return install_task(app, std::move(seams));
}

namespace {

// A failed check still gives a JSON reply built from the info, whereas install_command turns a
// failure into an error reply.
runtime::Task<dispatch::Reply> check_command(dispatch::Call call, UpdaterSeams seams) {
  auto checking = check_update(*call.app, std::move(seams));
  auto info = co_await std::move(checking);
  co_return dispatch::json_reply([&](core::JsonWriter& w) { write_json(w, info); });
}

runtime::Task<dispatch::Reply> install_command(dispatch::Call call, UpdaterSeams seams) {
  auto installing = install_update(*call.app, std::move(seams));
  auto installed = co_await std::move(installing);
  if (!installed) co_return dispatch::Reply::error(std::move(installed).error());
  co_return dispatch::null_reply();
}

}  // namespace

// Each binding keeps its own copy of the seams and copies it again for every call, because a
// command can run many times and its task takes the seams over.
void bind_updater_commands(dispatch::Dispatcher& dispatcher, UpdaterSeams seams) {
  dispatcher.bind("check_update",
                  dispatch::AsyncBody([seams](dispatch::Call call) { return check_command(std::move(call), seams); }));
  dispatcher.bind("install_update",
                  dispatch::AsyncBody([seams](dispatch::Call call) { return install_command(std::move(call), seams); }));
}

}  // namespace quorvel::desktop::updater
