#pragma once
// A temporary home for `quorvel clean`: real git repositories under a projects folder that the
// desktop's settings name as the root, and ways to run the real program with an answer typed at
// a pseudo-terminal, with an interrupt sent at a chosen moment, and to read the journal and log.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "git_fixture.h"
#include "program_fixture.h"
#include "quorvel/core/json.h"
#include "quorvel/core/state/store.h"
#include "testkit.h"

namespace quorvel::cli::testing {

class CleanHome : public Program {
 protected:
  CleanHome() { fs::create_directories(projects); }

  // The settings file naming `projects` as the only root.
  void write_settings() const {
    testkit::write_file(data / "settings.json",
                        "{\"settings_version\": 1, \"roots\": [" + core::Json(projects.string()).dump() + "]}");
  }

  // projects/app: a repository with a bare origin, an ignored node_modules proven by its
  // package.json (Ready) and an ignored dist that only its committed .quorvel.toml makes Ready.
  testkit::GitRepo make_app() const {
    testkit::GitRepo app = testkit::GitRepo::init(projects / "app");
    app.write(".gitignore", "node_modules/\ndist/\n");
    app.write("package.json", "{\"name\": \"app\", \"scripts\": {\"build\": \"tsc\"}}\n");
    app.write(".quorvel.toml", "version = 1\n[build]\noutputs = [\"dist\"]\n");
    app.commit_file("README.md", "app\n", "first");
    app.add_origin(projects / "app-origin.git");
    testkit::write_file(node_modules() / "left-pad/index.js", "module.exports = 1;\n");
    testkit::write_file(node_modules() / "left-pad/package.json", "{}\n");
    testkit::write_file(dist() / "out.js", "x\n");
    return app;
  }

  // A linked worktree on a new branch pushed to origin and tracking it (Ready).
  fs::path add_clean_worktree(const testkit::GitRepo& app, const std::string& name) const {
    const testkit::GitRepo wt = app.add_worktree(projects / name, name);
    app.push(name);
    wt.git({"branch", "--set-upstream-to=origin/" + name});
    return wt.path();
  }

  // The whole home: the app, a clean worktree (Ready), one with an unpushed commit on a
  // detached HEAD (Review), a dirty one (Blocked), an agent branch with its own commit (Review).
  testkit::GitRepo make_home() const {
    write_settings();
    testkit::GitRepo app = make_app();
    add_clean_worktree(app, "wt-clean");
    app.add_worktree(detached(), "").commit_file("a.txt", "a\n", "on a detached head");
    app.add_worktree(projects / "wt-dirty", "dirty").write("dirt.txt", "dirt\n");
    app.branch("claude/ahead");
    app.checkout("claude/ahead");
    app.commit_file("z.txt", "z\n", "agent work");
    app.checkout("main");
    return app;
  }

  fs::path node_modules() const { return projects / "app/node_modules"; }
  fs::path dist() const { return projects / "app/dist"; }
  fs::path detached() const { return projects / "wt-detached"; }
  fs::path trash() const { return home / ".local/share/Trash/files"; }
  std::string branch_id() const { return "git:branch:" + (projects / "app").string() + ":claude/ahead"; }

  // Runs the program on a pseudo-terminal (standard input and error) with standard output through
  // a pipe; types `typed_ahead` at once, then `answer` and a line feed once the question shows.
  // `err` holds what the terminal showed.
  Outcome run_answering(std::vector<std::string> args, const std::string& answer,
                        const std::string& typed_ahead = "") const {
    args.insert(args.begin(), QUORVEL_BINARY);
    std::vector<std::string> envs = env_lines(env);
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      ::dup2(out[1], 1);
      if (::chdir(work.c_str()) != 0) _exit(99);
      ::execve(args[0].c_str(), c_strings(args).data(), c_strings(envs).data());
      _exit(98);
    }
    ::close(out[1]);
    if (!typed_ahead.empty()) {
      EXPECT_EQ(::write(master, typed_ahead.data(), typed_ahead.size()), static_cast<ssize_t>(typed_ahead.size()));
    }
    Outcome r;
    bool answered = false;
    drain(out[0], master, r, [&](const std::string& shown) {
      if (answered || shown.find("[y/N] ") == std::string::npos) return;
      answered = true;
      const std::string line = answer + "\n";
      EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    });
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    finish(r, wstatus);
    return r;
  }

  // Runs the program through pipes, sends it SIGINT once `mark` exists, then creates `go`.
  Outcome run_interrupting(std::vector<std::string> args, const fs::path& mark, const fs::path& go) const {
    args.insert(args.begin(), QUORVEL_BINARY);
    std::vector<std::string> envs = env_lines(env);
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      if (::chdir(work.c_str()) != 0) _exit(99);
      ::execve(args[0].c_str(), c_strings(args).data(), c_strings(envs).data());
      _exit(98);
    }
    ::close(out[1]);
    ::close(err[1]);
    std::thread interrupter([pid, mark, go] {
      // Bounded: the wrapper goes on by itself after a minute.
      for (int i = 0; i < 1200 && !fs::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(pid, SIGINT);
      testkit::write_file(go, "");
    });
    Outcome r;
    drain(out[0], err[0], r);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    interrupter.join();
    finish(r, wstatus);
    return r;
  }

  // The "cleanup" lines of the application log.
  std::vector<core::Json> cleanup_log() const {
    std::vector<core::Json> out;
    std::ifstream in(data / "quorvel.log");
    for (std::string line; std::getline(in, line);) {
      core::Json value = core::Json::parse(line);
      if (value.value("kind", "") == "cleanup") out.push_back(std::move(value));
    }
    return out;
  }

  core::Store journal() const {
    auto store = core::Store::open(data / "state.sqlite");
    if (!store) throw std::runtime_error(store.error().message());
    return std::move(*store);
  }

  fs::path projects = base / "home/projects";
};

}  // namespace quorvel::cli::testing
