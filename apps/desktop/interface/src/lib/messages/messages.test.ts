// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installCatalogues } from "../i18n/catalogues";
import { selectLanguage } from "../i18n/language";
import { setHomeFolder } from "../format/paths";
import { longReasonText, MESSAGE_ROWS, matchMessage, shortReasonText, type Segment } from "./index";
import { sampleOf } from "./testing/sample";

const ITEM = "/Users/ada/code/app/node_modules";
const text = (segments: Segment[]) => segments.map((s) => s.text).join("");
const codes = (segments: Segment[]) => segments.filter((s) => s.code).map((s) => s.text);
const reason = (detail: string) => ({ detail });

beforeAll(() => {
  installCatalogues({
    de: async () => ({
      "{how} a protected location: {rule} ({why})": "{how} ein geschützter Ort: {rule} ({why})",
      "is inside": "liegt in",
      credentials: "Zugangsdaten",
      "Protected: {why}": "Geschützt: {why}",
      "this folder": "dieser Ordner",
      "(and {n} more like it)": "(und {n} weitere dieser Art)",
      "{n} simulator uses it": "{n} Simulator nutzt ihn",
      "{n} simulators use it": "{n} Simulatoren nutzen ihn",
      "In use": "In Gebrauch",
    }),
    tr: async () => ({}),
  });
});

beforeEach(async () => {
  await selectLanguage("en");
  setHomeFolder("/Users/ada");
});

afterAll(() => setHomeFolder(null));

describe("every row", () => {
  // One sentence per row, written from the row's own pattern: it must find that row, not an earlier
  // and looser one, and every placeholder of its texts must be filled.
  const cases = MESSAGE_ROWS.map((row, index) => ({ number: index + 1, sentence: sampleOf(row.re) }));

  it.each(cases)("row $number: $sentence", ({ number, sentence }) => {
    const m = matchMessage(reason(sentence), { path: ITEM });
    expect(m?.index).toBe(number - 1);
    const long = text(longReasonText(reason(sentence), ITEM));
    const short = shortReasonText(reason(sentence), { path: ITEM });
    expect(long).not.toMatch(/\{\w+\}/);
    expect(short).not.toMatch(/\{\w+\}/);
    expect(short).not.toBe("");
  });

  it("are 280, each with its long and short texts or a count", () => {
    expect(MESSAGE_ROWS).toHaveLength(280);
    for (const row of MESSAGE_ROWS) expect(row.count ? row.full === "" && row.short === "" : row.full && row.short).toBeTruthy();
  });
});

describe("matching", () => {
  it.each([
    ["regenerable: rebuilt by cargo", 23, "Rebuilt by cargo build"],
    ["regenerable: rebuilt by mix", 32, "Rebuilt by mix"],
    ["Claude Code session is working in parent folder /Users/ada/code", 4, "Claude Code is working in code"],
    ["Claude Code session is working in /Users/ada/code/app", 6, "Claude Code is working in app"],
    ["node (4121) runs here", 7, "node runs here"],
    ["vite (?) has /Users/ada/code/app/node_modules/.vite/deps open", 9, "Open in vite"],
    ['"vendor" sometimes holds hand-made files; check before cleaning', 15, "vendor can hold hand-made files"],
    ["0 MB is shared with files elsewhere and would not be freed", 19, "Shares files with other folders"],
    ["12 MB is shared with files elsewhere and would not be freed", 19, "12 MB is shared, so it isn’t freed"],
    ['2 commits in no other branch or remote would be lost (newest: ""); look before deleting', 69, "2 commits only on this branch"],
    ['the "build" script in package.json uses dist, so it is build output', 79, "Your build script makes it"],
    ['`tsc` in the "build" script writes to out (outDir in tsconfig.json)', 80, "Made by tsc"],
    ['`vite` in the "build" script writes to dist by default', 81, "Made by vite"],
    ["1 app on it and the app's data are deleted too", 48, "1 app and its data go"],
    ["3 apps on it and their data are deleted too", 48, "3 apps and their data go"],
    ["1 simulator uses it", 52, "In use"],
    ["listens on ports 3000, 3001", 198, "Ports 3000, 3001"],
    ["1 file that looks valuable: .env", 266, "Holds a file that looks valuable"],
    ["2 files that look valuable, such as .env", 266, "Holds files that look valuable"],
  ].map(([detail, row, short]) => ({ detail: detail as string, row: row as number, short: short as string })))(
    "$detail",
    ({ detail, row, short }) => {
      const sentence = row === 266 ? `holds ${detail}` : detail;
      expect(matchMessage(reason(sentence), { path: ITEM })?.index).toBe(row - 1);
      expect(shortReasonText(reason(sentence), { path: ITEM })).toBe(short);
    },
  );

  it("keeps the match of a sentence apart from the item it is shown for", () => {
    const detail = "contains git data: /Users/ada/code/app/.git";
    expect(matchMessage(reason(detail), { path: "/Users/ada/code/app" })?.values.dir).toBe(".git");
    expect(matchMessage(reason(detail), { path: "/Users/ada/code/app/.git" })?.values.dir).toBe("this folder");
    expect(matchMessage(reason(detail), { path: "/Users/ada/other" })?.values.dir).toBe("~/code/app/.git");
  });

  it("finds nothing for a sentence no row knows, again and again", () => {
    expect(matchMessage(reason("a sentence from a newer program"), { path: ITEM })).toBeNull();
    expect(matchMessage(reason("a sentence from a newer program"), { path: ITEM })).toBeNull();
  });
});

describe("long and short texts", () => {
  it("names the item itself as this folder, not as code", () => {
    const detail = `is a protected location: ${ITEM} (credentials)`;
    const long = longReasonText(reason(detail), ITEM);
    expect(text(long)).toBe("Is a protected location: this folder (credentials)");
    expect(codes(long)).toEqual([]);
    expect(shortReasonText(reason(detail), { path: ITEM })).toBe("Protected: credentials");
  });

  it("shows other paths relative to the item or from the home folder, as code", () => {
    const inside = longReasonText(reason(`node (12) has ${ITEM}/.cache/x.lock open`), ITEM);
    expect(text(inside)).toBe("node (12) has .cache/x.lock open");
    expect(codes(inside)).toEqual(["node (12)", ".cache/x.lock"]);
    const outside = longReasonText(reason("contains a protected location: /Users/ada/.ssh (SSH keys)"), ITEM);
    expect(text(outside)).toBe("Contains a protected location: ~/.ssh (SSH keys)");
    expect(codes(outside)).toEqual(["~/.ssh"]);
  });

  // The program's own marks: a sentence no row knows, and a known one whose value carries a command.
  it.each([
    ["a sentence no row knows", "run `cargo clean` there, or `make clean`", "Run cargo clean there, or make clean", ["cargo clean", "make clean"]],
    ["a value of a known sentence", "regenerable: rebuilt by `cargo build`", "Regenerable: rebuilt by cargo build", ["cargo build"]],
    ["a backtick without its pair", "a stray ` mark", "A stray ` mark", []],
  ])("draws what backticks mark in %s as code", (_name, detail, shown, code) => {
    const long = longReasonText(reason(detail), ITEM);
    expect([text(long), codes(long)]).toEqual([shown, code]);
  });

  it("adds the count of more to the long text only", () => {
    const detail = "Claude Code session is working in /Users/ada/code/app (and 3 more like it)";
    const long = longReasonText(reason(detail), ITEM);
    expect(text(long)).toBe("Claude Code session is working in ~/code/app (and 3 more like it)");
    expect(long.at(-1)).toEqual({ text: " (and 3 more like it)", code: false });
    expect(matchMessage(reason(detail), { path: ITEM })?.more).toBe(3);
    expect(shortReasonText(reason(detail), { path: ITEM })).toBe("Claude Code is working in app");
  });

  it("shows Docker's byte counts as sizes", () => {
    const detail =
      "Docker Desktop's disk: 12884901888 bytes on disk, though the Finder shows 68719476736 bytes; Quorvel never deletes it";
    expect(shortReasonText(reason(detail), { path: ITEM })).toBe("12.9 GB on disk, 68.7 GB in the Finder");
    expect(text(longReasonText(reason(detail), ITEM))).toBe(
      "Docker Desktop’s disk: 12.9 GB on disk, though the Finder shows 68.7 GB; Quorvel never deletes it",
    );
  });

  it("names the claude purge command the sentence names, as code", () => {
    const dry = longReasonText(reason("`claude purge --dry-run` could not list what would be deleted"), ITEM);
    expect(dry[0]).toEqual({ text: "claude purge --dry-run", code: true });
    const run = longReasonText(
      reason("runs `claude purge`: transcripts, memory and history of this project are deleted and cannot be resumed"),
      ITEM,
    );
    expect(codes(run)).toEqual(["claude purge"]);
    expect(text(run)).toMatch(/^Runs claude purge: transcripts/);
  });

  it("gives the change time when the caller knows it, else the hours the program counted", () => {
    const detail = "changed 5 hours ago; it may still be needed";
    expect(shortReasonText(reason(detail), { path: ITEM })).toBe("Changed 5 h ago");
    expect(shortReasonText(reason(detail), { path: ITEM, changedMs: Date.now() - 2 * 3_600_000 })).toBe("Changed 2 h ago");
  });

  it("keeps an unknown sentence, without the item's path, with a capital", () => {
    const detail = `something new holds ${ITEM}/.bin/x, ${ITEM} and /Users/ada/.npmrc`;
    expect(text(longReasonText(reason(detail), ITEM))).toBe("Something new holds .bin/x, this folder and ~/.npmrc");
    expect(codes(longReasonText(reason(detail), ITEM))).toEqual([]);
    expect(text(longReasonText(reason(`moved from ${ITEM}-old`), ITEM))).toBe(`Moved from ~/code/app/node_modules-old`);
    expect(shortReasonText(reason(`nothing else at ${ITEM}`), { path: ITEM })).toBe("Nothing else at ~/code/app/node_modules");
  });

  it.each([
    ["belongs to another user of this Mac", "Belongs to another user of this Mac"],
    ["belongs to another user of this computer", "Belongs to another user of this computer"],
    ["Cursor isn't on this computer any more; everything it kept here goes too", "Cursor isn’t on this computer any more; everything it kept here goes too"],
    ["no longer left behind: its agent is on this computer again", "No longer left behind: its agent is on this computer again"],
  ])("names the computer in the program's words: %s", (detail, long) => {
    expect(matchMessage(reason(detail), { path: ITEM })).not.toBeNull();
    expect(text(longReasonText(reason(detail), ITEM))).toBe(long);
  });

  it("leaves the first letter as it is when asked", () => {
    expect(text(longReasonText(reason("could not be read"), ITEM, false))).toBe("could not be read");
    expect(text(longReasonText(reason("a reason no row knows"), ITEM, false))).toBe("a reason no row knows");
  });
});

describe("in another language", () => {
  it("translates the keys, the words and the tail", async () => {
    await selectLanguage("de");
    const detail = "is inside a protected location: /Users/ada/.aws (credentials) (and 2 more like it)";
    expect(text(longReasonText(reason(detail), ITEM))).toBe(
      "Liegt in ein geschützter Ort: ~/.aws (Zugangsdaten) (und 2 weitere dieser Art)",
    );
    expect(shortReasonText(reason(detail), { path: ITEM })).toBe("Geschützt: Zugangsdaten");
    expect(text(longReasonText(reason(`is a protected location: ${ITEM} (credentials)`), ITEM))).toContain("dieser Ordner");
    expect(text(longReasonText(reason("2 simulators use it"), ITEM))).toBe("2 Simulatoren nutzen ihn");
    expect(shortReasonText(reason("1 simulator uses it"), { path: ITEM })).toBe("In Gebrauch");
  });

  it("raises the first letter by the language's casing rules", async () => {
    await selectLanguage("tr");
    expect(text(longReasonText(reason("is not a folder"), ITEM))).toBe("İs not a folder");
    expect(shortReasonText(reason("regenerable: in place"), { path: ITEM })).toBe("İn place");
    expect(shortReasonText(reason("ignored for now"), { path: ITEM })).toBe("İgnored for now");
  });
});
