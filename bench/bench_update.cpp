// bench_update [MB] [work folder]
// The updater's two costly steps on a generated archive (200 MB by default), each beside a peer
// measured in the same run on the same bytes: the signature check (the archive mapped and
// checked, as an install does) beside `minisign -Vm` with the same key and signature, and the
// download from a loopback server beside `curl -o` of the same address. Each figure is the best
// of five rounds; the rounds alternate between ours and the peer's.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <functional>
#include <string>

#include "bench_kit.h"
#include "quorvel/core/fd.h"
#include "quorvel/desktop/updater/fetch.h"
#include "quorvel/desktop/updater/minisign.h"
#include "updater/http_server.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

// A .tar.gz holding the program and `megabytes` of noise, which gzip can't shrink.
void write_archive(const fs::path& out, std::size_t megabytes) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) bench::die("write " + out.string());
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "quorvel-desktop");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0755);
  archive_entry_set_size(entry, static_cast<la_int64_t>(megabytes << 20));
  archive_write_header(a, entry);
  std::string block(1 << 20, '\0');
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::size_t m = 0; m < megabytes; ++m) {
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(block.data() + i, &state, 8);
    }
    archive_write_data(a, block.data(), block.size());
  }
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
}

std::string read_text(const fs::path& p) {
  std::string out;
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) bench::die("read " + p.string());
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
  std::fclose(f);
  return out;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_update: %s\n", what.c_str());
  std::exit(1);
}

double millis(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Pair {
  double ours = 1e300;
  double peer = 1e300;
};

// Best of the rounds, ours and the peer's in turn.
Pair best_of(const std::function<void()>& ours, const std::function<void()>& peer) {
  Pair best;
  for (int i = 0; i < kRounds; ++i) {
    best.ours = std::min(best.ours, millis(ours));
    best.peer = std::min(best.peer, millis(peer));
  }
  return best;
}

Pair bench_verify(const fs::path& work, const fs::path& file) {
  const auto key = desktop::updater::read_public_key(read_text(work / "key.pub"));
  const auto signature = desktop::updater::read_signature(read_text(file.string() + ".minisig"));
  if (!key || !signature) bench::die("read the key or the signature");
  core::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  return best_of(
      [&] {
        if (!desktop::updater::verify_file(fd.get(), *key, *signature)) bench::die("our check refused the archive");
      },
      [&] {
        if (bench::run({"minisign", "-Vm", file.string(), "-p", (work / "key.pub").string(), "-q"}) != 0) {
          bench::die("minisign -Vm refused the archive");
        }
      });
}

Pair bench_download(const fs::path& work, const fs::path& file) {
  testkit::LoopbackServer server;
  server.route("/update.tar.gz", testkit::LoopbackServer::Route::of_file(file));
  const auto url = server.url("/update.tar.gz");
  const auto size = fs::file_size(file);
  desktop::updater::Transport transport;
  transport.allow_http = true;
  // The generated archive is larger than the program's own ceiling allows an update to be.
  transport.max_archive_bytes = std::max<std::uint64_t>(transport.max_archive_bytes, size);
  return best_of(
      [&] {
        // As an install does: an unnamed file in the download folder, bounded by the size the
        // feed states.
        core::Fd fd(::open(work.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        auto got = desktop::updater::download(url, fd.get(), transport, size);
        if (!got) fail("our download: " + got.error());
        if (*got != size) fail("our download took " + std::to_string(*got) + " of " + std::to_string(size) + " bytes");
      },
      [&] {
        if (bench::run({"curl", "-s", "-o", (work / "curl.tar.gz").string(), url}) != 0) bench::die("curl -o");
        if (fs::file_size(work / "curl.tar.gz") != size) bench::die("curl's download");
        fs::remove(work / "curl.tar.gz");
      });
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 200;
  char pattern[] = "/var/tmp/bench-update-XXXXXX";
  const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::path(::mkdtemp(pattern));
  fs::create_directories(work);
  const auto file = work / "update.tar.gz";
  write_archive(file, megabytes);
  if (bench::run({"minisign", "-G", "-W", "-f", "-p", (work / "key.pub").string(), "-s", (work / "key.sec").string()}) != 0 ||
      bench::run({"minisign", "-S", "-s", (work / "key.sec").string(), "-m", file.string()}) != 0) {
    bench::die("minisign could not make a key or sign");
  }
  const auto archive_mb = static_cast<double>(fs::file_size(file)) / 1e6;
  (void)read_text(file);  // both checks start from the page cache

  const auto verify = bench_verify(work, file);
  std::printf("verify %.1f MB: ours %.1f ms, minisign -Vm %.1f ms\n", archive_mb, verify.ours, verify.peer);
  const auto download = bench_download(work, file);
  std::printf("download %.1f MB: ours %.1f ms, curl -o %.1f ms\n", archive_mb, download.ours, download.peer);
  if (argc <= 2) fs::remove_all(work);
  std::printf("ratio verify/minisign=%.2f download/curl=%.2f\n", verify.ours / verify.peer, download.ours / download.peer);
  return 0;
}
