#pragma once
// The toolchains rustup has installed, as tool items of the tool "rustup". One is offered for
// `rustup toolchain uninstall` only when nothing visible still needs it: it is not the default,
// no directory override uses it, no scanned project pins it in a rust-toolchain file, and
// RUSTUP_TOOLCHAIN is not set. Everything else is shown only, with the reason.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/result.h"
#include "quorvel/tools/entry.h"

namespace quorvel::tools::rustup {

// A toolchain as `rustup toolchain list` prints it.
struct Toolchain {
  std::string name;  // as listed, host triple included
  bool is_default = false;

  bool operator==(const Toolchain&) const = default;
};

// Why a rust-toolchain file can't be used: the read failure's or the TOML reader's text, or
// "unexpected contents".
struct PinError {
  std::string text;
};

// The toolchains rustup lists, in listing order, with their items' verdicts. Nothing when rustup
// is not in the program folders or its listing fails. `repos` are the scanned repositories whose
// rust-toolchain files are read; they are kept in each offered item's action so that a re-read
// judges against the same projects.
std::vector<ToolEntry> discover(const std::vector<std::filesystem::path>& repos, const core::CancellationToken& token,
                                std::int64_t now_ms);

// The toolchain the rust-toolchain.toml (or else the legacy rust-toolchain) file in `repo` pins,
// normalized; none when there is no such file or it names no channel. Only a regular file is
// read (links followed), opened without blocking.
Result<std::optional<std::string>, PinError> read_pin(const std::filesystem::path& repo);

// The name every comparison uses: trimmed, without one of the host endings "-aarch64-apple-darwin",
// "-x86_64-apple-darwin", "-aarch64-unknown-linux-gnu", "-x86_64-unknown-linux-gnu" (each at most
// once, in that order), and a version of digits and points without its final ".0"s as long as a
// point stays: "1.75.0-aarch64-apple-darwin" is "1.75", "2.0.0" is "2.0", "1.80.1" stays.
std::string normalize(std::string_view toolchain);

// The toolchains of a `rustup toolchain list` output: each trimmed line that is not empty and
// does not begin with "no installed" names one by its first word. It is the default when the
// parenthesised lists after the name ("(default)", "(active, default)") hold the word "default"
// among their ", "-separated pieces; "(active)" alone is not.
std::vector<Toolchain> parse_toolchains(std::string_view listing);

// The normalized toolchains of a `rustup override list` output: the last word of each trimmed line
// that is not empty and does not begin with "no overrides".
std::vector<std::string> parse_overrides(std::string_view listing);

}  // namespace quorvel::tools::rustup
