#pragma once
// System notifications through libnotify, sent from a thread of their own: showing one is a
// call to the notification server that waits for its answer, and a server that is slow or hung
// must not hold up the windows. Every libnotify call is made on that thread.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace quorvel::desktop::shell {

class Notifier {
 public:
  explicit Notifier(std::string app_name);
  // Waits for the notification being shown, drops those still waiting and ends the thread.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Queues one notification; shown in the order queued. Any thread.
  void send(std::string title, std::string body);

 private:
  void run();

  const std::string app_name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvel::desktop::shell
