// Files a cloned project or a build tool could leave, each under its size limit, nested or
// spelled to break the readers: the real `quorvel scan` and `quorvel clean --dry-run` finish on
// every one and count the file as unreadable.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "clean_fixture.h"
#include "quorvel/core/json.h"
#include "quorvel/devices/ios_apps.h"
#include "testkit.h"

namespace quorvel::cli {
namespace hostile_files_test {

namespace fs = std::filesystem;
using testing::CleanHome;
using testing::Outcome;

std::string repeated(std::string_view part, int n, std::string_view separator) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += separator;
    out += part;
  }
  return out;
}

std::string be32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// A binary property list of `levels` arrays, each holding the next.
std::string binary_nest(std::uint32_t levels) {
  std::string b = "bplist00";
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t i = 0; i < levels; ++i) {
    offsets.push_back(static_cast<std::uint32_t>(b.size()));
    b += i + 1 < levels ? "\xA1" + be32(i + 1) : std::string("\xA0");
  }
  const auto table = static_cast<std::uint32_t>(b.size());
  for (std::uint32_t o : offsets) b += be32(o);
  std::string trailer(32, '\0');
  trailer[6] = 4;
  trailer[7] = 4;
  trailer.replace(12, 4, be32(levels));
  trailer.replace(28, 4, be32(table));
  return b + trailer;
}

std::string xml_nest(int levels) {
  return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + repeated("<array>", levels, "") +
         repeated("</array>", levels, "") + "</plist>";
}

// A DerivedData record naming its workspace twice, the second time spelled as `second`.
std::string workspace_twice(std::string_view second) {
  return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>WorkspacePath</key><string>/a</string>" +
         std::string(second) + "<string>/b</string></dict></plist>";
}

class HostileFiles : public CleanHome {
 protected:
  HostileFiles() {
    write_settings();
    make_app();
    // A versioned cache makes the scan read the projects' version files (mise.toml among them).
    testkit::write_file(home / ".nvm/versions/node/v20.1.0/bin/node", "node\n");
  }

  fs::path derived_data() const { return home / "Library/Developer/Xcode/DerivedData"; }

  // Both commands run to their end; the scan's report is given.
  core::Json scan_and_dry_run() const {
    const Outcome scan = run({"scan", projects.string(), "--json"});
    EXPECT_FALSE(scan.signaled);
    EXPECT_EQ(scan.status, 0) << scan.err.substr(0, 2000);
    const Outcome dry = run({"clean", "--dry-run", "--json"});
    EXPECT_FALSE(dry.signaled);
    EXPECT_EQ(dry.status, 0) << dry.err.substr(0, 2000);
    EXPECT_TRUE(core::Json::accept(dry.out)) << dry.out.substr(0, 2000);
    core::Json report = core::Json::parse(scan.out, nullptr, false);
    EXPECT_TRUE(report.is_object() && report.contains("artifacts")) << scan.out.substr(0, 2000);
    return report.is_object() ? report : core::Json::object();
  }
};

// The reasons the scan gives for the app's node_modules.
std::string node_modules_reasons(const core::Json& report) {
  for (const core::Json& artifact : report.value("artifacts", core::Json::array()))
    if (artifact["kind"] == "node_modules") return artifact["assessment"]["reasons"].dump();
  return {};
}

// A dotted key of 15,000 parts (30 KB) or a header of 30,000 parts once crashed both commands.
TEST_F(HostileFiles, DeepProjectRulesBlockWhatTheyWouldKeep) {
  const std::vector<std::string> texts = {
      "version = 1\n" + repeated("a", 15000, ".") + " = 1\n",
      "version = 1\n[" + repeated("a", 30000, ".") + "]\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    testkit::write_file(projects / "app/.quorvel.toml", text);
    const core::Json report = scan_and_dry_run();
    EXPECT_NE(node_modules_reasons(report).find("can't be read (TOML syntax error: nesting deeper than 128 levels)"),
              std::string::npos)
        << node_modules_reasons(report);
  }
}

TEST_F(HostileFiles, DeepMiseFileIsAnIssueOfTheScan) {
  testkit::write_file(projects / "app/mise.toml", "[tools]\n" + repeated("a", 15000, ".") + " = 1\n");
  const core::Json report = scan_and_dry_run();
  const std::string issues = report.value("issues", core::Json::array()).dump();
  EXPECT_NE(issues.find("mise.toml: TOML syntax error: nesting deeper than 128 levels at line 2"), std::string::npos)
      << issues;
}

// A 900 KB info.plist of 60,000 nested arrays, or 100,000 binary levels, once crashed the scan.
TEST_F(HostileFiles, DeepDerivedDataRecordsAreUnreadable) {
  const std::vector<std::pair<std::string, std::string>> records = {
      {"Xml-abc/info.plist", xml_nest(60000)},
      {"Bin-abc/info.plist", binary_nest(100000)},
      {"App-abc/Build/Products/Debug-iphonesimulator/App.app/Info.plist", xml_nest(60000)},
  };
  for (const auto& [name, bytes] : records) {
    testkit::write_file(derived_data() / name, bytes);
    EXPECT_FALSE(devices::ios::DerivedDataInfo::read(derived_data() / name)) << name;
  }
  testkit::write_file(derived_data() / "App-abc/info.plist", workspace_twice("<key>Other</key>"));
  EXPECT_TRUE(devices::ios::DerivedDataInfo::read(derived_data() / "App-abc/info.plist"));
  scan_and_dry_run();
}

// Spellings of a repeated key the parser reads as one, each once missed by the repeat check.
TEST_F(HostileFiles, RepeatedWorkspaceKeyInAnySpellingIsUnreadable) {
  const std::vector<std::string> spellings = {
      "<key><![CDATA[WorkspacePath]]></key>",
      "<key>Workspace<!-- x -->Path</key>",
      "<key>WorkspacePath</key >",
  };
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    const fs::path record = derived_data() / ("Dup-" + std::to_string(i)) / "info.plist";
    testkit::write_file(record, workspace_twice(spellings[i]));
    EXPECT_FALSE(devices::ios::DerivedDataInfo::read(record)) << spellings[i];
  }
  scan_and_dry_run();
}

}  // namespace hostile_files_test
}  // namespace quorvel::cli
