#include "search/secret_patterns.h"

namespace quorvel::desktop::search::secrets {

namespace {

// Blanks inside a line, the no-break ones French puts before a colon and the ideographic one.
const std::string kBlank = R"([ \t\x{A0}\x{202F}\x{3000}])";

// What stands before a key name that is a whole word: the text's start, a character that is no
// letter of a script written with spaces nor a digit (so a Chinese or Japanese word may stand
// right before), or a quote written as a JSON escape (\u0022).
const std::string kWordStart = R"((?:^|[^\p{Latin}\p{Cyrillic}\p{Greek}\pN]|\\+u00(?:22|27)))";

// What stands before and after a secret word of a sentence: blanks, brackets, quotes and
// punctuation, or text in a script without spaces; not the parts of an address or a path (the
// Pw in user:Pw-1@host, the token in /api/token/x), nor the rest of a longer word.
const std::string kSaidStart = R"((?:^|[\s"'`(\[{<>*]|\\+u00(?:22|27)|\\[nrt]|[^\x00-\x7F\p{Latin}\p{Cyrillic}\p{Greek}\pN]))";
const std::string kWordEnd = R"((?:[\s"'`)\]}>*.,;:!?=]|\\[nrt"]|[^\x00-\x7F\p{Latin}\p{Cyrillic}\p{Greek}\pN]|$))";

// English key names that say their value is secret, whole: after parts joined by _ . or -
// (DB_PASS, x-api-key), the long ones also run together with what they belong to (dbpassword,
// PGPASSWORD, authtoken), "key" after what kind of key it is (secretkey), any of them at a
// camel-case hump (apiKey, userPass); further parts may follow (private_key_id). Words that only
// end in a short name (monkey, compass) are not names.
const std::string kEnglishName =
    R"((?:[A-Za-z0-9]+[_.-])*)"
    R"((?:(?i:[a-z0-9]*(?:password|passwd|passphrase|passcode|secret|token|credentials|credential)))"
    R"(|(?i:(?:api|secret|private|access|auth|client|master|signing|encryption|ssh|app|license|session)?key))"
    R"(|(?i:pwd|pw|pass|pin|apikey|api_key|api_hash|apihash|authorization|auth|private|access|session|cookie))"
    R"(|[A-Za-z0-9]*[a-z0-9](?:Pwd|Pass|Key|Auth|Cookie)))"
    R"((?:[_.-][A-Za-z0-9]+)*)";

// The same in the other languages the program speaks, in words written apart: Turkish, German,
// French, Spanish, Portuguese, Italian, Dutch, Polish, Indonesian, Vietnamese, Russian and
// Ukrainian, in any letter case.
const std::string kOtherName =
    R"((?:[\pL\pN]+[_.-])*(?i:)"
    R"(şifre|şifresi|şifren|şifrem|şifreniz|sifre|sifresi|parola|parolası|parolasi|parolam)"
    R"(|anahtar|anahtarı|anahtari)"
    R"(|passwort|passworts|kennwort|kennworts|geheimzahl|geheimnis|schlüssel|schluessel|zugangsdaten)"
    R"(|mot de passe|mots de passe|mdp|clé|clef|secrète|jeton)"
    R"(|contraseña|contrasena|clave|secreto|secreta)"
    R"(|senha|chave|segredo|palavra-passe)"
    R"(|chiave|segreto|segreta|parola d'ordine)"
    R"(|wachtwoord|sleutel|geheim|wachtzin)"
    R"(|hasło|hasła|hasłem|haslo|klucz|sekret)"
    R"(|kata sandi|kata sandinya|sandi|sandinya|rahasia)"
    R"(|mật khẩu|mã pin|khóa|khoá|bí mật)"
    R"(|пароль|пароля|паролем|паролю|пароле|ключ|секрет|токен|токена|гасло|гасла|гаслом))"
    R"((?:[_.-][\pL\pN]+)*)";

// Key names in languages written without spaces between words, so that they may end a longer
// word (数据库密码): Japanese, Chinese and Korean.
const std::string kJoinedName =
    R"((?:パスワード|パスフレーズ|暗証番号|秘密鍵|鍵|シークレット|トークン|(?:API|アクセス|シークレット)キー|認証情報)"
    R"(|密码|口令|密钥|秘钥|私钥|令牌|凭据|凭证|密碼|金鑰|密鑰|私鑰|權杖|憑證|憑據)"
    R"(|비밀번호|패스워드|암호|(?:API|비밀|액세스|접근|보안) ?키|토큰))";

// A key's name, the first or the second group.
const std::string kSecretName = "(?:" + kWordStart + "(" + kEnglishName + "|" + kOtherName + ")|(" + kJoinedName + "))";

// Words that say what follows in their sentence is secret, in English and the other languages
// written with spaces: the password words, PIN, tokens, secrets, API and other keys named as
// such. Generic words for a key (a German Schlüssel, a French clé) are not among them.
const std::string kSaidWord =
    R"((?i:(?:[a-z0-9]+[_.-])*(?:[a-z0-9]*(?:password|passwd|passphrase|passcode)|pwd|pw|[a-z0-9]*(?:token|secret))"
    R"(|credentials?|api[ _-]?(?:key|hash)|(?:secret|access|private|auth|client|master|signing|encryption|ssh|deploy)[ _-]key)))"
    R"(|PIN)"
    R"(|(?i:passwort|passworts|kennwort|kennworts|geheimzahl|zugangsdaten|geheimnis|api-schlüssel|api-key)"
    R"(|mot de passe|mdp|jeton|clé api|clé secrète|clef api)"
    R"(|contraseña|contrasena|clave|secreto|clave api)"
    R"(|senha|segredo|palavra-passe|chave de api|chave da api|chave secreta)"
    R"(|parola d'ordine|chiave api|chiave segreta|segreto)"
    R"(|wachtwoord|wachtzin|api-sleutel|geheime sleutel)"
    R"(|hasło|hasła|hasłem|haslo|klucz api|sekret)"
    R"(|пароль|пароля|паролем|паролю|пароле|токен|токена|секрет|секретный ключ|ключ api|api-ключ)"
    R"(|гасло|гасла|гаслом)"
    R"(|şifre|şifresi|şifrem|şifreniz|sifre|sifresi|parola|parolası|parolam|api anahtarı)"
    R"(|kata sandi|kata sandinya|sandi|sandinya|kunci api|rahasia)"
    R"(|mật khẩu|mã pin|khóa api|bí mật))";

// What ends the phrase "as the password": the sentence, or a word that begins the next part.
const std::string kPhraseEnd =
    R"((?:[ \t]*(?:$|[.,;:!?)\r\n])|[ \t]+(?i:for|of|on|in|to|when|and|here|there|now|please|instead)"
    R"(|für|pour|para|per|voor|dla|для|untuk|cho))" + kWordEnd + ")";

// Between a key and its value: the key's closing quote (escaped in JSON any number of times, or
// written \u0022) or Markdown bold, then =, :, =>, := or ==, also full width, maybe bold again,
// and maybe a line break when the value is on the next line.
// A line break after the sign may also be a shell's continued line (\ at the line's end), and
// the next line may be in a quoted reply (>).
const std::string kAssign =
    R"((?:\\*["'`]|\\+u00(?:22|27)|\*\*|__)?)" + kBlank + R"(*(?:=>|:=|==?|:|：|＝))" + kBlank +
    R"(*(?:(?:\*\*|__))" + kBlank + R"(*)?(?:\\?\r?\n(?:[ \t]*>)*[ \t]*)?)";

// A value after its key, each form its own group (kValueForms of them) and the bare one last:
// quoted with \u0022;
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

// A table's column name that says its cells are secret: a password, PIN, token, secret or key
// word as the name's last part, in any of the program's languages.
const std::string kColumnName =
    R"((?:(?i:(?:[a-z0-9]+[ _.-])*(?:password|passwd|pwd|passphrase|passcode|pin|secret|token|api[ _-]?key)"
    R"(|secret[ _-]?key|access[ _-]?key|private[ _-]?key|client[ _-]?secret|credentials?)))"
    R"(|(?i:passwort|kennwort|mot de passe|contraseña|senha|wachtwoord|hasło|haslo|пароль|гасло|şifre|sifre|parola)"
    R"(|kata sandi|sandi|mật khẩu))"
    R"(|密码|密碼|口令|パスワード|暗証番号|비밀번호|패스워드|암호))";

// Programs that take a password on their standard input, after the pipe from echo or printf.
const std::string kStdinPassword =
    R"((?:--password-stdin|--stdin\b|\bsudo[ \t]+(?:-[A-Za-z]+[ \t]+)*-[A-Za-z]*S\b))";

// Programs of a database whose user/password@ connects.
const std::string kOraclePrograms = R"(\b(?i:sqlplus|sqlcl|sql|rman|expdp|impdp|exp|imp|sqlldr|dgmgrl|connect|conn))";

// Base64 of printable ASCII: each group of four characters begins with one of these two.
const std::string kPrintableQuad = R"([I-Za-f][C-HS-Xi-ny-z0-3])";

// A line break between lines of key text, also as JSON writes it, maybe in a quoted reply.
const std::string kKeyLineBreak = R"([ \t]*(?:\r?\n|\\n)(?:[ \t]*>)*[ \t]*)";

}  // namespace

std::vector<Detector> detectors() {
  return {
      // A key block whole, or from its first line to the message's end when it is cut there.
      {"-{3,}BEGIN" + kKeyLabel + R"((?s:.*?)(?:-{3,}END)" + kKeyLabel + R"(|\z))", Reach::groups, Kind::key_text},
      // A key block cut at its start: the lines of key text before its last line.
      {R"((?:[A-Za-z0-9+/=]{16,}(?:\r?\n|\\n|[ \t]+))*[A-Za-z0-9+/=]*(?:\r?\n|\\n|[ \t]*)-{3,}END)" + kKeyLabel,
       Reach::groups, Kind::key_text},
      // Key text without its first and last lines: its last, short line after a full one (their
      // lengths are judged apart: counted here they make the pattern slow on long key text).
      {R"((?:^|\r?\n|\\n)(?:[ \t]*>)*[ \t]*([A-Za-z0-9+/]+={0,2}))" + kKeyLineBreak +
           R"(([A-Za-z0-9+/]+={0,2})[ \t]*(?:\r?\n|\\[nr"]|["'`]|$))",
       Reach::key_tail, Kind::key_text},
      {R"((?:^|[^A-Za-z0-9])()" + kPrefixedTokens + ")", Reach::groups, Kind::key_text},
      {R"((?:^|[^A-Za-z0-9_-])()" + kJwt + ")", Reach::groups, Kind::key_text},
      // A known token's start right before a line break: its rest may be on the next line.
      {R"((?:^|[^A-Za-z0-9])()" + kTokenPrefix + R"([A-Za-z0-9_.-]*))" + kLineBreak, Reach::split_token, Kind::key_text},
      {R"(hooks\.slack\.com/(?:services|workflows|triggers)/([A-Za-z0-9_/+-]+))", Reach::groups, Kind::places},
      {R"(discord(?:app)?\.com/api/webhooks/([A-Za-z0-9_/-]+))", Reach::groups, Kind::places},
      {R"((?i:AccountKey|SharedAccessKey|SharedAccessSignature)[ \t]*=[ \t]*([^;\s"'<>\\]+))", Reach::groups, Kind::places},
      {R"([?&](?i:sig)=([^&\s"'<>\\]+))", Reach::groups, Kind::places},
      // The user information of a URL, up to its last @, also where JSON escapes the slashes.
      {R"(:(?:\\*/){2}([^\s/?#"'<>\\]+)@)", Reach::groups, Kind::places},
      // user:password@host without a scheme (a proxy setting, a command's argument).
      {R"((?:^|[^A-Za-z0-9_.%+:/@\\-])([A-Za-z0-9_.%+-]+:[^\s/@"'<>\\]+)@((?:[A-Za-z0-9-]+\.)*[A-Za-z0-9-]+))"
       R"(((?::[0-9]{1,5})?)(?:[/\s"'`,;)\]}>\\]|$))",
       Reach::userinfo, Kind::places},
      // user/password@ after a database's programs, or before a host:port/service, a host name or
      // localhost.
      {kOraclePrograms + R"((?:[ \t]+-{1,2}[A-Za-z]+)*[ \t]+["']?([A-Za-z0-9_$#.]+/[^\s/@"']+)@)", Reach::groups, Kind::places},
      {R"((?:^|[\s"'=(])([A-Za-z0-9_$#.]+/[^\s/@"']+)@(?://)?)"
       R"((?:(?:[A-Za-z0-9-]+\.)+[A-Za-z]{2,}(?:[:/\s"',;)]|$)|[A-Za-z0-9.-]+:[0-9]{1,5}/|localhost\b))",
       Reach::groups, Kind::places},
      // The same as a setting's value (ORACLE_CONN=app/pw@orcl).
      {R"(=["']?([A-Za-z0-9_$#.]+/[^\s/@"'=]+)@[A-Za-z0-9_.-]+)", Reach::groups, Kind::places},
      // Header values, to the line's end or the closing quote.
      {kWordStart + R"((?i:(?:proxy-)?authorization|(?:set-)?cookie)(?:\\*["'])?[ \t]*[:=][ \t]*(?:\\*["'])?)"
                    R"(([^\r\n"'\\]+))",
       Reach::groups, Kind::places},
      // A credential after an authentication scheme that is not a plain word.
      {R"(\b(?i:bearer|basic)[ \t]+([A-Za-z0-9._~+/=-]*(?:[0-9._~+/=-]|[A-Za-z0-9._~+/=-][A-Z])[A-Za-z0-9._~+/=-]*))",
       Reach::groups, Kind::places},
      {kMysqlPrograms + R"([^\r\n]*?[ \t]-p([^\s]+))", Reach::groups, Kind::places},
      // Programs whose -p (or redis-cli's -a) takes the password itself.
      {R"(\b(?:sshpass|(?:docker|podman|helm registry) login)\b[^\r\n]*?[ \t]-p[ \t]*(\S+))", Reach::groups, Kind::places},
      {R"(\bredis-cli\b[^\r\n]*?[ \t]-a[ \t]*(\S+))", Reach::groups, Kind::places},
      // A password echoed into a program that reads it from its standard input.
      {R"re(\b(?:echo|printf)[ \t]+(?:-[neE]+[ \t]+)*(?:"([^"\r\n]*)"|'([^'\r\n]*)'|([^\s|;&"'<>]+)))re"
       R"([ \t]*\|[^|\r\n]*?)" + kStdinPassword,
       Reach::groups, Kind::places},
      // A .netrc entry's password and account, the entry opened by its machine or by default.
      {R"(\b(?:machine[ \t]+\S+|default(?:\s+(?:login|account|port)[ \t]+\S+)+)(?:\s+(?:login|account|port)[ \t]+\S+)*)"
       R"(\s+password[ \t]+(\S+))",
       Reach::groups, Kind::places},
      {R"(\b(?:machine[ \t]+\S+|default(?:\s+(?:login|password|port)[ \t]+\S+)+)(?:\s+(?:login|password|port)[ \t]+\S+)*)"
       R"(\s+account[ \t]+(\S+))",
       Reach::groups, Kind::places},
      // A .pgpass line's last field.
      {kPgpassFields + R"(((?:[^\s\\]|\\.)+))", Reach::groups, Kind::places},
      // user:password after curl's and wget's user options.
      {R"((?:^|\s)(?:-u|-U|--user|--proxy-user)(?:=|[ \t]*)(["']?[^\s"':]*:\S*))", Reach::groups, Kind::places},
      // key=value, key: value, "key": "value", key => value, **key**: value, a value on the line
      // after its key.
      {kSecretName + kAssign + kValue, Reach::value, Kind::names},
      // A Dockerfile's ENV in its older form, the name and the value apart.
      {R"(\bENV[ \t]+()" + kEnglishName + "|" + kOtherName + R"()[ \t]+)" + kValue, Reach::value, Kind::names},
      {"--(" + kEnglishName + R"()(?:=|[ \t]+))" + kValue, Reach::value, Kind::names},
      // A secret word and what its sentence says it is: "the password for the admin account is x",
      // "my API token: x", "Das Passwort lautet x", "数据库密码是x", "パスワードは x です".
      {kSaidStart + "(" + kSaidWord + ")" + kWordEnd + "|(" + kJoinedName + ")", Reach::said, Kind::names},
      // "use x as the password", "I typed x as my password".
      {kSaidStart + R"((?i:use|using|used|try|tried|set|type|typed|enter|entered|put|pick|picked|chose|choose)"
                    R"(|verwende|verwenden|nutze|nimm|benutze|utilise|utilisez|utiliser|usa|usar)"
                    R"(|utilizza|gebruik|użyj|используй|используйте|gunakan|dùng)[ \t]+)" +
           kValue + R"(["'`]?[ \t]+(?i:as|als|comme|como|come|jako|как|sebagai|làm)[ \t]+(?:[^\s.!?,;:]+[ \t]+){0,3}?)" +
           "(?:" + kSaidWord + "|" + kJoinedName + ")" + kPhraseEnd,
       Reach::said_value, Kind::names},
      // <password>value</password>
      {R"(<(?:[A-Za-z0-9]+:)?)" + kEnglishName + R"((?:\s[^>]*)?>([^<]*))", Reach::groups, Kind::names},
      // A table whose header line names a secret column.
      {R"((?:^|\n)((?:[^\r\n]*[,;\t|])?[ \t]*"?)" + kColumnName + R"("?[ \t]*(?:[,;\t|][^\r\n]*)?)\r?\n)", Reach::table, Kind::names},
      // A word that may be the Base64 of user:password.
      {R"((?:^|[^A-Za-z0-9+/=_-])((?:)" + kPrintableQuad + R"([A-Za-z0-9+/]{2}){2,}(?:)" + kPrintableQuad +
           R"([A-Za-z0-9+/]=|[I-Za-f][AQgw]==)?)(?:[^A-Za-z0-9+/=_-]|$))",
       Reach::basic_pair, Kind::key_text},
      // A word that opens with a published token prefix, or holds a key assignment.
      {R"(sk-|sk_|pk_|rk_|ghp_|gho_|ghs_|github_pat_|xoxb-|xoxp-|AKIA|eyJ)", Reach::prefixed_word, Kind::key_text},
      {R"((?i:password=|passwd=|token=|secret=|apikey=|api_key=))", Reach::word, Kind::names},
      // Base64, Base64url and hex runs.
      {R"([A-Za-z0-9+/=_-]{32,})", Reach::run, Kind::key_text},
  };
}

std::string token_prefix() { return kTokenPrefix; }

std::string known_token() { return kPrefixedTokens + "|" + kJwt; }

std::string token_continuation() {
  return kLineBreak + R"((?:[ \t]*>)*[ \t]*([A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)*))";
}

std::string column_name() { return kColumnName; }

}  // namespace quorvel::desktop::search::secrets
