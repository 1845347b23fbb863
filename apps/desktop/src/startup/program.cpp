/*
 * Covers the program's start, its later launches and its restart. Launch arguments are sifted for
 * links and the background flag, and the configuration is built on a thread of its own. Links from
 * a later launch go through DeepLinks to the listener as one JSON list, after the main window is
 * shown. Closing that window may only hide it, depending on the settings.
 */
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "quorvel/core/error.h"
#include "quorvel/core/json.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/startup.h"
#include "quorvel/desktop/tray.h"

namespace quorvel::desktop::startup {
namespace {

constexpr std::string_view kLinkScheme = "quorvel:";

// substr stops at the end of a shorter argument, so no length check is needed. The match is
// case-sensitive and only at the start.
bool is_link(std::string_view arg) { return arg.substr(0, kLinkScheme.size()) == kLinkScheme; }

std::vector<std::string> links_among(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  std::copy_if(args.begin(), args.end(), std::back_inserter(out), [](const std::string& a) { return is_link(a); });
  return out;
}

// The deep-link event's payload: a JSON list of texts. Bytes that are not UTF-8 are replaced,
// which leaves such a link one that is not understood, as it was.
std::string json_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const auto& t : texts) {
    // A length above 1 means an item already follows the bracket, so the first gets no comma and
    // an empty list gives [].
    if (out.size() > 1) out += ',';
    out += core::json_quote(core::text::lossy(t));
  }
  return out + "]";
}

struct ConfigJob {
  const std::function<shell::AppConfig()>* make = nullptr;
  std::optional<shell::AppConfig> config;
  std::string failure;
};

void* build_on_thread(void* data) {
  auto& job = *static_cast<ConfigJob*>(data);
  try {
    job.config = (*job.make)();
  } catch (const std::exception& e) {
    job.failure = e.what();
  } catch (...) {
    job.failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

bool background_start(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kBackgroundArg) != args.end();
}

ops::TextResult<shell::AppConfig> build_config(const std::function<shell::AppConfig()>& make, std::size_t stack) {
  ConfigJob job{&make, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  // The pthread calls return their error instead of setting errno. A refused size skips the
  // create, so the thread is never started with a default stack.
  int made = pthread_attr_setstacksize(&attr, stack);
  if (made == 0) made = pthread_create(&thread, &attr, build_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (made != 0) return std::string("unable to create thread with 8MiB stack");
  // The thread writes into job, a local of this function, so nothing may read it or return before
  // the join.
  pthread_join(thread, nullptr);
  if (!job.config) return "the generated configuration failed during creation: " + job.failure;
  return std::move(*job.config);
}

DeepLinks::DeepLinks(const std::vector<std::string>& launch_args) : launch_(links_among(launch_args)) {}

void DeepLinks::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void DeepLinks::opened(const std::vector<std::string>& args) {
  auto links = links_among(args);
  Listener listener;
  {
    // The listener is copied under the lock and called after it is released, so one that calls
    // listen does not wait on its own caller.
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (links.empty() || !listener) return;
  listener(json_list(links));
}

void on_window_event(shell::App& app, std::string_view label, shell::WindowEvent event) {
  if (event != shell::WindowEvent::close_requested || label != tray::kMain) return;
  // There is no state until setup has handed it to the app; a close before that is left to go
  // ahead.
  auto state = app.state();
  if (!state) return;
  bool menu_bar = state->settings.with([](const Settings& s) { return s.background.menu_bar; });
  if (!menu_bar) return;
  // Hidden before the handler returns, so the back end refuses the close.
  app.hide(tray::kMain);
  app.set_dock(false);
}

void reopen(shell::App& app) { tray::show_main(app); }

void second_launch(shell::App& app, DeepLinks& links, const std::vector<std::string>& args) {
  tray::show_main(app);
  links.opened(args);
}

// Returns only on failure, since a successful execv replaces the running program. args is passed
// whole, so its first item becomes the new program's argv[0].
std::string restart_in_place(const std::vector<std::string>& args, const std::filesystem::path& program) {
  std::vector<char*> argv;
  // The pointers borrow from args, which must stay unchanged until the call; execv does not write
  // through them.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return "cannot restart: " + core::os_error_text(errno);
}

}  // namespace quorvel::desktop::startup
