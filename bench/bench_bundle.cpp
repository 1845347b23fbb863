// bench_bundle: how much the interface's page costs to load, beside a bare React page.
//
// In one run it builds, with the interface's own Vite and minifier (its node_modules), the
// interface in production mode and a bare Vite React page (react, react-dom, one component), each
// into a temporary folder. Every built file is compressed with Brotli as the program embeds it
// (highest quality, default window). It prints the bytes of what each page loads at start (the
// script and style sheet its index.html names), then the files loaded on demand (the language
// catalogues) apart, the total the program embeds, and last `ratio bundle/bare=X.XX` (goal <= 3.0).
//
// Usage: bench_bundle [--keep]   (--keep leaves the temporary folder and names it)

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_kit.h"

namespace fs = std::filesystem;

namespace {

constexpr double kGoal = 3.0;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) bench::die("read " + path.native());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file's bytes once compressed as the program's embedding tool does.
std::size_t brotli_bytes(const fs::path& path) {
  const std::string content = read_file(path);
  const auto ext = path.extension().native();
  const bool text = ext == ".js" || ext == ".css" || ext == ".html" || ext == ".svg" || ext == ".json";
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             content.size(), reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                             out.data())) {
    errno = 0;
    bench::die("brotli " + path.native());
  }
  return size;
}

// Runs Vite's build of the page at `root` into `out`, its output kept in `log`.
void vite_build(const fs::path& root, const fs::path& out, const fs::path& log) {
  const std::string vite = std::string(BUNDLE_INTERFACE) + "/node_modules/vite/bin/vite.js";
  const int rc = bench::run({BUNDLE_NODE, vite, "build", root.native(), "--mode", "production", "--outDir", out.native(),
                             "--emptyOutDir", "--logLevel", "warn"},
                            log.c_str());
  if (rc != 0) {
    errno = 0;
    bench::die("vite build of " + root.native() + " exited " + std::to_string(rc) + " (see " + log.native() + ")");
  }
}

// The files index.html loads at start: its module scripts, module preloads and style sheets,
// as paths inside `dist`.
std::vector<fs::path> start_files(const fs::path& dist) {
  const std::string html = read_file(dist / "index.html");
  static const std::regex tag(R"(<(script|link)\b[^>]*>)");
  static const std::regex src(R"re(\b(?:src|href)="/?([^"]+)")re");
  static const std::regex loads(R"re(<script\b|rel="(?:stylesheet|modulepreload)")re");
  std::vector<fs::path> files;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it) {
    const std::string t = it->str();
    std::smatch m;
    if (std::regex_search(t, loads) && std::regex_search(t, m, src)) files.push_back(dist / m[1].str());
  }
  if (files.empty()) {
    errno = 0;
    bench::die("no script in " + (dist / "index.html").native());
  }
  return files;
}

struct Page {
  std::size_t start = 0;                       // Brotli bytes loaded at start
  std::map<std::string, std::size_t> later;    // Brotli bytes of each other script, by file name
  std::size_t embedded = 0;                    // Brotli bytes of every built file
};

// A built file's name without Vite's content hash, a dash and 8 characters that may hold a dash
// themselves: "assets/fr-Bu-Ay7NT.js" gives "fr".
std::string stem_of(const fs::path& file) {
  const std::string stem = file.stem().native();
  constexpr std::size_t hash = 8;
  return stem.size() > hash + 1 && stem[stem.size() - hash - 1] == '-' ? stem.substr(0, stem.size() - hash - 1) : stem;
}

Page measure(const char* name, const fs::path& dist) {
  Page page;
  std::set<fs::path> at_start;
  for (const auto& file : start_files(dist)) {
    const std::size_t bytes = brotli_bytes(file);
    at_start.insert(file);
    page.start += bytes;
    std::printf("%s start %-28s %8zu B\n", name, fs::relative(file, dist).c_str(), bytes);
  }
  std::vector<fs::path> all;
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file()) all.push_back(entry.path());
  std::sort(all.begin(), all.end());
  for (const auto& file : all) {
    const std::size_t bytes = brotli_bytes(file);
    page.embedded += bytes;
    if (!at_start.count(file) && file.extension() == ".js") page.later[stem_of(file)] = bytes;
  }
  std::printf("%s start total %zu B\n", name, page.start);
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  const bool keep = argc > 1 && std::strcmp(argv[1], "--keep") == 0;
  std::string tmpl = (fs::temp_directory_path() / "bench_bundle-XXXXXX").native();
  if (!::mkdtemp(tmpl.data())) bench::die("mkdtemp");
  const fs::path work = tmpl;

  // The bare page is built from a copy beside the interface's node_modules, so both builds use
  // the same Vite, React plugin and minifier.
  const fs::path bare = work / "bare";
  fs::copy(BUNDLE_BARE, bare, fs::copy_options::recursive);
  fs::create_directory_symlink(fs::path(BUNDLE_INTERFACE) / "node_modules", bare / "node_modules");

  vite_build(BUNDLE_INTERFACE, work / "interface-dist", work / "interface.log");
  vite_build(bare, work / "bare-dist", work / "bare.log");

  const Page app = measure("interface", work / "interface-dist");
  const Page base = measure("bare", work / "bare-dist");

  std::size_t later = 0;
  for (const auto& [file, bytes] : app.later) {
    std::printf("interface on demand %-10s %8zu B\n", file.c_str(), bytes);
    later += bytes;
  }
  std::printf("interface on demand total %zu B in %zu files\n", later, app.later.size());
  std::printf("interface embedded total %zu B (every built file)\n", app.embedded);
  std::printf("bare embedded total %zu B\n", base.embedded);

  if (keep) std::printf("kept %s\n", work.c_str());
  else fs::remove_all(work);
  const double ratio = static_cast<double>(app.start) / static_cast<double>(base.start);
  std::printf("goal <= %.1f: %s\n", kGoal, ratio <= kGoal ? "met" : "missed");
  std::printf("ratio bundle/bare=%.2f\n", ratio);
  return 0;
}
