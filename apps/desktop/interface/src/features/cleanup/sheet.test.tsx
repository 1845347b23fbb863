import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MainRoot } from "../../app/MainRoot";
import { buildItems } from "../../lib/items";
import type { ItemEntry, Preview, PreviewAction } from "../../lib/records";
import { initialState } from "../../lib/store";
import { reportOf } from "../../lib/store/testing/fixtures";
import { disposeAfterEach, launch } from "../../lib/store/testing/launch";
import { checkProgress } from "./CleanupSheet";
import { cleanupExtension } from "./flow";
import { downloadAgainPair, selectionOf, toolLabel, rowsOf, type CleanupSheet } from "./kinds";
import { sheetModel, shortWhy } from "./model";

disposeAfterEach();
afterEach(cleanup);

const NM = "/Users/u/code/a/node_modules";
const NPM = "/Users/u/.npm/_cacache";
const REVIEWED = "/Users/u/code/b/node_modules";

function entry(path: string, kind: string, bytes: number, risk: "safe" | "review" = "safe"): ItemEntry {
  return { path, kind, agent: null, bytes, last_modified_ms: null, last_ctime_ms: null, assessment: { target: path, operation: "clean_artifact", risk, reasons: [], evidence_at_ms: 0 } };
}

const report = reportOf(10, {
  artifacts: [entry(NM, "node_modules", 2e9), entry(REVIEWED, "node_modules", 1e9, "review")],
  caches: [entry(NPM, "npm cache", 3e9)],
});
const items = buildItems(report);

function planOf(paths: string[], risk: (p: string) => "safe" | "review" = () => "safe"): Preview {
  const actions = paths.map((path) => ({ path, method: "trash", detail: "", bytes: 1e9, risk: risk(path), reasons: [], notes: [] }) as PreviewAction);
  return { plan_id: 1, actions, excluded: [], total_bytes: 1e9 * paths.length, trash_dir: null, disposal: "trash" };
}

function cleanSheet(ids: string[], preview: Preview | null, patch: Partial<CleanupSheet> = {}): CleanupSheet {
  return { kind: "clean", ids, phase: "confirm", method: "trash", more: false, preview, base: null, error: null, ack: [], ...patch };
}

const state = { ...initialState(), report };
const model = (sheet: CleanupSheet) => sheetModel(sheet, state, items);

describe("the clean sheet's texts", () => {
  it("warns that the next install downloads everything again for node_modules with the npm cache", () => {
    const m = model(cleanSheet([NM, NPM], planOf([NM, NPM])));
    expect(m.title).toBe("Move 2 items to Trash");
    expect(m.notes.map((n) => n.text)).toEqual([
      "Every item passed every check again",
      "node_modules and npm cache together: the next install downloads everything again",
    ]);
    // Without the cache, what comes back how.
    expect(model(cleanSheet([NM], planOf([NM]))).notes[1]).toEqual({ text: "1 reinstalled", mark: "g-info" });
  });

  it("counts a review item included in the Storage view, and sends it acknowledged", () => {
    const sheet = cleanSheet([NM, REVIEWED], planOf([NM, REVIEWED], (p) => (p === REVIEWED ? "review" : "safe")));
    expect(model(sheet).notes[0]).toEqual({ text: "Includes 1 Review item you included anyway", mark: "g-review" });
    const rows = rowsOf("clean", sheet.ids, report, items);
    expect(selectionOf(sheet, rows, { [REVIEWED]: true }).map((s) => s.acknowledge_review)).toEqual([false, true]);
    expect(selectionOf(sheet, rows, {}).map((s) => s.acknowledge_review)).toEqual([false, false]);
  });

  it("counts and sizes the plan, not the rows it left out", () => {
    const p = { ...planOf([NM]), excluded: [{ path: NPM, risk: "unknown" as const, why: "the fingerprint differs", reasons: [] }] };
    const m = model(cleanSheet([NM, NPM], p, { method: "delete" }));
    expect(m.title).toBe("Delete 1 item permanently");
    expect(m.sub).toBe("1.0 GB · this can’t be undone");
    expect(m.hold).toBe(true);
    expect(m.notes[0]).toMatchObject({ red: true });
    expect(m.leftOut).toEqual({ open: false, rows: [{ id: NPM, mark: "g-unknown", name: "npm cache", why: "it changed after the scan", include: false }] });
  });

  it("explains a plan without actions and enables only Cancel", () => {
    const m = model(cleanSheet([NM], { ...planOf([]), excluded: [{ path: NM, risk: "review", why: "x", reasons: [] }] }));
    expect([m.title, m.sub, m.notes, m.enabled]).toEqual(["Nothing here can be cleaned now", "Everything changed since the scan. Scan again to see why.", [], false]);
  });

  it("reads Checking… while a plan is awaited, and counts all rows in the check", () => {
    const m = model(cleanSheet([NM, NPM], null, { phase: "check" }));
    expect([m.title, m.button, m.enabled, m.icon]).toEqual(["Checking 2 items again", "Checking…", false, "spin"]);
  });
});

describe("a tool item the planner reports under its folder", () => {
  // A merged branch: asked for by its id, planned and left out under its repository.
  const REPO = "/Users/u/code/app";
  const ID = `git:branch:${REPO}:claude/done`;
  const branch = { id: ID, tool: "git", label: "claude/done", path: REPO, bytes: 0, action: {}, fingerprint: "", last_used_ms: null, assessment: { target: REPO, operation: "run_official_command", risk: "review", reasons: [], evidence_at_ms: 0 } };
  const withBranch = reportOf(10, { tools: [branch] } as never);
  const toolSheet = (preview: Preview, ack: string[] = []): CleanupSheet => ({ ...cleanSheet([ID], preview), kind: "tool", ack });
  const rows = rowsOf("tool", [ID], withBranch, []);

  it("includes the left-out branch by its id and sends that id acknowledged", () => {
    const left = { ...planOf([]), excluded: [{ path: REPO, risk: "review" as const, why: "needs review; not acknowledged", reasons: [] }] };
    const m = sheetModel(toolSheet(left), { ...initialState(), report: withBranch }, []);
    expect(m.leftOut!.rows.map((r) => [r.id, r.name, r.include])).toEqual([[ID, "claude/done", true]]);
    expect(selectionOf(toolSheet(left, [ID]), rows, {})).toEqual([{ path: ID, kind: "tool", acknowledge_review: true }]);
    expect(selectionOf(toolSheet(left), rows, {})).toEqual([{ path: ID, kind: "tool", acknowledge_review: false }]);
  });

  it("lists the planned branch and lets it run", () => {
    const m = sheetModel(toolSheet(planOf([REPO], () => "review"), [ID]), { ...initialState(), report: withBranch }, []);
    expect(m.list!.rows.map((r) => r.name)).toEqual(["claude/done"]);
    expect(m.enabled).toBe(true);
  });
});

describe("words", () => {
  it.each([
    ["review item not acknowledged", "needs Include anyway"],
    ["it is now in use", "it changed after the scan"],
    ["a new concern appeared", "it changed after the scan"],
    ["blocked by a running process", "it is held for now"],
    ["evidence is unknown", "not enough evidence"],
    ["outside the scanned folders", "outside the scanned folders"],
  ])("left out because %s: %s", (why, short) => expect(shortWhy(why)).toBe(short));

  it.each([
    [{ id: "git:lfs:/r", tool: "git" }, "Git LFS files"],
    [{ id: "git:branch:x", tool: "git" }, "git branch"],
    [{ id: "docker:volume:v", tool: "docker" }, "Docker volume"],
    [{ id: "simulator:erase:1", tool: "simulator" }, "Simulator: erase content and settings"],
    [{ id: "go:cache", tool: "go" }, "Go build cache"],
    [{ id: "go:mod", tool: "go" }, "Go module cache"],
    [{ id: "conda:env:x", tool: "conda" }, "conda environment"],
  ])("the tool label of %o is %s", (entry, label) => expect(toolLabel(entry)).toBe(label));

  it.each([
    [["target", "Cargo registry"], { what: "target", cache: "Cargo registry" }],
    [["node_modules", "Yarn cache", "pnpm store"], { what: "node_modules", cache: "Yarn cache, pnpm store" }],
    [["node_modules", "pip cache"], null],
  ])("the download-again pair of %o", (names, pair) => expect(downloadAgainPair(names.map((name) => ({ name })))).toEqual(pair));

  it("fills the check bar to 90 % and jumps to the end when the plan comes", () => {
    expect(checkProgress(0, 2, false)).toBe(0);
    expect(checkProgress(600, 2, false)).toBeCloseTo(0.9);
    expect(checkProgress(600, 10, false)).toBeLessThan(0.9);
    expect(checkProgress(10, 2, true)).toBe(1);
  });
});

describe("the sheet in the window", () => {
  it("shows an agent's label as text, never as markup", async () => {
    const app = await launch({ report, extensions: [cleanupExtension] });
    render(<MainRoot makeStore={() => app} />);
    await act(async () => {
      app.actions.openSheet({ kind: "clean", ids: [NM], phase: "check", method: "trash", more: true, preview: null, base: null, error: null, ack: [], agent: "<img src=x onerror=alert(1)>" });
    });
    expect(screen.getByText("Asked by an agent (<img src=x onerror=alert(1)>). Look before you confirm.")).toBeTruthy();
    expect(document.querySelector(".cl img")).toBeNull();
  });

  it("disables permanent deletion with its tooltip while the organisation forbids it", async () => {
    const policy = { managed: { protected_paths: [], protected_names: [], allow_permanent_delete: false, allow_command_line_clean: null, allow_agent_requests: null }, settings_error: null };
    const app = await launch({ report, extensions: [cleanupExtension], auto: { policy } });
    render(<MainRoot makeStore={() => app} />);
    await act(async () => {
      app.actions.openSheet({ kind: "clean", ids: [NM], phase: "confirm", method: "trash", more: false, preview: planOf([NM]), base: null, error: null, ack: [] });
    });
    const del = screen.getByRole("radio", { name: /Delete permanently/ }) as HTMLButtonElement;
    expect(del.disabled).toBe(true);
    expect(del.title).toBe("Your organization manages this: permanent deletion is off");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(app.store.get().sheet).toBeNull();
  });

  it("holds on Enter or Space without key repeat, and a release or a blur cancels", async () => {
    const app = await launch({ report, extensions: [cleanupExtension] });
    render(<MainRoot makeStore={() => app} />);
    await act(async () => {
      app.actions.openSheet({ kind: "clean", ids: [NM], phase: "confirm", method: "delete", more: false, preview: planOf([NM]), base: null, error: null, ack: [] });
    });
    const hold = screen.getByRole("button", { name: "Hold to delete" });
    fireEvent.keyDown(hold, { key: "Enter", repeat: true });
    expect(app.store.get().holding).toBe(false);
    fireEvent.keyDown(hold, { key: " " });
    expect(app.store.get().holding).toBe(true);
    expect(hold.textContent).toBe("Keep holding…");
    fireEvent.keyUp(hold, { key: " " });
    expect(app.store.get().holding).toBe(false);
    fireEvent.pointerDown(hold);
    expect(app.store.get().holding).toBe(true);
    fireEvent.blur(hold);
    expect(app.store.get().holding).toBe(false);
    fireEvent.pointerDown(hold);
    fireEvent.pointerLeave(hold);
    expect(app.store.get().holding).toBe(false);
  });

  it("draws a long list a part at a time, every row of the plan in the end", async () => {
    const many = Array.from({ length: 600 }, (_, i) => entry(`/Users/u/code/p${String(i).padStart(4, "0")}/node_modules`, "node_modules", 1e6 + i));
    const big = reportOf(10, { artifacts: many });
    const app = await launch({ report: big, extensions: [cleanupExtension] });
    render(<MainRoot makeStore={() => app} />);
    const paths = many.map((e) => e.path);
    await act(async () => {
      app.actions.openSheet({ kind: "clean", ids: paths, phase: "confirm", method: "trash", more: true, preview: planOf(paths), base: null, error: null, ack: [] });
    });
    const rows = () => document.querySelectorAll(".cl-list .cl-row");
    const drawn = [rows().length];
    for (let frame = 0; frame < 4; frame++) {
      await act(async () => {
        vi.advanceTimersByTime(20);
      });
      drawn.push(rows().length);
    }
    expect(drawn).toEqual([150, 450, 600, 600, 600]);
    expect(screen.getByRole("heading", { name: "Move 600 items to Trash" })).toBeTruthy();
  });

  it("gives the focus to a confirm button that needs no hold once its plan can be confirmed", async () => {
    const app = await launch({ report, extensions: [cleanupExtension] });
    render(<MainRoot makeStore={() => app} />);
    await act(async () => {
      app.actions.openSheet({ kind: "clean", ids: [NM], phase: "check", method: "trash", more: false, preview: planOf([NM]), base: null, error: null, ack: [] });
    });
    expect(document.activeElement?.textContent).not.toBe("Move to Trash");
    await act(async () => {
      app.store.set({ sheet: { ...app.store.get().sheet!, phase: "confirm" } });
    });
    expect(document.activeElement?.textContent).toBe("Move to Trash");
  });
});
