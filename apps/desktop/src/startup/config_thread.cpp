/*
 * Builds the application's configuration on a thread whose stack size the caller picks, and tells
 * whether the arguments ask for a background start. The job lives on the caller's stack and is
 * shared by pointer without a lock, which holds because build_config joins the thread before it
 * reads the job or returns.
 */
#include <pthread.h>

#include <algorithm>
#include <exception>

#include "quorvel/desktop/startup.h"

namespace quorvel::desktop::startup {
namespace {

struct ConfigJob {
  const std::function<shell::AppConfig()>* make = nullptr;
  std::optional<shell::AppConfig> config;
  std::string failure;
};

// An exception leaving a thread's start routine would end the program, so it is turned into text
// here.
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
  int made = pthread_attr_setstacksize(&attr, stack);
  if (made == 0) made = pthread_create(&thread, &attr, build_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (made != 0) return std::string("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.config) return "the generated configuration failed during creation: " + job.failure;
  return std::move(*job.config);
}

}  // namespace quorvel::desktop::startup
