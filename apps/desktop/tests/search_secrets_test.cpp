// Secrets as developers paste them, in Claude Code and Codex transcripts, searched the way a
// user would: by the words beside them and by a piece of the secret. No excerpt may show any of
// a secret; ordinary words stay readable. Every secret here is fake but shaped as the real ones.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/desktop/search.h"
#include "quorvel/desktop/search_excerpt.h"
#include "testkit.h"

namespace quorvel::desktop::search {
namespace search_secrets_test {

namespace fs = std::filesystem;
using core::Json;

const std::string B(kBullets);
constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr std::string_view kHex = "0123456789abcdef";

// `length` characters of `alphabet` drawn from `seed`, the same on every run.
std::string fake(std::string_view alphabet, std::size_t length, std::uint64_t seed) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    out += alphabet[(seed >> 33) % alphabet.size()];
  }
  return out;
}

std::string pem_body(std::uint64_t seed) {
  std::string body;
  for (int line = 0; line < 5; ++line) body += fake(kBase64, 64, seed + line) + "\n";
  return body + fake(kBase64, 10, seed + 9) + "==\n";
}

const std::string kRsaBlock =
    "-----BEGIN RSA PRIVATE KEY-----\n" + pem_body(1) + "-----END RSA PRIVATE KEY-----";
const std::string kOpenSshBlock =
    "-----BEGIN OPENSSH PRIVATE KEY-----\n" + pem_body(2) + "-----END OPENSSH PRIVATE KEY-----";

struct Form {
  std::string name;
  std::string message;             // holds the secret
  std::string secret;              // no excerpt may show any piece of it
  std::vector<std::string> queries;  // the words beside it and pieces of it
};

std::vector<Form> forms() {
  const std::string ghp = "ghp_" + fake(kAlnum, 36, 10);
  const std::string ghs = "ghs_" + fake(kAlnum, 36, 11);
  const std::string pat = "github_pat_" + fake(kAlnum, 22, 12) + "_" + fake(kAlnum, 59, 13);
  const std::string glpat = "glpat-" + fake(kUrlSafe, 20, 14);
  const std::string openai = "sk-proj-" + fake(kUrlSafe, 48, 15);
  const std::string anthropic = "sk-ant-api03-" + fake(kUrlSafe, 93, 16) + "-AA";
  const std::string slack_bot = "xoxb-1234567890123-1234567890123-" + fake(kAlnum, 24, 17);
  const std::string webhook = fake(kAlnum, 24, 18);
  const std::string akia = "AKIA" + fake("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 16, 19);
  const std::string aws_secret = fake(kBase64, 40, 20);
  const std::string aiza = "AIza" + fake(kUrlSafe, 35, 21);
  const std::string ya29 = "ya29." + fake(kUrlSafe, 60, 22);
  const std::string stripe = "sk_live_" + fake(kAlnum, 24, 23);
  const std::string restricted = "rk_live_" + fake(kAlnum, 24, 24);
  const std::string sendgrid = "SG." + fake(kUrlSafe, 22, 25) + "." + fake(kUrlSafe, 43, 26);
  const std::string npm = "npm_" + fake(kAlnum, 36, 27);
  const std::string pypi = "pypi-AgEIcHlwaS5vcmc" + fake(kUrlSafe, 60, 28);
  const std::string hf = "hf_" + fake(kAlnum, 34, 29);
  const std::string account_key = fake(kBase64, 86, 30) + "==";
  const std::string sas = "sv=2022-11-02&ss=b&srt=sco&sp=rl&sig=" + fake(kAlnum, 43, 31) + "%3D";
  const std::string twilio_key = "SK" + fake(kHex, 32, 32);
  const std::string twilio_sid = "AC" + fake(kHex, 32, 33);
  const std::string jwt = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6Ik" +
                          fake(kUrlSafe, 20, 34) + "." + fake(kUrlSafe, 43, 35);
  const std::string basic = "ZGVwbG95OlN1cDNyLVMzY3JldA==";
  const std::string base64_run = fake(kBase64, 44, 36);
  const std::string hex_run = fake(kHex, 32, 37);
  const std::string discord = "MTA" + fake(kAlnum, 21, 38) + "." + fake(kUrlSafe, 6, 39) + "." + fake(kUrlSafe, 27, 40);
  const std::string vault = "hvs." + fake(kUrlSafe, 24, 41);
  return {
      {"compact JSON token", "the gh config is {\"token\":\"" + ghp + "\"} now", ghp, {"gh config", "ghp_", ghp.substr(10, 8)}},
      {"compact JSON api_key", "openai.json: {\"api_key\":\"" + openai + "\"}", openai, {"openai.json", "sk-proj", openai.substr(20, 8)}},
      {"escaped JSON client_secret", "payload {\\\"client_secret\\\":\\\"Xk29-vLq8_Tz3mWp0aRb7ncE\\\"} posted",
       "Xk29-vLq8_Tz3mWp0aRb7ncE", {"payload", "client_secret", "Tz3mWp0a"}},
      {"escaped JSON password with a quote", "body {\\\"password\\\":\\\"Qu0te\\\\\\\"Inside-pw\\\"} sent", "Inside-pw",
       {"body", "Inside-pw"}},
      {"JSON password", "login.json has \"password\": \"Tr0ub4dor&3x\" in it", "Tr0ub4dor&3x", {"login.json", "Tr0ub4dor"}},
      {"JSON password with spaces", "form.json has \"password\": \"correct horse battery staple\" set",
       "correct horse battery staple", {"form.json", "horse battery"}},
      {"URL with an access token", "git clone https://x-access-token:" + ghs + "@github.com/acme/app.git", ghs,
       {"clone", "ghs_", "x-access-token", ghs.substr(12, 8)}},
      {"URL with a short GitLab token", "git remote set-url origin https://oauth2:" + glpat + "@gitlab.com/acme/app.git",
       glpat, {"set-url", "glpat-", glpat.substr(8, 8)}},
      {"database URL", "psql postgres://admin:Pg5ecret-Pw9@db:5432/app", "Pg5ecret-Pw9", {"psql", "admin", "5ecret"}},
      {"database URL with an @ in the password", "connect mysql://app:p@ss-W0rd-x@db/shop", "p@ss-W0rd-x",
       {"connect", "W0rd"}},
      {"Slack webhook", "notify via https://hooks.slack.com/services/T0A1B2C3D/B4E5F6G7H/" + webhook, webhook,
       {"notify via", "hooks.slack.com", webhook.substr(4, 8)}},
      {"short GitLab token", "my gitlab token is " + glpat, glpat, {"my gitlab", glpat.substr(6, 10)}},
      {"Markdown password", "notes.md: **Password:** Md-Pw-0x and **DB password**: Md-Pw-1y", "Md-Pw-0xMd-Pw-1y",
       {"notes.md", "Md-Pw"}},
      {"YAML password", "db.yml says\npassword: s3cr3t-V4lue\nuser: app", "s3cr3t-V4lue", {"db.yml", "V4lue"}},
      {"DB_PASS", "dotenv line DB_PASS=Zx81-pass-Qw and more", "Zx81-pass-Qw", {"dotenv", "DB_PASS", "Zx81"}},
      {"SECRET_KEY with symbols", "django SECRET_KEY=j8#kq!2z@w(v)9m$e+t&x settings", "j8#kq!2z@w(v)9m$e+t&x",
       {"django", "SECRET_KEY", "9m$e"}},
      {"Authorization Basic", "curl -H \"Authorization: Basic " + basic + "\" https://status.example.com", basic,
       {"status.example", "Authorization", basic.substr(4, 10)}},
      {"short bearer", "header Authorization: Bearer abc123XY ok", "abc123XY", {"header", "Bearer", "abc123"}},
      {"bearer without header", "sent with Bearer 9fQkz2Lm to the api", "9fQkz2Lm", {"sent with", "9fQkz"}},
      {"Proxy-Authorization", "proxy says Proxy-Authorization: Basic cHJveHk6UHIweHlQdw==", "cHJveHk6UHIweHlQdw==",
       {"proxy says", "cHJveHk6"}},
      {"Cookie header", "request Cookie: sessionid=Sx9Kq2Lm7Pz; csrftoken=Cz8Nn1Bb", "Sx9Kq2Lm7Pz; csrftoken=Cz8Nn1Bb",
       {"request", "sessionid", "Cz8Nn1Bb"}},
      {"curl -u", "curl -u deploy:Sup3r-Secr3t https://ci.example.org/api", "Sup3r-Secr3t",
       {"ci.example.org", "Sup3r"}},
      {"mysql -p", "mysql -u root -pR00tPass-77 shopdb", "R00tPass-77", {"shopdb", "R00tPass"}},
      {"sshpass", "sshpass -p Ssh-Pa55word ssh admin@host", "Ssh-Pa55word", {"admin@host", "Pa55word"}},
      {"docker login -p", "docker login -u ci -p Dk-R3g-Pw registry.example.net", "Dk-R3g-Pw",
       {"registry.example.net", "R3g-Pw"}},
      {"redis-cli -a", "redis-cli -h cache -a Rd5-s3cret ping", "Rd5-s3cret", {"cache", "s3cret"}},
      {".netrc", "cat ~/.netrc\nmachine api.example.io\n  login bot\n  password Ntrc-Pw-91\n", "Ntrc-Pw-91",
       {"api.example.io", "Ntrc"}},
      {"XML password", "settings.xml has <server><password>Mvn-Pw-7x</password></server>", "Mvn-Pw-7x",
       {"settings.xml", "Mvn-Pw"}},
      {"--api-key flag", "deployer --api-key Xk29vLq8Tz3m --region eu", "Xk29vLq8Tz3m", {"deployer", "--region", "vLq8"}},
      {"--password= flag", "backup --password=Bk-Pw-2024x done", "Bk-Pw-2024x", {"backup", "Bk-Pw"}},
      {"x-api-key header", "curl https://api.anthropic.com/v1/messages -H 'x-api-key: " + anthropic + "'", anthropic,
       {"messages", "sk-ant", anthropic.substr(30, 8)}},
      {"Anthropic key alone", "anthropic key " + anthropic, anthropic, {"anthropic key", "api03"}},
      {"GitHub fine-grained token", "fine grained " + pat, pat, {"fine grained", "github_pat_", pat.substr(40, 8)}},
      {"AWS keys", "aws creds aws_access_key_id = " + akia + " aws_secret_access_key = " + aws_secret, akia + aws_secret,
       {"aws creds", "AKIA", aws_secret.substr(10, 8)}},
      {"AWS secret key alone", "the AWS secret is " + aws_secret + ".", aws_secret, {"the AWS", aws_secret.substr(5, 8)}},
      {"Google API key", "maps uses " + aiza, aiza, {"maps uses", "AIza"}},
      {"Google OAuth token", "gcloud printed " + ya29, ya29, {"gcloud printed", "ya29."}},
      {"Stripe keys", "stripe live " + stripe + " and " + restricted, stripe + restricted, {"stripe live", "sk_live_", "rk_live_"}},
      {"SendGrid key", "mailer " + sendgrid, sendgrid, {"mailer", "SG.", sendgrid.substr(30, 8)}},
      {"npm token", ".npmrc //registry.npmjs.org/:_authToken=" + npm, npm, {"registry.npmjs", "npm_", npm.substr(10, 8)}},
      {"PyPI token", "twine upload -u __token__ -p " + pypi, pypi, {"twine", "pypi-", pypi.substr(30, 8)}},
      {"Hugging Face token", "huggingface-cli login --token " + hf, hf, {"huggingface-cli", "hf_", hf.substr(8, 8)}},
      {"Slack bot token", "slack bot " + slack_bot, slack_bot, {"slack bot", "xoxb-", slack_bot.substr(36, 8)}},
      {"Discord bot token", "discord bot " + discord, discord, {"discord bot", discord.substr(0, 8)}},
      {"Vault token", "vault login " + vault, vault, {"vault login", "hvs."}},
      {"Azure AccountKey", "DefaultEndpointsProtocol=https;AccountName=acmestore;AccountKey=" + account_key +
                               ";EndpointSuffix=core.windows.net",
       account_key, {"acmestore", "AccountKey", account_key.substr(20, 8)}},
      {"Azure SAS", "blob Endpoint=https://acme.blob.core.windows.net/;SharedAccessSignature=" + sas, sas.substr(37),
       {"blob Endpoint", "SharedAccessSignature", sas.substr(40, 8)}},
      {"Twilio keys", "twilio " + twilio_key + " for " + twilio_sid, twilio_key + twilio_sid, {"twilio", twilio_key.substr(0, 8)}},
      {"JWT", "session jwt " + jwt, jwt, {"session jwt", "eyJhbGci", jwt.substr(jwt.size() - 12, 8)}},
      {"Base64 run at a sentence's end", "the signature was " + base64_run + ".", base64_run,
       {"signature", base64_run.substr(6, 8)}},
      {"hex run in a sentence", "api hash " + hex_run + ", keep it", hex_run, {"api hash", hex_run.substr(4, 8)}},
      {"PEM block, seen from after it", "here is id_rsa:\n" + kRsaBlock + "\nthanks", kRsaBlock,
       {"thanks", "id_rsa", "END RSA", "PRIVATE KEY"}},
      {"OpenSSH block", "key file\n" + kOpenSshBlock + "\nsaved", kOpenSshBlock, {"saved", "OPENSSH", "BEGIN"}},
      {"key block cut at its start", "tail only\n" + kRsaBlock.substr(kRsaBlock.find('\n') + 70) + "\ndone",
       kRsaBlock.substr(kRsaBlock.find('\n') + 70), {"tail only", "END RSA"}},
      {"key block cut at its end", "head only\n" + kOpenSshBlock.substr(0, 120), kOpenSshBlock.substr(0, 120),
       {"head only", "BEGIN OPENSSH"}},
  };
}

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

// What an excerpt shows of a secret: the first piece of it, 6 characters or all of a shorter
// one, found in the text; empty when none is.
std::string shown(const std::string& excerpt, const std::string& secret) {
  const std::size_t piece = std::min<std::size_t>(6, secret.size());
  for (std::size_t at = 0; at + piece <= secret.size(); ++at) {
    if (excerpt.find(secret.substr(at, piece)) != std::string::npos) return secret.substr(at, piece);
  }
  return {};
}

// The bug: 20 of 36 common forms were shown in clear; no piece of any secret may show now.
TEST_F(SearchSecretsTest, NoExcerptShowsAnyPieceOfASecret) {
  const std::vector<Form> table = forms();
  std::vector<std::string> messages;
  for (const Form& form : table) messages.push_back(form.message);
  write(messages);
  for (const Form& form : table) {
    for (const std::string& query : form.queries) {
      const std::vector<Hit> hits = search(query);
      EXPECT_GE(hits.size(), 2u) << form.name << ", searched for " << query;
      for (const Hit& hit : hits) {
        const std::string excerpt = hit.before + hit.matched + hit.after;
        // Every secret of the table, since a query may find other forms' messages too.
        for (const Form& other : table) {
          EXPECT_EQ(shown(excerpt, other.secret), "") << other.name << " shown searching for " << query << " ("
                                                      << form.name << "): " << excerpt;
        }
      }
    }
  }
}

// A query that falls inside a secret shows bullets, never the secret around it.
TEST_F(SearchSecretsTest, AMatchInsideASecretIsHidden) {
  const std::string ghp = "ghp_" + fake(kAlnum, 36, 40);
  write({"push with " + ghp + " please"});
  const std::vector<Hit> hits = search("ghp_");
  ASSERT_EQ(hits.size(), 2u);
  for (const Hit& hit : hits) {
    EXPECT_EQ(hit.before, "push with ");
    EXPECT_EQ(hit.matched, B);
    EXPECT_EQ(hit.after, " please");
  }
}

TEST_F(SearchSecretsTest, OrdinaryWordsStayReadable) {
  const std::string sha = "3f2a9c1d7e4b8a6f0c5d2e9b1a7f4c3d8e6b0a2f";
  struct Case {
    std::string message;
    std::string query;
  } cases[] = {
      {"the password reset flow sends a mail", "reset flow"},
      {"our tokenizer splits on spaces", "tokenizer"},
      {"the key point is speed", "key point"},
      {"fixed in commit " + sha + " yesterday", "yesterday"},
      {"see https://github.com/acme/app/commit/" + sha + " for details", "acme"},
      {"git log shows sha: " + sha + " first", "first"},
      {"open packages/web2/src/components/forms/TextInput.tsx next", "next"},
      {"docs at https://example.com/api/v2/users/profile/settings2/page.html here", "here"},
      {"the session ended and the cookie jar was empty", "jar"},
      {"bearer tokens and basic authentication", "basic"},
      {"mysql -u root -p shopdb asks for it", "asks"},
  };
  std::vector<std::string> messages;
  for (const Case& c : cases) messages.push_back(c.message);
  write(messages);
  for (const Case& c : cases) {
    const std::vector<Hit> hits = search(c.query);
    ASSERT_EQ(hits.size(), 2u) << c.query;
    for (const Hit& hit : hits) EXPECT_EQ(hit.before + hit.matched + hit.after, c.message) << c.query;
  }
}

}  // namespace search_secrets_test
}  // namespace quorvel::desktop::search
