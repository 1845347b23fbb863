#pragma once
// A unix socket standing in for a local engine's (Docker's): it answers every request with one
// HTTP reply, or, silent, lets connections queue unanswered. Stops when it goes.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include "quorvel/core/fd.h"

namespace quorvel::testkit {

class EngineSocket {
 public:
  enum class Mode { answers, silent };

  // Listens at `path` (its folder made first); fails the test when it can't.
  explicit EngineSocket(const std::filesystem::path& path, Mode mode = Mode::answers) : path_(path) {
    std::filesystem::create_directories(path.parent_path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    listener_ = core::Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 64) != 0)
      throw std::runtime_error("cannot listen at " + path.string());
    if (mode == Mode::answers) server_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~EngineSocket() {
    server_ = {};
    std::filesystem::remove(path_);
  }
  EngineSocket(const EngineSocket&) = delete;
  EngineSocket& operator=(const EngineSocket&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd p{listener_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      core::Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      char request[512];
      [[maybe_unused]] auto got = ::recv(client.get(), request, sizeof request, 0);
      constexpr std::string_view kReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";
      [[maybe_unused]] auto sent = ::send(client.get(), kReply.data(), kReply.size(), MSG_NOSIGNAL);
    }
  }

  std::filesystem::path path_;
  core::Fd listener_;
  std::jthread server_;
};

}  // namespace quorvel::testkit
