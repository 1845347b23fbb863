#pragma once
// Counting the processes a piece of work starts through PATH: every program name of PATH gets a
// stand-in script in a folder put first on PATH, which notes its name and arguments in a log
// folder (one file per process) and then runs the real program. Only for counting: each stand-in
// costs a shell of its own, so timed runs go without it.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace bench::count {

namespace fs = std::filesystem;

// The programs started and, for git, by subcommand.
struct Counts {
  std::size_t total = 0;
  std::map<std::string, std::size_t> programs;
  std::map<std::string, std::size_t> git_subcommands;
};

// A value in single quotes for /bin/sh.
inline std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The subcommand of a git command line: the first argument that is no option (`-c` and `-C`
// take the next one as their value).
inline std::string git_subcommand(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-c" || args[i] == "-C") {
      ++i;
    } else if (!args[i].starts_with("-")) {
      return args[i];
    }
  }
  return "(none)";
}

// Runs `work` with PATH led by stand-ins for every program PATH names, made in `dir`; PATH is
// restored after. Returns what the stand-ins noted. The same `dir` again gives the same PATH and
// stand-ins (a scan keeps what git said only while git's program stays the same, and only once
// it has not changed for a few seconds) and counts the new work alone.
template <class Work>
Counts counted(const fs::path& dir, Work&& work) {
  const fs::path bin = dir / "bin";
  const fs::path log = dir / "log";
  fs::remove_all(log);
  fs::create_directories(bin);
  fs::create_directories(log);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::set<std::string> made;
  std::stringstream dirs(path);
  for (std::string d; std::getline(dirs, d, ':');) {
    std::error_code ec;
    for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename();
      if (made.contains(name) || ::access(it->path().c_str(), X_OK) != 0 || fs::is_directory(it->path())) continue;
      made.insert(name);
      // Made once: a program that stays unchanged lets a scan keep what git said.
      if (fs::exists(bin / name)) continue;
      std::ofstream script(bin / name);
      // One record per process: the name and each argument ended by \037, the record by \036.
      script << "#!/bin/sh\nprintf '%s\\037' " << quoted(name) << " \"$@\" >> " << quoted(log / "p") << "$$\n"
             << "printf '\\036' >> " << quoted(log / "p") << "$$\n"
             << "exec " << quoted(it->path()) << " \"$@\"\n";
      script.close();
      ::chmod((bin / name).c_str(), 0755);
    }
  }
  ::setenv("PATH", (bin.native() + ":" + path).c_str(), 1);
  work();
  ::setenv("PATH", path.c_str(), 1);

  Counts c;
  for (const auto& entry : fs::directory_iterator(log)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::stringstream records(all);
    for (std::string record; std::getline(records, record, '\036');) {
      std::vector<std::string> fields;
      std::stringstream parts(record);
      for (std::string f; std::getline(parts, f, '\037');) fields.push_back(f);
      if (fields.empty()) continue;
      ++c.total;
      ++c.programs[fields.front()];
      if (fields.front() == "git") ++c.git_subcommands[git_subcommand({fields.begin() + 1, fields.end()})];
    }
  }
  return c;
}

// "name=N name=N ..." of a count map.
inline std::string listed(const std::map<std::string, std::size_t>& m) {
  std::string out;
  for (const auto& [name, n] : m) out += " " + name + "=" + std::to_string(n);
  return out;
}

}  // namespace bench::count
