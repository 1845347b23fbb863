#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "quorvel/desktop/shell/single_instance.h"

namespace quorvel::desktop::shell {

struct SingleInstance::Impl {
  GApplication* app = nullptr;
  Launched launched;
  // Launches heard before anyone listened, and the idle source that hands them over.
  std::vector<std::vector<std::string>> early;
  guint flush_source = 0;
  ~Impl() {
    if (flush_source) g_source_remove(flush_source);
    if (!app) return;
    g_signal_handlers_disconnect_by_data(app, this);
    g_object_unref(app);
  }
};

namespace {

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto& impl = *static_cast<SingleInstance::Impl*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  if (impl.launched) {
    impl.launched(std::move(args));
  } else {
    impl.early.push_back(std::move(args));
  }
  return 0;
}

gboolean flush_early(gpointer data) {
  auto& impl = *static_cast<SingleInstance::Impl*>(data);
  impl.flush_source = 0;
  auto early = std::move(impl.early);
  for (auto& args : early) impl.launched(std::move(args));
  return G_SOURCE_REMOVE;
}

// Ends the process when the claim has not finished in time. The bus calls of a later copy wait
// on the running one, which may never answer; the process has nothing of its own to keep.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (changed_.wait_for(lock, limit, [this] { return done_; })) return;
          std::fputs("quorvel-desktop: the running copy of the program does not answer; giving up\n", stderr);
          std::fflush(stderr);
          ::_exit(SingleInstance::kNoAnswerCode);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim(const std::string& id, int argc, char** argv,
                                            std::chrono::milliseconds answer_within) {
  Watchdog watchdog(answer_within);
  std::unique_ptr<SingleInstance> self(new SingleInstance);
  self->impl_ = std::make_unique<Impl>();
  auto* app = g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  self->impl_->app = app;
  GError* error = nullptr;
  // Without a session bus the registration fails: this copy runs alone.
  if (!g_application_register(app, nullptr, &error)) {
    g_clear_error(&error);
    return {std::move(self), std::nullopt};
  }
  if (g_application_get_is_remote(app)) {
    int code = g_application_run(app, argc, argv);
    return {nullptr, code};
  }
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), self->impl_.get());
  self->registered_ = true;
  return {std::move(self), std::nullopt};
}

void SingleInstance::listen(Launched launched) {
  impl_->launched = std::move(launched);
  if (!impl_->early.empty() && !impl_->flush_source) impl_->flush_source = g_idle_add(flush_early, impl_.get());
}

}  // namespace quorvel::desktop::shell
