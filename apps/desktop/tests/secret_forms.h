#pragma once
// Secrets as developers paste them into a conversation with a coding agent, and ordinary text
// that looks a little like them, in one table for every test of the masking: the excerpt tests
// read the hidden spans of each message, the search tests put each message into a Claude Code
// and a Codex transcript and search it. Every secret here is fake but shaped as the real ones.

#include <sodium.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::desktop::search::secret_forms {

inline constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
inline constexpr std::string_view kHex = "0123456789abcdef";

// `length` characters of `alphabet` drawn from `seed`, the same on every run.
inline std::string fake(std::string_view alphabet, std::size_t length, std::uint64_t seed) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    out += alphabet[(seed >> 33) % alphabet.size()];
  }
  return out;
}

inline std::string pem_body(std::uint64_t seed) {
  std::string body;
  for (int line = 0; line < 5; ++line) body += fake(kBase64, 64, seed + line) + "\n";
  return body + fake(kBase64, 10, seed + 9) + "==\n";
}

struct Form {
  std::string name;
  std::string message;               // holds the secrets
  std::vector<std::string> secrets;  // no piece of any may be shown
  std::vector<std::string> beside;   // words beside them: found, and shown
  std::vector<std::string> pieces;   // pieces of them: searching one shows only bullets
};

inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A known token split by a line break after `first` of its characters.
inline std::string split(const std::string& token, std::size_t first, std::string_view line_break = "\n") {
  return token.substr(0, first) + std::string(line_break) + token.substr(first);
}

inline std::vector<Form> forms() {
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
  const std::string wrapped = "ghp_" + fake(kAlnum, 36, 42);
  const std::string wrapped_key = "sk-ant-api03-" + fake(kUrlSafe, 93, 43) + "-AA";
  const std::string short_head = "glpat-" + fake(kUrlSafe, 20, 44);
  const std::string rsa = "-----BEGIN RSA PRIVATE KEY-----\n" + pem_body(1) + "-----END RSA PRIVATE KEY-----";
  const std::string openssh = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + pem_body(2) + "-----END OPENSSH PRIVATE KEY-----";
  const std::string rsa_tail = rsa.substr(rsa.find('\n') + 70);
  const std::string openssh_head = openssh.substr(0, 120);
  const std::string aws_first = fake(kBase64, 21, 45);
  const std::string aws_rest = "/" + fake(kAlnum, 18, 46);
  const std::string quoted_first = fake(kBase64, 24, 47);
  const std::string quoted_rest = fake(kBase64, 16, 48);
  const std::string replied = "ghp_" + fake(kAlnum, 36, 49);
  const std::string body = pem_body(5);
  const std::string body_tail = fake(kBase64, 10, 5 + 9) + "==";
  const std::string pair = to_base64("ci-bot:Pr0se-B64-pw");
  return {
      // Keys and values in the forms they are pasted in.
      {"compact JSON token", "the gh config is {\"token\":\"" + ghp + "\"} now", {ghp}, {"gh config"}, {"ghp_", ghp.substr(10, 8)}},
      {"compact JSON api_key", "openai.json: {\"api_key\":\"" + openai + "\"}", {openai}, {"openai.json"},
       {"sk-proj", openai.substr(20, 8)}},
      {"escaped JSON client_secret", "payload {\\\"client_secret\\\":\\\"Xk29-vLq8_Tz3mWp0aRb7ncE\\\"} posted",
       {"Xk29-vLq8_Tz3mWp0aRb7ncE"}, {"payload", "client_secret"}, {"Tz3mWp0a"}},
      {"escaped JSON password with a quote", "body {\\\"password\\\":\\\"Qu0te\\\\\\\"Inside-pw\\\"} sent",
       {"Qu0te", "Inside-pw"}, {"body"}, {"Inside-pw"}},
      {"JSON escaped twice", "log {\\\\\\\"password\\\\\\\":\\\\\\\"Tw1ce-Esc-Pw\\\\\\\"} twice",
       {"Tw1ce-Esc-Pw"}, {"log {"}, {"Tw1ce"}},
      {"JSON escaped twice with a quote", "raw {\\\\\\\"db_secret\\\\\\\":\\\\\\\"Q7\\\\\\\\\\\\\\\"Deep-S3cret\\\\\\\"} end",
       {"Q7", "Deep-S3cret"}, {"raw {"}, {"Deep-S3"}},
      {"JSON with quotes as \\u0022", "dump {\\u0022password\\u0022:\\u0022U22-Pa55-w0rd\\u0022} ok",
       {"U22-Pa55-w0rd"}, {"dump {"}, {"Pa55-w0rd"}},
      {"JSON with escaped \\u0022 quotes", "dump2 {\\\\u0022api_key\\\\u0022: \\\\u0022Uu-K3y-v4lue\\\\u0022} ok",
       {"Uu-K3y-v4lue"}, {"dump2 {"}, {"K3y-v4"}},
      {"JSON password", "login.json has \"password\": \"Tr0ub4dor&3x\" in it", {"Tr0ub4dor&3x"}, {"login.json"},
       {"Tr0ub4dor"}},
      {"JSON password with spaces", "form.json has \"password\": \"correct horse battery staple\" set",
       {"correct horse battery staple"}, {"form.json"}, {"horse battery"}},
      {"Markdown password", "notes.md: **Password:** Md-Pw-0x and **DB password**: Md-Pw-1y", {"Md-Pw-0x", "Md-Pw-1y"},
       {"notes.md"}, {"Md-Pw"}},
      {"YAML password", "db.yml says\npassword: s3cr3t-V4lue\nuser: app", {"s3cr3t-V4lue"}, {"db.yml"}, {"V4lue"}},
      {"DB_PASS", "dotenv line DB_PASS=Zx81-pass-Qw and more", {"Zx81-pass-Qw"}, {"dotenv", "DB_PASS"}, {"Zx81"}},
      {"PGPASSWORD", "run PGPASSWORD=Pg-Env-5577 psql -h db", {"Pg-Env-5577"}, {"psql -h"}, {"Env-5577"}},
      {"SECRET_KEY with symbols", "django SECRET_KEY=j8#kq!2z@w(v)9m$e+t&x settings", {"j8#kq!2z@w(v)9m$e+t&x"},
       {"django", "SECRET_KEY"}, {"9m$e"}},
      {"names run together", "conf: dbpassword Lc-Db-8812, secretkey: Lc-Sk-7731, authtoken: Lc-At-5521",
       {"Lc-Db-8812", "Lc-Sk-7731", "Lc-At-5521"}, {"conf:", "secretkey", "authtoken"}, {"Db-8812", "Sk-7731", "At-5521"}},
      {"camelCase key", "config {apiKey: 'Cm3l-Ky-0099', region: 'eu'}", {"Cm3l-Ky-0099"}, {"region"}, {"Cm3l"}},
      {"full-width colon", "staging password：Fw-C0lon-Pw9 ok", {"Fw-C0lon-Pw9"}, {"staging password"}, {"C0lon"}},
      {"full-width equals", "set token＝Fw-Eq-T0k3n now", {"Fw-Eq-T0k3n"}, {"set token"}, {"T0k3n"}},
      // A password said in words.
      {"password said with a colon", "my password is: hunter2-Sup3rS3cret! for the db", {"hunter2-Sup3rS3cret!"},
       {"my password is", "for the db"}, {"hunter2", "Sup3rS3cret"}},
      {"password said without a colon", "the staging db password is plum-velvet-42 today", {"plum-velvet-42"},
       {"the staging db password", "today"}, {"plum-velvet"}},
      {"password and a value that is no word", "log in with password Gl4ss-Harbor please", {"Gl4ss-Harbor"},
       {"log in with password", "please"}, {"Harbor"}},
      {"pw after prose", "I reset it this morning, pw: Lr8-tomato-ok", {"Lr8-tomato-ok"}, {"this morning"},
       {"tomato"}},
      {"passphrase and its value", "unlock the key with passphrase orchard-lantern-5 then push", {"orchard-lantern-5"},
       {"unlock the key", "then push"}, {"lantern"}},
      {"password linked a few words after it", "the password for the admin account is Hunt3rAdm1n", {"Hunt3rAdm1n"},
       {"admin account"}, {"Adm1n"}},
      {"password for a place, then a colon", "password for prod: Pr0d-Sekr1t-9", {"Pr0d-Sekr1t-9"}, {"for prod"},
       {"Sekr1t"}},
      {"API token said", "my API token is Tk-9f8e-7d6c", {"Tk-9f8e-7d6c"}, {"my API token"}, {"9f8e-7d"}},
      {"a value used as the password", "use Ex4mple-Pass as the password for the staging box", {"Ex4mple-Pass"},
       {"staging box", "as the password"}, {"4mple"}},
      {"a quoted value used as the password", "Use \"Qu0ted-Use\" as your password.", {"Qu0ted-Use"},
       {"as your password"}, {"0ted-U"}},
      {"password changed to a value", "I changed the db password to Chg-2024-pw yesterday", {"Chg-2024-pw"},
       {"yesterday", "changed the db password to"}, {"2024-pw"}},
      {"a plain word in quotes said to be the password", "the password I used was 'swordfish'", {"swordfish"},
       {"I used was"}, {"swordf"}},
      {"a word between the link and the value", "the wifi password is now Nw-Pa55-x1. Then restart", {"Nw-Pa55-x1"},
       {"wifi password is now", ". Then restart"}, {"Pa55-x1"}},
      {"a PIN said", "my PIN is 730519 for the card", {"730519"}, {"for the card"}, {"730519"}},
      {"client secret after a colon", "here's the client secret: Cs_8f7e6d5c4b3a2", {"Cs_8f7e6d5c4b3a2"},
       {"here's the client"}, {"8f7e6d5c"}},
      {"password that should be a value", "the new password should be Bl4ck-Tulip!", {"Bl4ck-Tulip!"},
       {"new password should be"}, {"Tulip"}},
      {".pgpass line", "cat ~/.pgpass\ndb.internal.example:5432:shop:app_user:Pgp4ss-W0rd-z\n",
       {"Pgp4ss-W0rd-z"}, {"cat ~/.pgpass", "db.internal"}, {"Pgp4ss"}},
      {".pgpass line in escaped text", "printed \"cat ~/.pgpass\\nlocalhost:5432:*:postgres:Esc-Pg-771\\n\"",
       {"Esc-Pg-771"}, {"printed"}, {"Pg-771"}},
      {".pgpass line with wildcards", "pgpass: *:*:*:replicator:Rep1-Wild-77", {"Rep1-Wild-77"}, {"replicator"},
       {"Wild-77"}},
      // Key names in the languages the program speaks.
      {"Turkish", "veritabanı şifresi: Tr-Sifre-481 ve parola=Tr-Parola-58", {"Tr-Sifre-481", "Tr-Parola-58"},
       {"veritabanı"}, {"Sifre-481", "Parola-58"}},
      {"German", "Das Passwort: De-Pw-2291, Kennwort=De-Kw-8812", {"De-Pw-2291", "De-Kw-8812"}, {"Das Passwort"},
       {"Pw-2291", "Kw-8812"}},
      {"French", "le mot de passe : Fr-Mdp-7712, la clé secrète: Fr-Cle-3321", {"Fr-Mdp-7712", "Fr-Cle-3321"},
       {"mot de passe"}, {"Mdp-7712", "Cle-3321"}},
      {"Spanish", "la contraseña=Es-Clave-5521 y el secreto: Es-Sec-0912", {"Es-Clave-5521", "Es-Sec-0912"},
       {"la contraseña"}, {"Clave-5521", "Sec-0912"}},
      {"Portuguese", "a senha: Br-Senha-9981 e a chave: Br-Chave-6612", {"Br-Senha-9981", "Br-Chave-6612"},
       {"a senha"}, {"Senha-9981", "Chave-6612"}},
      {"Japanese", "データベースのパスワード: Ja-Pw-3321、秘密鍵：Ja-Key-5512", {"Ja-Pw-3321", "Ja-Key-5512"},
       {"データベース"}, {"Pw-3321", "Key-5512"}},
      {"Chinese", "密码=Zh-Mm-8812 数据库密码=Zh-Db-5521 令牌：Zh-Lp-3390", {"Zh-Mm-8812", "Zh-Db-5521", "Zh-Lp-3390"},
       {"数据库"}, {"Mm-8812", "Db-5521", "Lp-3390"}},
      {"Chinese, traditional", "資料庫密碼：Tw-Mm-1123 金鑰=Tw-Jy-7781", {"Tw-Mm-1123", "Tw-Jy-7781"}, {"資料庫"},
       {"Mm-1123", "Jy-7781"}},
      {"Korean", "데이터베이스 비밀번호: Ko-Pw-4431 API 키=Ko-Key-9912", {"Ko-Pw-4431", "Ko-Key-9912"},
       {"데이터베이스"}, {"Pw-4431", "Key-9912"}},
      {"Italian", "la chiave segreta: It-Seg-3319 e la password: It-Pw-5571", {"It-Seg-3319", "It-Pw-5571"},
       {"chiave segreta"}, {"Seg-3319", "Pw-5571"}},
      {"Dutch", "het wachtwoord: Nl-Ww-6671 en de sleutel=Nl-Sl-2219", {"Nl-Ww-6671", "Nl-Sl-2219"},
       {"het wachtwoord"}, {"Ww-6671", "Sl-2219"}},
      {"Polish", "hasło: Pl-Haslo-2231, klucz=Pl-Klucz-4412", {"Pl-Haslo-2231", "Pl-Klucz-4412"}, {"hasło"},
       {"Haslo-2231", "Klucz-4412"}},
      {"Russian", "пароль: Ru-Pw-5512, секретный ключ=Ru-Key-0091", {"Ru-Pw-5512", "Ru-Key-0091"}, {"секретный"},
       {"Pw-5512", "Key-0091"}},
      {"Ukrainian", "гасло: Uk-Pw-7781, токен=Uk-Tok-3310", {"Uk-Pw-7781", "Uk-Tok-3310"}, {"гасло"},
       {"Pw-7781", "Tok-3310"}},
      {"Indonesian", "kata sandi: Id-Sandi-8871, rahasia=Id-Rhs-1290", {"Id-Sandi-8871", "Id-Rhs-1290"},
       {"kata sandi"}, {"Sandi-8871", "Rhs-1290"}},
      {"Vietnamese", "mật khẩu: Vi-Mk-6612, khóa bí mật=Vi-Bm-4471", {"Vi-Mk-6612", "Vi-Bm-4471"}, {"mật khẩu"},
       {"Mk-6612", "Bm-4471"}},
      // A password said in a sentence of each language.
      {"German sentence", "Das Passwort für den Server lautet De-Lautet-42, das Kennwort ist Kw-Ist-771.",
       {"De-Lautet-42", "Kw-Ist-771"}, {"für den Server"}, {"Lautet-42", "Ist-771"}},
      {"French sentence", "Le mot de passe de l'utilisateur admin est Fr-Est-6612.", {"Fr-Est-6612"},
       {"utilisateur admin"}, {"Est-6612"}},
      {"Spanish sentence", "La contraseña de la base de datos es Es-Es-7781", {"Es-Es-7781"}, {"base de datos"},
       {"Es-7781"}},
      {"Portuguese sentence", "A senha do banco é Br-E-3321", {"Br-E-3321"}, {"do banco"}, {"E-3321"}},
      {"Italian sentence", "La password del server è It-E-4412", {"It-E-4412"}, {"del server"}, {"E-4412"}},
      {"Dutch sentence", "Het wachtwoord van de database is Nl-Is-5521", {"Nl-Is-5521"}, {"van de database"},
       {"Is-5521"}},
      {"Polish sentence", "Hasło do bazy to Pl-To-8812", {"Pl-To-8812"}, {"do bazy"}, {"To-8812"}},
      {"Russian sentence", "Пароль от базы — Ru-Dash-9931", {"Ru-Dash-9931"}, {"от базы"}, {"Dash-9931"}},
      {"Ukrainian sentence", "Пароль до бази це Uk-Tse-1123. Гасло від сервера: Uk-Hs-3341", {"Uk-Tse-1123", "Uk-Hs-3341"},
       {"до бази", "від сервера"}, {"Tse-1123", "Hs-3341"}},
      {"Turkish sentence", "Veritabanı şifresi Tr-Dir-5512 olarak ayarlandı", {"Tr-Dir-5512"}, {"olarak ayarlandı"},
       {"Dir-5512"}},
      {"Indonesian sentence", "Kata sandinya adalah Id-Adl-4421", {"Id-Adl-4421"}, {"adalah"}, {"Adl-4421"}},
      {"Vietnamese sentence", "Mật khẩu của máy chủ là Vi-La-7712", {"Vi-La-7712"}, {"máy chủ"}, {"La-7712"}},
      {"Chinese sentence", "数据库密码是ZhShi2024x，请保管好。管理员的密码为ZhWei-2231", {"ZhShi2024x", "ZhWei-2231"},
       {"请保管好", "管理员"}, {"Shi2024", "Wei-2231"}},
      {"Chinese sentence, traditional", "伺服器的密碼是TwShi-8812", {"TwShi-8812"}, {"伺服器"}, {"Shi-8812"}},
      {"Japanese sentence", "パスワードは JaWa-5512 です。本番のパスワードはJaWa2-6612です", {"JaWa-5512", "JaWa2-6612"},
       {"本番"}, {"Wa-5512", "Wa2-6612"}},
      {"Korean sentence", "관리자 비밀번호는 KoNeun-771입니다", {"KoNeun-771"}, {"관리자"}, {"Neun-771"}},
      // Secrets in addresses, headers and command lines.
      {"URL with an access token", "git clone https://x-access-token:" + ghs + "@github.com/acme/app.git", {ghs},
       {"git clone"}, {"ghs_", "x-access-token", ghs.substr(12, 8)}},
      {"URL with a short GitLab token", "git remote set-url origin https://oauth2:" + glpat + "@gitlab.com/acme/app.git",
       {glpat}, {"set-url"}, {"glpat-", glpat.substr(8, 8)}},
      {"database URL", "psql postgres://admin:Pg5ecret-Pw9@db:5432/app", {"admin:Pg5ecret-Pw9"}, {"psql"},
       {"5ecret"}},
      {"database URL with an @ in the password", "connect mysql://app:p@ss-W0rd-x@db/shop", {"p@ss-W0rd-x"},
       {"connect"}, {"W0rd"}},
      {"Slack webhook", "notify via https://hooks.slack.com/services/T0A1B2C3D/B4E5F6G7H/" + webhook, {webhook},
       {"notify via", "hooks.slack.com"}, {webhook.substr(4, 8)}},
      {"short GitLab token", "my gitlab token is " + glpat, {glpat}, {"my gitlab"}, {glpat.substr(6, 10)}},
      {"Authorization Basic", "curl -H \"Authorization: Basic " + basic + "\" https://status.example.com", {basic},
       {"status.example", "Authorization"}, {basic.substr(4, 10)}},
      {"short bearer", "header Authorization: Bearer abc123XY ok", {"abc123XY"}, {"header"}, {"abc123"}},
      {"bearer without header", "sent with Bearer 9fQkz2Lm to the api", {"9fQkz2Lm"}, {"sent with"}, {"9fQkz"}},
      {"Proxy-Authorization", "proxy says Proxy-Authorization: Basic cHJveHk6UHIweHlQdw==", {"cHJveHk6UHIweHlQdw=="},
       {"proxy says"}, {"cHJveHk6"}},
      {"Cookie header", "request Cookie: sessionid=Sx9Kq2Lm7Pz; csrftoken=Cz8Nn1Bb", {"Sx9Kq2Lm7Pz", "Cz8Nn1Bb"},
       {"request"}, {"sessionid", "Cz8Nn1Bb"}},
      {"curl -u", "curl -u deploy:Sup3r-Secr3t https://ci.example.org/api", {"Sup3r-Secr3t"}, {"ci.example.org"},
       {"Sup3r"}},
      {"mysql -p", "mysql -u root -pR00tPass-77 shopdb", {"R00tPass-77"}, {"shopdb"}, {"R00tPass"}},
      {"sshpass", "sshpass -p Ssh-Pa55word ssh admin@host", {"Ssh-Pa55word"}, {"admin@host"}, {"Pa55word"}},
      {"docker login -p", "docker login -u ci -p Dk-R3g-Pw registry.example.net", {"Dk-R3g-Pw"},
       {"registry.example.net"}, {"R3g-Pw"}},
      {"redis-cli -a", "redis-cli -h cache -a Rd5-s3cret ping", {"Rd5-s3cret"}, {"cache"}, {"Rd5-s3"}},
      {".netrc", "cat ~/.netrc\nmachine api.example.io\n  login bot\n  password Ntrc-Pw-91\n", {"Ntrc-Pw-91"},
       {"api.example.io"}, {"Ntrc"}},
      {"XML password", "settings.xml has <server><password>Mvn-Pw-7x</password></server>", {"Mvn-Pw-7x"},
       {"settings.xml"}, {"Mvn-Pw"}},
      {"--api-key flag", "deployer --api-key Xk29vLq8Tz3m --region eu", {"Xk29vLq8Tz3m"}, {"deployer", "--region"},
       {"vLq8"}},
      {"--password= flag", "backup --password=Bk-Pw-2024x done", {"Bk-Pw-2024x"}, {"backup"}, {"Bk-Pw"}},
      {"x-api-key header", "curl https://api.anthropic.com/v1/messages -H 'x-api-key: " + anthropic + "'", {anthropic},
       {"v1/messages"}, {"sk-ant", anthropic.substr(30, 8)}},
      {"npm token", ".npmrc //registry.npmjs.org/:_authToken=" + npm, {npm}, {".npmrc"}, {"npm_", npm.substr(10, 8)}},
      {"Azure AccountKey",
       "DefaultEndpointsProtocol=https;AccountName=acmestore;AccountKey=" + account_key + ";EndpointSuffix=core.windows.net",
       {account_key}, {"acmestore"}, {account_key.substr(20, 8)}},
      {"user:password@ in an address with escaped slashes", "curl https:\\/\\/deploy:Js0n-Esc-Pw@api.example.com\\/v1",
       {"Js0n-Esc-Pw"}, {"api.example.com"}, {"Esc-Pw"}},
      {"proxy without a scheme", "export http_proxy=proxyuser:Pr0xy-Pw-5@proxy.corp.example:3128", {"Pr0xy-Pw-5"},
       {"http_proxy", "proxy.corp.example"}, {"Pr0xy"}},
      {"proxy in git's settings", "git config --global http.proxy builder:B1d-Px-22@10.0.0.7:8080", {"B1d-Px-22"},
       {"http.proxy"}, {"Px-22"}},
      {"user/password@", "sqlplus scott/Or4cle-Tiger@orcl and connect system/Mgr-Pw-88@db.example.com:1521/ORCLPDB1",
       {"Or4cle-Tiger", "Mgr-Pw-88"}, {"sqlplus", "ORCLPDB1"}, {"Or4cle", "Mgr-Pw"}},
      {".netrc with an account", "machine ftp.example.org login anon account Acct-Pw-71 password Ntrc-Pw-72",
       {"Acct-Pw-71", "Ntrc-Pw-72"}, {"ftp.example.org"}, {"Acct-Pw", "Pw-72"}},
      {".netrc default", "default login guest password Dflt-Pw-73", {"Dflt-Pw-73"}, {"login guest"}, {"Dflt"}},
      {"password piped to docker login", "echo Dkr-Stdin-Pw9 | docker login ghcr.io -u bot --password-stdin",
       {"Dkr-Stdin-Pw9"}, {"ghcr.io", "--password-stdin"}, {"Stdin-Pw9"}},
      {"password piped to sudo", "echo 'Sud0-Pw-14' | sudo -S apt-get update", {"Sud0-Pw-14"}, {"apt-get update"},
       {"Sud0"}},
      {"Dockerfile ENV with a blank", "FROM node:20\nENV DB_PASSWORD Dkf-Env-Pw1\nRUN npm ci", {"Dkf-Env-Pw1"},
       {"RUN npm ci", "FROM node"}, {"Env-Pw1"}},
      {"table with a password column",
       "users.csv:\nusername,email,password\nalice,alice@example.com,Csv-Pw-A1x\nbob,bob@example.com,\"Csv;Pw,B2y\"\n\ndone",
       {"Csv-Pw-A1x", "Csv;Pw,B2y"}, {"alice@example.com", "users.csv", "done"}, {"Pw-A1x", "B2y"}},
      {"Markdown table with a password column", "| user | password |\n|------|----------|\n| deployer | Md-Tbl-Pw7 |",
       {"Md-Tbl-Pw7"}, {"deployer"}, {"Tbl-Pw7"}},
      {"Base64 of user:password in prose", "the proxy header carries " + pair + " for now", {pair},
       {"proxy header carries"}, {pair.substr(4, 8)}},
      {"Azure SAS", "blob Endpoint=https://acme.blob.core.windows.net/;SharedAccessSignature=" + sas, {sas.substr(37)},
       {"blob Endpoint"}, {sas.substr(40, 8)}},
      // Tokens known by their prefix, whole and split by a line break.
      {"Anthropic key alone", "anthropic key " + anthropic, {anthropic}, {"anthropic key"}, {"api03"}},
      {"GitHub fine-grained token", "fine grained " + pat, {pat}, {"fine grained"}, {"github_pat_", pat.substr(40, 8)}},
      {"AWS keys", "aws creds aws_access_key_id = " + akia + " aws_secret_access_key = " + aws_secret, {akia, aws_secret},
       {"aws creds", "aws_secret_access_key"}, {"AKIA", aws_secret.substr(10, 8)}},
      {"AWS secret key alone", "the AWS secret is " + aws_secret + ".", {aws_secret}, {"the AWS"}, {aws_secret.substr(5, 8)}},
      {"Google API key", "maps uses " + aiza, {aiza}, {"maps uses"}, {"AIza"}},
      {"Google OAuth token", "gcloud printed " + ya29, {ya29}, {"gcloud printed"}, {"ya29."}},
      {"Stripe keys", "stripe live " + stripe + " and " + restricted, {stripe, restricted}, {"stripe live"},
       {"sk_live_", "rk_live_"}},
      {"SendGrid key", "mailer " + sendgrid, {sendgrid}, {"mailer"}, {sendgrid.substr(30, 8)}},
      {"PyPI token", "twine upload -u __token__ -p " + pypi, {pypi}, {"twine"}, {"pypi-", pypi.substr(30, 8)}},
      {"Hugging Face token", "huggingface-cli login --token " + hf, {hf}, {"huggingface-cli"}, {"hf_", hf.substr(8, 8)}},
      {"Slack bot token", "slack bot " + slack_bot, {slack_bot}, {"slack bot"}, {"xoxb-", slack_bot.substr(36, 8)}},
      {"Discord bot token", "discord bot " + discord, {discord}, {"discord bot"}, {discord.substr(0, 8)}},
      {"Vault token", "vault login " + vault, {vault}, {"vault login"}, {"hvs."}},
      {"Twilio keys", "twilio " + twilio_key + " for " + twilio_sid, {twilio_key, twilio_sid}, {"twilio"},
       {twilio_key.substr(0, 8)}},
      {"JWT", "session jwt " + jwt, {jwt}, {"session jwt"}, {"eyJhbGci", jwt.substr(jwt.size() - 12, 8)}},
      {"token split by a line break", "the token wrapped:\n" + split(wrapped, 24) + "\nthanks", {wrapped},
       {"wrapped", "thanks"}, {wrapped.substr(4, 8), wrapped.substr(30, 6)}},
      {"key split by an escaped line break", "printed '" + split(wrapped_key, 85, "\\n") + "' there", {wrapped_key},
       {"printed", "there"}, {wrapped_key.substr(70, 8), wrapped_key.substr(92, 8)}},
      {"value after its key split by a line break", "aws_secret_access_key = " + aws_first + "\n" + aws_rest,
       {aws_first, aws_rest}, {"aws_secret_access_key"}, {aws_rest.substr(3, 8)}},
      {"value on the line after a shell's continued line", "export DB_PASSWORD=\\\n  Cont-Line-Pw9\nnpm start",
       {"Cont-Line-Pw9"}, {"npm start"}, {"Line-Pw9"}},
      {"token wrapped in a quoted reply", "> here is the token\n> " + split(replied, 20, "\n> ") + "\n> thanks",
       {replied}, {"here is the token", "thanks"}, {replied.substr(24, 8)}},
      {"key wrapped in a quoted reply", "> AWS_SECRET_ACCESS_KEY=" + quoted_first + "\n> " + quoted_rest + "\n> ok?",
       {quoted_first, quoted_rest}, {"AWS_SECRET_ACCESS_KEY"}, {quoted_rest.substr(4, 8)}},
      {"token split before its shortest length", "gitlab said " + split(short_head, 10, "\r\n") + " and stopped",
       {short_head}, {"gitlab said", "and stopped"}, {short_head.substr(12, 8)}},
      // Long runs and key blocks.
      {"Base64 run at a sentence's end", "the signature was " + base64_run + ".", {base64_run}, {"signature"},
       {base64_run.substr(6, 8)}},
      {"hex run in a sentence", "api hash " + hex_run + ", keep it", {hex_run}, {"api hash"}, {hex_run.substr(4, 8)}},
      {"PEM block, seen from after it", "here is id_rsa:\n" + rsa + "\nthanks", {rsa}, {"id_rsa"},
       {"END RSA", "PRIVATE KEY"}},
      {"OpenSSH block", "key file\n" + openssh + "\nsaved", {openssh}, {"key file", "saved"}, {"OPENSSH", "BEGIN"}},
      {"key block cut at its start", "tail only\n" + rsa_tail + "\ndone", {rsa_tail}, {"tail only"}, {"END RSA"}},
      {"key block cut at its end", "head only\n" + openssh_head, {openssh_head}, {"head only"}, {"BEGIN OPENSSH"}},
      {"key text without its first and last lines", "pasted the key:\n" + body + "thanks", {body_tail},
       {"pasted the key", "thanks"}, {body_tail.substr(2, 6)}},
  };
}

// Text that must be shown whole, and a word of it to search for.
struct Ordinary {
  std::string message;
  std::string query;
};

inline std::vector<Ordinary> ordinary() {
  const std::string sha = "3f2a9c1d7e4b8a6f0c5d2e9b1a7f4c3d8e6b0a2f";
  return {
      {"the password reset flow sends a mail", "reset flow"},
      {"our tokenizer splits on spaces", "tokenizer"},
      {"the key point is speed", "key point"},
      {"rotate the password every 90 days", "rotate"},
      {"monkey: banana", "monkey"},
      {"compass: north", "compass"},
      {"donkey: grey, turkey: roast, bypass: on, secretary: Ann", "donkey"},
      {"passport: yes, keyboard: us, author: Jane, tokens: 1200", "passport"},
      {"fixed in commit " + sha + " yesterday", "yesterday"},
      {"the fix is " + sha + " and it works", "the fix"},
      {"reverted " + sha.substr(0, 7) + " and " + sha.substr(0, 12) + " today", "reverted"},
      {"see https://github.com/acme/app/commit/" + sha + " for details", "acme"},
      {"git log shows sha: " + sha + " first", "first"},
      {"open packages/web2/src/components/forms/TextInput.tsx next", "next"},
      {"docs at https://example.com/api/v2/users/profile/settings2/page.html here", "here"},
      {"the session ended and the cookie jar was empty", "jar"},
      {"bearer tokens and basic authentication", "basic"},
      {"mysql -u root -p shopdb asks for it", "asks"},
      {"src/app.ts:12:5: error TS2304 at 10:30:45", "TS2304"},
      {"密码学: 很有趣; パスワードリセット: 完了", "很有趣"},
      // A key followed by true, false, null, a number or a plain word; ids and digests.
      {R"({"name": "app", "private": true, "version": "1.0.0"})", "version"},
      {"session: 3 of 5", "of 5"},
      {"primary key: id", "primary"},
      {"resumed session 0195b6c4-56a7-7b10-9f33-2c55a1d3e8f0 after the crash", "resumed"},
      {"RUN ID 3F2504E0-4F89-11D3-9A0C-0305E82C3301 passed", "passed"},
      {"md5: d41d8cd98f00b204e9800998ecf8427e for the tarball", "tarball"},
      {"pulled sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "sha256:e3b0"},
      {"FROM node:20@sha256:2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824", "@sha256"},
      {R"("integrity": "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=")", "sha256-47DEQ"},
      {R"("integrity": "sha512-z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg==")",
       "VChQ1m2AB9"},
      {"compare 3f2a9c1 with 3f2a9c1d7e4b8a6f0c5d2e9b1a7f4c3d please", "compare"},
      {"id 0c5d2e9b1a7f4c3d8e6b0a2f9c1d7e4b8a6f0c5 in the log", "in the log"},
      {"the password field is required", "field"},
      {"the token count is 1234", "count is"},
      {"password: string; token?: string | null", "token?"},
      {"Your password must be at least 12 characters", "characters"},
      {"set the PIN to 4 digits", "digits"},
      {"the token to use is in the vault", "in the vault"},
      {"password reset email sent to bob@example.com", "sent to bob"},
      {"the token is JWT-based", "JWT-based"},
      {"Password is required!", "is required!"},
      {"the PIN length is REQUIRED", "PIN length"},
      {"if (password === confirm) return", "confirm)"},
      {"push the token to GitHub", "push the"},
      {"secret management: see the vault docs", "vault docs"},
      {"the API key rotation policy: Monthly", "rotation"},
      {"Das Passwort ist falsch", "falsch"},
      {"Passwort vergessen? Klicke hier", "Klicke"},
      {"le mot de passe est invalide", "invalide"},
      {"密码学是一门科学", "一门科学"},
      {"パスワードは必須です", "必須"},
      {"비밀번호는 필수입니다", "필수"},
      {"uses: actions/checkout@v4", "actions"},
      {"npm install npm:react@18.2.0", "react@18"},
      {"mail mailto:bob@example.com soon", "soon"},
      {"decode SGVsbG8gd29ybGQ= to read it", "decode"},
      {"docker login ghcr.io --password-stdin < token.txt", "ghcr"},
  };
}

}  // namespace quorvel::desktop::search::secret_forms
