#pragma once
// A command's answer and the one way it is sent back to the caller.

#include <atomic>
#include <cassert>
#include <functional>
#include <memory>
#include <string>
#include <utility>


namespace quorvel::desktop::shell {

// Success: the reply's JSON text ("null" for a command that returns nothing). Failure: the
// error text itself, which the caller's promise rejects with.
class Reply {
 public:
  static Reply json(std::string text) { return Reply(true, std::move(text)); }
  static Reply error(std::string text) { return Reply(false, std::move(text)); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // The JSON text of a success, or the error text of a failure.
  const std::string& text() const { return text_; }
  const std::string& value() const {
    assert(ok_);
    return text_;
  }
  const std::string& error() const {
    assert(!ok_);
    return text_;
  }
  // The text, moved out: a large reply is handed on without a copy.
  std::string take_text() && { return std::move(text_); }

 private:
  Reply(bool ok, std::string text) : ok_(ok), text_(std::move(text)) {}
  bool ok_;
  std::string text_;
};

// Sends one reply to one caller. Copies share the call: the first reply sent is the one the
// caller gets, later ones are dropped. Callable from any thread; the transport decides on which
// thread the reply is delivered.
class Resolver {
 public:
  using Send = std::function<void(Reply)>;

  explicit Resolver(Send send) : shared_(std::make_shared<Shared>(std::move(send))) {}

  // Sends `reply` unless this call was answered already; whether it was sent.
  bool operator()(Reply reply) const {
    if (shared_->answered.exchange(true)) return false;
    auto send = std::move(shared_->send);
    send(std::move(reply));
    return true;
  }

  bool answered() const { return shared_->answered.load(); }

 private:
  struct Shared {
    explicit Shared(Send s) : send(std::move(s)) {}
    std::atomic<bool> answered{false};
    Send send;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvel::desktop::shell
