// @vitest-environment node
// Checks every catalogue file the interface carries: no text left in English, the spaces, ellipses
// and quotation marks of each language, and the formats each language gets from `Intl`.
import { afterAll, describe, expect, it } from "vitest";
import {
  dateWithYear,
  dayTime,
  formatDuration,
  formatMoney,
  formatNumber,
  formatSize,
  relativeTime,
  shortDate,
  timeOfDay,
} from "../format";
import { type Key, KEYS } from "./en";
import { currentLanguage, selectLanguage, setSystemLanguage, translate, translatePlural } from "./index";
import { LANGUAGES, pickerLanguages } from "./languages";
import { interfaceDir, listFiles, readText } from "./testing/node.mjs";

const folder = `${interfaceDir}/src/lib/i18n/catalogues`;
const files = listFiles(folder).filter((f) => f.endsWith(".json"));
const catalogues: [string, Record<string, unknown>][] = files.map((f) => [
  f.replace(/\.json$/, ""),
  JSON.parse(readText(`${folder}/${f}`)),
]);

// The keys a catalogue's text writes more than once: JSON.parse keeps the last value of each, so
// a translation written earlier under the same key is silently lost. The files hold one key a line.
function repeatedKeys(text: string): string[] {
  const seen = new Set<string>();
  const repeated: string[] = [];
  for (const match of text.matchAll(/^\s*("(?:[^"\\]|\\.)*")\s*:/gm)) {
    const key = JSON.parse(match[1]) as string;
    if (seen.has(key)) repeated.push(key);
    seen.add(key);
  }
  return repeated;
}

// Texts made only of names, commands, units and placeholders: every language may keep them.
const KEPT: readonly Key[] = [
  "OK",
  "macOS",
  "Docker",
  "Go",
  "Homebrew",
  "conda",
  "Xcode",
  "nix",
  "MacPorts",
  "NDK",
  "claude purge",
  "Quorvel {version}",
  "500 MB+",
  "1 GB+",
  "5 GB+",
  "{n} min",
  "{h} h",
  "{h} h {m} min",
  "Port {ports}",
  "Ports {ports}",
];

// Words a language writes as English does.
const SAME_WORD: Readonly<Record<string, readonly Key[]>> = {
  de: ["Worktrees", "Agent", "Name", "Caches", "Simulator", "Runtimes", "Downloads", "optional", "Repository: {path}", "Branch: {name}"],
  fr: [
    "Worktrees",
    "worktree",
    "{n} worktree",
    "{n} worktrees",
    "Sessions",
    "session",
    "session {id}",
    "{n} session",
    "{n} sessions",
    "Agent",
    "Caches",
    "Runtimes",
    "{n} app",
    "{n} apps",
    "secrets",
    "Documents",
  ],
  es: ["Worktrees", "worktree", "{n} worktree", "{n} worktrees", "Runtimes", "General"],
  it: ["worktree", "{n} worktree", "{n} repository"],
  "pt-br": [
    "worktree", "{n} worktree", "{n} worktrees", "Worktrees", "Downloads", "squash merge", "{n} item", "Branch: {name}",
    "backup", "Insights", "Caches", "Runtimes", "{n} app", "{n} apps",
  ],
  nl: [
    "worktree", "{n} worktree", "{n} worktrees", "Worktrees", "Downloads", "Help", "{n} item", "{n} items", "Details",
    "Repository: {path}", "Branch: {name}", "{n} repository", "{n} project", "is", "live", "Agent", "agent", "Project",
    "Caches", "Simulator", "platform", "Runtimes", "{n} app", "{n} apps", "Apps",
  ],
  tr: ["worktree", "{n} worktree", "squash merge", "platform"],
  id: ["worktree", "{n} worktree", "{n} item", "folder", "{n} folder", "Simulator", "platform", "squash merge"],
  vi: ["worktree", "{n} worktree", "Simulator", "squash merge"],
  ru: ["worktree", "{n} worktree", "squash merge"],
  uk: ["worktree", "{n} worktree", "squash merge"],
  pl: ["worktree", "{n} worktree", "squash merge", "folder", "{n} folder", "Agent", "agent"],
};

// Kana, and the Han characters Japanese shares with Chinese.
const CJK = "\\u3040-\\u30ff\\u3400-\\u9fff";

// What a value must not hold in a language: German and Polish quotes open low („…“, „…”), Russian
// and Ukrainian quote with « », and French punctuation that takes a space before it takes a
// no-break one.
// Chinese text takes full-width marks and no space between its characters.
const HAN = "\\u3400-\\u9fff";
const CHINESE: readonly [RegExp, string][] = [
  [new RegExp(`[${HAN}][,.:;?!()]|[,:;?!(][${HAN}]`), "a half-width mark beside Chinese text"],
  [new RegExp(`[${HAN}] [${HAN}]`), "a space between Chinese characters"],
];

const TYPOGRAPHY: Readonly<Record<string, readonly [RegExp, string][]>> = {
  de: [
    [/"/, "a straight double quote"],
    [/(^|[\s(])“/, "an English opening quote"],
  ],
  pl: [
    [/"/, "a straight double quote"],
    [/(^|[\s(])“/, "an English opening quote"],
  ],
  ru: [[/["“”„]/, "quotes other than « »"]],
  uk: [[/["“”„]/, "quotes other than « »"]],
  fr: [
    [/["“”]/, "quotes other than « »"],
    [/ [:;!?»]|« /, "a breaking space at « » : ; ! ?"],
    [/[^\s\u00a0\u202f][;!?»]|«[^\s\u00a0\u202f]/, "no space at « » ; ! ?"],
  ],
  // Japanese prints full-width punctuation and 「」 quotes, and no space between its own characters.
  ja: [
    [/["“”]/, "quotes other than 「」"],
    [new RegExp(`[${CJK}][,.:;!?()]|[,:;!?()][${CJK}]`), "half-width punctuation in Japanese text"],
    [new RegExp(`[${CJK}] [${CJK}]`), "a space between Japanese characters"],
    [/\.\.\.|・・・/, "dots for an ellipsis"],
  ],
  // Korean prints half-width punctuation, with spaces between words, and “” quotes.
  ko: [
    [/["「」『』]/, "quotes other than “”"],
    [/[、。，：；！？（）]/, "full-width punctuation"],
  ],
  zh: [[/["「」]/, "quotes other than “ ”"], ...CHINESE],
  "zh-hant": [[/["“”]/, "quotes other than 「 」"], ...CHINESE],
};

// Characters Simplified and Traditional Chinese write differently, from the words every screen uses
// (set, file, delete, folder, scan, tree, session, item, choose, run, record, …): each Chinese
// catalogue holds none of the other script's forms.
const SCRIPT_PAIRS: readonly [simplified: string, traditional: string][] = [
  ["设", "設"], ["档", "檔"], ["删", "刪"], ["夹", "夾"], ["扫", "掃"], ["纸", "紙"], ["储", "儲"], ["树", "樹"],
  ["会", "會"], ["话", "話"], ["项", "項"], ["择", "擇"], ["运", "運"], ["录", "錄"], ["历", "歷"], ["这", "這"],
  ["个", "個"], ["时", "時"], ["们", "們"], ["过", "過"], ["还", "還"], ["无", "無"], ["载", "載"], ["开", "開"],
  ["关", "關"], ["显", "顯"], ["间", "間"], ["数", "數"], ["据", "據"], ["库", "庫"], ["链", "鏈"], ["动", "動"],
  ["发", "發"], ["现", "現"], ["请", "請"], ["选", "選"], ["问", "問"], ["将", "將"], ["检", "檢"], ["测", "測"],
  ["试", "試"], ["证", "證"], ["钥", "鑰"], ["户", "戶"], ["体", "體"], ["类", "類"],
];

// Words of the other region's computing vocabulary: Taiwan and Hong Kong readers say 資料夾, 設定,
// 檔案, 快取; mainland readers 文件夹, 设置, 文件, 缓存.
const REGIONAL_WORDS: Readonly<Record<string, readonly string[]>> = {
  zh: ["资料夹", "档案", "设定", "软体", "程式", "预设", "记忆体", "快取", "网路", "专案", "萤幕", "选单"],
  "zh-hant": ["文件夾", "設置", "信息", "默認", "軟件", "用戶", "內存", "進程", "視頻", "鏈接", "緩存", "網絡", "屏幕", "菜單", "運行", "創建", "界面", "數據"],
};

// Values of a Chinese catalogue written in the other script or with the other region's words.
function chineseProblems(code: string, catalogue: Record<string, unknown>): string[] {
  const foreign = SCRIPT_PAIRS.map(([simplified, traditional]) => (code === "zh" ? traditional : simplified));
  const problems: string[] = [];
  for (const value of Object.values(catalogue)) {
    if (typeof value !== "string") continue;
    const characters = foreign.filter((c) => value.includes(c));
    if (characters.length) problems.push(`${characters.join("")} in ${value}`);
    const words = (REGIONAL_WORDS[code] ?? []).filter((w) => value.includes(w));
    if (words.length) problems.push(`${words.join(", ")} in ${value}`);
  }
  return problems;
}

function untranslated(code: string, catalogue: Record<string, unknown>): string[] {
  const allowed = new Set<string>([...KEPT, ...(SAME_WORD[code] ?? [])]);
  return KEYS.filter((k) => catalogue[k] === k && !allowed.has(k));
}

// The spaces a text starts and ends with: a joiner such as " and " is put between other texts.
function edges(text: string): string {
  return `${/^\s*/.exec(text)![0]}|${/\s*$/.exec(text)![0]}`;
}

function typographyProblems(code: string, catalogue: Record<string, unknown>): string[] {
  const problems: string[] = [];
  for (const key of KEYS) {
    const value = catalogue[key];
    if (typeof value !== "string") continue;
    if (edges(value) !== edges(key)) problems.push(`spaces around the text differ from the key's: ${JSON.stringify(value)}`);
    if (key.includes("…") && !value.includes("…")) problems.push(`no ellipsis: ${value}`);
    if (value.includes("...")) problems.push(`three dots for an ellipsis: ${value}`);
    for (const [pattern, what] of TYPOGRAPHY[code] ?? []) {
      if (pattern.test(value)) problems.push(`${what}: ${value}`);
    }
  }
  return problems;
}

describe.each(catalogues)("the %s catalogue", (code, catalogue) => {
  it("writes each key once", () => {
    expect(repeatedKeys(readText(`${folder}/${code}.json`))).toEqual([]);
  });

  it("leaves no text in English but names, commands, units and words the language shares", () => {
    expect(untranslated(code, catalogue)).toEqual([]);
  });

  it("keeps the key's surrounding spaces and the language's quotation marks, spaces and ellipses", () => {
    expect(typographyProblems(code, catalogue)).toEqual([]);
  });
});

// The script a language writes its sentences in: a sentence left in Chinese characters or in
// English reads as the wrong language even when every key has a value.
const SCRIPT: Readonly<Record<string, readonly [RegExp, string]>> = {
  ja: [/[\u3040-\u30ff]/, "kana"],
  ko: [/[\uac00-\ud7a3]/, "Hangul"],
};

// A key that reads as a sentence: four words or more, placeholders, commands and paths not counted.
function isSentence(key: string): boolean {
  const words = key.replace(/\{\w+\}|`[^`]*`|[/~]\S*/g, " ").match(/\b[A-Za-z]{2,}\b/g) ?? [];
  return words.length >= 4;
}

function outOfScript(code: string, catalogue: Record<string, unknown>): string[] {
  const script = SCRIPT[code];
  if (!script) return [];
  return KEYS.filter((k) => isSentence(k) && typeof catalogue[k] === "string" && !script[0].test(catalogue[k] as string));
}

describe.each(catalogues.filter(([code]) => SCRIPT[code]))("the %s catalogue's script", (code, catalogue) => {
  it(`writes every sentence with ${SCRIPT[code]?.[1]}`, () => {
    expect(outOfScript(code, catalogue)).toEqual([]);
  });
});
describe.each(catalogues.filter(([code]) => code === "zh" || code === "zh-hant"))(
  "the %s catalogue's script",
  (code, catalogue) => {
    it("holds only its own script's characters and its own region's words", () => {
      expect(chineseProblems(code, catalogue)).toEqual([]);
    });
  },
);

describe("the checks themselves", () => {
  it("finds a key written twice, escaped quotes and all, and the English list's own repeats", () => {
    expect(repeatedKeys('{\n  "a \\"b\\"": "x",\n  "c": "y",\n  "a \\"b\\"": "z"\n}')).toEqual(['a "b"']);
    expect(KEYS.filter((k, i) => KEYS.indexOf(k) !== i)).toEqual([]);
  });

  it("fails a value left as its English key and passes the allowed ones", () => {
    const catalogue = { Storage: "Storage", OK: "OK", Agent: "Agent", Ready: "Bereit" };
    expect(untranslated("de", catalogue)).toEqual(["Storage"]);
    expect(untranslated("xx", catalogue)).toEqual(["Storage", "Agent"]);
  });

  it("finds a sentence left without the language's own script", () => {
    const catalogue = {
      "Your agents left nothing behind that needs cleaning.": "代理没有留下需要清理的东西。",
      "Reading only. Nothing on disk changes.": "読み取りのみです。",
      "Scan now": "立即扫描",
    };
    expect(outOfScript("ja", catalogue)).toEqual(["Your agents left nothing behind that needs cleaning."]);
    expect(outOfScript("ko", { "Reading only. Nothing on disk changes.": "Reading only. Nothing on disk changes." })).toEqual([
      "Reading only. Nothing on disk changes.",
    ]);
  });

  it.each([
    ["de", { "Nothing matches “{q}”": "Nichts passt zu “{q}”" }, "an English opening quote"],
    ["de", { "Stopping…": "Wird gestoppt" }, "no ellipsis"],
    ["de", { Ready: "Bereit..." }, "three dots"],
    ["de", { " and ": "und" }, "spaces around"],
    ["pl", { "Nothing matches “{q}”": 'Nic nie pasuje do "{q}"' }, "a straight double quote"],
    ["ru", { "Nothing matches “{q}”": "Ничего не соответствует „{q}“" }, "quotes other than « »"],
    ["fr", { "Why?": "Pourquoi ?" }, "a breaking space"],
    ["fr", { "Why?": "Pourquoi?" }, "no space"],
    ["fr", { "Nothing matches “{q}”": "Rien ne correspond à «\u00a0{q} »" }, "a breaking space"],
    ["ja", { "Nothing matches “{q}”": "“{q}”に一致するものはありません" }, "quotes other than 「」"],
    ["ja", { "Protected: {why}": "保護: {why}" }, "half-width punctuation"],
    ["ja", { "Remove folder": "フォルダ を削除" }, "a space between Japanese"],
    ["ko", { "Nothing matches “{q}”": "「{q}」와 일치하는 항목이 없습니다" }, "quotes other than “”"],
    ["ko", { "Protected: {why}": "보호됨：{why}" }, "full-width punctuation"],
    ["zh", { "Nothing matches “{q}”": "没有与「{q}」匹配的内容" }, "quotes other than"],
    ["zh-hant", { "Nothing matches “{q}”": "沒有與“{q}”相符的內容" }, "quotes other than"],
    ["zh", { "Why?": "为什么?" }, "a half-width mark"],
    ["zh-hant", { "Details for {name}": "{name} 的 詳細資訊" }, "a space between"],
  ])("finds a fault in %s %j", (code, catalogue, fault) => {
    expect(typographyProblems(code, catalogue)).toEqual([expect.stringContaining(fault)]);
  });

  it.each([
    ["zh", { Settings: "設置" }, "設 in 設置"],
    ["zh", { Folders: "资料夹" }, "资料夹 in 资料夹"],
    ["zh-hant", { Delete: "删除" }, "删 in 删除"],
    ["zh-hant", { Settings: "設置" }, "設置 in 設置"],
  ])("finds a Chinese fault in %s %j", (code, catalogue, fault) => {
    expect(chineseProblems(code, catalogue)).toEqual([fault]);
  });

  it("passes each Chinese script's own forms", () => {
    expect(chineseProblems("zh", { Settings: "设置", Folders: "文件夹" })).toEqual([]);
    expect(chineseProblems("zh-hant", { Settings: "設定", Folders: "資料夾" })).toEqual([]);
  });
});

describe("Chinese chosen through macOS's language and the setting", () => {
  afterAll(async () => {
    setSystemLanguage(null);
    await selectLanguage("en");
  });

  it.each([
    ["zh-TW", "zh-hant", "設定"],
    ["zh_HK", "zh-hant", "設定"],
    ["zh-Hant-MO", "zh-hant", "設定"],
    ["zh-CN", "zh", "设置"],
    ["zh-Hans-SG", "zh", "设置"],
  ])("the system language %s shows %s from its file", async (tag, code, settings) => {
    setSystemLanguage(tag);
    await selectLanguage("system");
    expect(currentLanguage()).toBe(code);
    expect(translate("Settings")).toBe(settings);
  });

  it.each([
    ["zh-hant", "垃圾桶"],
    ["zh", "废纸篓"],
  ])("the setting %s shows its own file", async (code, trash) => {
    setSystemLanguage("en-US");
    await selectLanguage(code);
    expect(currentLanguage()).toBe(code);
    expect(translate("Trash")).toBe(trash);
  });

  it("lists Simplified and then Traditional Chinese last on the language sheet", () => {
    expect(pickerLanguages().map((l) => l.ownName).slice(-2)).toEqual(["简体中文", "繁體中文"]);
  });
});

// 5 October 2026, 21:40 local time, seen from ten days later.
const AT = new Date(2026, 9, 5, 21, 40).getTime();
const NOW = new Date(2026, 9, 15, 12, 0).getTime();
const YESTERDAY_MORNING = new Date(2026, 9, 14, 9, 5).getTime();
const MIN = 60_000;
const DAY = 24 * 60 * MIN;

// What each language's helpers write for the same moments and amounts.
const FORMATS: Readonly<Record<string, Record<string, string>>> = {
  de: {
    size: "1,4 GB",
    number: "1.234",
    date: "5. Okt.",
    dateWithYear: "5. Okt. 2026",
    time: "21:40",
    yesterday: "Gestern, 09:05",
    older: "5. Okt., 21:40",
    minutesAgo: "vor 5 Min.",
    daysAgo: "vor 3 Tagen",
    duration: "2 Std. 5 Min.",
    cents: "12,50\u00a0$",
    dollars: "1.234\u00a0$",
    none: "0 Elemente",
    one: "1 Element",
    many: "1.234 Elemente",
  },
  fr: {
    size: "1,4 GB",
    number: "1\u202f234",
    date: "5 oct.",
    dateWithYear: "5 oct. 2026",
    time: "21:40",
    yesterday: "Hier, 09:05",
    older: "5 oct., 21:40",
    minutesAgo: "il y a 5 min",
    daysAgo: "il y a 3 jours",
    duration: "2 h 5 min",
    cents: "12,50\u00a0$US",
    dollars: "1\u202f234\u00a0$US",
    none: "0 éléments",
    one: "1 élément",
    many: "1\u202f234 éléments",
  },
  es: {
    size: "1,4 GB",
    number: "1234",
    date: "5 oct",
    dateWithYear: "5 oct 2026",
    time: "21:40",
    yesterday: "Ayer, 09:05",
    older: "5 oct, 21:40",
    minutesAgo: "hace 5 min",
    daysAgo: "hace 3 días",
    duration: "2 h 5 min",
    cents: "12,50\u00a0US$",
    dollars: "1234\u00a0US$",
    none: "0 elementos",
    one: "1 elemento",
    many: "1234 elementos",
  },
  it: {
    size: "1,4 GB",
    number: "1234",
    date: "5 ott",
    dateWithYear: "5 ott 2026",
    time: "21:40",
    yesterday: "Ieri, 09:05",
    older: "5 ott, 21:40",
    minutesAgo: "5 min fa",
    daysAgo: "3 giorni fa",
    duration: "2 h 5 min",
    cents: "12,50\u00a0USD",
    dollars: "1234\u00a0USD",
    none: "0 elementi",
    one: "1 elemento",
    many: "1234 elementi",
  },
  "pt-br": {
    size: "1,4 GB",
    number: "1.234",
    date: "5 de out.",
    dateWithYear: "5 de out. de 2026",
    time: "21:40",
    yesterday: "Ontem, 09:05",
    older: "5 de out., 21:40",
    minutesAgo: "há 5 min",
    daysAgo: "há 3 dias",
    duration: "2 h 5 min",
    cents: "US$\u00a012,50",
    dollars: "US$\u00a01.234",
    none: "0 itens",
    one: "1 item",
    many: "1.234 itens",
  },
  nl: {
    size: "1,4 GB",
    number: "1.234",
    date: "5 okt",
    dateWithYear: "5 okt 2026",
    time: "21:40",
    yesterday: "Gisteren, 09:05",
    older: "5 okt, 21:40",
    minutesAgo: "5 min geleden",
    daysAgo: "3 dagen geleden",
    duration: "2 h 5 min",
    cents: "US$\u00a012,50",
    dollars: "US$\u00a01.234",
    none: "0 items",
    one: "1 item",
    many: "1.234 items",
  },
  tr: {
    size: "1,4 GB",
    number: "1.234",
    date: "5 Eki",
    dateWithYear: "5 Eki 2026",
    time: "21:40",
    yesterday: "Dün, 09:05",
    older: "5 Eki, 21:40",
    minutesAgo: "5 min önce",
    daysAgo: "3 gün önce",
    duration: "2 h 5 min",
    cents: "$12,50",
    dollars: "$1.234",
    none: "0 öğe",
    one: "1 öğe",
    many: "1.234 öğe",
  },
  id: {
    size: "1,4 GB",
    number: "1.234",
    date: "5 Okt",
    dateWithYear: "5 Okt 2026",
    time: "21.40",
    yesterday: "Kemarin, 09.05",
    older: "5 Okt, 21.40",
    minutesAgo: "5 menit lalu",
    daysAgo: "3 hari lalu",
    duration: "2 h 5 min",
    cents: "US$12,50",
    dollars: "US$1.234",
    none: "0 item",
    one: "1 item",
    many: "1.234 item",
  },
  zh: {
    size: "1.4 GB",
    number: "1,234",
    date: "10月5日",
    dateWithYear: "2026年10月5日",
    time: "21:40",
    yesterday: "昨天 09:05",
    older: "10月5日, 21:40",
    minutesAgo: "5 分钟前",
    daysAgo: "3 天前",
    duration: "2 小时 5 分钟",
    cents: "US$12.50",
    dollars: "US$1,234",
    none: "0 项",
    one: "1 项",
    many: "1,234 项",
  },
  "zh-hant": {
    size: "1.4 GB",
    number: "1,234",
    date: "10月5日",
    dateWithYear: "2026年10月5日",
    time: "21:40",
    yesterday: "昨天 09:05",
    older: "10月5日, 21:40",
    minutesAgo: "5 分鐘前",
    daysAgo: "3 天前",
    duration: "2 小時 5 分鐘",
    cents: "US$12.50",
    dollars: "US$1,234",
    none: "0 個項目",
    one: "1 個項目",
    many: "1,234 個項目",
  },
  vi: {
    size: "1,4 GB",
    number: "1.234",
    date: "5 thg 10",
    dateWithYear: "5 thg 10, 2026",
    time: "21:40",
    yesterday: "Hôm qua, 09:05",
    older: "5 thg 10, 21:40",
    minutesAgo: "5 phút trước",
    daysAgo: "3 ngày trước",
    duration: "2 h 5 min",
    cents: "12,50\u00a0US$",
    dollars: "1.234\u00a0US$",
    none: "0 mục",
    one: "1 mục",
    many: "1.234 mục",
  },
  ru: {
    size: "1,4 GB",
    number: "1\u00a0234",
    date: "5 окт.",
    dateWithYear: "5 окт. 2026 г.",
    time: "21:40",
    yesterday: "Вчера, 09:05",
    older: "5 окт., 21:40",
    minutesAgo: "5 мин назад",
    daysAgo: "3 дня назад",
    duration: "2 ч 5 мин",
    cents: "12,50\u00a0$",
    dollars: "1\u00a0234\u00a0$",
    none: "0 элементов",
    one: "1 элемент",
    many: "1\u00a0234 элемента",
  },
  uk: {
    size: "1,4 GB",
    number: "1\u00a0234",
    date: "5 жовт.",
    dateWithYear: "5 жовт. 2026 р.",
    time: "21:40",
    yesterday: "Учора, 09:05",
    older: "5 жовт., 21:40",
    minutesAgo: "5 хв тому",
    daysAgo: "3 дні тому",
    duration: "2 год 5 хв",
    cents: "12,50\u00a0USD",
    dollars: "1\u00a0234\u00a0USD",
    none: "0 елементів",
    one: "1 елемент",
    many: "1\u00a0234 елементи",
  },
  pl: {
    size: "1,4 GB",
    number: "1234",
    date: "5 paź",
    dateWithYear: "5 paź 2026",
    time: "21:40",
    yesterday: "Wczoraj, 09:05",
    older: "5 paź, 21:40",
    minutesAgo: "5 min temu",
    daysAgo: "3 dni temu",
    duration: "2 godz. 5 min",
    cents: "12,50\u00a0USD",
    dollars: "1234\u00a0USD",
    none: "0 elementów",
    one: "1 element",
    many: "1234 elementy",
  },
  ja: {
    size: "1.4 GB",
    number: "1,234",
    date: "10月5日",
    dateWithYear: "2026年10月5日",
    time: "21:40",
    yesterday: "昨日 09:05",
    older: "10月5日, 21:40",
    minutesAgo: "5分前",
    daysAgo: "3日前",
    duration: "2 h 5 min",
    cents: "$12.50",
    dollars: "$1,234",
    none: "0件",
    one: "1件",
    many: "1,234件",
  },
  ko: {
    size: "1.4 GB",
    number: "1,234",
    date: "10월 5일",
    dateWithYear: "2026년 10월 5일",
    time: "21:40",
    yesterday: "어제 09:05",
    older: "10월 5일, 21:40",
    minutesAgo: "5분 전",
    daysAgo: "3일 전",
    duration: "2 h 5 min",
    cents: "US$12.50",
    dollars: "US$1,234",
    none: "항목 0개",
    one: "항목 1개",
    many: "항목 1,234개",
  },
};

describe("formats in each language", () => {
  afterAll(() => selectLanguage("en"));

  it.each(catalogues.map(([code]) => code))("%s writes numbers, dates, times and money in its own form", async (code) => {
    expect(FORMATS[code], `no expected formats for ${code}`).toBeDefined();
    await selectLanguage(code);
    expect(currentLanguage()).toBe(code);
    expect({
      size: formatSize(1_400_000_000),
      number: formatNumber(1234),
      date: shortDate(AT),
      dateWithYear: dateWithYear(AT),
      time: timeOfDay(AT),
      yesterday: dayTime(YESTERDAY_MORNING, NOW),
      older: dayTime(AT, NOW),
      minutesAgo: relativeTime(NOW - 5 * MIN, NOW),
      daysAgo: relativeTime(NOW - 3 * DAY, NOW),
      duration: formatDuration(125 * MIN),
      cents: formatMoney(12.5),
      dollars: formatMoney(1234),
      none: translatePlural(0, "{n} item", "{n} items"),
      one: translatePlural(1, "{n} item", "{n} items"),
      many: translatePlural(1234, "{n} item", "{n} items"),
    }).toEqual(FORMATS[code]);
  });
});

// The languages with a catalogue file, as the language sheet orders them: English collation of their
// own names puts the Latin scripts first, then Cyrillic, Hangul and the Han scripts.
const SHEET_ORDER = [
  "Bahasa Indonesia", "Deutsch", "English", "Español", "Français", "Italiano", "Nederlands", "Polski",
  "Português (Brasil)", "Tiếng Việt", "Türkçe", "Русский", "Українська", "한국어", "日本語", "简体中文", "繁體中文",
];

describe("languages from the real catalogue files", () => {
  afterAll(async () => {
    setSystemLanguage(null);
    await selectLanguage("en");
  });

  it("lists every language that has a file in the sheet's order", () => {
    const present = new Set(["en", ...catalogues.map(([code]) => code)]);
    const expected = SHEET_ORDER.filter((name) => present.has(LANGUAGES.find((l) => l.ownName === name)!.code as string));
    expect(pickerLanguages().map((l) => l.ownName)).toEqual(["Same as macOS", ...expected]);
  });

  it.each([
    ["ja-JP", "ja", "Settings", "設定"],
    ["ja_JP", "ja", "Trash", "ゴミ箱"],
    ["ja-Jpan-JP", "ja", "Put back", "戻す"],
    ["ko-KR", "ko", "Settings", "설정"],
    ["ko_KR", "ko", "Trash", "휴지통"],
    ["ko-Kore-KR", "ko", "Scan again", "다시 스캔"],
  ])("the system tag %s selects %s and its texts", async (tag, code, key, text) => {
    setSystemLanguage(tag);
    await selectLanguage("system");
    expect(currentLanguage()).toBe(code);
    expect(translate(key as Key)).toBe(text);
  });
});
