// Ollama's local models: the manifest reader, the naming rule, the bytes each model frees, the
// `ollama ps` reader, and discovery over a manifests tree in a temporary home with a stand-in
// ollama in the temporary system root (or in the app bundle there, or none).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "quorvel/tools/ollama.h"
#include "quorvel/tools/runner.h"
#include "tools_fixture.h"

namespace quorvel::tools::ollama {
namespace ollama_test {

namespace fs = std::filesystem;
using core::ReasonCode;
using core::RiskClass;
using test::ToolRoot;

constexpr std::int64_t kNowMs = 1'800'000'000'000;

TEST(OllamaReaders, ModelName) {
  const struct {
    const char* host;
    const char* ns;
    const char* model;
    const char* tag;
    const char* name;
  } cases[] = {
      {"registry.ollama.ai", "library", "llama3", "latest", "llama3:latest"},
      {"registry.ollama.ai", "team", "coder", "7b", "team/coder:7b"},
      {"hf.co", "library", "qwen", "q4", "hf.co/library/qwen:q4"},
      {"hf.co", "bartowski", "qwen", "q4_K_M", "hf.co/bartowski/qwen:q4_K_M"},
      {"Registry.Ollama.AI", "library", "m", "t", "Registry.Ollama.AI/library/m:t"},  // compared exactly
      {"registry.ollama.ai", "Library", "m", "t", "Library/m:t"},
  };
  for (const auto& c : cases) EXPECT_EQ(model_name(c.host, c.ns, c.model, c.tag), c.name) << c.name;
}

TEST(OllamaReaders, ParseManifest) {
  using Blobs = std::vector<Blob>;
  const struct {
    const char* text;
    std::optional<Blobs> blobs;
  } cases[] = {
      {R"({"schemaVersion":2,"config":{"digest":"sha256:c","size":485},
           "layers":[{"digest":"sha256:a","size":4661211424},{"digest":"sha256:b","size":12403}]})",
       Blobs{{"sha256:c", 485}, {"sha256:a", 4661211424}, {"sha256:b", 12403}}},
      {R"({"layers":[{"digest":"sha256:a","size":1}]})", Blobs{{"sha256:a", 1}}},
      {R"({"config":{"digest":"sha256:c"},"layers":[]})", Blobs{}},
      // Negative and fractional sizes, a digest that is no text and a layer that is no object are
      // passed over one by one.
      {R"({"layers":[{"digest":"sha256:n","size":-5},{"digest":"sha256:f","size":2.5},{"digest":"sha256:w","size":3.0},
                     {"digest":7,"size":1},{"size":1},"sha256:x",{"digest":"sha256:ok","size":0}]})",
       Blobs{{"sha256:ok", 0}}},
      {R"({"layers":[{"digest":"sha256:max","size":18446744073709551615}]})",
       Blobs{{"sha256:max", 18446744073709551615u}}},
      // Without a list of layers the whole manifest is rejected, a valid config notwithstanding.
      {R"({"config":{"digest":"sha256:c","size":485}})", std::nullopt},
      {R"({"config":{"digest":"sha256:c","size":485},"layers":{}})", std::nullopt},
      {R"({"layers":null})", std::nullopt},
      {R"([{"layers":[]}])", std::nullopt},
      {R"({"layers":[]} trailing)", std::nullopt},
      {R"({"layers":[],"layers":[]})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_manifest(c.text), c.blobs) << c.text;
}

TEST(OllamaReaders, OwnBytesCountOnlyDigestsListedOnce) {
  auto model = [](std::vector<Blob> blobs) { return Model{"m", "/m", std::move(blobs)}; };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(own_bytes({}), std::vector<std::uint64_t>{});
  // Two tags sharing every blob free nothing; a third with one blob of its own frees that one.
  EXPECT_EQ(own_bytes({model({{"c", 10}, {"a", 1000}}), model({{"c", 10}, {"a", 1000}}),
                       model({{"c", 10}, {"b", 7}})}),
            (std::vector<std::uint64_t>{0, 0, 7}));
  // A digest listed twice within one model counts for nobody either.
  EXPECT_EQ(own_bytes({model({{"a", 5}, {"a", 5}, {"b", 3}})}), std::vector<std::uint64_t>{3});
  EXPECT_EQ(own_bytes({model({{"a", max}, {"b", 2}})}), std::vector<std::uint64_t>{max});
}

TEST(OllamaReaders, LoadedModels) {
  const struct {
    const char* out;
    std::vector<std::string> names;
  } cases[] = {
      {"NAME             ID              SIZE      PROCESSOR    UNTIL\n"
       "llama3:latest    365c0bd3c000    6.7 GB    100% GPU     4 minutes from now\n",
       {"llama3:latest"}},
      {"NAME ID\n\n   \r\n  team/coder:7b\tx\r\nhf.co/a/b:q4\n", {"team/coder:7b", "hf.co/a/b:q4"}},
      {"NAME ID SIZE PROCESSOR UNTIL\n", {}},
      {"llama3:latest only a header line", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(loaded_models(c.out), c.names) << c.out;
}

std::string manifest(const std::vector<Blob>& layers, std::optional<Blob> config = std::nullopt) {
  std::string text = "{\"schemaVersion\":2,";
  if (config) {
    text += "\"config\":{\"digest\":\"" + config->first + "\",\"size\":" + std::to_string(config->second) + "},";
  }
  text += "\"layers\":[";
  for (std::size_t i = 0; i < layers.size(); ++i) {
    text += (i ? "," : "") + std::string("{\"digest\":\"") + layers[i].first +
            "\",\"size\":" + std::to_string(layers[i].second) + "}";
  }
  return text + "]}";
}

// A manifests tree in the temporary home with every naming form, shared blobs and the entries
// the walk must pass over.
class OllamaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string m = "registry.ollama.ai/library/";
    tag(m + "llama3/latest", manifest({{"sha256:l1", 4000}}, Blob{"sha256:c1", 10}));
    tag(m + "llama3/8b", manifest({{"sha256:l1", 4000}}, Blob{"sha256:c1", 10}));
    tag("registry.ollama.ai/team/coder/7b",
        R"({"config":{"digest":"sha256:c2","size":20},
            "layers":[{"digest":"sha256:l2","size":500},{"digest":"sha256:neg","size":-5},
                      {"digest":"sha256:frac","size":2.5}]})");
    tag("hf.co/bartowski/qwen/q4", manifest({{"sha256:l3", 300}, {"sha256:l2", 500}}));
    tag(m + "-rf/latest", manifest({{"sha256:l4", 1}}));
    // Passed over: no layers, a hidden folder, a linked tag file, a linked model folder, a FIFO,
    // a name that is not UTF-8, a folder at the tag level, a file at the model level.
    tag(m + "config-only/latest", R"({"config":{"digest":"sha256:c9","size":9}})");
    tag(".cache/library/hidden/latest", manifest({{"sha256:h", 1}}));
    tag(m + ".hidden/latest", manifest({{"sha256:h", 1}}));
    auto outside = t.file("outside/tag", manifest({{"sha256:x", 1}}));
    t.symlink(manifests_rel / (m + "linked/latest"), outside);
    t.symlink(manifests_rel / (m + "linkdir"), outside.parent_path());
    ASSERT_EQ(::mkfifo((manifests() / (m + "llama3/fifo")).c_str(), 0644), 0);
    tag(m + "bad\xff/latest", manifest({{"sha256:bad", 1}}));
    t.dir(manifests_rel / (m + "llama3/folder"));
    tag("registry.ollama.ai/library/stray", manifest({{"sha256:stray", 1}}));
    tag(m + "llama3/.dotted", manifest({{"sha256:dot", 2}}));  // dots matter only above the tag level
    // A valid manifest padded with blanks past the size cap is passed over unread.
    tag(m + "llama3/huge", manifest({{"sha256:huge", 1}}) + std::string(kMaxManifestBytes, ' '));
  }

  fs::path manifests() const { return t / manifests_rel; }
  void tag(const std::string& rel, const std::string& text) const { t.file(manifests_rel / rel, text); }

  std::vector<ToolEntry> discover() const { return ollama::discover(home, kNowMs, core::CancellationToken()); }

  ToolRoot root;
  fs::path home = root.dir() / "home";
  const testkit::TempDir& t = root.dir();
  fs::path manifests_rel = "home/.ollama/models/manifests";
};

std::vector<std::string> names(const std::vector<ToolEntry>& items) {
  std::vector<std::string> out;
  for (const auto& e : items) out.push_back(e.label);
  return out;
}

const std::vector<std::string> kNames = {"-rf:latest",   "hf.co/bartowski/qwen:q4", "llama3:.dotted", "llama3:8b",
                                         "llama3:latest", "team/coder:7b"};

TEST_F(OllamaTest, ModelsOfTheTree) {
  auto found = models(home / ".ollama/models");
  std::vector<std::string> got;
  for (const auto& m : found) got.push_back(m.name);
  EXPECT_EQ(got, kNames);
  // The blobs "l2" of coder and qwen are shared, so each frees only what is its own; the two
  // llama3 tags share every blob and free nothing.
  EXPECT_EQ(own_bytes(found), (std::vector<std::uint64_t>{1, 300, 2, 0, 0, 20}));
  EXPECT_EQ(found[5].manifest, manifests() / "registry.ollama.ai/team/coder/7b");
  EXPECT_EQ(found[5].blobs, (std::vector<Blob>{{"sha256:c2", 20}, {"sha256:l2", 500}}));
}

TEST_F(OllamaTest, WithoutOllamaEveryModelIsShownOnly) {
  auto items = discover();
  EXPECT_EQ(names(items), kNames);
  for (const auto& e : items) {
    EXPECT_EQ(e.id, "ollama:model:" + e.label);
    EXPECT_EQ(e.tool, "ollama");
    EXPECT_FALSE(e.action) << e.id;
    EXPECT_EQ(e.fingerprint, "");
    EXPECT_FALSE(e.last_used_ms);
    EXPECT_EQ(e.assessment.risk, RiskClass::blocked);
    ASSERT_EQ(e.assessment.reasons.size(), 2u);
    EXPECT_EQ(e.assessment.reasons[0].detail, "remove it with `ollama rm " + e.label + "`");
    EXPECT_EQ(e.assessment.reasons[1].code, ReasonCode::costly_to_rebuild);
    EXPECT_EQ(e.assessment.reasons[1].detail,
              "models take many GB to download again; one made with `ollama create` can't be downloaded at all");
  }
}

TEST_F(OllamaTest, ALoadedModelIsShownOnlyAndTheRestAreOffered) {
  auto program = root.standin("ollama");
  root.rule({"ollama", "ps", "0",
             "NAME             ID              SIZE      PROCESSOR    UNTIL\\n"
             "llama3:latest    365c0bd3c000    6.7 GB    100% GPU     4 minutes from now\\n"});

  auto items = discover();
  ASSERT_EQ(names(items), kNames);
  auto runs = root.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, std::vector<std::string>{"ps"});

  const auto& loaded = items[4];
  EXPECT_FALSE(loaded.action);
  EXPECT_EQ(loaded.assessment.risk, RiskClass::blocked);
  ASSERT_EQ(loaded.assessment.reasons.size(), 1u);
  EXPECT_EQ(loaded.assessment.reasons[0].code, ReasonCode::active_process);
  EXPECT_EQ(loaded.assessment.reasons[0].detail, "Ollama has it loaded right now; it can go once Ollama unloads it");

  // A name that could pass for an option is never put on a command line.
  EXPECT_FALSE(items[0].action);
  EXPECT_EQ(items[0].assessment.reasons[0].detail, "remove it with `ollama rm -rf:latest`");

  const auto& coder = items[5];
  ASSERT_TRUE(coder.action);
  EXPECT_EQ(coder.action->kind_name(), "ollama_rm");
  EXPECT_EQ(coder.path, manifests() / "registry.ollama.ai/team/coder/7b");
  EXPECT_EQ(coder.bytes, 20u);
  // Sizes that don't read are neither counted nor fingerprinted.
  EXPECT_EQ(coder.fingerprint, "sha256:c2,sha256:l2");
  EXPECT_EQ(coder.assessment.risk, RiskClass::review);
  ASSERT_EQ(coder.assessment.reasons.size(), 2u);
  EXPECT_EQ(coder.assessment.reasons[0].detail,
            "removed with `ollama rm team/coder:7b`, which needs Ollama to run; `ollama pull team/coder:7b` gets it "
            "back");
  EXPECT_EQ(coder.commands(), (ToolEntry::Commands{{program.native(), "rm", "team/coder:7b"}}));

  const auto& sibling = items[3];  // llama3:8b shares every blob with the loaded tag
  ASSERT_TRUE(sibling.action);
  EXPECT_EQ(sibling.bytes, 0u);
  EXPECT_EQ(sibling.fingerprint, "sha256:c1,sha256:l1");
}

// Was: a model folder of any name gave `ollama rm` that name, and its hint did not run as shown.
TEST_F(OllamaTest, ANameNotOfOllamasFormIsShownOnlyWithAHintThatRunsAsShown) {
  root.standin("ollama");
  root.rule({"ollama", "ps", "0", "NAME\\n"});
  tag("registry.ollama.ai/library/x;touch y/latest", manifest({{"sha256:odd", 1}}));
  const auto items = discover();
  const auto* odd = test::find(items, "ollama:model:x;touch y:latest");
  ASSERT_NE(odd, nullptr);
  EXPECT_FALSE(odd->action);
  EXPECT_EQ(odd->assessment.reasons[0].detail, "remove it with `ollama rm 'x;touch y:latest'`");
}

TEST_F(OllamaTest, TheAppBundleStandsInForAMissingProgram) {
  EXPECT_EQ(program(), std::nullopt);
  auto bundled = root.standin("ollama", "Applications/Ollama.app/Contents/Resources");
  root.rule({"ollama", "ps", "0", "NAME ID\\nteam/coder:7b x\\n"});
  EXPECT_EQ(program(), bundled);
  auto items = discover();
  ASSERT_EQ(names(items), kNames);
  EXPECT_FALSE(items[5].action);
  EXPECT_EQ(items[5].assessment.reasons[0].code, ReasonCode::active_process);
  ASSERT_TRUE(items[4].action);
  EXPECT_EQ(items[4].commands(), (ToolEntry::Commands{{bundled.native(), "rm", "llama3:latest"}}));
  // The program in the program folders comes first.
  auto in_bin = root.standin("ollama");
  EXPECT_EQ(program(), in_bin);
}

TEST_F(OllamaTest, AFailingPsLeavesNothingLoaded) {
  root.standin("ollama");
  root.rule({"ollama", "ps", "1", "NAME ID\\nllama3:latest x\\n"});
  for (const auto& e : discover()) {
    EXPECT_EQ(e.action.has_value(), e.label != "-rf:latest") << e.id;
  }
}

// `ollama ps` ran with a token of its own: a Stop waited for it up to its time-out, 30 s.
// Now the Stop ends it, and a stopped `ps` offers no model: it said nothing about which are
// loaded.
TEST_F(OllamaTest, StopEndsPsAndOffersNothing) {
  root.standin("ollama");
  root.rule({"ollama", "ps", "0", "NAME ID\\n", "", "600000"});
  core::CancellationToken token;
  std::thread stopper([&] {
    for (int i = 0; i < 3000 && root.runs().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    token.cancel();
  });
  const auto items = ollama::discover(home, kNowMs, token);
  stopper.join();
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(root.runs().size(), 1u);
}

TEST(OllamaStore, NoStoreNoItems) {
  ToolRoot root;
  auto home = root.dir() / "home";
  root.standin("ollama");
  EXPECT_TRUE(discover(home, kNowMs, core::CancellationToken()).empty());
  testkit::write_file(home / ".ollama/models", "");  // a file where the store should be
  EXPECT_TRUE(discover(home, kNowMs, core::CancellationToken()).empty());
  EXPECT_TRUE(root.runs().empty());  // nothing to look at, nothing run
  EXPECT_TRUE(models(home / "nowhere").empty());
}

}  // namespace
}  // namespace quorvel::tools::ollama
