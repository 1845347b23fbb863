// The system commands as the dispatcher runs them.
#include <cstdlib>
#include <optional>
#include <string>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/background.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/system.h"

namespace quorvel::desktop::commands {
namespace {

using dispatch::Call;
using dispatch::Reply;

Reply text_reply(const std::string& text) {
  return dispatch::json_reply([&](core::JsonWriter& w) { w.string(text); });
}

runtime::Task<Reply> copy_text_command(Call call, SystemSeams seams) {
  std::string text = call.arg<std::string>(0);
  // The limit counts bytes, not characters, and a text of exactly kMaxClipboardBytes still passes.
  // Empty and oversized texts get the same message, before any program is started.
  if (text.empty() || text.size() > kMaxClipboardBytes) co_return Reply::error(std::string(kNothingToCopyText));
  // The text and the seams move into the work, which then owns what it reads; the coroutine must
  // not use either again.
  auto writing = runtime::blocking([text = std::move(text), seams = std::move(seams)] {
    return write_clipboard(text, seams.programs, seams.clipboard_timeout);
  });
  auto outcome = co_await std::move(writing);
  // Two layers can fail: the outer result is the blocking run itself, the inner one is what
  // write_clipboard returned. The outer must be tested first, since the inner exists only when the
  // run succeeded.
  if (!outcome) co_return Reply::error(std::move(outcome).error());
  if (!*outcome) co_return Reply::error(std::move(*outcome).error());
  co_return dispatch::null_reply();
}

runtime::Task<Reply> macos_version_command(std::filesystem::path os_release) {
  auto reading = runtime::blocking([os_release = std::move(os_release)] { return read_macos_version(os_release); });
  auto outcome = co_await std::move(reading);
  // A failed run and a file that gives no version both reply null, so the caller sees a missing
  // version and not an error.
  if (!outcome || !*outcome) co_return dispatch::null_reply();
  co_return text_reply(**outcome);
}

runtime::Task<Reply> system_language_command() {
  // Wrapped: a result whose value and error are both texts can't be told apart.
  auto asking = runtime::blocking([] { return std::optional<std::string>(background::hooks().macos_language()); });
  auto outcome = co_await std::move(asking);
  // "en" stands in only when the run itself failed. On success the optional was built from a text,
  // so the second dereference always finds one.
  co_return text_reply(outcome ? **outcome : std::string("en"));
}

Reply disk_space_reply() {
  // HOME may be unset, which makes getenv return null; disk_space answers none for that, and the
  // reply is null.
  auto space = disk_space(std::getenv("HOME"));
  if (!space) return dispatch::null_reply();
  return dispatch::json_reply([&](core::JsonWriter& w) { write_json(w, *space); });
}

Reply link_reply(const CliLink& link) {
  return dispatch::json_reply([&](core::JsonWriter& w) { write_json(w, link); });
}

void bind_facts(dispatch::Dispatcher& dispatcher, const SystemSeams& seams) {
  // The lambda keeps its own copy of the seams because it runs after bind_facts has returned. Each
  // call passes on a fresh copy, so the command can move from it and leave the stored one whole.
  dispatcher.bind("copy_text", dispatch::AsyncBody([seams](Call call) {
                    return copy_text_command(std::move(call), seams);
                  }));
  // There are no privacy panes to open here: the pane was read (a bad one is refused before
  // the body runs) and nothing more is done.
  dispatcher.bind("open_privacy_settings", dispatch::SyncBody([](Call&) { return dispatch::null_reply(); }));
  dispatcher.bind("macos_version", dispatch::AsyncBody([os_release = seams.os_release](Call) {
                    return macos_version_command(os_release);
                  }));
  dispatcher.bind("system_language", dispatch::AsyncBody([](Call) { return system_language_command(); }));
  dispatcher.bind("disk_space", dispatch::SyncBody([](Call&) { return disk_space_reply(); }));
}

void bind_link(dispatch::Dispatcher& dispatcher, const SystemSeams& seams) {
  // The executable's path is fixed when the command is bound, while the home folder is read from
  // the state at each call.
  dispatcher.bind("cli_link", dispatch::SyncBody([self_exe = seams.self_exe](Call& call) {
                    return link_reply(cli_link_state(call.state->context.home, self_exe));
                  }));
  dispatcher.bind("install_cli_link", dispatch::SyncBody([self_exe = seams.self_exe](Call& call) {
                    auto installed = install_cli_link(*call.state, self_exe);
                    if (!installed) return Reply::error(std::move(installed).error());
                    // install_cli_link returns the link's state read again after the change, so
                    // this reply has the same shape as that of `cli_link`.
                    return link_reply(*installed);
                  }));
}

}  // namespace

void bind_system_commands(dispatch::Dispatcher& dispatcher, SystemSeams seams) {
  bind_facts(dispatcher, seams);
  bind_link(dispatcher, seams);
}

}  // namespace quorvel::desktop::commands
