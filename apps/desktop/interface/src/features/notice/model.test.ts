// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { HistoryEntry, RecoveredOperation, ScanReport, SetAsidePart } from "../../lib/records";
import { initialState, type State } from "../../lib/store";
import { selectLanguage } from "../../lib/i18n";
import { builtFor } from "../../lib/i18n/testing/system";
import { entry } from "../history/testing";
import { classifyIssues, fdaAgents, interruptedRun, noticeFor, setAsideLines } from "./model";

const HOME = "/Users/u";
const denied = (path: string) => `cannot scan ${path}: Operation not permitted (os error 1)`;

describe("scan issues on macOS", () => {
  builtFor("macos");
  it("sorts paths once each into denied folders, Full Disk Access and the rest", () => {
    const out = classifyIssues(
      [
        "size cache not saved: /Users/u/.cache: disk full",
        denied("/Users/u/Documents"),
        denied("/Users/u/Downloads/x"),
        "cannot scan /Users/u/Desktopish: failed (os error 1)",
        "/Users/u/.claude/projects: Permission denied (os error 13)",
        "/Users/u/.claude/projects: Operation not permitted",
        "/Users/u/Library/Mail: something (os error 1)",
        "a text of another shape",
        "cannot scan relative/path: Operation not permitted",
        "/Users/u/a: os error 10)",
      ],
      HOME,
    );
    expect(out).toEqual({
      denied: [
        { path: "/Users/u/Documents", folder: "Documents" },
        { path: "/Users/u/Downloads/x", folder: "Downloads" },
      ],
      fda: ["/Users/u/Desktopish", "/Users/u/Library/Mail"],
      other: ["/Users/u/.claude/projects", "/Users/u/a"],
    });
  });

  it.each([
    [["/Users/u/.claude/projects", "/Users/u/.codex/sessions", "/Users/u/.claude"], ["Claude Code", "Codex"]],
    [["/Users/u/.claude", "/Users/u/Library/Mail"], []],
    [["/Users/u/.claudette"], []],
    [["/Users/u/Library/Application Support/cursor/User", "/Users/u/.local/share/OpenCode", "/Users/u/ORCA/x"], ["Cursor", "OpenCode", "Orca"]],
  ])("agents of %o", (paths, agents) => {
    expect(fdaAgents(paths)).toEqual(agents);
  });
});

const report = (issues: string[]) => ({ issues }) as unknown as ScanReport;

function state(patch: Partial<State>): State {
  return { ...initialState(), ...patch };
}

const interruptedRows: HistoryEntry[] = [
  entry(1, { batch: 5 }),
  entry(2, { batch: 5, status: "failed", was: "running", in_trash: false, trashed_to: null }),
  entry(3, { batch: 5, status: "failed", was: "planned", in_trash: false, trashed_to: null }),
];
const recovered = [{ operation_id: 2, target_exists: true }, { operation_id: 3, target_exists: true }] as RecoveredOperation[];

describe("scan issues elsewhere", () => {
  builtFor("linux");
  // No system guards a folder behind a setting there: every path that could not be read is one
  // that could not be read, with Scan again, never Full Disk Access.
  it("sorts every path into the rest, and the notice offers Scan again", () => {
    const issues = [denied("/Users/u/Documents"), denied("/Users/u/.claude"), "/Users/u/x: Permission denied (os error 13)"];
    expect(classifyIssues(issues, HOME)).toEqual({ denied: [], fda: [], other: ["/Users/u/Documents", "/Users/u/.claude", "/Users/u/x"] });
    const notice = noticeFor(state({ report: report(issues) }), HOME);
    expect([notice?.id, notice?.title, notice?.first.action]).toEqual(["other", "3 folders could not be read.", "scanAgain"]);
  });
});

describe("the notice shown", () => {
  builtFor("macos");
  const settingsError = { managed: {}, settings_error: "expected value at line 1" } as never;
  const setAside = {
    managed: {},
    settings_error: null,
    set_aside: [
      { rule: "Old builds", reason: "at most 20 rules" },
      { rule: null, reason: "unknown language" },
    ],
  } as never;
  const scanning = { stage: null, progress: 0, first: false, quiet: false, found: {} as never, items: [] };
  it.each<[string, Partial<State>, string | null, string]>([
    ["settings, even while a scan runs", { policy: settingsError, scan: scanning, scanError: "x" }, "settings", "Your protections are unknown until this is fixed"],
    // The program's words only behind "More": the text says why in the window's words.
    ["settings details", { policy: settingsError, noticeOpen: true }, "settings", "The settings file isn’t valid"],
    [
      "settings details of a file that can't be opened",
      { policy: { managed: {}, settings_error: "Permission denied (os error 13)" } as never, noticeOpen: true },
      "settings",
      "No permission to change it",
    ],
    ["what was set aside, even while a scan runs", { policy: setAside, scan: scanning, recovered }, "settings", "It was set aside; everything else works as before"],
    ["what was set aside, listed", { policy: setAside, noticeOpen: true }, "settings", ""],
    ["what was set aside, dismissed", { policy: setAside, noticeHidden: { settings: true }, recovered }, "interrupted", "2 items didn’t finish"],
    ["nothing else while a scan runs", { scan: scanning, scanError: "x", recovered }, null, ""],
    ["a quiet scan hides nothing", { scan: { ...scanning, quiet: true }, scanError: "walk failed" }, "scanError", "Nothing was changed"],
    ["interrupted, history not loaded", { recovered }, "interrupted", "2 items didn’t finish"],
    // A move recovery settled as done, with its place in the Trash, finished.
    [
      "interrupted after a move, history not loaded",
      { recovered: [{ operation_id: 1, target_exists: false, status: "succeeded" }, ...recovered] as RecoveredOperation[] },
      "interrupted",
      "2 items didn’t finish",
    ],
    ["interrupted, history loaded", { recovered, history: interruptedRows }, "interrupted", "1 of 3 items finished"],
    ["interrupted but dismissed", { recovered, noticeHidden: { interrupted: true }, scanError: "boom" }, "scanError", "Nothing was changed"],
    ["denied Documents", { report: report([denied("/Users/u/Documents"), denied("/Users/u/.claude")]) }, "denied", "Only your agents’ own folders were scanned"],
    ["agents' folders", { report: report([denied("/Users/u/.claude"), denied("/Users/u/.codex")]) }, "fda", "Claude Code and Codex keep agent data there"],
    ["agents' folders with an unknown one", { report: report([denied("/Users/u/.claude"), denied("/Users/u/.codex"), denied("/opt/x")]) }, "fda", "Some agents keep their data there"],
    // The pronoun follows the count.
    ["one path twice", { report: report(["/Users/u/a: No such file", "/Users/u/a: again"]) }, "other", "It was skipped"],
    ["two paths", { report: report(["/Users/u/a: No such file", "/Users/u/b: again"]) }, "other", "They were skipped"],
    // A put-back cut short is named as one; its count is the put-backs', not the clean-up's.
    [
      "a put-back interrupted, history loaded",
      {
        recovered: [{ operation_id: 9, kind: "restore_from_trash", target_exists: false, status: "failed" }] as RecoveredOperation[],
        history: [entry(1, { batch: 5 }), entry(2, { batch: 5 }), entry(9, { kind: "restore_from_trash", restores: 2, status: "failed" })],
      },
      "interrupted",
      "1 item didn’t finish",
    ],
    ["size cache only", { report: report(["size cache not saved: /Users/u/x: full"]) }, null, ""],
  ])("%s", (_name, patch, id, text) => {
    const notice = noticeFor(state(patch), HOME);
    expect(notice?.id ?? null).toBe(id);
    if (notice) expect(notice.text).toBe(text);
  });

  it("keeps the program's words for the settings notice's More, only while its details are open", () => {
    expect(noticeFor(state({ policy: settingsError, noticeOpen: true }), HOME)?.more).toBe("expected value at line 1");
    expect(noticeFor(state({ policy: settingsError }), HOME)?.more).toBeUndefined();
  });

  // The reasons were the program's English in every language.
  it("says why each part was set aside in the window's language", async () => {
    const parts = {
      managed: {},
      settings_error: null,
      set_aside: [
        { rule: "Old builds", reason: "at most 20 rules" },
        { rule: null, reason: "not an absolute path: code" },
        { rule: "Odd", reason: "a reason the table does not know" },
      ],
    } as never;
    await selectLanguage("de");
    try {
      expect(noticeFor(state({ policy: parts, noticeOpen: true }), HOME)?.list).toEqual([
        "Regel „Odd“: a reason the table does not know",
        "kein absoluter Pfad: code",
        "1 Regel über der Grenze von 20 wurde beiseitegelegt",
      ]);
    } finally {
      await selectLanguage("en");
    }
  });

  it("names a put-back cut short as a put-back, and a clean-up as a clean-up", () => {
    const putBack = [{ operation_id: 9, kind: "restore_from_trash", target_exists: true, status: "failed" }] as RecoveredOperation[];
    expect(noticeFor(state({ recovered: putBack }), HOME)?.title).toBe("The last put-back was interrupted.");
    expect(noticeFor(state({ recovered }), HOME)?.title).toBe("The last cleanup was interrupted.");
    // Its panel lists the clean-up whose item it was putting back.
    const history = [entry(1, { batch: 5 }), entry(2, { batch: 5 }), entry(9, { kind: "restore_from_trash", restores: 2, status: "failed" })];
    expect(interruptedRun({ recovered: putBack, history })?.items.map((i) => i.entry.id)).toEqual([1, 2]);
  });

  // The bug: the details were one line that grew past the window, and with a hundred rules the
  // one refused for its own reason came after the ones past the limit. They come first now, and
  // those past the limit are one line.
  it.each<[string, SetAsidePart[], string[]]>([
    ["a value and a rule past the limit", [{ rule: "Old builds", reason: "at most 20 rules" }, { rule: null, reason: "unknown language" }], ["unknown language", "1 rule over the limit of 20 was set aside"]],
    [
      "a hundred rules: the one refused for its own reason first",
      [
        { rule: null, reason: "not an absolute path: rel" },
        ...Array.from({ length: 79 }, (_, i) => ({ rule: `Rule ${i}`, reason: "at most 20 rules" })),
        { rule: "Bad days", reason: "a rule's days must be 1 to 3650" },
        { rule: "Downloads", reason: "unknown variant \"downloads\" for `target.kind`" },
      ],
      [
        "Rule “Bad days”: a rule's days must be 1 to 3650",
        "Rule “Downloads”: unknown variant \"downloads\" for `target.kind`",
        "not an absolute path: rel",
        "79 rules over the limit of 20 were set aside",
      ],
    ],
    ["none past the limit", [{ rule: "Twice", reason: "two rules have the same id" }], ["Rule “Twice”: two rules have the same id"]],
  ])("what was set aside, listed: %s", (_name, parts, lines) => {
    expect(setAsideLines(parts)).toEqual(lines);
    const policy = { managed: {}, settings_error: null, set_aside: parts } as never;
    expect(noticeFor(state({ policy, noticeOpen: true }), HOME)?.list).toEqual(lines);
    expect(noticeFor(state({ policy }), HOME)?.list).toBeUndefined();
  });

  it("titles count paths once and name the denied folder", () => {
    expect(noticeFor(state({ report: report(["/Users/u/a: x", "/Users/u/a: y", "/Users/u/b: z"]) }), HOME)?.title).toBe("2 folders could not be read.");
    expect(noticeFor(state({ report: report([denied("/Users/u/Documents/p")]) }), HOME)?.title).toBe("Quorvel can’t read your Documents folder.");
    expect(noticeFor(state({ report: report([denied("/Users/u/.codex")]) }), HOME)?.title).toBe("1 folder needs Full Disk Access.");
  });
});
