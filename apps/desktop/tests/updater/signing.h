#pragma once
// What the updater's tests sign and ship: a minisign key pair made with the minisign program in a
// temporary folder, signatures made by it, and .tar.gz archives written entry by entry with
// libarchive (so a test can put in names and links no honest archiver would).
#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture_command.h"
#include "quorvel/core/exec.h"
#include "testkit.h"

namespace quorvel::testkit {

inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

inline void run_minisign(core::CommandSpec spec) {
  auto out = testkit::run_fixture(std::move(spec));
  if (!out || !out->succeeded()) {
    throw std::runtime_error("minisign failed: " + (out ? out->stderr_lossy() : out.error().message()));
  }
}

// A key pair without a password, made in `dir`.
struct KeyPair {
  std::filesystem::path pub;
  std::filesystem::path sec;

  explicit KeyPair(const std::filesystem::path& dir) : pub(dir / "key.pub"), sec(dir / "key.sec") {
    std::filesystem::create_directories(dir);
    run_minisign(core::CommandSpec("minisign").args({"-G", "-W", "-f"}).arg("-p").arg(pub).arg("-s").arg(sec));
  }

  // The key as the configuration carries it.
  std::string base64() const { return to_base64(read_file(pub)); }

  // Signs `file` into `file`.minisig (the prehashed form, or the legacy whole-file form) and
  // gives the signature file's text.
  std::string sign(const std::filesystem::path& file, bool whole = false,
                   const std::string& trusted = "timestamp:0\tfile:update.tar.gz") const {
    auto spec = core::CommandSpec("minisign").arg("-S").arg("-s").arg(sec).arg("-m").arg(file).arg("-t").arg(trusted);
    if (whole) spec.arg("-l");
    run_minisign(std::move(spec));
    return read_file(file.string() + ".minisig");
  }
};

// One entry of a test archive. `data` is a file's content or a link's target.
struct TarEntry {
  enum Kind { file, folder, symlink, hardlink, fifo } kind = file;
  std::string name;
  std::string data;
  unsigned mode = 0644;
};

// Writes `entries` as a gzip-compressed tar at `out`.
inline void write_tar_gz(const std::filesystem::path& out, const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) throw std::runtime_error("cannot write the archive");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case TarEntry::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case TarEntry::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == TarEntry::file) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace quorvel::testkit
