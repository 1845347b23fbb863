// A stand-in for the programs tests need: copied under their names, it prints its arguments or a
// given text, can keep a file open, sleep, and exit with a given status.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

static void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  if (const char* log = std::getenv("STANDIN_LOG")) {
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const char* base = std::strrchr(argv[0], '/');
      std::string entry = std::string(base ? base + 1 : argv[0]) + (argc > 1 ? " " : "") + line + "\n";
      write_all(fd, entry.data(), entry.size());
      close(fd);
    }
  }
  if (const char* text = std::getenv("STANDIN_STDOUT")) {
    write_all(1, text, std::strlen(text));
  } else if (const char* file = std::getenv("STANDIN_STDOUT_FILE")) {
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[65536];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) write_all(1, buf, static_cast<size_t>(n));
      close(fd);
    }
  } else {
    line += '\n';
    write_all(1, line.data(), line.size());
  }
  if (const char* err = std::getenv("STANDIN_STDERR")) write_all(2, err, std::strlen(err));
  int held = -1;
  if (const char* hold = std::getenv("STANDIN_HOLD")) held = open(hold, O_RDONLY | O_CREAT, 0644);
  if (const char* ms = std::getenv("STANDIN_SLEEP_MS")) {
    long v = std::strtol(ms, nullptr, 10);
    struct timespec t {v / 1000, (v % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
  }
  if (held >= 0) close(held);
  const char* code = std::getenv("STANDIN_EXIT");
  return code ? std::atoi(code) : 0;
}
