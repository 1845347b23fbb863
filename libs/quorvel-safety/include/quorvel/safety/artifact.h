#pragma once
// Build outputs inside projects: the fixed table of the 26 folder kinds that may be cleaned
// (dependency folders, build outputs, tool caches), the candidates a worktree's ignored entries
// offer, the text tests that find a build script writing to a folder, and the assessment that
// decides whether one such folder may be deleted.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/git/discovery.h"
#include "quorvel/core/model.h"
#include "quorvel/core/size.h"
#include "quorvel/safety/context.h"

namespace quorvel::safety {

// Where the project files that prove a folder's kind are looked for.
enum class ProofKind {
  Beside,             // in the folder that contains the candidate
  Inside,             // inside the candidate itself
  BesideOrExtension,  // beside it by name, failing that any regular file beside it with an extension
  NotNeeded,          // nowhere: the name alone is enough
};

// One row of the build-output table. Rows are constant data compiled into the program.
struct ArtifactRule {
  ProofKind proof;
  std::span<const std::string_view> proof_files;       // any one is enough
  std::span<const std::string_view> proof_extensions;  // without the dot; only for BesideOrExtension
  std::string_view name;                               // the folder name, compared byte for byte
  std::string_view rebuild;                            // how the folder comes back after removal
  std::optional<std::string_view> caveat;              // what removal costs beyond the rebuild
  bool needs_build_evidence;                           // the name is common for hand-made folders
};

namespace artifact {

inline constexpr std::size_t kRuleCount = 26;

// The table, in its fixed order.
std::span<const ArtifactRule, kRuleCount> rules();

// The rule whose name equals the path's last component (a trailing "/" ignored), or null when
// there is no last component, it is not valid UTF-8, or no row has that name.
const ArtifactRule* artifact_rule(const std::filesystem::path& path);

// The folders git reports as ignored in the worktree (the regenerable list, then the list of
// unknown value, each in stored order) that have a rule, joined to the worktree's path. Empty
// when the worktree's git state was not read.
std::vector<std::filesystem::path> artifact_candidates(const core::DiscoveredWorktree& worktree);

// The words of a script line: split at Unicode white space and at `"` `'` `;` `&` `|` `(` `)`,
// empty pieces dropped. Quotes do not protect a blank.
std::vector<std::string_view> command_words(std::string_view line);

// Whether `command` occurs in `line` as a command: preceded by the start of the line, a blank,
// `&`, `/`, `;` or `|`, and followed by the end of the line, a blank, `&`, `;` or `|`.
bool contains_command(std::string_view line, std::string_view command);

// Whether `word` names the folder `folder`: after every leading "./" and trailing "/" is taken
// away, it equals the name or begins with the name and "/". Case-sensitive.
bool mentions_folder(std::string_view word, std::string_view folder);

// The largest package.json or tsconfig.json that is read, in bytes.
inline constexpr std::uint64_t kMaxProjectFileBytes = 1'000'000;

// Proof from the project beside `path` that a build writes to the folder `name` (Gradle, Python
// packaging, a package.json script, a known build command, tsc with its outDir), phrased for the
// user; none when nothing proves it. Reads only regular files of at most
// `kMaxProjectFileBytes`, and never waits on what it opens.
std::optional<std::string> build_output_evidence(const std::filesystem::path& path, std::string_view name);

// Whether the folder at `path` may be deleted as a build output, as an assessment for
// `clean_artifact` at the context's `now_ms`. `worktree` is the git worktree that listed the
// folder and `size` its measurement; either may be null (unknown). Unless something blocks
// already, the folder is searched for an entry named ".git" or a git directory (a bare clone)
// at any depth (dependency folders too): one found blocks (`nested_repository`), a part that could not be searched leaves the
// verdict unknown. With `answers`, git's word on the folder comes from the questions asked once
// for every candidate of its worktree. With `findings`, what the size cache's measuring walk
// noted while making `size`, the search is answered from them when that measurement covers
// exactly this folder and met no problem (see tree::measured_repositories); otherwise, and
// always without them, the folder is searched. Never fails: every read problem becomes a reason.
class GitAnswers;
core::Assessment assess_artifact_cleanup(const SafetyContext& context, const std::filesystem::path& path,
                                         const core::DiscoveredWorktree* worktree, const core::SizeReport* size,
                                         GitAnswers* answers = nullptr,
                                         const core::size::RepositoryFindings* findings = nullptr);

}  // namespace artifact
}  // namespace quorvel::safety
