#include "search/secret_patterns.h"

namespace quorvel::desktop::search::secrets {

namespace {

// Blanks inside a line, the no-break ones French puts before a colon and the ideographic one.
const std::string kBlank = R"([ \t\x{A0}\x{202F}\x{3000}])";

// What stands before a key name that is a whole word: the text's start, a character that is no
// letter nor digit, or a quote written as a JSON escape (\u0022).
const std::string kWordStart = R"((?:^|[^\pL\pN]|\\+u00(?:22|27)))";

// English key names that say their value is secret, whole: after parts joined by _ . or -
// (DB_PASS, x-api-key), the long ones also run together with what they belong to (dbpassword,
// PGPASSWORD, authtoken), "key" after what kind of key it is (secretkey), any of them at a
// camel-case hump (apiKey, userPass); further parts may follow (private_key_id). Words that only
// end in a short name (monkey, compass) are not names.
const std::string kEnglishName =
    R"((?:[A-Za-z0-9]+[_.-])*)"
    R"((?:(?i:[a-z0-9]*(?:password|passwd|passphrase|passcode|secret|token|credentials|credential)))"
    R"(|(?i:(?:api|secret|private|access|auth|client|master|signing|encryption|ssh|app|license|session)?key))"
    R"(|(?i:pwd|pw|pass|apikey|api_key|authorization|auth|private|access|session|cookie))"
    R"(|[A-Za-z0-9]*[a-z0-9](?:Pwd|Pass|Key|Auth|Cookie)))"
    R"((?:[_.-][A-Za-z0-9]+)*)";

// The same in the other languages the program speaks, in words written apart: Turkish, German,
// French, Spanish, Portuguese, Italian, Dutch, Polish, Indonesian, Vietnamese, Russian and
// Ukrainian, in any letter case.
const std::string kOtherName =
    R"((?:[\pL\pN]+[_.-])*(?i:)"
    R"(şifre|şifresi|sifre|sifresi|parola|parolası|parolasi|anahtar|anahtarı|anahtari)"
    R"(|passwort|kennwort|geheimnis|schlüssel|schluessel|zugangsdaten)"
    R"(|mot de passe|mdp|clé|clef|secrète|jeton)"
    R"(|contraseña|contrasena|clave|secreto|secreta)"
    R"(|senha|chave|segredo|palavra-passe)"
    R"(|chiave|segreto|segreta|parola d'ordine)"
    R"(|wachtwoord|sleutel|geheim|wachtzin)"
    R"(|hasło|haslo|klucz|sekret)"
    R"(|kata sandi|sandi|rahasia)"
    R"(|mật khẩu|khóa|khoá|bí mật)"
    R"(|пароль|пароля|ключ|секрет|токен|гасло))"
    R"((?:[_.-][\pL\pN]+)*)";

// Key names in languages written without spaces between words, so that they may end a longer
// word (数据库密码): Japanese, Chinese and Korean.
const std::string kJoinedName =
    R"((?:パスワード|パスフレーズ|暗証番号|秘密鍵|鍵|シークレット|トークン|(?:API|アクセス|シークレット)キー|認証情報)"
    R"(|密码|口令|密钥|秘钥|私钥|令牌|凭据|凭证|密碼|金鑰|密鑰|私鑰|權杖|憑證|憑據)"
    R"(|비밀번호|패스워드|암호|(?:API|비밀|액세스|접근|보안) ?키|토큰))";

const std::string kSecretName = "(?:" + kWordStart + "(?:" + kEnglishName + "|" + kOtherName + ")|" + kJoinedName + ")";

// Words said of a password before its value: "the db password is x".
const std::string kPasswordWord = kWordStart + R"((?i:[a-z0-9]*(?:password|passwd|passphrase|passcode)|pwd|pw))";

// Between a key and its value: the key's closing quote (escaped in JSON any number of times, or
// written \u0022) or Markdown bold, then =, :, =>, := or ==, also full width, maybe bold again,
// and maybe a line break when the value is on the next line.
const std::string kAssign =
    R"((?:\\*["'`]|\\+u00(?:22|27)|\*\*|__)?)" + kBlank + R"(*(?:=>|:=|==?|:|：|＝))" + kBlank +
    R"(*(?:(?:\*\*|__))" + kBlank + R"(*)?(?:\r?\n[ \t]*)?)";

// A value after its key, each form its own group and the bare one last: quoted with \u0022;
// quoted in JSON that sits twice escaped, or once, inside JSON; in double, single or back quotes;
// or bare up to the next white space.
const std::string kValue =
    R"((?:\\+u00(?:22|27)((?:[^\\\r\n]|\\+(?:[^u\\\r\n]|u(?:[^0]|0[^0]|00[^2]|002[^27])))*))"
    R"(|\\{3}"((?:[^"\\]|\\+[^"\\]|\\{4,}")*))"
    R"(|\\"((?:[^"\\]|\\\\\\\\|\\\\\\"|\\\\[^"\\]|\\[^"\\])*))"
    R"(|"((?:[^"\\]|\\.)*))"
    R"(|'((?:[^'\\]|\\.)*))"
    R"(|`([^`]*))"
    R"(|((?:[^\s"'`\\:]|\\[^"\s])\S*)))";

// The published prefixes of known tokens.
const std::string kTokenPrefix =
    R"((?:gh[pousr]_|github_pat_|(?:glpat|gldt|glrt|glptt|glft|glimt|glcbt|glsoat|gloas|glagent|glwt)-|GR1348941)"
    R"(|xox[abposre]-|xoxe\.xox[bp]-|xapp-|sk-|(?:AKIA|ASIA|ABIA|ACCA|AGPA|AIDA|AIPA|ANPA|ANVA|APKA|AROA))"
    R"(|AIza|ya29\.|GOCSPX-|(?:sk|rk|pk)_(?:live|test)_|whsec_|SG\.|npm_|pypi-|hf_|api_org_|shp(?:at|ss|ca|pa)_)"
    R"(|dop_v1_|lin_api_|PMAK-|hv[sb]\.|eyJ))";

// Tokens known by their published prefix, each from its shortest real length on.
const std::string kPrefixedTokens =
    R"(gh[pousr]_[A-Za-z0-9]{16,}|github_pat_[A-Za-z0-9_]{20,})"
    R"(|(?:glpat|gldt|glrt|glptt|glft|glimt|glcbt|glsoat|gloas|glagent|glwt)-[A-Za-z0-9_.-]{20,})"
    R"(|GR1348941[A-Za-z0-9_-]{20,})"
    R"(|xox[abposre]-[A-Za-z0-9-]{10,}|xoxe\.xox[bp]-[A-Za-z0-9-]{10,}|xapp-[0-9]+-[A-Za-z0-9-]{10,})"
    R"(|sk-[A-Za-z0-9_-]{20,})"
    R"(|(?:AKIA|ASIA|ABIA|ACCA|AGPA|AIDA|AIPA|ANPA|ANVA|APKA|AROA)[A-Z0-9]{16,})"
    R"(|AIza[A-Za-z0-9_-]{30,}|ya29\.[A-Za-z0-9_-]{20,}|GOCSPX-[A-Za-z0-9_-]{20,})"
    R"(|(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{10,}|whsec_[A-Za-z0-9]{20,})"
    R"(|SG\.[A-Za-z0-9_-]{16,}(?:\.[A-Za-z0-9_-]+)?)"
    R"(|npm_[A-Za-z0-9]{30,}|pypi-[A-Za-z0-9_-]{30,}|hf_[A-Za-z0-9]{30,}|api_org_[A-Za-z0-9]{30,})"
    R"(|(?:SK|AC)[0-9a-fA-F]{32,})"
    R"(|shp(?:at|ss|ca|pa)_[A-Fa-f0-9]{32,}|dop_v1_[a-f0-9]{64}|lin_api_[A-Za-z0-9]{40,}|PMAK-[A-Za-z0-9-]{20,})"
    R"(|hv[sb]\.[A-Za-z0-9_-]{20,}|[MNO][A-Za-z0-9_-]{23,25}\.[A-Za-z0-9_-]{6}\.[A-Za-z0-9_-]{27,})";

// A JSON Web Token: header and payload of Base64url JSON, and its signature.
const std::string kJwt = R"(eyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}(?:\.[A-Za-z0-9_-]*)*)";

// A line break in the text, or as JSON writes one.
const std::string kLineBreak = R"((?:\r?\n|\r|\\r\\n|\\n))";

// The label of a PEM or OpenSSH key block's first and last lines.
const std::string kKeyLabel = R"([ A-Z0-9]*KEY[ A-Z0-9]*-{3,})";

// Programs whose -pVALUE is a password.
const std::string kMysqlPrograms =
    R"(\b(?:mysql|mysqldump|mysqladmin|mysqlimport|mysqlshow|mysqlcheck|mysqlsh|mariadb|mariadb-dump|mycli)\b)";

// The host, port, database and user of a .pgpass line before its password; the host names a
// machine (it holds a letter or a dot) or is a wildcard, the port is digits or a wildcard.
const std::string kPgpassFields =
    R"((?:^|[\s"'`=(]|\\n)(?:\*|[A-Za-z0-9_.-]*[A-Za-z.][A-Za-z0-9_.-]*):(?:[0-9]{1,5}|\*))"
    R"(:(?:[^:\s\\]|\\.)+:(?:[^:\s\\]|\\.)+:)";

}  // namespace

std::vector<Detector> detectors() {
  return {
      // A key block whole, or from its first line to the message's end when it is cut there.
      {"-{3,}BEGIN" + kKeyLabel + R"((?s:.*?)(?:-{3,}END)" + kKeyLabel + R"(|\z))", Reach::groups},
      // A key block cut at its start: the lines of key text before its last line.
      {R"((?:[A-Za-z0-9+/=]{16,}(?:\r?\n|\\n|[ \t]+))*[A-Za-z0-9+/=]*(?:\r?\n|\\n|[ \t]*)-{3,}END)" + kKeyLabel,
       Reach::groups},
      {R"((?:^|[^A-Za-z0-9])()" + kPrefixedTokens + ")", Reach::groups},
      {R"((?:^|[^A-Za-z0-9_-])()" + kJwt + ")", Reach::groups},
      // A known token's start right before a line break: its rest may be on the next line.
      {R"((?:^|[^A-Za-z0-9])()" + kTokenPrefix + R"([A-Za-z0-9_.-]*))" + kLineBreak, Reach::split_token},
      {R"(hooks\.slack\.com/(?:services|workflows|triggers)/([A-Za-z0-9_/+-]+))", Reach::groups},
      {R"(discord(?:app)?\.com/api/webhooks/([A-Za-z0-9_/-]+))", Reach::groups},
      {R"((?i:AccountKey|SharedAccessKey|SharedAccessSignature)[ \t]*=[ \t]*([^;\s"'<>\\]+))", Reach::groups},
      {R"([?&](?i:sig)=([^&\s"'<>\\]+))", Reach::groups},
      // The user information of a URL, up to its last @.
      {R"(://([^\s/?#"'<>\\]+)@)", Reach::groups},
      // Header values, to the line's end or the closing quote.
      {kWordStart + R"((?i:(?:proxy-)?authorization|(?:set-)?cookie)(?:\\*["'])?[ \t]*[:=][ \t]*(?:\\*["'])?)"
                    R"(([^\r\n"'\\]+))",
       Reach::groups},
      // A credential after an authentication scheme that is not a plain word.
      {R"(\b(?i:bearer|basic)[ \t]+([A-Za-z0-9._~+/=-]*(?:[0-9._~+/=-]|[A-Za-z0-9._~+/=-][A-Z])[A-Za-z0-9._~+/=-]*))",
       Reach::groups},
      {kMysqlPrograms + R"([^\r\n]*?[ \t]-p([^\s]+))", Reach::groups},
      // Programs whose -p (or redis-cli's -a) takes the password itself.
      {R"(\b(?:sshpass|(?:docker|podman|helm registry) login)\b[^\r\n]*?[ \t]-p[ \t]*(\S+))", Reach::groups},
      {R"(\bredis-cli\b[^\r\n]*?[ \t]-a[ \t]*(\S+))", Reach::groups},
      // A .netrc entry.
      {R"(\bmachine[ \t]+\S+\s+(?:login[ \t]+\S+\s+)?password[ \t]+(\S+))", Reach::groups},
      // A .pgpass line's last field.
      {kPgpassFields + R"(((?:[^\s\\]|\\.)+))", Reach::groups},
      // user:password after curl's and wget's user options.
      {R"((?:^|\s)(?:-u|-U|--user|--proxy-user)(?:=|[ \t]*)(["']?[^\s"':]*:\S*))", Reach::groups},
      // key=value, key: value, "key": "value", key => value, **key**: value, a value on the line
      // after its key.
      {kSecretName + kAssign + kValue, Reach::value},
      // A password said in words: "the password is x", "password was: x", "passphrase x".
      {kPasswordWord + kBlank + R"(+(?i:is|was))" + "(?:" + kBlank + "*[:=：＝]" + kBlank + "*|" + kBlank + "+)" + kValue,
       Reach::value},
      // "password Tr0ub4dor&3": a password word and a value that is no plain word (it holds a
      // digit, or a sign between its letters).
      {kPasswordWord + kBlank + R"(+((?:[^\s"'`\\]*[0-9]|[^\s"'`\\]*[A-Za-z0-9][!#$%&*+/<=>?@^_|~-]+[A-Za-z0-9])[^\s"'`\\]*))",
       Reach::value},
      {kWordStart + R"((?i:passphrase))" + kBlank + "+(?:(?i:is|was)(?:" + kBlank + "*[:=：＝]" + kBlank + "*|" + kBlank +
           "+))?" + kValue,
       Reach::value},
      {"--" + kEnglishName + R"((?:=|[ \t]+))" + kValue, Reach::value},
      // <password>value</password>
      {R"(<(?:[A-Za-z0-9]+:)?)" + kEnglishName + R"((?:\s[^>]*)?>([^<]*))", Reach::groups},
      // A word that opens with a published token prefix, or holds a key assignment.
      {R"(sk-|sk_|pk_|rk_|ghp_|gho_|ghs_|github_pat_|xoxb-|xoxp-|AKIA|eyJ)", Reach::prefixed_word},
      {R"((?i:password=|passwd=|token=|secret=|apikey=|api_key=))", Reach::word},
      // Base64, Base64url and hex runs.
      {R"([A-Za-z0-9+/=_-]{32,})", Reach::run},
  };
}

std::string token_prefix() { return kTokenPrefix; }

std::string known_token() { return kPrefixedTokens + "|" + kJwt; }

std::string token_continuation() { return kLineBreak + R"([ \t]*([A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)*))"; }

}  // namespace quorvel::desktop::search::secrets
