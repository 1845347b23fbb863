// quorvel-desktop [--background] [quorvel://...]
// What the user starts. Linked against GIO alone, so a later launch costs no more than a bare
// bus client: it hands its whole argument list to the copy that holds the program's bus name
// and ends with the exit code that copy gives back. When no copy holds it (or there is no
// session bus) it executes the program itself, `quorvel-desktop-app` beside this file, with the
// same arguments in the same process; with no bus named it starts none (see no_bus.h). Two
// first launches at once both execute it; the program claims the name once more and the later
// one hands over there.
//
// Exit codes: the running copy's on a hand-over; 101 without a usable HOME (missing, not a
// folder, relative, empty, read-only: nothing is asked or made then), when the running
// copy does not answer within 5 s, or when the program can't be executed.
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quorvel/core/home.h"
#include "quorvel/desktop/shell/config.h"
#include "quorvel/desktop/shell/no_bus.h"
#include "quorvel/desktop/shell/single_instance.h"

namespace {

using quorvel::desktop::shell::SingleInstance;

constexpr char kProgram[] = "quorvel-desktop-app";
constexpr int kStopCode = 101;

int stop(const std::string& text) {
  std::fprintf(stderr, "quorvel-desktop: %s\n", text.c_str());
  return kStopCode;
}

// The bus calls of a hand-over wait on the running copy, which may never answer (stopped).
// Only what a signal handler may call.
void give_up(int) {
  static constexpr char kText[] = "quorvel-desktop: the running copy of the program does not answer; giving up\n";
  (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
  ::_exit(SingleInstance::kNoAnswerCode);
}

void arm_give_up() {
  struct sigaction action {};
  action.sa_handler = give_up;
  ::sigaction(SIGALRM, &action, nullptr);
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(SingleInstance::kAnswerWithin);
  ::alarm(static_cast<unsigned>(seconds.count()));
}

// An alarm still due would outlive the exec and end the program.
void disarm_give_up() {
  ::alarm(0);
  ::signal(SIGALRM, SIG_DFL);
}

// The program beside this file (links followed), or empty when this file can't be found.
std::string program_path() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1) + kProgram;
}

// The running copy, reached as a launcher-only application: its registration reads the
// holder's actions over the bus and fails when nobody holds the name. Without a session bus it
// registers as a local application instead, which reaches no running copy either.
GApplication* running_copy() {
  GApplication* app = g_application_new(std::string(quorvel::desktop::shell::kIdentifier).c_str(),
                                        static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                                       G_APPLICATION_IS_LAUNCHER));
  GError* error = nullptr;
  if (g_application_register(app, nullptr, &error) && g_application_get_is_remote(app)) return app;
  g_clear_error(&error);
  g_object_unref(app);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // The same test the program makes, before anything is asked of the bus.
  using quorvel::core::HomeUse;
  if (auto problem = quorvel::core::home_problem(std::getenv("HOME"), HomeUse::write)) return stop(*problem);
  quorvel::desktop::shell::keep_from_starting_a_bus();
  arm_give_up();
  // Without a bus no copy can be reached: this one is the program.
  GApplication* app = quorvel::desktop::shell::without_session_bus() ? nullptr : running_copy();
  if (app) {
    const int code = g_application_run(app, argc, argv);
    g_object_unref(app);
    return code;
  }
  disarm_give_up();
  const std::string program = program_path();
  if (program.empty()) return stop("cannot find the program: /proc/self/exe can't be read");
  ::execv(program.c_str(), argv);
  return stop("cannot start " + program + ": " + std::strerror(errno));
}
