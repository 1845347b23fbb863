#pragma once
// A small developer home for the agent-request tests: projects whose `node_modules` the scan
// lists as build outputs, a pip cache, and a repository with a linked worktree and one whose
// place holds another folder since it moved (its size unknown to the scan); the desktop's settings written where the
// real `quorvel mcp` reads them; and that server driven over pipes as an agent drives it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mcp_child.h"
#include "quorvel/core/json.h"
#include "quorvel/core/places.h"
#include "quorvel/core/time.h"
#include "git_fixture.h"
#include "testkit.h"

namespace quorvel::desktop::agent_requests::requests_home {

namespace fs = std::filesystem;

// The folders of the home, all made by `make`.
struct Home {
  fs::path home;
  fs::path code;                       // the one scanned root's projects
  std::vector<fs::path> modules;       // app0/node_modules, app1/..., app2/...
  fs::path pip;                        // .cache/pip
  fs::path worktree;                   // a linked worktree of Code/repo
  fs::path unmeasured;                 // a linked worktree's place, refilled after it moved away:
                                       // found with its link broken, not measured

  fs::path data() const {
    return core::places::locate(core::places::Bases::of(home), "Library/Application Support/Quorvel").value();
  }
};

inline Home make(const fs::path& home) {
  Home h;
  h.home = home;
  h.code = home / "Code";
  for (int i = 0; i < 3; ++i) {
    const fs::path project = h.code / ("app" + std::to_string(i));
    testkit::write_file(project / ".gitignore", "node_modules/\n");
    testkit::write_file(project / "package.json", R"({"name":"app","version":"1.0.0"})");
    testkit::write_file(project / "package-lock.json", R"({"lockfileVersion":3})");
    testkit::run_git(project, {"init", "-q", "-b", "main"});
    testkit::run_git(project, {"add", "-A"});
    testkit::run_git(project, {"commit", "-q", "-m", "start"});
    testkit::write_file(project / "node_modules/left-pad/index.js",
                        testkit::noise(static_cast<std::size_t>(40 + 20 * i) * 1024, static_cast<unsigned>(i + 1)));
    h.modules.push_back(project / "node_modules");
  }
  h.pip = home / ".cache/pip";
  testkit::write_file(h.pip / "http/a/b/c/entry", testkit::noise(1'200'000, 9));  // caches from 1 MB
  const auto repo = testkit::GitRepo::init(h.code / "repo");
  repo.commit_file("README.md", "hello\n", "start");
  h.worktree = h.code / "repo-task";
  repo.add_worktree(h.worktree, "task");
  repo.add_worktree(h.code / "repo-old", "old");
  h.unmeasured = h.code / "repo-old";
  fs::rename(h.unmeasured, h.code / "repo-moved");
  testkit::write_file(h.unmeasured / "notes.txt", "kept\n");
  return h;
}

// The desktop's settings as the program writes them: onboarded, scanning `roots`.
inline void write_settings(const fs::path& data, const std::vector<fs::path>& roots) {
  core::Json list = core::Json::array();
  for (const auto& r : roots) list.push_back(r.string());
  const core::Json settings{{"settings_version", 1}, {"roots", list}, {"protections", core::Json::array()},
                            {"onboarded", true}, {"language", "en"}};
  testkit::write_file(data / "settings.json", settings.dump());
}

// Asks, as the agent `client`, through the real `quorvel mcp` over its pipes, that `paths` be
// cleaned; gives the tool's reply text.
inline std::string ask_through_server(const fs::path& home, const std::string& client,
                                      const std::vector<fs::path>& paths) {
  cli::mcp::testing::Child server(QUORVEL_CLI_BINARY, {"mcp"}, cli::mcp::testing::home_env(home));
  const core::Json init{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                        {"params", {{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", client}}}}}};
  core::Json asked = core::Json::array();
  for (const auto& p : paths) asked.push_back(p.string());
  const core::Json call{{"jsonrpc", "2.0"},
                        {"id", 2},
                        {"method", "tools/call"},
                        {"params",
                         {{"name", "quorvel_request_cleanup"},
                          {"arguments", {{"paths", asked}, {"reason", "the task is done"}}}}}};
  EXPECT_TRUE(server.write(init.dump() + "\n" + call.dump() + "\n"));
  server.close_input();
  std::string text;
  while (auto line = server.read_line()) {
    const auto reply = core::Json::parse(*line, nullptr, false);
    if (reply.is_object() && reply.value("id", 0) == 2) {
      EXPECT_FALSE(reply["result"].value("isError", true)) << *line;
      text = reply["result"]["content"][0].value("text", "");
    }
  }
  EXPECT_EQ(server.wait(), 0);
  return text;
}

// The entries of the `requests` folder of `data`, dot files included.
inline std::vector<std::string> waiting_files(const fs::path& data) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "requests", ec)) names.push_back(e.path().filename().string());
  return names;
}

}  // namespace quorvel::desktop::agent_requests::requests_home
