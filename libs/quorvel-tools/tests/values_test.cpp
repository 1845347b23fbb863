// The checks on values tools print before they reach a command line, and hint quoting.
#include <gtest/gtest.h>

#include <cstdlib>

#include "quorvel/tools/values.h"

namespace quorvel::tools::values {
namespace values_test {

// Runs tables of texts through five predicates that decide whether a printed value has the
// expected form, then quotes texts with shell_word and lets a real /bin/sh read them back. The
// predicates are pure text checks, while the quoting test needs a working shell and printf. kHex64
// is the 64-digit lowercase body that the docker rows share, with the "sha256:" prefix for images
// and bare for containers.
const std::string kHex64(64, 'a');

TEST(PrintedValues, EachFormAcceptsItsOwnAndRefusesOptionsAndSpecialWords) {
  using Check = bool (*)(std::string_view);
  // Refused rows stay close to accepted ones, so that one rule decides. "-A1B2C3D" still has 8
  // characters, which leaves the UUID at 36 and only the leading dash wrong; the next row loses
  // its last digit and has 35.
  const struct {
    const char* what;
    Check check;
    std::string text;
    bool ok;
  } cases[] = {
      {"udid", is_uuid, "0A1B2C3D-4E5F-6789-ABCD-EF0123456789", true},
      {"udid", is_uuid, "0a1b2c3d-4e5f-6789-abcd-ef0123456789", true},
      {"udid", is_uuid, "-A1B2C3D-4E5F-6789-ABCD-EF0123456789", false},
      {"udid", is_uuid, "0A1B2C3D-4E5F-6789-ABCD-EF012345678", false},
      {"udid", is_uuid, "0A1B2C3DX4E5F-6789-ABCD-EF0123456789", false},
      {"udid", is_uuid, "booted", false},
      {"udid", is_uuid, "all", false},
      {"image", is_docker_image_id, "sha256:" + kHex64, true},
      {"image", is_docker_image_id, kHex64, false},
      {"image", is_docker_image_id, "sha256:" + std::string(64, 'A'), false},
      {"image", is_docker_image_id, "sha256:" + kHex64 + "0", false},
      {"image", is_docker_image_id, "-a", false},
      {"container", is_docker_container_id, kHex64, true},
      {"container", is_docker_container_id, "--format=x", false},
      {"model", is_ollama_model, "llama3:latest", true},
      {"model", is_ollama_model, "hf.co/org/Model-7B.gguf:Q4_K_M", true},
      {"model", is_ollama_model, "registry.example:5000/team/m:v1", true},
      {"model", is_ollama_model, "-rf:latest", false},
      {"model", is_ollama_model, "a/-x:latest", false},
      {"model", is_ollama_model, "x;touch y:latest", false},
      {"model", is_ollama_model, "m :latest", false},
      {"model", is_ollama_model, "all", false},
      {"model", is_ollama_model, "a/", false},
      {"model", is_ollama_model, "", false},
      {"toolchain", is_toolchain, "stable-aarch64-apple-darwin", true},
      {"toolchain", is_toolchain, "1.75.0", true},
      {"toolchain", is_toolchain, "--help", false},
      {"toolchain", is_toolchain, "all", false},
      {"toolchain", is_toolchain, "a b", false},
      {"toolchain", is_toolchain, "n\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.check(c.text), c.ok) << c.what << ": " << c.text;
}

// Each quoted word, given to a real shell, comes back as the same bytes.
TEST(PrintedValues, ShellWordRunsAsShown) {
  const struct {
    std::string text;
    std::string word;
  } cases[] = {
      {"nginx:1.25", "nginx:1.25"},
      {"/Users/me/src/app", "/Users/me/src/app"},
      {"/Users/me/My Projects/app", "'/Users/me/My Projects/app'"},
      {"x;touch pwned", "'x;touch pwned'"},
      {"it's", "'it'\\''s'"},
      {"$(id)`id`", "'$(id)`id`'"},
      {"", "''"},
      {"a\nb", "'a\nb'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_word(c.text), c.word);
    // Exit status 0 needs `test` to see exactly one word on each side of the `=`. Command
    // substitution drops trailing newlines, so a row ending in one would fail here even when
    // quoted correctly.
    const std::string line = "printf '%s|' " + shell_word(c.text) + " > /dev/null && test \"$(printf '%s' " +
                             shell_word(c.text) + ")\" = " + shell_word(c.text);
    // The line holds single quotes of its own, so quoting it whole exercises nested quoting in
    // each row.
    EXPECT_EQ(std::system(("/bin/sh -c " + shell_word(line)).c_str()), 0) << c.text;
  }
}

}  // namespace values_test
}  // namespace quorvel::tools::values
