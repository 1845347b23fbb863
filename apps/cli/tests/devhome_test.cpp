// `quorvel --json` of a generated developer home lists what its manifest says it must.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "program_fixture.h"
#include "quorvel/core/json.h"
#include "quorvel/devhome/devhome.h"

namespace quorvel::cli {
namespace devhome_test {

namespace fs = std::filesystem;
using testing::Program;
using testing::Outcome;

// Takes the "path" text of each entry in a report list. Being a set, the result ignores order and
// repeats, so the comparisons below check only which paths appear.
std::set<std::string> paths_in(const core::Json& list) {
  std::set<std::string> out;
  for (const auto& item : list) out.insert(item["path"].get<std::string>());
  return out;
}

// The manifest's counterpart of paths_in, for element types that hold a filesystem path in a
// member named path.
template <class T>
std::set<std::string> paths_of(const std::vector<T>& list) {
  std::set<std::string> out;
  for (const T& item : list) out.insert(item.path.string());
  return out;
}

TEST_F(Program, JsonOfTheGeneratedHomeMatchesItsManifest) {
  auto manifest = devhome::generate(base / "gen", 7, 0.01);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
  // HOME and TMPDIR both have to point into the generated home before run starts the program.
  env["HOME"] = manifest->home.string();
  env["TMPDIR"] = (manifest->home / "tmp").string();
  std::vector<std::string> args = {"--json"};
  for (const fs::path& root : manifest->roots) args.push_back(root.string());
  const Outcome r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = core::parse_strict(r.out);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(paths_in((*doc)["artifacts"]), paths_of(manifest->artifacts));
  EXPECT_EQ(paths_in((*doc)["caches"]), paths_of(manifest->caches));
  EXPECT_EQ(paths_in((*doc)["worktrees"]), paths_of(manifest->worktrees));
  // The manifest keeps leftovers as plain paths, not as records with a path member, so paths_of
  // can't take them.
  std::set<std::string> leftovers;
  for (const fs::path& p : manifest->leftovers) leftovers.insert(p.string());
  EXPECT_EQ(paths_in((*doc)["leftovers"]), leftovers);
}

}  // namespace
}  // namespace quorvel::cli
