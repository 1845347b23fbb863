#pragma once
// A small HTTP/1.1 server on the loopback for the updater's tests and benchmark: one thread
// accepts, one thread per connection answers one request from a table of routes and closes.
// Each request's head is kept, so a test can look at what the client asked for.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/core/fd.h"

namespace quorvel::testkit {

class LoopbackServer {
 public:
  // What one path answers: a status and a body (from text, or from a file), an optional
  // "Location" header, and a hook run before the body goes out (a test holds the answer back).
  struct Route {
    int status = 200;
    std::string body;
    std::filesystem::path file;
    std::string location;
    std::function<void()> before_body;
    // A body of no stated length, written by `stream` through the function it gets, which sends
    // bytes and says whether they went (false once the client or the server is gone).
    using Send = std::function<bool(std::string_view)>;
    std::function<void(const Send&)> stream;

    static Route text(int status, std::string body) {
      Route r;
      r.status = status;
      r.body = std::move(body);
      return r;
    }
    static Route redirect(std::string location) {
      Route r;
      r.status = 302;
      r.location = std::move(location);
      return r;
    }
    static Route streamed(std::function<void(const Send&)> stream) {
      Route r;
      r.stream = std::move(stream);
      return r;
    }
    static Route of_file(std::filesystem::path file, std::function<void()> before_body = nullptr) {
      Route r;
      r.file = std::move(file);
      r.before_body = std::move(before_body);
      return r;
    }
  };

  LoopbackServer() {
    listener_ = core::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 64) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on the loopback");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    acceptor_.join();
    std::vector<std::thread> answering;
    {
      std::lock_guard lock(mutex_);
      answering.swap(answering_);
    }
    for (auto& t : answering) t.join();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void route(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  int port() const { return port_; }

  // The heads of the requests received so far, in order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listener_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      answering_.emplace_back([this, fd] { answer(core::Fd(fd)); });
    }
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  static void send_file(int fd, const std::filesystem::path& file) {
    core::Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    off_t offset = 0;
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0) return;
    while (offset < st.st_size) {
      if (::sendfile(fd, in.get(), &offset, static_cast<std::size_t>(st.st_size - offset)) <= 0) return;
    }
  }

  void answer(core::Fd client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const auto path_start = head.find(' ') + 1;
    const std::string path = head.substr(path_start, head.find(' ', path_start) - path_start);
    Route route;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
      auto found = routes_.find(path);
      if (found == routes_.end()) route.status = 404;
      else route = found->second;
    }
    std::uint64_t length = route.body.size();
    if (!route.file.empty()) length = std::filesystem::file_size(route.file);
    std::string reply = "HTTP/1.1 " + std::to_string(route.status) + " X\r\n";
    if (!route.stream) reply += "Content-Length: " + std::to_string(length) + "\r\n";
    reply += "Connection: close\r\n";
    if (!route.location.empty()) reply += "Location: " + route.location + "\r\n";
    reply += "\r\n";
    if (!send_all(client.get(), reply)) return;
    if (route.before_body) route.before_body();
    if (route.stream) {
      route.stream([&](std::string_view bytes) { return !stopping_ && send_all(client.get(), bytes); });
    } else if (!route.file.empty()) {
      send_file(client.get(), route.file);
    } else {
      send_all(client.get(), route.body);
    }
  }

  core::Fd listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
  std::vector<std::thread> answering_;
};

}  // namespace quorvel::testkit
