// Secrets as developers paste them, in Claude Code and Codex transcripts, searched the way a
// user would: the words beside a secret find its message and no excerpt shows any of the secret;
// a piece of a secret finds its message with the whole secret hidden; ordinary words stay readable.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/desktop/search.h"
#include "quorvel/desktop/search_excerpt.h"
#include "secret_forms.h"
#include "testkit.h"

namespace quorvel::desktop::search {
namespace search_secrets_test {

namespace fs = std::filesystem;
using core::Json;
using secret_forms::Form;

const std::string B(kBullets);

Json claude_line(const std::string& text) {
  return {{"type", "user"}, {"sessionId", "s"}, {"message", {{"role", "user"}, {"content", text}}}};
}

Json codex_line(const std::string& text) {
  return {{"type", "response_item"},
          {"payload",
           {{"type", "message"},
            {"role", "assistant"},
            {"content", Json::array({{{"type", "output_text"}, {"text", text}}})}}}};
}

class SearchSecretsTest : public ::testing::Test {
 protected:
  // Writes each message as a line of one Claude Code transcript and of one Codex rollout.
  void write(const std::vector<std::string>& messages) {
    std::string claude, codex;
    for (const std::string& message : messages) {
      claude += claude_line(message).dump() + "\n";
      codex += codex_line(message).dump() + "\n";
    }
    home_.file(".claude/projects/-p/s.jsonl", claude);
    home_.file(".codex/sessions/rollout-s.jsonl", codex);
  }

  std::vector<Hit> search(const std::string& query) const {
    std::vector<Hit> hits;
    run(files(context_, {}), query, {}, [&](Hit hit) { hits.push_back(std::move(hit)); });
    return hits;
  }

  testkit::TempHome home_;
  adapters::Context context_ = adapters::Context::for_home(home_.home());
};

// The first piece of `secret` (6 characters, or all of a shorter one) that `excerpt` shows;
// empty when it shows none.
std::string shown(const std::string& excerpt, const std::string& secret) {
  const std::size_t piece = std::min<std::size_t>(6, secret.size());
  for (std::size_t at = 0; at + piece <= secret.size(); ++at) {
    if (excerpt.find(secret.substr(at, piece)) != std::string::npos) return secret.substr(at, piece);
  }
  return {};
}

std::vector<std::string> messages_of(const std::vector<Form>& table) {
  std::vector<std::string> messages;
  for (const Form& form : table) messages.push_back(form.message);
  for (const secret_forms::Ordinary& text : secret_forms::ordinary()) messages.push_back(text.message);
  return messages;
}

// The words beside each secret find its message in both transcripts, and no excerpt shows a
// piece of any secret of the table. (The excerpt's own tests show every word beside.)
TEST_F(SearchSecretsTest, NoExcerptShowsAnyPieceOfASecret) {
  const std::vector<Form> table = secret_forms::forms();
  write(messages_of(table));
  for (const Form& form : table) {
    const std::string& query = form.beside.front();
    const std::vector<Hit> hits = search(query);
    EXPECT_GE(hits.size(), 2u) << form.name << ", searched for " << query;
    for (const Hit& hit : hits) {
      const std::string excerpt = hit.before + hit.matched + hit.after;
      for (const Form& other : table) {
        for (const std::string& secret : other.secrets) {
          EXPECT_EQ(shown(excerpt, secret), "") << other.name << " shown searching for " << query << " (" << form.name
                                                << "): " << excerpt;
        }
      }
    }
  }
}

// The bug: a piece of a secret searched showed the secret around it. The match widens to the
// whole hidden word and shows as bullets, and nothing else of any secret shows beside it.
TEST_F(SearchSecretsTest, APieceOfASecretShowsOnlyBullets) {
  const std::vector<Form> table = secret_forms::forms();
  write(messages_of(table));
  for (const Form& form : table) {
    for (const std::string& piece : form.pieces) {
      const std::vector<Hit> hits = search(piece);
      EXPECT_GE(hits.size(), 2u) << form.name << ", searched for " << piece;
      for (const Hit& hit : hits) {
        EXPECT_EQ(hit.matched, B) << form.name << ": " << piece;
        for (const std::string& secret : form.secrets) {
          EXPECT_EQ(shown(hit.before + hit.matched + hit.after, secret), "")
              << form.name << ": " << piece << " showed " << hit.before << "[" << hit.matched << "]" << hit.after;
        }
      }
    }
  }
}

// A message holding the query twice makes one hit at the first place, also when that place is
// inside a hidden word.
TEST_F(SearchSecretsTest, TheFirstOccurrenceIsTheMatchEvenWhenHidden) {
  const std::string ghp = "ghp_" + secret_forms::fake(secret_forms::kAlnum, 36, 40);
  write({"push with " + ghp + " please; ghp_ tokens expire"});
  const std::vector<Hit> hits = search("ghp_");
  ASSERT_EQ(hits.size(), 2u);
  for (const Hit& hit : hits) {
    EXPECT_EQ(hit.before, "push with ");
    EXPECT_EQ(hit.matched, B);
    EXPECT_EQ(hit.after, " please; ghp_ tokens expire");
  }
}

TEST_F(SearchSecretsTest, OrdinaryWordsStayReadable) {
  const std::vector<secret_forms::Ordinary> texts = secret_forms::ordinary();
  std::vector<std::string> messages;
  for (const secret_forms::Ordinary& text : texts) messages.push_back(text.message);
  write(messages);
  for (const secret_forms::Ordinary& text : texts) {
    const std::vector<Hit> hits = search(text.query);
    ASSERT_EQ(hits.size(), 2u) << text.query;
    for (const Hit& hit : hits) EXPECT_EQ(hit.before + hit.matched + hit.after, text.message) << text.query;
  }
}

}  // namespace search_secrets_test
}  // namespace quorvel::desktop::search
