// @vitest-environment node
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { installCatalogues } from "../i18n/catalogues";
import { selectLanguage } from "../i18n/language";
import {
  agentMark,
  agentName,
  dateWithYear,
  dayTime,
  displayPath,
  formatDuration,
  formatFixed,
  formatMoney,
  formatNumber,
  formatSize,
  lastComponent,
  parentFolder,
  relativeTime,
  setHomeFolder,
  shortDate,
  sizeParts,
  timeOfDay,
} from "./index";

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
const NOW = new Date(2026, 9, 15, 12, 0).getTime();

beforeAll(() => {
  installCatalogues({
    de: async () => ({ session: "Sitzung", "{n} day ago": "vor {n} Tag", "{n} days ago": "vor {n} Tagen" }),
    ja: async () => ({}),
    ru: async () => ({}),
  });
});

afterEach(async () => {
  setHomeFolder(null);
  await selectLanguage("en");
});

describe("sizes", () => {
  it.each([
    [0, "0 B"],
    [500, "0 B"],
    [501, "1 KB"],
    [999_499, "999 KB"],
    [999_600, "1,000 KB"],
    [1_000_000, "1 MB"],
    [312_400_000, "312 MB"],
    [999_499_999, "999 MB"],
    [999_500_000, "1.0 GB"],
    [1_400_000_000, "1.4 GB"],
    [99_949_999_999, "99.9 GB"],
    [99_950_000_000, "100 GB"],
    [999_500_000_000, "1.0 TB"],
    [150_000_000_000_000, "150 TB"],
    [-5, "0 B"],
    [null, "0 B"],
    [undefined, "0 B"],
    [NaN, ""],
    [Infinity, ""],
  ])("%s bytes read %j", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("gives the number and unit apart", () => {
    expect(sizeParts(1_400_000_000)).toEqual({ num: "1.4", unit: "GB" });
    expect(sizeParts(NaN)).toEqual({ num: "", unit: "" });
  });

  it("writes a decimal comma where the language has one", async () => {
    await selectLanguage("de");
    expect(formatSize(1_400_000_000)).toBe("1,4 GB");
    expect(formatNumber(1234)).toBe("1.234");
  });
});

describe("numbers", () => {
  it.each([
    [1234.4, "1,234"],
    [1234.5, "1,235"],
    [-0.2, "0"],
  ])("%s is %j", (n, text) => {
    expect(formatNumber(n)).toBe(text);
  });

  it("keeps exactly the decimals asked for", () => {
    expect(formatFixed(2, 2)).toBe("2.00");
    expect(formatFixed(1.25, 1)).toBe("1.3");
  });
});

describe("relative times", () => {
  it.each([
    [undefined, ""],
    [NOW + 5 * HOUR, "just now"],
    [NOW - 59_000, "just now"],
    [NOW - 59.6 * MIN, "60 min ago"],
    [NOW - 5 * HOUR, "5 h ago"],
    [NOW - 23.6 * HOUR, "24 h ago"],
    [NOW - 47 * HOUR, "yesterday"],
    [NOW - 2 * DAY, "2 days ago"],
    [NOW - 6.6 * DAY, "7 days ago"],
    [NOW - 8 * DAY, "7 Oct"],
  ])("%s reads %j", (ms, text) => {
    expect(relativeTime(ms, NOW)).toBe(text);
  });

  it("counts days in the language's own words", async () => {
    await selectLanguage("de");
    expect(relativeTime(NOW - 3 * DAY, NOW)).toBe("vor 3 Tagen");
  });
});

describe("dates and times", () => {
  const at = new Date(2026, 9, 5, 9, 5).getTime();
  const sept = new Date(2026, 8, 30, 21, 40).getTime();

  it("writes English dates and a British 24-hour clock", () => {
    expect(shortDate(at)).toBe("5 Oct");
    expect(shortDate(sept)).toBe("30 Sep");
    expect(dateWithYear(at)).toBe("5 Oct 2026");
    expect(timeOfDay(at)).toBe("09:05");
    expect(timeOfDay(sept)).toBe("21:40");
  });

  it.each([
    [new Date(2026, 9, 15, 0, 1).getTime(), "Today, 00:01"],
    [new Date(2026, 9, 14, 23, 59).getTime(), "Yesterday, 23:59"],
    [new Date(2026, 9, 13, 8, 0).getTime(), "13 Oct, 08:00"],
  ])("tells the day of %s by the calendar", (ms, text) => {
    expect(dayTime(ms, NOW)).toBe(text);
  });

  it.each(["de", "ja", "ru"])("writes %s dates in the platform's form", async (lang) => {
    await selectLanguage(lang);
    expect(shortDate(at)).toMatch(/5/);
    expect(shortDate(at)).not.toBe("5 Oct");
    expect(dateWithYear(at)).toMatch(/2026/);
    expect(timeOfDay(sept)).toMatch(/21.40/);
  });
});

describe("durations", () => {
  it.each([
    [20_000, "1 min"],
    [0, "1 min"],
    [59 * MIN, "59 min"],
    [125 * MIN, "2 h 5 min"],
    [120 * MIN, "2 h"],
    [NaN, ""],
  ])("%s ms reads %j", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe("money", () => {
  it.each([
    [0.5, "$0.50"],
    [12.345, "$12.35"],
    [99.5, "$99.50"],
    [100, "$100"],
    [1234.56, "$1,235"],
  ])("%s dollars read %j", (usd, text) => {
    expect(formatMoney(usd)).toBe(text);
  });

  it("writes dollars in the language's currency form", async () => {
    await selectLanguage("de");
    expect(formatMoney(12.5)).toMatch(/^12,50\s\$$/);
  });
});

describe("paths", () => {
  it.each([
    ["/home/alex", "/home/alex", "~"],
    ["/home/alex/", "/home/alex/code/app", "~/code/app"],
    ["/home/al", "/home/alex/code", "/home/alex/code"],
    ["/home/al", "/home/al", "~"],
    ["/", "/etc/hosts", "/etc/hosts"],
    [null, "/Users/sam/Projects/x", "~/Projects/x"],
    [null, "/home/sam", "~"],
    [null, "/Users", "/Users"],
    [null, "/opt/tools", "/opt/tools"],
    ["/home/alex", "/Users/sam/x", "/Users/sam/x"],
  ])("with home %s, %s reads %s", (home, path, text) => {
    setHomeFolder(home);
    expect(displayPath(path)).toBe(text);
  });

  it.each([
    ["/private/tmp/claude-501/-Users-al-code-app/0f4c2a9e-1b2c-4d5e/tasks/out.txt", "app / session 0f4c2a9e/tasks/out.txt"],
    ["/tmp/claude-0/-home-al-web/5d1e77aa-aaaa", "web / session 5d1e77aa"],
    ["/tmp/claude-0/-home-al-web/5d1e77aa-b/a\nb.txt", "web / session 5d1e77aa/a\nb.txt"],
    ["/tmp/claude-0/-home-al-web", "/tmp/claude-0/-home-al-web"],
    ["/tmp/claude-x/-home-al-web/5d1e77aa", "/tmp/claude-x/-home-al-web/5d1e77aa"],
  ])("shortens Claude Code's temporary session %s", (path, text) => {
    expect(displayPath(path)).toBe(text);
  });

  it("translates the word session", async () => {
    await selectLanguage("de");
    expect(displayPath("/tmp/claude-0/-home-al-web/5d1e77aa")).toBe("web / Sitzung 5d1e77aa");
  });

  it.each([
    ["/a/b/c", "c", "/a/b"],
    ["/a/b/", "b", "/a"],
    ["/a", "a", "/"],
    ["/", "", "/"],
    ["name", "name", "/"],
  ])("%s: last component %j, parent %j", (path, last, parent) => {
    expect(lastComponent(path)).toBe(last);
    expect(parentFolder(path)).toBe(parent);
  });
});

describe("agents", () => {
  it.each([
    ["claude_code", "Claude Code", "CC"],
    ["codex", "Codex", "CX"],
    ["cursor", "Cursor", "CU"],
    ["open_code", "OpenCode", "OC"],
    ["orca", "Orca", "OR"],
    [{ other: "goose" }, "goose", "GO"],
    [{ other: "ärger" }, "ärger", "ÄR"],
    ["toString", "", ""],
    ["gemini", "", ""],
    [null, "", ""],
  ])("%j is named %j, marked %j", (agent, name, mark) => {
    expect(agentName(agent)).toBe(name);
    expect(agentMark(agent)).toBe(mark);
  });
});
