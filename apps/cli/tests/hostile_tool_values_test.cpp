// The real `quorvel` program on a temporary home whose simulators, Docker engine, Android phone
// and Ollama models are stand-ins printing ids that begin with "-" or equal a word a tool treats
// specially ("all", "booted", "unavailable"), beside one well-formed id of each kind. No item may
// carry such a value in its action and no stand-in may be run with one; nothing is cleaned.
//
// The real program finds tools in fixed system folders, and this machine may hold a real docker
// there; it finds adb as a running server, and another one may run here. So each run happens in
// mount and process namespaces of its own: the stand-ins' folder covers /usr/local/bin and /proc
// shows only the program and the stand-in adb server.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine_socket.h"
#include "mount_namespace.h"
#include "program_fixture.h"
#include "quorvel/core/json.h"
#include "testkit.h"
#include "tool_root.h"

namespace quorvel::cli {
namespace hostile_tool_values_test {

namespace fs = std::filesystem;
using testing::Outcome;

// Values planted in the tools' output; none may come back on any command line.
const std::vector<std::string> kPlanted = {"-rf", "--help", "all", "booted", "unavailable", "-rf:latest", "deadbeef"};

const std::string kSimulator = "0F3A5C2E-1B4D-4E6F-8A9B-0C1D2E3F4A5B";
const std::string kNewestRuntime = "11111111-2222-4333-8444-555555555555";
const std::string kOldRuntime = "66666666-7777-4888-8999-AAAAAAAAAAAA";
const std::string kImage = "sha256:" + std::string(64, 'a');
const std::string kContainer = std::string(64, 'c');
const std::string kSerial = "R58M12345";

// A value that would be read as an option, or that names every simulator or image at once.
bool hostile(const std::string& value) {
  return value.starts_with('-') || value == "all" || value == "booted" || value == "unavailable";
}

std::string simulator(const std::string& udid, bool available) {
  return "{\"udid\":" + core::Json(udid).dump() + ",\"name\":\"iPhone 15\",\"state\":\"Shutdown\",\"isAvailable\":" +
         (available ? "true" : "false") + ",\"dataPathSize\":4096}";
}

std::string runtime(const std::string& identifier, const std::string& version) {
  std::string dashed = version;
  std::replace(dashed.begin(), dashed.end(), '.', '-');
  return core::Json(identifier).dump() + ":{\"identifier\":" + core::Json(identifier).dump() +
         ",\"runtimeIdentifier\":\"com.apple.CoreSimulator.SimRuntime.iOS-" + dashed +
         "\",\"platformIdentifier\":\"com.apple.platform.iphonesimulator\",\"version\":\"" + version +
         "\",\"build\":\"20A\",\"sizeBytes\":8000000000,\"deletable\":true,\"lastUsedAt\":\"2020-01-01T00:00:00Z\"}";
}

// One line of `docker image inspect` with the template the engine is asked for.
std::string image_line(const std::string& id) {
  return core::Json(id).dump() + "\t[\"alpine@sha256:" + std::string(64, 'b') + "\"]\t[\"alpine:3\"]\t7000000\n";
}

class HostileToolValues : public testing::Program {
 protected:
  HostileToolValues() {
    env["STANDIN_RULES"] = rules.string();
    env["STANDIN_RECORD"] = record.string();
    env["DOCKER_HOST"] = "unix://" + engine.path().string();
    fs::create_directories(tools);
    for (const char* name : {"xcrun", "docker", "ollama"}) copy_standin(tools / name);
    write_simctl();
    write_docker();
    write_ollama();
    write_adb();
  }

  void copy_standin(const fs::path& to) const {
    fs::copy_file(testkit::standin_program(), to, fs::copy_options::overwrite_existing);
  }

  // A rule whose standard output is the file `reply` holding `text`.
  void rule(const std::string& name, const std::string& args, const std::string& text) {
    const fs::path reply = base / ("reply-" + std::to_string(replies_++));
    testkit::write_file(reply, text);
    rules_text_ += name + "\t" + args + "\t0\t@" + reply.string() + "\n";
    testkit::write_file(rules, rules_text_);
  }

  void write_simctl() {
    fs::create_directories(home / "Library/Developer/CoreSimulator/Devices");
    std::string sims = simulator(kSimulator, true);
    for (const char* udid : {"-rf", "--help", "all", "booted"}) sims += "," + simulator(udid, true);
    sims += "," + simulator("unavailable", false);
    rule("xcrun", "simctl list devices -j",
         "{\"devices\":{\"com.apple.CoreSimulator.SimRuntime.iOS-17-0\":[" + sims + "]}}");
    std::string runtimes = runtime(kNewestRuntime, "18.0") + "," + runtime(kOldRuntime, "15.0");
    const std::vector<std::string> bad = {"-rf", "--help", "all", "booted", "unavailable"};
    for (std::size_t i = 0; i < bad.size(); ++i) runtimes += "," + runtime(bad[i], "16." + std::to_string(i));
    rule("xcrun", "simctl runtime list -j", "{" + runtimes + "}");
  }

  void write_docker() {
    rule("docker", "context inspect --format {{.Endpoints.docker.Host}}", "unix:///var/run/docker.sock\n");
    rule("docker", "image ls -q --no-trunc",
         kImage + "\n-rf\n--help\nall\ndeadbeef\nsha256:-rf\n" + std::string(64, 'd') + "\n");
    std::string inspected = image_line(kImage);
    for (const char* id : {"-rf", "--help", "all", "sha256:-rf"}) inspected += image_line(id);
    rule("docker", "image inspect*", inspected);
    rule("docker", "ps -a -q --no-trunc", kContainer + "\n-rf\nall\n--help\n");
    rule("docker", "container inspect --format {{.Image}} " + kContainer, "sha256:" + std::string(64, 'e') + "\n");
    rule("docker", "info --format {{json .DriverStatus}}", "[[\"Backing Filesystem\",\"extfs\"]]\n");
    rule("docker", "system df --format json", "{\"Type\":\"Build Cache\",\"Reclaimable\":\"0B (0%)\"}\n");
  }

  void write_ollama() {
    const fs::path library = home / ".ollama/models/manifests/registry.ollama.ai/library";
    const std::string manifest = "{\"layers\":[{\"digest\":\"sha256:" + std::string(64, '1') + "\",\"size\":100}]}";
    testkit::write_file(library / "llama3/latest", manifest);
    testkit::write_file(library / "-rf/latest", manifest);
    rule("ollama", "ps", "NAME ID SIZE PROCESSOR UNTIL\n");
  }

  // An adb server (a stand-in with "fork-server" among its arguments) that lists one phone of a
  // well-formed serial and three that are not.
  void write_adb() {
    const fs::path adb = base / "sdk/platform-tools/adb";
    fs::create_directories(adb.parent_path());
    copy_standin(adb);
    rules_text_ += "adb\tfork-server*\t0\t\t\t600000\t\ttouch=" + adb_ready().string() + "\n";
    rule("adb", "devices", "List of devices attached\n" + kSerial + "\tdevice\n-rf\tdevice\n--help\tdevice\n");
    rule("adb", "-s " + kSerial + " shell getprop ro.product.model", "Pixel 8\n");
    rule("adb", "-s " + kSerial + " shell getprop ro.build.version.release", "14\n");
    rule("adb", "-s " + kSerial + " shell pm list packages -3",
         "package:-rf\npackage:--help\npackage:com.example.app\n");
    rule("adb", "-s " + kSerial + " shell date +%z", "+0000\n");
  }

  fs::path adb_ready() const { return base / "adb-ready"; }

  // Starts the adb server, its output thrown away, and waits until it runs as adb; it ends with
  // the process namespace.
  void start_adb_server() const {
    fs::remove(adb_ready());
    std::vector<std::string> args = {(base / "sdk/platform-tools/adb").string(), "fork-server", "server"};
    std::vector<std::string> envs = testing::env_lines(env);
    if (::fork() == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      for (int fd : {0, 1, 2}) ::dup2(null, fd);
      ::execve(args[0].c_str(), testing::c_strings(args).data(), testing::c_strings(envs).data());
      _exit(98);
    }
    // Bounded: a server that never comes fails the adb checks instead.
    for (int i = 0; i < 600 && !fs::exists(adb_ready()); ++i) ::usleep(50 * 1000);
  }

  // Runs the program where /usr/local/bin holds the stand-ins only, as the first process but the
  // adb server of a process namespace of its own. Fails the test when such namespaces can't be made.
  Outcome run_hidden(const std::vector<std::string>& args, bool terminal = false) const {
    const auto status = testkit::run_in_private_mounts([&]() -> std::string {
      if (std::string failed = testkit::bind_mount(tools, "/usr/local/bin"); !failed.empty()) return failed;
      if (::unshare(CLONE_NEWPID) != 0) return "unshare: " + std::string(std::strerror(errno));
      return testkit::run_in_child([&]() -> std::string {
        if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
          return "proc: " + std::string(std::strerror(errno));
        }
        start_adb_server();
        const Outcome r = terminal ? run_tty(args) : run(args);
        testkit::write_file(base / "out", r.out);
        testkit::write_file(base / "err", r.err);
        return std::to_string(r.status);
      });
    });
    Outcome r;
    if (!status || status->empty() || !std::isdigit(static_cast<unsigned char>(status->front()))) {
      ADD_FAILURE() << "no private mounts: " << status.value_or("needs root");
      return r;
    }
    r.status = std::stoi(*status);
    r.out = testkit::read_file(base / "out");
    r.err = testkit::read_file(base / "err");
    return r;
  }

  core::Json scan() const {
    const Outcome r = run_hidden({"scan", home.string(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto doc = core::parse_strict(r.out);
    EXPECT_TRUE(doc.has_value()) << r.out.substr(0, 400);
    return doc ? *doc : core::Json::object();
  }

  // The planted values some stand-in was run with, as "program value".
  std::vector<std::string> planted_arguments() const {
    std::vector<std::string> out;
    for (const testkit::Recorded& run : testkit::read_records(record)) {
      for (const std::string& arg : run.args) {
        if (std::find(kPlanted.begin(), kPlanted.end(), arg) != kPlanted.end()) out.push_back(run.name + " " + arg);
      }
    }
    return out;
  }

  // Whether a stand-in ran with `words` in order at the start of its arguments.
  bool ran(const std::string& name, const std::vector<std::string>& words) const {
    const auto runs = testkit::read_records(record);
    return std::any_of(runs.begin(), runs.end(), [&](const testkit::Recorded& r) {
      return r.name == name && r.args.size() >= words.size() && std::equal(words.begin(), words.end(), r.args.begin());
    });
  }

  // Every file and folder the tools keep in the home, to see that nothing went.
  std::set<std::string> tool_files() const {
    std::set<std::string> out;
    for (const fs::path& top : {home / "Library/Developer", home / ".ollama"}) {
      for (const auto& entry : fs::recursive_directory_iterator(top)) out.insert(entry.path().string());
    }
    return out;
  }

  fs::path tools = base / "tools";
  fs::path rules = base / "rules.tsv";
  fs::path record = base / "record";
  testkit::EngineSocket engine{base / "engine.sock"};  // the stand-in engine's socket, answering

 private:
  std::string rules_text_;
  int replies_ = 0;
};

// The values of an item's action that are texts, its kind aside.
std::vector<std::string> action_values(const core::Json& item) {
  std::vector<std::string> out;
  if (!item["action"].is_object()) return out;
  for (const auto& [key, value] : item["action"].items()) {
    if (key != "kind" && value.is_string()) out.push_back(value.get<std::string>());
  }
  return out;
}

const core::Json* find_item(const core::Json& report, const std::string& id) {
  for (const auto& item : report["tools"]) {
    if (item["id"] == id) return &item;
  }
  return nullptr;
}

TEST_F(HostileToolValues, ScanOffersNoActionOnAValueAToolPrinted) {
  const core::Json report = scan();
  ASSERT_TRUE(report.contains("tools")) << report.dump().substr(0, 400);

  // The well-formed ids show that each stand-in was asked and its answer read.
  for (const std::string& id : {"simulator:delete:" + kSimulator, "simulator:runtime:" + kOldRuntime,
                                "docker:image:" + kImage, std::string("ollama:model:llama3:latest")}) {
    const core::Json* item = find_item(report, id);
    ASSERT_NE(item, nullptr) << id;
    EXPECT_TRUE((*item)["action"].is_object()) << id;
  }
  EXPECT_TRUE(ran("adb", {"-s", kSerial, "shell", "pm", "list", "packages", "-3"}));

  for (const auto& item : report["tools"]) {
    for (const std::string& value : action_values(item)) {
      EXPECT_FALSE(hostile(value)) << item["id"] << " carries " << value << " in " << item["action"].dump();
    }
  }
  for (const auto& device : report["devices"]["devices"]) {
    EXPECT_FALSE(device["id"].get<std::string>().starts_with("phone:android:-")) << device["id"];
  }
  EXPECT_EQ(planted_arguments(), std::vector<std::string>{});
}

TEST_F(HostileToolValues, DryRunWithTheOfferedIdsRunsNoToolAndCleansNothing) {
  const core::Json report = scan();
  std::vector<std::string> offered;
  for (const auto& item : report["tools"]) {
    if (item["action"].is_object()) offered.push_back(item["id"].get<std::string>());
  }
  ASSERT_FALSE(offered.empty());
  // And the ids the planted values would have given their items.
  for (const char* id :
       {"simulator:delete:-rf", "simulator:runtime:all", "docker:image:-rf", "ollama:model:-rf:latest"}) {
    offered.emplace_back(id);
  }
  const std::set<std::string> before = tool_files();

  const Outcome plain = run_hidden({"clean", home.string(), "--dry-run"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  for (const std::string& id : offered) {
    const Outcome reviewed = run_hidden({"clean", home.string(), "--dry-run", "--include-review", id}, true);
    EXPECT_NE(reviewed.status, 0) << id << "\n" << reviewed.err;
    EXPECT_NE(reviewed.err.find(id), std::string::npos) << id << "\n" << reviewed.err;
  }

  EXPECT_EQ(planted_arguments(), std::vector<std::string>{});
  for (const testkit::Recorded& r : testkit::read_records(record)) {
    for (const std::string& arg : r.args) {
      EXPECT_TRUE(arg != "delete" && arg != "erase" && arg != "rm" && arg != "uninstall" && arg != "prune")
          << r.name << " ran with " << arg;
    }
  }
  EXPECT_EQ(tool_files(), before);
}

}  // namespace hostile_tool_values_test
}  // namespace quorvel::cli
