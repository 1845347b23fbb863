#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "quorvel/desktop/shell/single_instance.h"

namespace quorvel::desktop::shell {

// The application lives on a thread of its own with its own main context, so a later launch is
// answered while this copy is still starting and whatever its main loop is busy with; the
// launches themselves reach the main loop.
struct SingleInstance::Impl {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  std::mutex mutex;
  Launched launched;                              // under mutex
  std::vector<std::vector<std::string>> waiting;  // under mutex: launches not handed on yet
  guint handing_on = 0;                           // under mutex: the idle source on its way

  ~Impl() {
    if (thread.joinable()) {
      g_main_context_invoke(context, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop);
      thread.join();
    }
    // Nothing adds a source now.
    if (handing_on) g_source_remove(handing_on);
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
  }

  // On the main loop: the waiting launches, in order, to the listener.
  static gboolean hand_on(gpointer data) {
    auto& impl = *static_cast<Impl*>(data);
    std::vector<std::vector<std::string>> now;
    Launched launched;
    {
      std::lock_guard lock(impl.mutex);
      now.swap(impl.waiting);
      launched = impl.launched;
      impl.handing_on = 0;
    }
    for (auto& args : now) launched(std::move(args));
    return G_SOURCE_REMOVE;
  }

  // Any thread: hands the waiting launches on once someone listens, in turn with the main loop's
  // other work: at idle priority a loop kept busy (a page starting, a scan's progress, on a
  // loaded machine) held a link back for many seconds.
  void schedule_locked() {
    if (!launched || waiting.empty() || handing_on) return;
    handing_on = g_idle_add_full(G_PRIORITY_DEFAULT, hand_on, this, nullptr);
  }
};

namespace {

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto& impl = *static_cast<SingleInstance::Impl*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  std::lock_guard lock(impl.mutex);
  impl.waiting.push_back(std::move(args));
  impl.schedule_locked();
  return 0;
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

// How the claim came out, on the application's thread.
enum class Outcome : std::uint8_t { alone, held, forwarded };
struct Result {
  Outcome outcome = Outcome::alone;
  int code = 0;
};

}  // namespace

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim(const std::string& id, int argc, char** argv,
                                            std::chrono::milliseconds answer_within) {
  Watchdog watchdog(answer_within);
  std::unique_ptr<SingleInstance> self(new SingleInstance);
  self->impl_ = std::make_unique<Impl>();
  auto& impl = *self->impl_;
  impl.context = g_main_context_new();
  impl.loop = g_main_loop_new(impl.context, FALSE);
  std::promise<Result> decided;
  auto result = decided.get_future();
  impl.thread = std::thread([&impl, &decided, id, argc, argv] {
    g_main_context_push_thread_default(impl.context);
    GApplication* app = g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    GError* error = nullptr;
    Result r;
    // Without a session bus the registration fails: this copy runs alone.
    if (!g_application_register(app, nullptr, &error)) {
      g_clear_error(&error);
      r.outcome = Outcome::alone;
    } else if (g_application_get_is_remote(app)) {
      r.outcome = Outcome::forwarded;
      r.code = g_application_run(app, argc, argv);
    } else {
      r.outcome = Outcome::held;
      g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &impl);
    }
    decided.set_value(r);
    if (r.outcome == Outcome::held) g_main_loop_run(impl.loop);
    g_signal_handlers_disconnect_by_data(app, &impl);
    g_object_unref(app);
    g_main_context_pop_thread_default(impl.context);
  });
  Result r = result.get();
  if (r.outcome != Outcome::held) impl.thread.join();
  if (r.outcome == Outcome::forwarded) return {nullptr, r.code};
  self->registered_ = r.outcome == Outcome::held;
  return {std::move(self), std::nullopt};
}

void SingleInstance::listen(Launched launched) {
  std::lock_guard lock(impl_->mutex);
  impl_->launched = std::move(launched);
  impl_->schedule_locked();
}

}  // namespace quorvel::desktop::shell
