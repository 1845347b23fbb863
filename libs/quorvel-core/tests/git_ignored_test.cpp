#include "quorvel/core/git/ignored.h"

#include <gtest/gtest.h>

namespace quorvel::core {
namespace git_ignored_test {

using git::ignored::classify;

IgnoredClass valuable(const char* reason) { return IgnoredClass::valuable(reason); }
const IgnoredClass regenerable = IgnoredClass::regenerable();
const IgnoredClass unknown = IgnoredClass::unknown();

struct Case {
  std::string path;
  IgnoredClass expected;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(classify(c.path), c.expected) << "path: " << c.path;
  }
}

// One row per valuable rule, in table order, each with a name in another letter case too.
TEST(IgnoredClassify, ValuableRules) {
  check({
      {".npmrc", valuable("may contain registry tokens")},
      {"sub/.NPMRC", valuable("may contain registry tokens")},
      {".netrc", valuable("credentials")},
      {"GoogleService-Info.plist", valuable("app credentials")},
      {"ios/googleservice-info.PLIST", valuable("app credentials")},
      {"google-services.json", valuable("app credentials")},
      {"local.properties", valuable("local machine settings")},
      {"cert.pem", valuable("key or certificate")},
      {"KEYS.PEM", valuable("key or certificate")},
      {"server.key", valuable("private key")},
      {"bundle.p12", valuable("key or certificate")},
      {"bundle.pfx", valuable("key or certificate")},
      {"release.keystore", valuable("signing keystore")},
      {"release.jks", valuable("signing keystore")},
      {"dev.mobileprovision", valuable("provisioning profile")},
      {"data.sqlite", valuable("local database")},
      {"data.sqlite3", valuable("local database")},
      {"data.db", valuable("local database")},
      {".db", valuable("local database")},
      {"terraform.tfstate", valuable("infrastructure state")},
      {"prod.tfvars", valuable("infrastructure variables")},
      {"notes.bak", valuable("backup")},
      {"fix.patch", valuable("unapplied changes")},
      {"fix.diff", valuable("unapplied changes")},
      {".env", valuable("environment secrets")},
      {"apps/web/.env.local", valuable("environment secrets")},
      {"id_rsa", valuable("SSH key")},
      {"id_rsa.pub", valuable("SSH key")},
      {"id_ed25519", valuable("SSH key")},
      {"id_ecdsa_sk", valuable("SSH key")},
      {"Credentials.json", valuable("credentials")},
      {"secrets.yaml", valuable("secrets")},
      {"service-account-prod.json", valuable("cloud credentials")},
      {"wip", valuable("work in progress")},
      {"wipeout.txt", valuable("work in progress")},
      {"backup-2024.tar", valuable("backup")},
  });
}

TEST(IgnoredClassify, RuleOrderAndPrecedence) {
  check({
      {"backup.db", valuable("local database")},         // suffix rule before the prefix rule
      {".env.bak", valuable("backup")},                  // .bak comes before .env
      {"node_modules/pkg/.env", valuable("environment secrets")},  // a valuable name wins in any folder
      {"build/release.keystore", valuable("signing keystore")},
      {"secrets/config.json", unknown},                  // rules look at the name only
      {"x.pem.txt", unknown},
  });
}

// Every regenerable folder, as the entry itself, as a printed folder and as a parent.
TEST(IgnoredClassify, RegenerableFolders) {
  const char* folders[] = {"node_modules", ".next",  ".nuxt",       ".svelte-kit", ".turbo",   ".parcel-cache",
                           ".cache",       ".expo",  "target",      "__pycache__", ".pytest_cache",
                           ".mypy_cache",  ".ruff_cache", ".venv",  "venv",        ".tox",     "DerivedData",
                           ".build",       "build",  "dist",        "out",         "coverage", ".gradle",
                           "Pods",         ".cxx",   ".kotlin",     ".dart_tool",  ".angular", ".zig-cache"};
  std::vector<Case> cases;
  for (const char* f : folders) {
    cases.push_back({f, regenerable});
    cases.push_back({std::string(f) + "/", regenerable});
    cases.push_back({std::string("app/") + f + "/output.txt", regenerable});
  }
  check(cases);
  EXPECT_EQ(std::size(folders), 29u);
}

TEST(IgnoredClassify, FolderNamesAreCaseSensitive) {
  check({
      {"build/output.txt", regenerable},
      {"Build/output.txt", unknown},
      {"NODE_MODULES/x", unknown},
      {"pods/x", unknown},
      {"builds/x", unknown},
  });
}

TEST(IgnoredClassify, GeneratedFiles) {
  check({
      {"raycast-env.d.ts", regenerable},
      {"src/next-env.d.ts", regenerable},
      {".DS_Store", regenerable},
      {".ds_store", unknown},
      {"Next-env.d.ts", unknown},
      {"mod.pyc", regenerable},
      {"logs/server.log", regenerable},
      {"server.LOG", unknown},
      {"tsconfig.tsbuildinfo", regenerable},
      {"tsconfig.TSBUILDINFO", unknown},
  });
}

TEST(IgnoredClassify, PathShapes) {
  check({
      {"", unknown},
      {"/", unknown},
      {".", unknown},
      {"..", unknown},
      {"notes.txt", unknown},
      {"/abs/path/to/build/x", regenerable},
      {"./build/../x.txt", regenerable},                 // components are not resolved, only dropped
      {"a//b/.env/", valuable("environment secrets")},
      {"build/\xff", regenerable},                       // the invalid name is dropped; build is the entry
      {"\xff.pem", unknown},
      {"keys/\xff", unknown},
  });
}

}  // namespace
}  // namespace quorvel::core
