// A `git` for the interrupt test: before a `worktree remove` it leaves the file "remove-started"
// beside itself and waits for the file "go" there (at most a minute); then, like every other
// call, it runs the real git.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  bool removal = false;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "worktree") == 0 && std::strcmp(argv[i + 1], "remove") == 0) removal = true;
  }
  if (!removal) {
    ::execv("/usr/bin/git", argv);
    return 127;
  }
  char self[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<std::size_t>(n));
    dir = dir.substr(0, dir.rfind('/') + 1);
    const int fd = ::open((dir + "remove-started").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    for (int i = 0; i < 600 && ::access((dir + "go").c_str(), F_OK) != 0; ++i) ::usleep(100'000);
  }
  ::execv("/usr/bin/git", argv);
  return 127;
}
