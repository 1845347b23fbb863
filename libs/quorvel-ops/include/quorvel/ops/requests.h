#pragma once
// Agent request files: an AI agent's wish that certain folders be cleaned, carried from the
// agent-protocol server to the desktop as one small JSON file in the `requests` folder of the
// data folder. Nothing here removes anything the agent named: the writer only validates and
// writes, the reader only checks again and hands back what is left for the user to decide.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/platform_words.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::ops::requests {

inline constexpr std::uint32_t kSchema = 1;
// Paths per request, on both sides.
inline constexpr std::size_t kMaxPaths = 20;
// Characters (Unicode scalars) kept of the client name and of the reason.
inline constexpr std::size_t kMaxClientChars = 60;
inline constexpr std::size_t kMaxReasonChars = 500;
// The largest request file the reader parses; the writer refuses a longer record.
inline constexpr std::size_t kMaxFileBytes = 16384;
// Entries in the folder from which the writer refuses to add another.
inline constexpr std::size_t kMaxWaiting = 50;
// Entries one `take_all` call examines.
inline constexpr std::size_t kMaxExamined = 200;
// How old a request may be and still be taken: 24 hours.
inline constexpr std::int64_t kMaxAgeMs = 86'400'000;

inline constexpr std::string_view kTooManyWaiting = "too many requests are waiting for the user already";
inline constexpr std::string_view kTooLong =
    "this request is too long for " QUORVEL_DESKTOP_PROGRAM "; ask for fewer folders or give a shorter reason";

// One request, as written: keys in this order, compact JSON.
struct Request {
  std::uint32_t schema = kSchema;
  std::int64_t at_ms = 0;
  std::string client;
  std::vector<std::filesystem::path> paths;
  std::string reason;
  bool operator==(const Request&) const = default;
};

// The `requests` folder inside `data_dir`.
std::filesystem::path folder(const std::filesystem::path& data_dir);

// The fully resolved form of `path` when it is absolute, has no "." or ".." component, exists,
// and lies strictly inside one of `roots` (a root itself does not count) without passing through
// a symbolic link below the root. A root reached through a link accepts the path spelled through
// the link or through its target. Roots that can't be resolved are skipped. Never fails: none.
std::optional<std::filesystem::path> inside_roots(std::string_view path,
                                                  const std::vector<std::filesystem::path>& roots);

// Writes one request into the `requests` folder of `data_dir` and gives the path of the file.
// Refusals and failures are texts: "ask for 1 to 20 paths"; "{path} is not inside the folders
// Quorvel looks after (or is a link)" for the first such path; `kTooManyWaiting` with 50 or more
// entries waiting; `kTooLong` when the record would exceed `kMaxFileBytes` (no file is made);
// otherwise the system's error text. The client name is cut to 60 characters, the reason to 500.
// Two requests of one process in one millisecond get different names and both are kept.
TextResult<std::filesystem::path> submit(const std::filesystem::path& data_dir,
                                         const std::vector<std::filesystem::path>& roots,
                                         std::string_view client, const std::vector<std::string>& paths,
                                         std::string_view reason, std::int64_t at_ms);

// Takes the waiting requests: examines up to 200 entries of the `requests` folder, deletes each
// one examined (a folder with what it holds, through descriptors, never following a link or
// touching a mount: a folder that is a mount root stays), and answers the valid requests made within the last
// 24 hours of `now_ms` (and not later), each with only its paths still inside `roots` (resolved,
// sorted by component, repeats dropped), a request whose paths repeat an earlier one's dropped.
// Never fails: a missing or unreadable folder gives an empty list. With no roots nothing is
// accepted and the entries are only deleted.
std::vector<Request> take_all(const std::filesystem::path& data_dir,
                              const std::vector<std::filesystem::path>& roots, std::int64_t now_ms);

}  // namespace quorvel::ops::requests
