// The cache catalogue as data: 105 top-level entries, in the order discovery and lookup use, and
// the children of the entries whose own folder is not a cache.

#include "quorvel/safety/cache_catalogue.h"

#include <array>
#include <forward_list>
#include <initializer_list>
#include <string>
#include <utility>

#include "quorvel/core/places.h"
#include "quorvel/core/platform_words.h"

namespace quorvel::safety::cache {

namespace {

using runtimes::Runtime;
using runtimes::VersionManager;
using std::string_view;

// Each runtime_version() child carries this list and kSkipRuntimes exposes the same array, so an
// edit here changes both. The specs hold a span and not a copy, which is why the lists sit at
// namespace scope and not inside a function.
constexpr std::array<string_view, 6> kK1 = {"node_modules/", "site-packages/",       "gems/",
                                            "ssl_certs/",    "openssl/ssl/cert.pem", "certifi/cacert.pem"};
// Goes with the child for a whole Gradle version folder. The children for single folders inside a
// version do not carry it.
constexpr std::array<string_view, 1> kK2 = {"cc-keystore/keystore.bin"};
// Same text as the last element of kK1, but kept as its own list for the Android NDK child, which
// needs none of the package folder names.
constexpr std::array<string_view, 1> kK3 = {"certifi/cacert.pem"};
// Used for the settings folders of old JetBrains IDEs and Android Studio, so a change affects both
// groups.
constexpr std::array<string_view, 1> kK4 = {"plugins/"};

// A Hold pairs something to look for with the reason it matters. The reasons start in lower case
// with a verb or a noun, because they continue a sentence instead of standing alone.
constexpr std::array<Hold, 1> kH1 = {
    Hold{"fuzz",
         "holds the inputs `go test -fuzz` collected; it is cleaned with `go clean -cache` instead, which keeps them",
         HoldKind::Exists, true}};
// QUORVEL_THIS_COMPUTER has to expand to a string literal, since it is joined to its neighbours by
// literal concatenation. Maven writes this metadata file beside the installed artifact, at a depth
// that varies with the group id, so the hold gives a file name and not a path.
constexpr std::array<Hold, 1> kH2 = {Hold{"maven-metadata-local.xml",
                                          "has artifacts installed on " QUORVEL_THIS_COMPUTER
                                          " with `mvn install`, which may be nowhere else",
                                          HoldKind::FileName, false}};
// The path climbs out of the entry it hangs on: from .pub-cache/hosted or .pub-cache/git, one step
// up leads to .pub-cache/global_packages. Moving those children to another depth would make it
// point elsewhere.
constexpr std::array<Hold, 1> kH3 = {
    Hold{"../global_packages",
         "tools activated with `dart pub global activate` use these packages and may need activating again",
         HoldKind::Exists, false}};
// Shared by the JetBrains and Android Studio settings children, whose folders can contain the
// user's own files next to settings that were copied on.
constexpr std::array<Hold, 1> kH4 = {
    Hold{"scratches", "holds scratch files you wrote in this IDE", HoldKind::Exists, false}};

// sccache keeps a background server running between builds, so the program can still be using its
// folder when no compiler runs.
constexpr std::array<string_view, 1> kSccache = {"sccache"};
// Attached to both the model folders and the engine folder, so a new process name has to be added
// just once.
constexpr std::array<string_view, 3> kLmStudio = {"LM Studio", "lms", "llmster"};

namespace kinds {
using Rule = VersionKind::Rule;
// The one kind that carries a value: the runtime tells a Node version folder from a Python or Ruby
// one. The functions below return a bare Rule, which converts to VersionKind implicitly.
constexpr VersionKind runtime(Runtime r) { return VersionKind(r); }
constexpr VersionKind gradle_version() { return Rule::gradle_version; }
constexpr VersionKind gradle_distribution() { return Rule::gradle_distribution; }
constexpr VersionKind gradle_daemon_logs() { return Rule::gradle_daemon_logs; }
constexpr VersionKind android_ndk() { return Rule::android_ndk; }
constexpr VersionKind android_build_tools() { return Rule::android_build_tools; }
constexpr VersionKind android_platform() { return Rule::android_platform; }
constexpr VersionKind android_system_image() { return Rule::android_system_image; }
// Shares its name with the device_support() further down that returns children. Calls need the
// kinds:: prefix, because the plain name finds the other function.
constexpr VersionKind device_support() { return Rule::device_support; }
constexpr VersionKind ide_settings() { return Rule::ide_settings; }
constexpr VersionKind editor_cached_data() { return Rule::editor_cached_data; }
// Applied to folders named after a workspace and not after a version, so the folder name alone
// does not tell whether the entry is old.
constexpr VersionKind workspace_storage() { return Rule::workspace_storage; }
constexpr VersionKind editor_extension() { return Rule::editor_extension; }
constexpr VersionKind versioned_engine() { return Rule::versioned_engine; }
constexpr VersionKind xcode_archive() { return Rule::xcode_archive; }
constexpr VersionKind agent_plugin_version() { return Rule::agent_plugin_version; }
constexpr VersionKind agent_temp_folder() { return Rule::agent_temp_folder; }
constexpr VersionKind agent_vm() { return Rule::agent_vm; }
}  // namespace kinds

// One entry being written down: the fields every entry has, then what this one carries beyond
// them, added by name.
class Entry {
 public:
  // Takes the spec by value and moves it in, so a caller that hands over its local spec does not
  // copy the children.
  explicit Entry(CacheSpec spec) : spec_(std::move(spec)) {}

  // The setters are rvalue-qualified: they chain on the temporary from leaf() or group(), and a
  // named Entry would need std::move. The text has to outlive the catalogue, which string literals
  // do.
  Entry note(string_view text) && {
    return set([&](CacheSpec& s) { s.note = text; });
  }
  // Entries without this call keep the default kind from CacheSpec. Calling it twice keeps the
  // last kind.
  Entry version(VersionKind kind) && {
    return set([&](CacheSpec& s) { s.version_kind = kind; });
  }
  // Names the tool that installed a runtime. In the table it goes along with a kinds::runtime()
  // kind, as in runtime_version() and the Cypress child.
  Entry manager(VersionManager m) && {
    return set([&](CacheSpec& s) { s.version_manager = m; });
  }
  // A flag without an argument. Each entry that has a skip list also sets this one, so keep the
  // two together when adding an entry.
  Entry scan() && {
    return set([](CacheSpec& s) { s.scan_contents = true; });
  }
  // Replaces the list instead of adding to it, and keeps just a view. Pass one of the
  // namespace-scope arrays; a temporary array would leave the span dangling.
  Entry skip(std::span<const string_view> list) && {
    return set([&](CacheSpec& s) { s.skip = list; });
  }
  // Also a view that replaces what was there. It does not depend on scan(): the Go build cache has
  // holds without scanning, while the Maven child has both.
  Entry holds(std::span<const Hold> list) && {
    return set([&](CacheSpec& s) { s.holds = list; });
  }
  Entry processes(std::span<const string_view> names) && {
    return set([&](CacheSpec& s) { s.processes = names; });
  }
  // Set on the npx group and again on its child, because group() copies no flags from parent to
  // children or back.
  Entry scripts() && {
    return set([](CacheSpec& s) { s.scripts = true; });
  }
  // Belongs on the group and not on its children; Bazel, whose parent folder is shared between
  // users, is the one entry that has it.
  Entry owner() && {
    return set([](CacheSpec& s) { s.owner_only = true; });
  }

  // Implicit, so a finished chain can go straight into push_back() or a braced list of children.
  // It moves the spec out, which leaves the Entry spent.
  operator CacheSpec() && { return std::move(spec_); }

 private:
  // Runs the setter and then moves the whole Entry into the result, so each link of a chain hands
  // its spec to the next. The setters' lambdas can capture parameters by reference because they
  // finish before this returns.
  template <class Fn>
  Entry set(Fn&& fn) {
    fn(spec_);
    return std::move(*this);
  }
  CacheSpec spec_;
};

// Builds an entry that is itself the thing to remove, so it needs a rebuild text saying what
// brings it back. As a child, its pattern continues the group's: modules-2 in the Gradle group
// means .gradle/caches/modules-2.
Entry leaf(string_view name, string_view pattern, string_view rebuild) {
  CacheSpec spec;
  spec.name = name;
  spec.pattern = pattern;
  spec.rebuild = rebuild;
  return Entry(std::move(spec));
}

// Builds an entry whose folder is just a parent. It gets no rebuild text, since that belongs to
// the children. Returning an Entry and not a CacheSpec lets owner() and scripts() be chained on
// it.
Entry group(string_view name, string_view pattern, std::vector<CacheSpec> children) {
  CacheSpec spec;
  spec.name = name;
  spec.pattern = pattern;
  spec.children = std::move(children);
  return Entry(std::move(spec));
}

// A child of a version manager's folder: one runtime version, walked with the K1 skip list.
CacheSpec runtime_version(string_view name, string_view pattern, Runtime runtime, VersionManager manager,
                          string_view rebuild) {
  // The kind says which runtime the folder holds and the manager says who put it there. Both are
  // needed, as Node versions appear under nvm, fnm, Volta, mise and asdf with a different command
  // to get them back.
  return leaf(name, pattern, rebuild).version(kinds::runtime(runtime)).manager(manager).scan().skip(kK1);
}

// For folders that Gradle can fill again from what it already has on disk; the dependencies child
// has its own text because it needs the network.
constexpr string_view kGradleRemake =
    "Gradle makes it again on the next build, without downloading; that build takes longer";
constexpr string_view kGradleWorksOut = "Gradle works it out again on the next build";

// Returns 19 children: five written out, then seven from each of the two lists. Patterns overlap
// on purpose of their shape: {version} covers a whole folder such as .gradle/caches/N, while
// {version}/transforms covers one part of it, so sizes of parent and part must not be added
// together.
std::vector<CacheSpec> gradle_caches() {
  std::vector<CacheSpec> out = {
      leaf("Gradle dependencies", "modules-2", "Gradle downloads dependencies again; the next build takes longer")
          .scan(),
      leaf("Gradle jars", "jars-{n}", kGradleRemake).scan(),
      leaf("Gradle transforms", "transforms-{n}", kGradleRemake).scan(),
      leaf("Gradle build cache", "build-cache-{n}", "Gradle runs tasks again instead of reusing their saved outputs")
          .scan(),
      leaf("Gradle version", "{version}", "Gradle makes it again if a project uses this version")
          .version(kinds::gradle_version())
          .scan()
          .skip(kK2),
  };
  // Names repeat here and in the next list, for example "Gradle scripts" for two folders, so a
  // name does not identify a child; the pattern does. The views stay valid after the list is gone
  // because they point at string literals.
  const std::initializer_list<std::pair<string_view, string_view>> remade = {
      {"Gradle transforms", "{version}/transforms"},
      {"Gradle Kotlin DSL", "{version}/kotlin-dsl"},
      {"Gradle Groovy DSL", "{version}/groovy-dsl"},
      {"Gradle scripts", "{version}/scripts"},
      {"Gradle scripts", "{version}/scripts-remapped"},
      {"Gradle API jars", "{version}/generated-gradle-jars"},
      {"Gradle catalog accessors", "{version}/dependencies-accessors"},
  };
  // These children get no version kind and no keystore skip list. Both belong to the child for the
  // whole version folder.
  for (const auto& [name, pattern] : remade) out.push_back(leaf(name, pattern, kGradleRemake).scan());
  const std::initializer_list<std::pair<string_view, string_view>> worked_out = {
      {"Gradle file hashes", "{version}/fileHashes"},        {"Gradle file hashes", "{version}/file-changes"},
      {"Gradle file hashes", "{version}/fileContent"},       {"Gradle compile analysis", "{version}/javaCompile"},
      {"Gradle metadata rules", "{version}/md-rule"},        {"Gradle metadata rules", "{version}/md-supplier"},
      {"Gradle task history", "{version}/executionHistory"},
  };
  // Same shape as the loop above with another rebuild text: these folders record what Gradle has
  // already checked, not files it generates for builds.
  for (const auto& [name, pattern] : worked_out) out.push_back(leaf(name, pattern, kGradleWorksOut).scan());
  return out;
}

// Fits managers that keep each Node version directly under the group's folder. With nvm, {any} is
// the N in .nvm/versions/node/N.
std::vector<CacheSpec> node_versions(VersionManager manager, string_view rebuild) {
  return {runtime_version("Node version", "{any}", Runtime::node, manager, rebuild)};
}

// Node's pattern is a parameter because mise calls the folder node and asdf calls it nodejs.
// Python and Ruby have the same folder names in both, so they are fixed here.
std::vector<CacheSpec> manager_installs(string_view node_folder, VersionManager manager, string_view rebuild) {
  return {
      runtime_version("Node version", node_folder, Runtime::node, manager, rebuild),
      runtime_version("Python version", "python/{any}", Runtime::python, manager, rebuild),
      runtime_version("Ruby version", "ruby/{any}", Runtime::ruby, manager, rebuild),
  };
}

// Covers two layouts, with and without a v1 folder. A folder v1/pnpm/N fits just the v1 pattern,
// because pnpm/{any} needs pnpm as its first part, so no folder is listed twice.
std::vector<CacheSpec> corepack_downloads() {
  constexpr string_view rebuild = "Corepack downloads it again when a project asks for this version";
  const auto c = VersionManager::corepack;
  return {
      runtime_version("pnpm version", "pnpm/{any}", Runtime::pnpm, c, rebuild),
      runtime_version("Yarn version", "yarn/{any}", Runtime::yarn, c, rebuild),
      runtime_version("npm version", "npm/{any}", Runtime::npm, c, rebuild),
      runtime_version("pnpm version", "v1/pnpm/{any}", Runtime::pnpm, c, rebuild),
      runtime_version("Yarn version", "v1/yarn/{any}", Runtime::yarn, c, rebuild),
      runtime_version("npm version", "v1/npm/{any}", Runtime::npm, c, rebuild),
  };
}

// The two {any} parts stand for publisher and model, so one entry is one model and not everything
// from a publisher. The note covers what the rebuild text can't promise, a model the user added by
// hand.
std::vector<CacheSpec> lm_studio_models() {
  return {leaf("LM Studio model", "{any}/{any}", "LM Studio downloads it again from Hugging Face")
              .note("models can take many GB to download again; one you added by hand can't be downloaded")
              .processes(kLmStudio)};
}

// Called once for each of the six Xcode device folders. Each call builds a fresh vector, which
// group() then takes over.
std::vector<CacheSpec> device_support() {
  return {leaf("Device support", "{any}",
               "Xcode copies it from the device again the next time it is connected; that takes a few minutes")
              .version(kinds::device_support())};
}

constexpr string_view kCachedDataRebuild = "VS Code makes it again for the version that runs";
constexpr string_view kVsixRebuild = "VS Code downloads extensions again when it needs them";
constexpr string_view kWorkspaceRebuild = "VS Code starts over with this folder's state if it is opened again";

// Order matters: the Cursor entry drops the first element by position, so CachedData has to stay
// first. The {any} children stand for one folder per editor build or per workspace, while the
// extension downloads are taken as one folder.
std::vector<CacheSpec> editor_folders() {
  return {
      leaf("VS Code cached data", "CachedData/{any}", kCachedDataRebuild).version(kinds::editor_cached_data()),
      leaf("VS Code extension downloads", "CachedExtensionVSIXs", kVsixRebuild),
      leaf("VS Code state of a gone folder", "User/workspaceStorage/{any}", kWorkspaceRebuild)
          .version(kinds::workspace_storage())
          .scan(),
  };
}

// The pattern fits every folder in the extensions directory, including current ones. The version
// kind carries the distinction that the name "Old" promises, so it can't be dropped.
std::vector<CacheSpec> old_extensions() {
  return {leaf("Old VS Code extension", "{any}",
               "VS Code replaced it with a newer version and deletes it itself on a later start")
              .version(kinds::editor_extension())};
}

// Shared by two parent folders, and the pattern includes xcframeworks/ so that other things beside
// that folder do not match.
std::vector<CacheSpec> sentry_frameworks() {
  return {leaf("Sentry iOS framework", "xcframeworks/{any}", "`pod install` downloads it again from GitHub")
              .note("iOS projects with Sentry link to it and don't build until `pod install` runs again")};
}

// The suffix does the narrowing, because the parents are shared by many apps:
// Library/Caches/example-updater fits, Library/Caches/pip does not.
std::vector<CacheSpec> update_downloads() {
  return {leaf("App update download", "{any}-updater", "the app downloads the update again if it still needs it")};
}

// Stands where other entries explain how to get the data back; here it says plainly that nothing
// does. Keep that wording honest for both settings entries that use it.
constexpr string_view kOldSettingsRebuild =
    "nothing brings it back; a newer version of the IDE already copied these settings when it first started";

// The position in this vector is the entry's number, written at the end of each entry. Inserting
// or removing one in the middle shifts all the later numbers and changes the order in which
// patterns are tried.
std::vector<CacheSpec> build() {
  constexpr string_view kBrowsersNote = "browser tests can't run until the browsers are downloaded again";
  constexpr string_view kComposer = "Composer downloads packages again when needed";
  constexpr string_view kNuGet = "NuGet downloads again when needed";
  constexpr string_view kYarn = "Yarn downloads packages again when needed";
  constexpr string_view kMetro = "Metro rebuilds it the next time it bundles";

  std::vector<CacheSpec> c;
  // Matches the entries numbered 0 to 104. It just avoids moving them while the vector grows; a
  // different number would not change the result, but keep it in step when adding one.
  c.reserve(105);
  c.push_back(leaf("npm cache", ".npm/_cacache", "npm downloads packages again when needed"));              // 0
  c.push_back(leaf("Yarn cache", "Library/Caches/Yarn", kYarn));                                            // 1
  // Newer Yarn releases keep their global cache here, while the entry before is the classic one.
  // Both can exist on one machine, so each has its own entry.
  c.push_back(leaf("Yarn cache", ".yarn/berry/cache", kYarn));                                              // 2
  c.push_back(leaf("Bun cache", ".bun/install/cache", "Bun downloads packages again when needed"));         // 3
  c.push_back(leaf("pnpm store", "Library/pnpm/store", "pnpm downloads packages again on the next install"  // 4
                   )
                  .note("projects installed with pnpm share files with it; space they share is not freed"));
  c.push_back(leaf("pip cache", "Library/Caches/pip", "pip downloads packages again when needed"));                // 5
  c.push_back(leaf("uv cache", ".cache/uv", "uv downloads packages again when needed"));                           // 6
  c.push_back(leaf("Homebrew cache", "Library/Caches/Homebrew", "Homebrew downloads again when needed"));          // 7
  c.push_back(leaf("CocoaPods cache", "Library/Caches/CocoaPods", "CocoaPods downloads pods again when needed"));  // 8
  c.push_back(leaf("Xcode DerivedData", "Library/Developer/Xcode/DerivedData",                                     // 9
                   "Xcode rebuilds it; the next build takes longer"));
  c.push_back(leaf("Simulator caches", "Library/Developer/CoreSimulator/Caches",  // 10
                   "the iOS Simulator recreates them"));
  c.push_back(leaf("Simulator logs", "Library/Logs/CoreSimulator", "only logs; the Simulator starts new ones"));  // 11
  // Grouped because one rebuild text would not be true for the whole folder: some parts are
  // downloaded again, others are made locally.
  c.push_back(group("Gradle caches", ".gradle/caches", gradle_caches()));                                         // 12
  // The wrapper stores two flavours, and each needs its own pattern so that {version} holds just
  // the version: gradle-N-all gives N, whereas gradle-{any} would give N-all.
  c.push_back(group("Gradle distributions", ".gradle/wrapper/dists",                                              // 13
                    {leaf("Gradle distribution", "gradle-{version}-bin",
                          "the Gradle wrapper downloads it again if a project uses this version")
                         .version(kinds::gradle_distribution())
                         .scan(),
                     leaf("Gradle distribution", "gradle-{version}-all",
                          "the Gradle wrapper downloads it again if a project uses this version")
                         .version(kinds::gradle_distribution())
                         .scan()}));
  c.push_back(
      group("Gradle daemon logs", ".gradle/daemon",  // 14
            {leaf("Gradle daemon logs", "{version}", "only logs and the list of daemons; Gradle starts a new list")
                 .version(kinds::gradle_daemon_logs())
                 .scan()}));
  // Each package type has its own kind because the folder names differ in form:
  // platforms/android-N leaves N, while a system image is three levels deep, for platform, variant
  // and processor type. Just the NDK child has a skip list.
  c.push_back(
      group("Android SDK packages", "Library/Android/sdk",  // 15
            {leaf("Android NDK", "ndk/{any}", "Android Studio's SDK Manager downloads it again")
                 .version(kinds::android_ndk())
                 .scan()
                 .skip(kK3),
             leaf("Android build tools", "build-tools/{any}", "Android Studio's SDK Manager downloads it again")
                 .version(kinds::android_build_tools())
                 .scan(),
             leaf("Android platform", "platforms/android-{any}", "Android Studio's SDK Manager downloads it again")
                 .version(kinds::android_platform())
                 .scan(),
             leaf("Android system image", "system-images/{any}/{any}/{any}",
                  "Android Studio's Device Manager downloads it again")
                 .version(kinds::android_system_image())
                 .scan()}));
  c.push_back(group("Node versions", ".nvm/versions/node",  // 16
                    node_versions(VersionManager::nvm, "`nvm install` gets it back")));
  // fnm has two possible homes, this one and the next. The children are the same, so just the
  // parent differs.
  c.push_back(group("Node versions", "Library/Application Support/fnm/node-versions",  // 17
                    node_versions(VersionManager::fnm, "`fnm install` gets it back")));
  c.push_back(group("Node versions", ".local/share/fnm/node-versions",  // 18
                    node_versions(VersionManager::fnm, "`fnm install` gets it back")));
  c.push_back(group("Node versions", ".volta/tools/image/node",  // 19
                    node_versions(VersionManager::volta, "`volta install node` gets it back")));
  c.push_back(group("mise installs", ".local/share/mise/installs",  // 20
                    manager_installs("node/{any}", VersionManager::mise, "`mise install` gets it back")));
  c.push_back(group("asdf installs", ".asdf/installs",  // 21
                    manager_installs("nodejs/{any}", VersionManager::asdf, "`asdf install` gets it back")));
  c.push_back(group("Ruby versions", ".rbenv/versions",  // 22
                    {runtime_version("Ruby version", "{any}", Runtime::ruby, VersionManager::rbenv,
                                     "`rbenv install` gets it back")}));
  c.push_back(group("Python versions", ".pyenv/versions",  // 23
                    {runtime_version("Python version", "{any}", Runtime::python, VersionManager::pyenv,
                                     "`pyenv install` gets it back")}));
  c.push_back(group("Python versions", ".local/share/uv/python",  // 24
                    {runtime_version("Python version", "{any}", Runtime::python, VersionManager::uv,
                                     "uv downloads it again when a project asks for it")}));
  // A sibling of the pnpm store in entry 4, not a part of it: that one holds packages, this one
  // holds copies of pnpm itself.
  c.push_back(group("pnpm versions", "Library/pnpm/.tools/pnpm",  // 25
                    {runtime_version("pnpm version", "{any}", Runtime::pnpm, VersionManager::pnpm,
                                     "pnpm downloads it again when a project asks for this version")}));
  c.push_back(group("Corepack downloads", ".cache/node/corepack", corepack_downloads()));  // 26
  c.push_back(group("Flutter versions", "fvm/versions",                                    // 27
                    {runtime_version("Flutter version", "{any}", Runtime::flutter, VersionManager::fvm,
                                     "`fvm install` gets it back")}));
  c.push_back(leaf("Cargo registry", ".cargo/registry", "Cargo downloads crates again when needed"));          // 28
  c.push_back(leaf("Cargo git checkouts", ".cargo/git", "Cargo fetches git dependencies again when needed"));  // 29
  c.push_back(leaf("sccache", "Library/Caches/Mozilla.sccache",                                                // 30
                   "sccache fills it again as you compile; the next builds take longer")
                  .processes(kSccache));
  // Go keeps collected fuzzing inputs in a fuzz folder inside this cache, and rebuilding does not
  // bring them back, hence the hold.
  c.push_back(leaf("Go build cache", "Library/Caches/go-build", "Go rebuilds it; the next builds take longer")  // 31
                  .holds(kH1));
  // {any} is the first part of a group id, so a child is a folder like com or org. An artifact
  // com.example:app lies in com/example/app, and its hold therefore counts for all of com but
  // leaves org alone.
  c.push_back(
      group("Maven repository", ".m2/repository",  // 32
            {leaf("Maven dependencies", "{any}", "Maven downloads dependencies again; the next build takes longer")
                 .scan()
                 .holds(kH2)}));
  c.push_back(
      leaf("Coursier cache", "Library/Caches/Coursier", "Coursier downloads dependencies again when needed"));  // 33
  c.push_back(leaf("Ivy cache", ".ivy2/cache", "Ivy downloads dependencies again when needed"));                // 34
  c.push_back(leaf("sbt launcher", ".sbt/boot", "sbt downloads it again on its next start"));                   // 35
  c.push_back(leaf("SwiftPM cache", "Library/Caches/org.swift.swiftpm",                                         // 36
                   "Swift Package Manager downloads packages again when needed"));
  c.push_back(leaf("Carthage cache", "Library/Caches/org.carthage.CarthageKit",  // 37
                   "Carthage downloads again when needed"));
  c.push_back(leaf("Deno cache", "Library/Caches/deno", "Deno downloads modules again when needed"));  // 38
  c.push_back(leaf("Composer cache", "Library/Caches/composer", kComposer));                           // 39
  c.push_back(leaf("Composer cache", ".composer/cache", kComposer));                                   // 40
  c.push_back(leaf("Composer cache", ".cache/composer", kComposer));                                   // 41
  c.push_back(leaf("NuGet packages", ".nuget/packages", "`dotnet restore` downloads them again"));     // 42
  c.push_back(leaf("NuGet cache", ".local/share/NuGet/http-cache", kNuGet));                           // 43
  c.push_back(leaf("NuGet cache", ".local/share/NuGet/v3-cache", kNuGet));                             // 44
  // Three folders are named one by one because .pub-cache also holds activated tools, which are
  // not a cache. The hashes child has no hold, since the activated tools use the packages and not
  // their hashes.
  c.push_back(group("Dart and Flutter packages", ".pub-cache",                                         // 45
                    {leaf("Dart packages", "hosted", "`flutter pub get` downloads them again").holds(kH3),
                     leaf("Dart packages", "hosted-hashes", "`flutter pub get` downloads them again"),
                     leaf("Dart git packages", "git", "`flutter pub get` fetches them again").holds(kH3)}));
  c.push_back(leaf("Terraform plugin cache", ".terraform.d/plugin-cache",  // 46
                   "`terraform init` downloads providers again"));
  c.push_back(leaf("node-gyp headers", "Library/Caches/node-gyp",  // 47
                   "node-gyp downloads them again for the next native build"));
  c.push_back(leaf("Electron downloads", "Library/Caches/electron",  // 48
                   "Electron is downloaded again on the next install"));
  c.push_back(leaf("electron-builder cache", "Library/Caches/electron-builder",  // 49
                   "electron-builder downloads its tools again"));
  c.push_back(leaf("TypeScript cache", "Library/Caches/typescript",  // 50
                   "the TypeScript server downloads type definitions again"));
  c.push_back(leaf("DotSlash cache", "Library/Caches/dotslash",  // 51
                   "DotSlash downloads the programs again when they run"));
  // Unlike sccache, ccache has no background server, so there is no process list.
  c.push_back(leaf("ccache", "Library/Caches/ccache",  // 52
                   "ccache fills it again as you compile; the next builds take longer"));
  c.push_back(leaf("Prisma engines", ".cache/prisma", "Prisma downloads its engines again"));  // 53
  c.push_back(leaf("Playwright browsers", "Library/Caches/ms-playwright",                      // 54
                   "`npx playwright install` downloads them again")
                  .note(kBrowsersNote));
  c.push_back(leaf("Puppeteer browsers", ".cache/puppeteer",  // 55
                   "Puppeteer downloads them again on the next install")
                  .note(kBrowsersNote));
  // Written out instead of using runtime_version(), because it needs a note and no scan or skip
  // list. Cypress is both the runtime and its own manager here.
  c.push_back(group("Cypress", "Library/Caches/Cypress",  // 56
                    {leaf("Cypress version", "{any}", "`npx cypress install` downloads it again")
                         .note("Cypress tests can't run until it is downloaded again")
                         .version(kinds::runtime(Runtime::cypress))
                         .manager(VersionManager::cypress)}));
  // Only the downloads: the Hugging Face home beside them holds the login token and settings.
  c.push_back(leaf("Hugging Face models", ".cache/huggingface/hub", "models are downloaded again when used"  // 57
                   )
                  .note("models can take many GB and a long time to download again"));
  // Two entries for one app, as models can be in either home folder. The children are identical,
  // including the process names.
  c.push_back(group("LM Studio models", ".lmstudio/models", lm_studio_models()));         // 58
  c.push_back(group("LM Studio models", ".cache/lm-studio/models", lm_studio_models()));  // 59
  c.push_back(group(
      "SWC", "Library/Caches",  // 60
      {leaf("SWC native cache", "swc-native-{any}", "SWC copies its native module there again on the next build")}));
  c.push_back(group("LM Studio engines", ".lmstudio/extensions/backends",  // 61
                    {leaf("LM Studio engine", "{any}", "LM Studio downloads it again if a model needs this version")
                         .version(kinds::versioned_engine())
                         .processes(kLmStudio)}));
  // An absolute path, unlike the entries that start from the home folder. {hash} instead of {any}
  // keeps the shared cache folder from counting as a workspace's output: _bazel_user/cache belongs
  // to the second child. This folder is open to all users of the machine, so the group is marked
  // owner().
  c.push_back(
      group("Bazel", "/private/var/tmp",  // 62
            {leaf("Bazel output", "_bazel_{any}/{hash}", "the next build of that workspace starts from scratch")
                 .note("the next build of that workspace starts from scratch, which can take long"),
             leaf("Bazel downloads", "_bazel_{any}/cache", "Bazel downloads them again when a build needs them")})
          .owner());
  // {tmp} stands for the temporary folder. The name metro-cache fits the first two patterns, but
  // both carry the same name and text, so it makes no difference which one matches.
  c.push_back(group("JavaScript tool caches", "{tmp}",  // 63
                    {leaf("Metro cache", "metro-cache", kMetro), leaf("Metro cache", "metro-{any}", kMetro),
                     leaf("Haste map", "haste-map-{any}", "Metro and Jest rebuild it on their next run"),
                     leaf("Jest cache", "jest_{any}", "Jest rebuilds it on its next run")}));
  // Two levels, because Xcode sorts archives into a folder per day. The required .xcarchive ending
  // keeps other files in those folders out.
  c.push_back(group("Xcode archives", "Library/Developer/Xcode/Archives",  // 64
                    {leaf("Xcode archive", "{any}/{any}.xcarchive", "nothing makes it again")
                         .note("holds the app as built and the debug symbols (dSYMs) needed to read crash reports "
                               "from it; it can't be made again")
                         .version(kinds::xcode_archive())}));
  c.push_back(group("Device support", "Library/Developer/Xcode/iOS DeviceSupport", device_support()));       // 65
  c.push_back(group("Device support", "Library/Developer/Xcode/watchOS DeviceSupport", device_support()));   // 66
  c.push_back(group("Device support", "Library/Developer/Xcode/tvOS DeviceSupport", device_support()));      // 67
  c.push_back(group("Device support", "Library/Developer/Xcode/visionOS DeviceSupport", device_support()));  // 68
  c.push_back(group("Device support", "Library/Developer/Xcode/xrOS DeviceSupport", device_support()));      // 69
  c.push_back(group("Device support", "Library/Developer/Xcode/macOS DeviceSupport", device_support()));     // 70
  c.push_back(group(
      "JetBrains caches", "Library/Caches/JetBrains",  // 71
      {leaf("JetBrains IDE cache", "{any}", "the IDE builds its indexes again; opening a project takes longer")}));
  // Settings can't be made again, so this child has more conditions than the JetBrains caches
  // above: a version kind, a scan, a skip list for plugins and the hold for scratch files.
  c.push_back(group("JetBrains settings", "Library/Application Support/JetBrains",  // 72
                    {leaf("Old JetBrains IDE settings", "{any}", kOldSettingsRebuild)
                         .version(kinds::ide_settings())
                         .scan()
                         .skip(kK4)
                         .holds(kH4)}));
  // Reuses the settings kind, since log folders are named after the same IDE and version as
  // settings folders. It needs no skip list or hold because it contains just logs.
  c.push_back(group("JetBrains logs", "Library/Logs/JetBrains",  // 73
                    {leaf("Old JetBrains IDE logs", "{any}", "only logs").version(kinds::ide_settings()).scan()}));
  // The AndroidStudio prefix is needed because this parent also holds folders of other Google
  // apps, which {any} alone would take in. The settings and logs entries use it for the same
  // reason.
  c.push_back(group("Android Studio caches", "Library/Caches/Google",  // 74
                    {leaf("Android Studio cache", "AndroidStudio{any}",
                          "Android Studio builds its indexes again; opening a project takes longer")}));
  c.push_back(group("Android Studio settings", "Library/Application Support/Google",  // 75
                    {leaf("Old Android Studio settings", "AndroidStudio{any}", kOldSettingsRebuild)
                         .version(kinds::ide_settings())
                         .scan()
                         .skip(kK4)
                         .holds(kH4)}));
  c.push_back(group(
      "Android Studio logs", "Library/Logs/Google",  // 76
      {leaf("Old Android Studio logs", "AndroidStudio{any}", "only logs").version(kinds::ide_settings()).scan()}));
  c.push_back(group("VS Code", "Library/Application Support/Code", editor_folders()));                 // 77
  c.push_back(group("VS Code", "Library/Application Support/Code - Insiders", editor_folders()));      // 78
  c.push_back(group("VS Code", "Library/Application Support/VSCodium", editor_folders()));             // 79
  c.push_back(group("Windsurf", "Library/Application Support/Windsurf", editor_folders()));            // 80
  c.push_back(group("Trae", "Library/Application Support/Trae", editor_folders()));                    // 81
  c.push_back(group("Antigravity", "Library/Application Support/Antigravity", editor_folders()));      // 82
  c.push_back(group("Antigravity", "Library/Application Support/Antigravity IDE", editor_folders()));  // 83
  {
    // A fresh vector from editor_folders(), so the erase below changes Cursor's children and not
    // those of the other editors.
    std::vector<CacheSpec> cursor = editor_folders();
    cursor.erase(cursor.begin());  // Cursor has the extension downloads and folder state only
    // Moved because the block is about to end and the local list is not needed again.
    c.push_back(group("Cursor", "Library/Application Support/Cursor", std::move(cursor)));  // 84
  }
  c.push_back(group("VS Code extensions", ".vscode/extensions", old_extensions()));               // 85
  c.push_back(group("Trae extensions", ".trae/extensions", old_extensions()));                    // 86
  c.push_back(group("Antigravity extensions", ".antigravity/extensions", old_extensions()));      // 87
  c.push_back(group("Antigravity extensions", ".antigravity-ide/extensions", old_extensions()));  // 88
  c.push_back(leaf("pnpm metadata cache", "Library/Caches/pnpm",                                  // 89
                   "pnpm downloads package metadata again; `pnpm dlx` fetches its packages again when run"));
  // The folder names under _npx are generated and not package names, so {any} is the narrowest
  // useful pattern.
  c.push_back(group("npx packages", ".npm/_npx",  // 90
                    {leaf("npx package", "{any}",
                          "npx downloads it again the next time it runs it; a server started with `npx -y` needs "
                          "the network for its next start")
                         .scripts()})
                  .scripts());
  c.push_back(leaf("Trivy cache", "Library/Caches/trivy",  // 91
                   "Trivy downloads its vulnerability database again on the next scan"));
  c.push_back(group("Sentry iOS frameworks", "Library/Caches/sentry-react-native", sentry_frameworks()));  // 92
  c.push_back(group("Sentry iOS frameworks", ".cache/sentry-react-native", sentry_frameworks()));          // 93
  c.push_back(leaf("gluestack-ui cache", ".gluestack/cache",                                               // 94
                   "the gluestack-ui CLI clones it again the next time it adds a component"));
  // The rebuild text speaks of new results, so the note has to add that the old ones are lost for
  // good.
  c.push_back(leaf("Maestro test results", ".maestro/tests", "Maestro writes new ones on the next test run"  // 95
                   )
                  .note("screenshots and logs of past test runs, which nothing makes again"));
  c.push_back(group("App update downloads", "Library/Application Support/Caches", update_downloads()));  // 96
  c.push_back(group("App update downloads", "Library/Caches", update_downloads()));                      // 97
  // The version kind is on the compiler folders alone, whose names end in a version: in
  // kotlin-native-prebuilt-macos-aarch64-N, {any} is macos-aarch64-N. The other two are fixed
  // names shared by all versions.
  c.push_back(group(
      "Kotlin/Native", ".konan",  // 98
      {leaf("Kotlin/Native version", "kotlin-native-prebuilt-{any}",
            "Gradle downloads it again for a project that uses this Kotlin version")
           .version(kinds::versioned_engine()),
       leaf("Kotlin/Native toolchains", "dependencies",
            "Kotlin/Native downloads its toolchains again on the next build")
           .note("several GB to download again on the next Kotlin/Native build"),
       leaf("Kotlin/Native cache", "cache", "Kotlin/Native builds its caches again; the next build takes longer")}));
  // The depth separates the two children: marketplace, plugin and version make three levels, while
  // an unfinished download lies directly in the cache folder.
  c.push_back(group("Claude Code plugins", ".claude/plugins/cache",  // 99
                    {leaf("Old Claude Code plugin version", "{any}/{any}/{any}",
                          "Claude Code installs the plugin again from its marketplace if you add it back")
                         .version(kinds::agent_plugin_version()),
                     leaf("Unfinished Claude Code plugin download", "temp_git_{any}",
                          "Claude Code left it while installing a plugin; nothing uses it")
                         .version(kinds::agent_temp_folder())}));
  c.push_back(group("Codex temporary repositories", ".codex/.tmp",  // 100
                    {leaf("Codex temporary repository", "git-{any}",
                          "Codex makes these while it works and leaves them behind; nothing uses them once it is done")
                         .version(kinds::agent_temp_folder())}));
  c.push_back(leaf("Copilot CLI logs", ".copilot/logs",  // 101
                   "Copilot starts new logs; old ones change nothing it does"));
  // The app's folder name is left open, and the fixed tail vm_bundles/claudevm.bundle does the
  // narrowing within a parent that holds the data of many apps.
  c.push_back(group("Claude Cowork VMs", "Library/Application Support",  // 102
                    {leaf("Claude Cowork VM", "{any}/vm_bundles/claudevm.bundle",
                          "Claude downloads it again the next time Cowork needs it")
                         .note("Claude downloads it again (about 1.3 GB) the next time Cowork needs it, and needs "
                               "15 GB free for that")
                         .version(kinds::agent_vm())}));
  // The same children as entries 85 to 88. Standing at the end, these two leave the numbers of the
  // entries before them as they are; next to entry 85 they would shift what follows by two.
  c.push_back(group("VS Code extensions", ".vscode-insiders/extensions", old_extensions()));  // 103
  c.push_back(group("VS Code extensions", ".vscode-oss/extensions", old_extensions()));       // 104
  return c;
}

}  // namespace

// Makes the list usable outside the unnamed namespace. This span and the ones below view the same
// arrays the entries use, so there is no second copy to keep in step.
const std::span<const std::string_view> kSkipRuntimes = kK1;
const std::span<const std::string_view> kSkipGradleKeystore = kK2;
const std::span<const std::string_view> kSkipCertifi = kK3;
const std::span<const std::string_view> kSkipPlugins = kK4;

namespace {

// Moves each top-level place to where this platform keeps it. The moved patterns are kept for
// the program's life, as every text of the catalogue is.
std::vector<CacheSpec> placed(std::vector<CacheSpec> entries) {
  // A forward_list never moves its nodes, so a view of an earlier text stays valid as more are
  // added. In a vector of strings, growth could move short texts and leave patterns dangling.
  // Being static, it also outlives this call.
  static std::forward_list<std::string> texts;
  // Just the top level needs moving, because a child's pattern continues its parent's and follows
  // it.
  for (CacheSpec& top : entries) {
    std::optional<std::string> here = core::places::pattern(top.pattern);
    if (!here) {
      // An entry with no place on this platform stays in the table under kNowhere. Erasing it
      // would shift the numbers of all the entries after it.
      top.pattern = kNowhere;
    } else if (*here != top.pattern) {
      // Stored just when the text really changed; otherwise the pattern keeps pointing at its
      // literal. emplace_front() returns the stored string, so the pattern views that one and not
      // the local, which ends with this round of the loop.
      top.pattern = texts.emplace_front(std::move(*here));
    }
  }
  return entries;
}

}  // namespace

// The table is built on the first call, which the language makes thread-safe, and later calls
// return the same one. It is const and never rebuilt, so references to entries stay valid until
// the program exits.
const std::vector<CacheSpec>& catalogue() {
  // The texts in placed() are created while this is still being initialised, so at exit the table
  // is destroyed first and its patterns never outlive their strings.
  static const std::vector<CacheSpec> table = placed(build());
  return table;
}

}  // namespace quorvel::safety::cache
