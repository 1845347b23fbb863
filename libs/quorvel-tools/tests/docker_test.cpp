// Docker items against one stand-in that answers the engine's eight commands from reply files,
// the readers of its output, Docker Desktop's disk file found under the home folder and held open
// by a stand-in virtual machine, and the real docker client against a missing socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "quorvel/core/fs_identity.h"
#include "quorvel/core/process.h"
#include "engine_socket.h"
#include "quorvel/tools/docker.h"
#include "tools_fixture.h"
#include "quorvel/core/platform_words.h"

// POSIX leaves it to the program to declare this variable. `hold` passes it to posix_spawn so that
// the child receives the STANDIN_ variables set just before.
extern char** environ;

namespace quorvel::tools::docker {
namespace docker_test {

using test::find;
using test::ids;
using test::details;

namespace fs = std::filesystem;
using core::ReasonCode;
using core::RiskClass;
using test::ScopedEnv;
using test::ToolRoot;
using testkit::EngineSocket;

// This is 2024-01-10 00:00:00 UTC, fixed so that results don't depend on the day the tests run.
constexpr std::int64_t kNowMs = 1704844800000;

// Image ids are `sha256:` and 64 lower-case hex digits. The letters rise from kNginx to kUntagged,
// so this order of declaration is also the byte order in which the ids are expected on the command
// line.
const std::string kNginx = "sha256:" + std::string(64, 'a');
const std::string kLocal = "sha256:" + std::string(64, 'b');
const std::string kTwoTags = "sha256:" + std::string(64, 'c');
const std::string kUsed = "sha256:" + std::string(64, 'd');
const std::string kUntagged = "sha256:" + std::string(64, 'e');
// Container ids have the same 64 digits but no prefix.
const std::string kC1 = std::string(64, '1');
const std::string kC2 = std::string(64, '2');

// Builds one line of the inspection's reply in the four tab-separated fields the format asks for.
// The id is quoted here, whereas `digests` and `tags` must arrive as JSON already, so a test can
// pass `null` for an image without tags.
std::string image_line(const std::string& id, const std::string& digests, const std::string& tags,
                       const std::string& size) {
  return "\"" + id + "\"\t" + digests + "\t" + tags + "\t" + size + "\n";
}

// The argument line of each command, as the stand-in's rules match it ("*": any rest).
const std::string kContext = "context inspect --format {{.Endpoints.docker.Host}}";
const std::string kImageLs = "image ls -q --no-trunc";
// The ids to inspect follow the format on the same command line, hence the star at the end here
// and in kContainers.
const std::string kInspect = "image inspect --format*";
const std::string kPs = "ps -a -q --no-trunc";
const std::string kContainers = "container inspect --format {{.Image}}*";
const std::string kInfo = "info --format {{json .DriverStatus}}";
const std::string kDf = "system df --format json";
const std::string kDfVerbose = "system df -v --format json";

// A docker stand-in whose replies a test changes before it looks: a text answers with status 0,
// none fails with status 1.
class DockerTest : public ::testing::Test {
 protected:
  // The stand-in engine answers from a thread of this process: on a loaded machine it may take
  // longer than a real engine's limit; the silent cases put the real limit back.
  void TearDown() override { set_engine_answer_limit(kEngineAnswerLimit); }
  void SetUp() override {
    set_engine_answer_limit(std::chrono::seconds(20));
    root.standin("docker");
    // Something has to answer at the default socket path, or a look ends with the not-running note
    // before any command is run. It is made here and not as a plain member because its path
    // depends on `root`.
    engine.emplace(root.root() / "var/run/docker.sock");
    replies[kContext] = "unix:///var/run/docker.sock\n";
    // The listing is untidy on purpose: out of order, with a carriage return, a blank line and
    // kNginx twice. ImageIdsAreAskedForOnceEachInByteOrder relies on this.
    replies[kImageLs] =
        kUsed + "\r\n" + kNginx + "\n\n" + kTwoTags + "\n" + kNginx + "\n" + kLocal + "\n" + kUntagged + "\n";
    // The images differ in what decides their fate: kLocal has no digest, kTwoTags has two tags,
    // kUsed is the image of both containers, and kUntagged has `null` for tags. The sizes differ
    // too, so a mix-up between lines would show.
    replies[kInspect] = image_line(kNginx, "[\"nginx@sha256:1\"]", "[\"nginx:1.25\"]", "1000") +
                        image_line(kLocal, "[]", "[\"app:dev\"]", "2000") +
                        image_line(kTwoTags, "[\"redis@sha256:2\"]", "[\"redis:7\",\"redis:latest\"]", "3000") +
                        image_line(kUsed, "[\"postgres@sha256:3\"]", "[\"postgres:16\"]", "4000") +
                        image_line(kUntagged, "[\"x@sha256:4\"]", "null", "5000");
    replies[kPs] = kC1 + "\n" + kC2 + "\n";
    replies[kContainers] = kUsed + "\n" + kUsed + "\n";
    replies[kInfo] = "[[\"Backing Filesystem\",\"extfs\"]]\n";
    // The build cache's Size and Reclaimable differ, so BuildCacheEntry can tell which of the two
    // is reported.
    replies[kDf] =
        "{\"Type\":\"Images\",\"Size\":\"15kB\",\"Reclaimable\":\"1kB (6%)\"}\n"
        "{\"Type\":\"Build Cache\",\"Size\":\"3GB\",\"Reclaimable\":\"1.2GB (40%)\"}\n"
        "{\"Type\":\"Local Volumes\",\"Size\":\"60B\",\"Reclaimable\":\"10B\"}\n";
    // A volume without Links is not the same as one with "0": `free` can be offered for removal,
    // while `unknown` is counted with `busy` among the rest.
    replies[kDfVerbose] = R"({"Volumes":[
        {"Name":"free","Links":"0","Size":"10B","Labels":""},
        {"Name":"busy","Links":"2","Size":"20B","Labels":""},
        {"Name":"unknown","Size":"30B"}]})";
  }

  DockerOutcome look() {
    int n = 0;
    for (const auto& [args, reply] : replies) {
      if (!reply) {
        root.rule({"docker", args, "1", ""});
        continue;
      }
      auto file = root.dir().file("replies/" + std::to_string(n++), *reply);
      root.rule({"docker", args, "0", "@" + file.native()});
    }
    return discover(core::CancellationToken(), kNowMs);
  }

  // Uses EXPECT because googletest's ASSERT macros work only in functions returning void. After a
  // failure the test goes on with whatever entries there are, possibly none.
  std::vector<ToolEntry> entries() {
    auto outcome = look();
    EXPECT_EQ(outcome.kind, DockerOutcome::Kind::entries) << outcome.note;
    return outcome.entries;
  }

  // The arguments of the first recorded run whose first two arguments are `a` and `b`.
  std::optional<std::vector<std::string>> ran(std::string_view a, std::string_view b) {
    // No value means no such run was recorded, which tests use to show that a command was not
    // asked for. The length is checked first because a run may have fewer than two arguments.
    for (const auto& r : root.runs()) {
      if (r.args.size() >= 2 && r.args[0] == a && r.args[1] == b) return r.args;
    }
    return std::nullopt;
  }

  // Declared before `engine` so that it is destroyed after it: members go in reverse order, and
  // the socket lies below this root.
  ToolRoot root;
  std::optional<EngineSocket> engine;  // the engine's socket under the root, answering
  // An empty text and no value are different cases: the first is a command that succeeds and
  // prints nothing, the second one that fails.
  std::map<std::string, std::optional<std::string>> replies;
};

// The reason each image gets, or the removable pair.
struct ImageCase {
  const std::string* id;
  std::optional<std::string> protected_text;  // none: removable
};

// Checks only the images named in `cases`, so a test can list just those its change affects. A
// protected image must have its text as the sole reason and no action. ASSERT leaves this helper,
// not the test that called it.
void expect_images(const std::vector<ToolEntry>& items, const std::vector<ImageCase>& cases) {
  for (const auto& c : cases) {
    const auto* e = find(items, "docker:image:" + *c.id);
    ASSERT_NE(e, nullptr) << *c.id;
    if (c.protected_text) {
      EXPECT_FALSE(e->action) << e->label;
      EXPECT_EQ(e->assessment.risk, RiskClass::blocked) << e->label;
      EXPECT_EQ(details(*e), std::vector<std::string>{*c.protected_text}) << e->label;
    } else {
      ASSERT_TRUE(e->action) << e->label;
      EXPECT_EQ(std::get<DockerImageRm>(e->action->value).id, *c.id);
      EXPECT_EQ(e->assessment.risk, RiskClass::review) << e->label;
    }
  }
}

const std::string kUsedText = "used by a container (running or stopped); remove the container first";
// QUORVEL_THIS_COMPUTER has to be a string literal, since the compiler joins it with the pieces
// around it.
const std::string kBuiltText = "built or loaded on " QUORVEL_THIS_COMPUTER ", so it can't be downloaded again";
const std::string kContainerdText = "this Docker gives images built on " QUORVEL_THIS_COMPUTER
                                    " a digest too, so whether `docker pull` can get it back can't be told";

// With one reply set this covers the outcomes for an engine that isn't on the containerd store:
// used, built here, several tags, and removable with or without a tag.
TEST_F(DockerTest, EveryRowOfTheImageTable) {
  auto items = entries();
  expect_images(items, {{&kUsed, kUsedText},
                        {&kLocal, kBuiltText},
                        {&kTwoTags, "has 2 tags; remove them in Docker"},
                        {&kNginx, std::nullopt},
                        {&kUntagged, std::nullopt}});
  // Images in the inspection's order, then the build cache, then the volumes.
  EXPECT_EQ(ids(items),
            (std::vector<std::string>{"docker:image:" + kNginx, "docker:image:" + kLocal, "docker:image:" + kTwoTags,
                                      "docker:image:" + kUsed, "docker:image:" + kUntagged, "docker:build-cache",
                                      "docker:volume:free", "docker:volumes"}));

  const auto* nginx = find(items, "docker:image:" + kNginx);
  EXPECT_EQ(nginx->label, "nginx:1.25");
  EXPECT_EQ(nginx->bytes, 1000u);
  EXPECT_FALSE(nginx->path);
  EXPECT_EQ(nginx->tool, "docker");
  // The fingerprint is the id, tags, digests and whether a container uses the image, joined by
  // bars. A new tag or a new container therefore changes it even though the id stays the same.
  EXPECT_EQ(nginx->fingerprint, kNginx + "|[\"nginx:1.25\"]|[\"nginx@sha256:1\"]|false");
  EXPECT_EQ(details(*nginx), (std::vector<std::string>{
                                 "removed with `docker image rm`; `docker pull nginx:1.25` gets it back",
                                 "downloaded again when needed; Docker's disk image may give the space back later"}));
  EXPECT_EQ(nginx->assessment.reasons[0].code, ReasonCode::official_cleanup_only);
  EXPECT_EQ(nginx->assessment.reasons[1].code, ReasonCode::costly_to_rebuild);

  // An image without tags is labelled with the first 12 hex digits after the `sha256:` prefix.
  EXPECT_EQ(find(items, "docker:image:" + kUntagged)->label, "<none> eeeeeeeeeeee");
  EXPECT_EQ(find(items, "docker:image:" + kUsed)->fingerprint,
            kUsed + "|[\"postgres:16\"]|[\"postgres@sha256:3\"]|true");
  EXPECT_EQ(find(items, "docker:image:" + kUsed)->assessment.reasons[0].code, ReasonCode::protected_);
}

// The listing in SetUp holds six ids, starting with kUsed and naming kNginx twice; the inspection
// must get five, sorted. Container ids go through the same kind of check, without a prefix.
TEST_F(DockerTest, ImageIdsAreAskedForOnceEachInByteOrder) {
  entries();
  auto inspect = ran("image", "inspect");
  ASSERT_TRUE(inspect);
  EXPECT_EQ(*inspect, (std::vector<std::string>{"image", "inspect", "--format",
                                                "{{json .Id}}\t{{json .RepoDigests}}\t{{json .RepoTags}}\t{{.Size}}",
                                                kNginx, kLocal, kTwoTags, kUsed, kUntagged}));
  auto containers = ran("container", "inspect");
  ASSERT_TRUE(containers);
  EXPECT_EQ(*containers, (std::vector<std::string>{"container", "inspect", "--format", "{{.Image}}", kC1, kC2}));
}

// Without container ids there is nothing to inspect, so the image that is protected in the other
// tests becomes removable. kLocal keeps its protection, which comes from its empty digests and not
// from containers.
TEST_F(DockerTest, FailedContainerListingMeansNothingIsUsed) {
  replies[kPs] = std::nullopt;
  auto items = entries();
  expect_images(items, {{&kUsed, std::nullopt}, {&kLocal, kBuiltText}});
  EXPECT_FALSE(ran("container", "inspect"));
}

TEST_F(DockerTest, NoContainersAskNoInspection) {
  // A successful listing with just a blank line must come out as no ids, not as one empty id
  // passed on to `container inspect`.
  replies[kPs] = "\n";
  expect_images(entries(), {{&kUsed, std::nullopt}});
  EXPECT_FALSE(ran("container", "inspect"));
}

// Here containers are known to exist but not which images they run, so every image is treated as
// used. kLocal now shows the used text, which means use is decided before a missing digest.
TEST_F(DockerTest, FailedContainerInspectionMeansEveryImageIsUsed) {
  replies[kContainers] = std::nullopt;
  auto items = entries();
  expect_images(items, {{&kUsed, kUsedText}, {&kLocal, kUsedText}, {&kNginx, kUsedText}, {&kUntagged, kUsedText}});
  EXPECT_TRUE(find(items, "docker:image:" + kNginx)->fingerprint.ends_with("|true"));
}

TEST_F(DockerTest, FailedInfoAssumesTheContainerdStore) {
  replies[kInfo] = std::nullopt;
  // This fixes the order of the reasons: a container first, then a missing digest, then the
  // containerd store, and the number of tags last. kTwoTags shows the last step, as it gets the
  // containerd text here and not the one about its 2 tags.
  expect_images(entries(), {{&kUsed, kUsedText},
                            {&kLocal, kBuiltText},
                            {&kTwoTags, kContainerdText},
                            {&kNginx, kContainerdText},
                            {&kUntagged, kContainerdText}});
}

TEST_F(DockerTest, ContainerdStoreInTheDriverStatus) {
  // The driver status is a list of name and value pairs; this one marks the containerd store,
  // while the pair in SetUp does not.
  replies[kInfo] = "[[\"driver-type\",\"io.containerd.snapshotter.v1\"]]\n";
  expect_images(entries(), {{&kNginx, kContainerdText}});
}

// Losing the inspection costs the images but not the rest: the build cache and volumes come from
// other commands and are still listed.
TEST_F(DockerTest, FailedImageInspectionGivesNoImages) {
  replies[kInspect] = std::nullopt;
  EXPECT_EQ(ids(entries()), (std::vector<std::string>{"docker:build-cache", "docker:volume:free", "docker:volumes"}));
}

TEST_F(DockerTest, NoImagesAskNoInspection) {
  replies[kImageLs] = "\n";
  entries();
  EXPECT_FALSE(ran("image", "inspect"));
}

TEST_F(DockerTest, DockerHostDecidesWhetherTheEngineIsAskedAtAll) {
  const struct {
    std::optional<std::string> host;
    bool looked;
  } cases[] = {
      {"tcp://10.0.0.5:2375", false},        {"unix", false}, {"ssh://me@box", false},
      {"unix:///var/run/docker.sock", true}, {"", true},      {std::nullopt, true},
      // Not valid text: no socket we could tell is local. Was: counted as local and asked.
      {"unix:///var/run/d\xff.sock", false},
  };
  for (const auto& c : cases) {
    // A root per case keeps the runs recorded for one case from being counted in the next.
    ToolRoot fresh;
    fresh.standin("docker");
    fresh.rule({"docker", kContext, "0", "unix:///x.sock\\n"});
    // Every other command succeeds and prints nothing. That still makes an outcome of kind
    // `entries`, which is all this test asks for.
    fresh.rule({"docker", "*", "0", ""});
    EngineSocket engine(fresh.root() / "var/run/docker.sock");
    ScopedEnv host("DOCKER_HOST", c.host);
    auto outcome = discover(core::CancellationToken(), kNowMs);
    if (c.looked) {
      EXPECT_EQ(outcome.kind, DockerOutcome::Kind::entries) << c.host.value_or("(unset)");
      EXPECT_FALSE(fresh.runs().empty());
    } else {
      EXPECT_EQ(outcome.kind, DockerOutcome::Kind::note);
      EXPECT_EQ(outcome.note, kRemoteHostNote);
      // Reading `*c.host` is valid here because each case with `looked` false sets a host.
      EXPECT_TRUE(fresh.runs().empty()) << *c.host;
    }
  }
}

// Was: whatever docker printed as an id went on its command line again, so "-a" or "--format=x"
// became an option of `image inspect` or `container inspect`, and "all" an image to remove.
TEST_F(DockerTest, IdsNotOfDockersFormNeverReachItsCommandLine) {
  // Only kNginx has the right form. The others are options, a word, a digest with 63 digits, and
  // one with upper-case digits.
  replies[kImageLs] = "-a\nall\n--help\nsha256:" + std::string(63, 'f') + "\n" + kNginx + "\nsha256:" +
                      std::string(64, 'F') + "\n";
  // The reply also carries lines for `-a` and `all`, as if they had been inspected, so ids must be
  // checked again when the inspection is read and not just in the listing.
  replies[kInspect] = image_line(kNginx, "[\"nginx@sha256:1\"]", "[\"nginx:1.25\"]", "1000") +
                      image_line("-a", "[\"x@sha256:1\"]", "[\"x:1\"]", "1") +
                      image_line("all", "[\"y@sha256:1\"]", "[\"y:1\"]", "1");
  replies[kPs] = "--format={{.Id}}\nbooted\n" + kC1 + "\n";
  auto items = entries();
  EXPECT_EQ(ran("image", "inspect")->back(), kNginx);
  // Five arguments are `image`, `inspect`, `--format`, the template and a single id, so nothing
  // else got in between.
  EXPECT_EQ(ran("image", "inspect")->size(), 5u);
  EXPECT_EQ(*ran("container", "inspect"),
            (std::vector<std::string>{"container", "inspect", "--format", "{{.Image}}", kC1}));
  for (const auto& item : items) {
    if (!item.action) continue;
    // Entries hold different kinds of action, and `get_if` gives null for the build cache and
    // volume ones, which this check passes over.
    if (const auto* rm = std::get_if<DockerImageRm>(&item.action->value)) {
      EXPECT_EQ(rm->id, kNginx);
    }
  }
  EXPECT_FALSE(find(items, "docker:image:-a"));
  EXPECT_FALSE(find(items, "docker:image:all"));
}

// A tag is shown in a hint that runs as shown.
TEST_F(DockerTest, TheTagInTheHintIsOneShellWord) {
  // Unquoted, the semicolon would end the `docker pull` command and the shell would run the rest
  // as another one. The hint therefore has the tag in single quotes.
  replies[kInspect] = image_line(kNginx, "[\"nginx@sha256:1\"]", "[\"x:1;touch pwned\"]", "1000");
  const auto items = entries();
  const auto* e = find(items, "docker:image:" + kNginx);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(details(*e)[0], "removed with `docker image rm`; `docker pull 'x:1;touch pwned'` gets it back");
}

TEST_F(DockerTest, ContextAndListingNotes) {
  const struct {
    std::string command;
    std::optional<std::string> reply;
    std::string_view note;
  } cases[] = {
      {kContext, "  ssh://me@build-box\n", kRemoteContextNote},
      {kContext, "tcp://127.0.0.1:2375", kRemoteContextNote},
      {kContext, "", kRemoteContextNote},
      {kContext, std::nullopt, kNotRunningNote},
      {kImageLs, std::nullopt, kNotRunningNote},
  };
  auto defaults = replies;
  for (const auto& c : cases) {
    ToolRoot fresh;
    fresh.standin("docker");
    EngineSocket engine(fresh.root() / "var/run/docker.sock");
    // Starting again from the defaults means each case differs from a working engine in one reply.
    replies = defaults;
    replies[c.command] = c.reply;
    int n = 0;
    // The rules are written out here because `look` would add them to the fixture's root and not
    // to this case's own.
    for (const auto& [args, reply] : replies) {
      auto file = fresh.dir().file("r" + std::to_string(n++), reply.value_or(""));
      fresh.rule({"docker", args, reply ? "0" : "1", "@" + file.native()});
    }
    auto outcome = discover(core::CancellationToken(), kNowMs);
    EXPECT_EQ(outcome.kind, DockerOutcome::Kind::note) << c.command;
    EXPECT_EQ(outcome.note, c.note) << c.command;
  }
}

// The engine's socket is asked before any docker command: with no engine answering there, the
// look ends with the not-running note having started no docker at all.
TEST_F(DockerTest, TheSocketIsAskedFirst) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;  // what stands at the socket's path
    bool answers;
  } cases[] = {
      {"nothing", [](const fs::path&) {}, false},
      {"a silent listener", [](const fs::path&) {}, false},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"a file", [](const fs::path& p) { testkit::write_file(p, "HTTP/1.1 200 OK\r\n"); }, false},
      {"an answering engine", [](const fs::path&) {}, true},
  };
  for (const auto& c : cases) {
    ToolRoot fresh;
    fresh.standin("docker");
    fresh.rule({"docker", kContext, "0", "unix:///var/run/docker.sock\\n"});
    fresh.rule({"docker", "*", "0", ""});
    const fs::path socket = fresh.root() / "var/run/docker.sock";
    fs::create_directories(socket.parent_path());
    std::optional<EngineSocket> engine;
    if (c.answers) engine.emplace(socket);
    if (std::string_view(c.name) == "a silent listener") engine.emplace(socket, EngineSocket::Mode::silent);
    c.plant(socket);
    // The silent listener is waited for until the limit runs out, so the cases without an answer
    // use the real limit. Both sides of the conditional need a common type, hence the conversion
    // to milliseconds.
    set_engine_answer_limit(c.answers ? std::chrono::milliseconds(std::chrono::seconds(20)) : kEngineAnswerLimit);
    auto outcome = discover(core::CancellationToken(), kNowMs);
    if (c.answers) {
      EXPECT_EQ(outcome.kind, DockerOutcome::Kind::entries) << c.name;
      EXPECT_FALSE(fresh.runs().empty()) << c.name;
    } else {
      EXPECT_EQ(outcome.note, kNotRunningNote) << c.name;
      // A note alone wouldn't show when the look ended; the empty list of runs proves that docker
      // was not started first.
      EXPECT_TRUE(fresh.runs().empty()) << c.name;
    }
  }
}

// A context of its own is read by docker first, then the socket it names is asked.
TEST_F(DockerTest, AContextOfItsOwnIsReadThenItsSocketAsked) {
  // This path differs from the default socket, where the fixture's engine goes on answering. The
  // not-running note below can therefore come only from asking the socket the context names.
  const fs::path socket = root.dir() / "colima/docker.sock";
  testkit::write_file(root.dir() / "home/.docker/config.json", R"({"currentContext": "colima"})");
  replies[kContext] = "unix://" + socket.native() + "\n";
  // Read under the system root, as every socket path.
  const fs::path placed = root.root() / socket.relative_path();
  {
    // The silent socket lives in a scope of its own so that it is gone before the answering one
    // takes the same path.
    EngineSocket silent(placed, EngineSocket::Mode::silent);
    set_engine_answer_limit(kEngineAnswerLimit);
    auto outcome = look();
    EXPECT_EQ(outcome.note, kNotRunningNote);
    // The context has to be read to learn the socket, so one run is expected here, and the listing
    // of images must not follow it.
    ASSERT_EQ(root.runs().size(), 1u);
    EXPECT_EQ(root.runs()[0].args[0], "context");
  }
  EngineSocket answering(placed);
  set_engine_answer_limit(std::chrono::seconds(20));
  EXPECT_EQ(look().kind, DockerOutcome::Kind::entries);
}

// Which socket is known without docker: DOCKER_HOST's, then the default one unless a context of
// its own is named by DOCKER_CONTEXT or the configuration; none where the configuration can't be
// read as docker's.
TEST(DockerSocket, KnownWithoutDocker) {
  // The rows fix which setting wins: DOCKER_HOST over everything, then DOCKER_CONTEXT, then the
  // configuration. In `context default` the environment says `default` and the file says `x`, and
  // the default socket is the answer.
  const struct {
    const char* name;
    std::optional<std::string> host;
    std::optional<std::string> context;
    std::optional<std::string> config;  // config.json's text; none: no file
    std::optional<std::string> socket;
  } cases[] = {
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, "/var/run/docker.sock"},
      {"host", "unix:///run/user/1000/docker.sock", "colima", R"({"currentContext":"x"})",
       "/run/user/1000/docker.sock"},
      {"relative host path", "unix://docker.sock", std::nullopt, std::nullopt, std::nullopt},
      {"tcp host", "tcp://box:2375", std::nullopt, std::nullopt, std::nullopt},
      {"empty host", "", std::nullopt, std::nullopt, "/var/run/docker.sock"},
      {"context default", std::nullopt, "default", R"({"currentContext":"x"})", "/var/run/docker.sock"},
      {"context of its own", std::nullopt, "colima", std::nullopt, std::nullopt},
      {"configured default", std::nullopt, std::nullopt, R"({"currentContext":"default"})", "/var/run/docker.sock"},
      {"configured context", std::nullopt, std::nullopt, R"({"auths":{},"currentContext":"x"})", std::nullopt},
      {"configured nothing", std::nullopt, std::nullopt, R"({"auths":{}})", "/var/run/docker.sock"},
      {"not JSON", std::nullopt, std::nullopt, "{currentContext", std::nullopt},
      {"context not text", std::nullopt, std::nullopt, R"({"currentContext":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    testkit::TempDir folder("quorvel-docker-config");
    if (c.config) testkit::write_file(folder / "config.json", *c.config);
    ScopedEnv host("DOCKER_HOST", c.host);
    ScopedEnv context("DOCKER_CONTEXT", c.context);
    // DOCKER_CONFIG names the folder that holds config.json. It is set even where a case has no
    // file, so the configuration of whoever runs the tests plays no part.
    ScopedEnv config("DOCKER_CONFIG", folder.path().native());
    auto socket = known_socket();
    // The path is turned into text so that absence on either side compares equal and a failure
    // prints readable values.
    EXPECT_EQ(socket ? std::optional<std::string>(socket->native()) : std::nullopt, c.socket) << c.name;
  }
}

// A FIFO planted as the configuration is never waited on.
TEST(DockerSocket, AFifoForTheConfigurationIsNotWaitedOn) {
  testkit::TempDir folder("quorvel-docker-config");
  ASSERT_EQ(::mkfifo((folder / "config.json").c_str(), 0600), 0);
  ScopedEnv host("DOCKER_HOST", nullptr);
  ScopedEnv context("DOCKER_CONTEXT", nullptr);
  ScopedEnv config("DOCKER_CONFIG", folder.path().native());
  // A configuration that exists but can't be read gives no socket at all, unlike a missing file,
  // which leaves the default one.
  EXPECT_EQ(known_socket(), std::nullopt);
}

TEST(DockerMissing, NoProgramReportsNothing) {
  ToolRoot root;
  EXPECT_EQ(discover(core::CancellationToken(), kNowMs).kind, DockerOutcome::Kind::missing);
}

TEST_F(DockerTest, BuildCacheEntry) {
  auto items = entries();
  const auto* cache = find(items, "docker:build-cache");
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->label, "Build cache");
  // Taken from Reclaimable, `1.2GB (40%)`: units are decimal, so 1.2 * 1'000'000'000, and the
  // share in brackets is dropped. The Size of 3GB is not what is shown.
  EXPECT_EQ(cache->bytes, 1'200'000'000u);
  ASSERT_TRUE(cache->action);
  EXPECT_TRUE(std::holds_alternative<DockerBuilderPrune>(cache->action->value));
  EXPECT_EQ(cache->fingerprint, "");
  EXPECT_EQ(details(*cache),
            (std::vector<std::string>{"pruned with `docker builder prune`, only what wasn't used for a week",
                                      "the next builds take longer"}));
}

TEST_F(DockerTest, EmptyBuildCacheGivesNoEntry) {
  // The reply has no Local Volumes line either, which is why the loop below expects that the
  // verbose listing was not asked for.
  replies[kDf] = "{\"Type\":\"Build Cache\",\"Reclaimable\":\"0B\"}\n";
  EXPECT_FALSE(find(entries(), "docker:build-cache"));
  for (const auto& r : root.runs())
    EXPECT_NE(r.args, (std::vector<std::string>{"system", "df", "-v", "--format", "json"}));
}

TEST_F(DockerTest, VolumesWithLinksZeroTwoAndAbsent) {
  auto items = entries();
  const auto* free = find(items, "docker:volume:free");
  ASSERT_NE(free, nullptr);
  EXPECT_EQ(free->bytes, 10u);
  EXPECT_EQ(free->label, "free");
  // The name and the size, so a volume that has grown since the look no longer matches its
  // fingerprint.
  EXPECT_EQ(free->fingerprint, "free|10");
  ASSERT_TRUE(free->action);
  EXPECT_EQ(std::get<DockerVolumeRm>(free->action->value).name, "free");
  EXPECT_EQ(free->assessment.reasons[1].code, ReasonCode::valuable_files);
  const auto* rest = find(items, "docker:volumes");
  ASSERT_NE(rest, nullptr);
  // The sum of the volumes that aren't offered singly: `busy` with 20 and `unknown` with 30. The
  // 10 bytes of `free` are left out, as they have their own entry.
  EXPECT_EQ(rest->bytes, 50u);
  EXPECT_FALSE(rest->action);
  EXPECT_EQ(details(*rest),
            std::vector<std::string>{"volumes hold data such as databases; Quorvel doesn't delete them"});
}

TEST_F(DockerTest, UnreadableVolumeListingShowsTheLocalVolumesSize) {
  replies[kDf] = "{\"Type\":\"Local Volumes\",\"Size\":\"5GB\"}\n";
  // The command succeeds but its text can't be parsed. The total then comes from the Local Volumes
  // line of the plain listing, and no volume is offered by itself.
  replies[kDfVerbose] = "{\"Volumes\": not json";
  auto items = entries();
  EXPECT_EQ(ids(items).back(), "docker:volumes");
  EXPECT_EQ(find(items, "docker:volumes")->bytes, 5'000'000'000u);
  // The prefix matches single volumes as well as the total, so a count of 1 leaves room for the
  // total alone.
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const auto& e) { return e.id.starts_with("docker:volume"); }),
            1);
}

TEST_F(DockerTest, FailedVolumeListingShowsTheLocalVolumesSize) {
  replies[kDf] = "{\"Type\":\"Local Volumes\",\"Size\":\"5GB\"}\n";
  // The same fallback as for unreadable text, reached this time through a failing command.
  replies[kDfVerbose] = std::nullopt;
  EXPECT_EQ(find(entries(), "docker:volumes")->bytes, 5'000'000'000u);
}

TEST(DockerReaders, ImageLines) {
  const std::string bare = "sha256:" + std::string(64, '1');
  const std::string id = "\"" + bare + "\"";
  auto images = parse_images(id +
                             "\t[\"d\"]\t[\"t:1\",\"t:2\"]\t 42 \n"     // kept, size trimmed
                             "not json\t[]\t[]\t1\n"                    // id not a JSON text
                             "7\t[]\t[]\t1\n"                           // id not a text
                             "\"-q\"\t[]\t[]\t1\n\"all\"\t[]\t[]\t1\n\"sha256:1\"\t[]\t[]\t1\n"  // not docker's form
                             + id + "\t[]\t[]\n"                        // three fields
                             + id + "\t[]\t[]\t12x\n"                   // size not a number
                             + id + "\t[]\t[]\t-1\n"                    // negative size
                             + id + "\t[]\t[]\t18446744073709551616\n"  // size beyond 64 bits
                             + id + "\t[1]\t\"t\"\t+7\r\n"  // lists of other things are empty; a leading + is fine
                             + id + "\t[\"a\",2]\tnull\t18446744073709551615");
  // A bad line is dropped without affecting its neighbours, so three of the lines remain: the
  // first, the one with `+7`, and the last, which has no newline after it. The last size is 2^64 -
  // 1, the largest that fits, and one more is refused.
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0], (Image{bare, {"d"}, {"t:1", "t:2"}, 42}));
  EXPECT_EQ(images[1], (Image{bare, {}, {}, 7}));
  EXPECT_EQ(images[2], (Image{bare, {}, {}, 18446744073709551615u}));
}

TEST(DockerReaders, DiskUsage) {
  // In `DiskUsage` the first number is the build cache's Reclaimable and the second the Size of
  // the local volumes. A missing field, a line that isn't an object and a size such as `12 KiB`
  // leave zero without spoiling the other lines.
  const struct {
    const char* text;
    DiskUsage usage;
  } cases[] = {
      {"{\"Type\":\"Build Cache\",\"Reclaimable\":\"1.2GB (80%)\"}\n{\"Type\":\"Local Volumes\",\"Size\":\"2kB\"}",
       {1'200'000'000, 2000}},
      {"{\"Type\":\"Build Cache\",\"Reclaimable\":\"0B\"}", {0, 0}},
      {"{\"Type\":\"Build Cache\",\"Reclaimable\":\"1GB\"}\r\n{\"Type\":\"Build Cache\",\"Reclaimable\":\"2GB\"}",
       {2'000'000'000, 0}},  // a later line wins
      {"{\"Type\":\"Build Cache\"}\n{\"Type\":\"Local Volumes\",\"Size\":\"12 KiB\"}", {0, 0}},
      {"garbage\n{\"Type\":\"Local Volumes\",\"Size\":\"3MB\"}\n[1]", {0, 3'000'000}},
      {"", {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_df(c.text), c.usage) << c.text;
}

TEST(DockerReaders, VolumeListing) {
  auto volumes = parse_volumes(R"(  {"Volumes":[
      {"Name":"a","Links":"+3","Size":"1kB","Labels":"com.docker.compose.project=shop,com.docker.compose.volume=db"},
      {"Name":"b","Links":"","Labels":"com.docker.compose.project=shop"},
      {"Name":"c","Links":"+","Labels":"com.docker.volume.anonymous="},
      {"Name":"d","Links":"1x","Labels":"com.docker.volume.anonymou=x"},
      {"Name":"e","Links":"18446744073709551616"},
      {"Name":"f","Links":4},
      {"Name":""}, {"Links":"0"}, "g", 7
  ]}  )");
  // Ten items go in and six come out: an empty name, a missing name, and items that aren't objects
  // are skipped. An unreadable link count doesn't drop a volume.
  ASSERT_EQ(volumes.size(), 6u);
  // The compose pair needs both labels, so `b`, with just a project, has none. `c` shows that the
  // anonymous label counts even with an empty value, and `d` that its name must match in full.
  EXPECT_EQ(volumes[0], (Volume{3, "a", std::make_pair(std::string("shop"), std::string("db")), 1000, false}));
  EXPECT_EQ(volumes[1], (Volume{std::nullopt, "b", std::nullopt, 0, false}));
  EXPECT_EQ(volumes[2], (Volume{std::nullopt, "c", std::nullopt, 0, true}));
  EXPECT_EQ(volumes[3], (Volume{std::nullopt, "d", std::nullopt, 0, false}));
  // A count too large for 64 bits, or given as a number instead of text, is unknown and not zero.
  // That matters because zero links is what makes a volume removable.
  EXPECT_FALSE(volumes[4].links);
  EXPECT_FALSE(volumes[5].links);
  EXPECT_TRUE(parse_volumes("{\"Volumes\":{}}").empty());
  EXPECT_TRUE(parse_volumes("[]").empty());
  EXPECT_TRUE(parse_volumes("").empty());
}

TEST(DockerVolumeEntries, LabelsOfComposeAndAnonymousVolumes) {
  const std::string hex(64, 'f');
  // The second volume has compose labels and is marked anonymous as well; the compose name wins.
  // The first shows just 12 digits of its 64-digit name.
  auto items = volume_entries({Volume{0, hex, std::nullopt, 1, true},
                               Volume{0, "shop_db", std::make_pair(std::string("shop"), std::string("db")), 2, true},
                               Volume{0, "plain", std::nullopt, 3, false}},
                              kNowMs);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].label, "unnamed ffffffffffff");
  EXPECT_EQ(items[1].label, "shop: db");
  EXPECT_EQ(items[2].label, "plain");
  // A volume in use gives no entry here; the total for such volumes is not made by this function.
  EXPECT_TRUE(volume_entries({Volume{2, "busy", std::nullopt, 0, false}}, kNowMs).empty());
}

// Docker Desktop's disk file: found under the home folder, and held open by a stand-in that runs
// from inside the (fake) Virtualization framework.
class DockerDiskTest : public ::testing::Test {
 protected:
  fs::path home() const { return root.dir() / "home"; }
  fs::path home_disk() const { return home() / "Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw"; }

  // Starts a copy of the stand-in at `folder` (under the root) holding `file` open; returns its id.
  pid_t hold(const fs::path& folder, const fs::path& file) {
    auto program = root.standin("com.apple.Virtualization.VirtualMachine", folder);
    // Both variables need to be set only while the child is started, since it gets its own copy of
    // the environment. The sleep of two minutes outlasts the test but still ends the child if
    // TearDown doesn't run.
    ScopedEnv held("STANDIN_HOLD", file.c_str());
    ScopedEnv sleep("STANDIN_SLEEP_MS", "120000");
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    // Recorded before the wait below, so TearDown ends the child however the wait turns out. A
    // failed start returns earlier and adds nothing, which matters because `kill` with -1 would
    // signal every process it may.
    children.push_back(pid);
    // Starting a process doesn't mean it has opened the file yet, so this polls for up to 1000 *
    // 10 ms, about ten seconds. If the file is not seen open by then, the id is returned all the
    // same and the test's own checks fail.
    for (int i = 0; i < 1000; ++i) {
      auto open = core::process::open_paths(pid);
      if (std::find(open.begin(), open.end(), file) != open.end()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
  }

  // Runs before `root` is destroyed, so the children are gone before their program and files are.
  // Waiting after the kill keeps them from staying behind as zombies.
  void TearDown() override {
    for (pid_t pid : children) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  ToolRoot root;
  std::vector<pid_t> children;
};

// Written without a leading slash because `standin` places it below the root.
const fs::path kMachineFolder =
    "System/Library/Frameworks/Virtualization.framework/Versions/A/XPCServices/"
    "com.apple.Virtualization.VirtualMachine.xpc/Contents/MacOS";

TEST_F(DockerDiskTest, FileUnderTheHomeFolder) {
  // `file_of_size` is given a path relative to the temporary folder, so the absolute one is cut
  // down first.
  root.dir().file_of_size(home_disk().lexically_relative(root.dir().path()), 100'000);
  testkit::set_times(home_disk(), 1'700'000'000, 1'600'000'000);
  auto items = disk_images(home(), {}, kNowMs);
  ASSERT_EQ(items.size(), 1u);
  const auto& e = items[0];
  // The space a file takes depends on the file system, so the expected numbers come from the file
  // itself. The length of 100'000 appears only in the text, next to the allocated size.
  auto identity = core::fs_identity::identify(home_disk());
  ASSERT_TRUE(identity);
  EXPECT_EQ(e.id, "vm:docker-desktop:" + home_disk().native());
  EXPECT_EQ(e.tool, "vm");
  EXPECT_EQ(e.label, "Docker Desktop (Docker.raw)");
  EXPECT_EQ(e.path, home_disk());
  EXPECT_EQ(e.bytes, identity->allocated);
  EXPECT_FALSE(e.action);
  EXPECT_EQ(e.fingerprint, "");
  EXPECT_EQ(e.last_used_ms, identity->latest_change_ms());
  EXPECT_EQ(e.assessment.risk, RiskClass::blocked);
  ASSERT_EQ(e.assessment.reasons.size(), 2u);
  EXPECT_EQ(e.assessment.reasons[0].detail, "Docker Desktop's disk: " + std::to_string(identity->allocated) +
                                                " bytes on disk, though the Finder shows 100000 bytes; Quorvel never "
                                                "deletes it");
  EXPECT_EQ(e.assessment.reasons[1].code, ReasonCode::official_cleanup_only);
}

TEST_F(DockerDiskTest, LinkNamedDockerRawGivesNothing) {
  // The link leads to an existing regular file, so the empty result is due to the link itself and
  // not to a missing target.
  auto real = root.dir().file("elsewhere/disk.img", "data");
  fs::create_directories(home_disk().parent_path());
  fs::create_symlink(real, home_disk());
  EXPECT_TRUE(disk_images(home(), {}, kNowMs).empty());
  // A link handed over as an open disk is not followed either.
  EXPECT_TRUE(disk_images(home(), {home_disk()}, kNowMs).empty());
}

TEST_F(DockerDiskTest, HardLinkHeldOpenByTheMachineIsOneEntryNamedAfterTheHomePath) {
  root.dir().file_of_size(home_disk().lexically_relative(root.dir().path()), 8192);
  // Two names for one file: the machine holds it under the name in vmstore, while the home folder
  // has the usual one. Comparing paths would give two entries, so the match must be by the file's
  // identity, and the home path gives the id.
  auto other = root.dir().hardlink("vmstore/Docker.raw", home_disk());
  ASSERT_GT(hold(kMachineFolder, other), 0);
  // A process outside the framework holding a disk file does not count.
  auto stray = root.dir().file("stray/Docker.qcow2", "x");
  ASSERT_GT(hold("usr/local/bin", stray), 0);

  auto open = open_disks();
  // The comparison is exact, so it also shows that `stray` was left out although a program of the
  // same name holds it open.
  EXPECT_EQ(open, std::vector<fs::path>{other});
  auto items = disk_images(home(), open, kNowMs);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "vm:docker-desktop:" + home_disk().native());
  EXPECT_EQ(items[0].path, home_disk());
}

// Nothing exists under the home folder here, so the entry can come only from the open file. Both
// its id and its label then follow that file's own path.
TEST_F(DockerDiskTest, OpenFileOnlyInTheMachine) {
  auto disk = root.dir().file("vmstore/Docker.qcow2", "qcow");
  ASSERT_GT(hold(kMachineFolder, disk), 0);
  auto items = disk_images(home(), open_disks(), kNowMs);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "vm:docker-desktop:" + disk.native());
  EXPECT_EQ(items[0].label, "Docker Desktop (Docker.qcow2)");
}

// Both names in the home folder exist but are not regular files, and the path passed as open is a
// device. Opening the FIFO to look at it could block the test.
TEST_F(DockerDiskTest, FifoAndFolderNamedDockerRawGiveNothing) {
  fs::create_directories(home_disk().parent_path());
  ASSERT_EQ(::mkfifo(home_disk().c_str(), 0644), 0);
  root.dir().dir(home_disk().parent_path().lexically_relative(root.dir().path()) / "Docker.qcow2");
  EXPECT_TRUE(disk_images(home(), {"/dev/zero"}, kNowMs).empty());
}

// The real docker client, where one is installed, against a socket that does not exist.
TEST(DockerClient, MissingSocketIsNotRunning) {
  std::optional<fs::path> real;
  for (const char* p : {"/usr/bin/docker", "/usr/local/bin/docker", "/opt/homebrew/bin/docker"}) {
    if (fs::is_regular_file(p)) {
      real = p;
      break;
    }
  }
  // Skipped, not passed, where no client is found, so the report shows that the real one wasn't
  // tried.
  if (!real) GTEST_SKIP() << "no docker client installed";
  ToolRoot root;
  root.link_real("docker", *real);
  ScopedEnv host("DOCKER_HOST", ("unix://" + (root.dir() / "missing.sock").native()).c_str());
  ScopedEnv context("DOCKER_CONTEXT", nullptr);
  ScopedEnv config("DOCKER_CONFIG", (root.dir() / "docker-config").c_str());
  auto outcome = discover(core::CancellationToken(), kNowMs);
  EXPECT_EQ(outcome.kind, DockerOutcome::Kind::note);
  EXPECT_EQ(outcome.note, kNotRunningNote);
}

}  // namespace
}  // namespace quorvel::tools::docker
