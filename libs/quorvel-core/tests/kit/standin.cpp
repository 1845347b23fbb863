// A stand-in for the programs tests need: copied under their names, it prints its arguments or a
// given text, can keep a file open, sleep, and exit with a given status.
//
// Two more variables let one folder of stand-ins play several programs at once:
//   STANDIN_RULES   a file of rules, one a line, fields separated by tabs:
//                     name  arguments  exit  stdout  [stderr  [sleep-ms]]
//                   The first rule whose name is the program's name (or "*") and whose arguments
//                   match the arguments joined by blanks (exactly; a final "*" matches any rest)
//                   decides what is printed, how long to wait and the exit: a number, or
//                   "signal:N" to end by signal N. In the texts "\n", "\t", "\\" and "\xHH" stand for
//                   those bytes; a stdout or stderr field "@/some/file" prints that file's
//                   contents instead (the reply file of that argument list). An optional seventh
//                   field names a file copied to the path after "--json-output" (when the
//                   arguments hold one) before the exit. Fields after the seventh are options:
//                     times=N@FILE  the rule applies to its first N matching runs only (counted
//                                   in FILE, which runs share under a lock); later runs go on
//                                   to the next rules
//                     touch=PATH    creates PATH (an empty file) before the wait
//                     until=PATH    the wait ends early once PATH exists (looked for every
//                                   20 ms), as a program that another one told to quit
//                     ignore-term   SIGTERM is ignored from the start of the rule on
//                     fork-child    a child in the same process group does the wait and then
//                                   exits 0; the program itself exits at once
//                   No rule matches: the variables below decide as before.
//   STANDIN_RECORD  a file to which each run appends one record of NUL-ended fields and a line
//                   feed: the program's name, the number of arguments, each argument, the number
//                   of variables named in STANDIN_RECORD_VARS (comma-separated), and for each
//                   "NAME=value", or "NAME" alone when it is not set.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

static void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

static std::string read_all(const char* path) {
  std::string out;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

static std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    if (c == 'n') out += '\n';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

static std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

static void record(const char* file, const std::string& name, int argc, char** argv) {
  std::string entry = name + '\0' + std::to_string(argc - 1) + '\0';
  for (int i = 1; i < argc; ++i) entry += std::string(argv[i]) + '\0';
  std::vector<std::string> vars;
  if (const char* names = std::getenv("STANDIN_RECORD_VARS")) {
    for (auto& v : split(names, ',')) {
      if (!v.empty()) vars.push_back(v);
    }
  }
  entry += std::to_string(vars.size()) + '\0';
  for (auto& v : vars) {
    const char* value = std::getenv(v.c_str());
    entry += value ? v + "=" + value : v;
    entry += '\0';
  }
  entry += '\n';
  int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, entry.data(), entry.size());
  close(fd);
}

static void pause_ms(long v) {
  struct timespec t {v / 1000, (v % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

// A rule's text field: "@path" names a reply file, anything else is the text itself.
static std::string reply(const std::string& field) {
  if (!field.empty() && field[0] == '@') return read_all(field.c_str() + 1);
  return unescape(field);
}

// Whether a rule limited to `limit` runs by the counter file `file` may run once more; counts
// the run when it may.
static bool take_turn(const std::string& file, long limit) {
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  flock(fd, LOCK_EX);
  char buf[32] = {};
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  long used = n > 0 ? std::strtol(buf, nullptr, 10) : 0;
  bool turn = used < limit;
  if (turn) {
    std::string next = std::to_string(used + 1);
    if (ftruncate(fd, 0) == 0) write_all(fd, next.data(), next.size());
  }
  close(fd);
  return turn;
}

// Follows the first matching rule of STANDIN_RULES; false when none matches.
static bool follow_rules(const std::string& name, const std::string& line, const char* json_output, int* status) {
  const char* rules = std::getenv("STANDIN_RULES");
  if (!rules) return false;
  for (auto& rule : split(read_all(rules), '\n')) {
    auto f = split(rule, '\t');
    if (f.size() < 4) continue;
    if (f[0] != "*" && f[0] != name) continue;
    const std::string& want = f[1];
    bool match = !want.empty() && want.back() == '*' ? line.compare(0, want.size() - 1, want, 0, want.size() - 1) == 0
                                                      : line == want;
    if (!match) continue;
    bool ignore_term = false, fork_child = false;
    std::string touch, until;
    bool skip = false;
    for (size_t i = 7; i < f.size(); ++i) {
      const std::string& option = f[i];
      if (option == "ignore-term") ignore_term = true;
      else if (option == "fork-child") fork_child = true;
      else if (option.rfind("touch=", 0) == 0) touch = option.substr(6);
      else if (option.rfind("until=", 0) == 0) until = option.substr(6);
      else if (option.rfind("times=", 0) == 0) {
        size_t at = option.find('@');
        if (at != std::string::npos &&
            !take_turn(option.substr(at + 1), std::strtol(option.substr(6, at - 6).c_str(), nullptr, 10))) {
          skip = true;
        }
      }
    }
    if (skip) continue;
    if (ignore_term) signal(SIGTERM, SIG_IGN);
    if (!touch.empty()) {
      int fd = open(touch.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) close(fd);
    }
    std::string out = reply(f[3]);
    write_all(1, out.data(), out.size());
    if (f.size() > 4) {
      std::string err = reply(f[4]);
      write_all(2, err.data(), err.size());
    }
    if (f.size() > 6 && !f[6].empty() && json_output) {
      std::string body = read_all(f[6].c_str());
      int fd = open(json_output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        write_all(fd, body.data(), body.size());
        close(fd);
      }
    }
    long wait_ms = f.size() > 5 && !f[5].empty() ? std::strtol(f[5].c_str(), nullptr, 10) : 0;
    if (fork_child) {
      pid_t child = fork();
      if (child == 0) {
        pause_ms(wait_ms);
        _exit(0);
      }
      wait_ms = 0;
    }
    if (wait_ms > 0 && !until.empty()) {
      for (long waited = 0; waited < wait_ms && access(until.c_str(), F_OK) != 0; waited += 20) pause_ms(20);
    } else if (wait_ms > 0) {
      pause_ms(wait_ms);
    }
    if (f[2].rfind("signal:", 0) == 0) {
      signal(std::atoi(f[2].c_str() + 7), SIG_DFL);
      raise(std::atoi(f[2].c_str() + 7));
    }
    *status = std::atoi(f[2].c_str());
    return true;
  }
  return false;
}

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  const char* slash = std::strrchr(argv[0], '/');
  std::string name = slash ? slash + 1 : argv[0];
  if (const char* file = std::getenv("STANDIN_RECORD")) record(file, name, argc, argv);
  int status = 0;
  const char* json_output = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--json-output") == 0) json_output = argv[i + 1];
  }
  if (follow_rules(name, line, json_output, &status)) return status;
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
