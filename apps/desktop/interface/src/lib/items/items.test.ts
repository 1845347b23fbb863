// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setHomeFolder } from "../format";
import { shortReasonText } from "../messages";
import type { ItemEntry, Reason, ScanReport, ToolEntry } from "../records";
import { initialState } from "../store/state";
import { reportOf } from "../store/testing/fixtures";
import { unprotected } from "../protect";
import {
  buildItems,
  cacheContext,
  defaultCleanSelection,
  itemContext,
  itemName,
  matchesFind,
  namingContext,
  orderReasons,
  passesFilters,
  placeLabel,
  stageText,
  type Item,
} from "./index";
import type { ListItem } from "../store";
import type { StageItem } from "../../ui/stage/look";

beforeEach(() => setHomeFolder("/Users/me"));
afterEach(() => setHomeFolder(null));

function reason(effect: Reason["effect"], detail: string): Reason {
  return { code: "x", effect, detail, unlock: null };
}

function row(path: string, patch: Partial<ItemEntry> & { risk?: ItemEntry["assessment"]["risk"]; reasons?: Reason[] } = {}): ItemEntry {
  const { risk = "safe", reasons = [], ...rest } = patch;
  return {
    path,
    kind: "node_modules",
    agent: null,
    bytes: 10,
    last_modified_ms: null,
    last_ctime_ms: null,
    assessment: { target: path, operation: "clean_artifact", risk, reasons, evidence_at_ms: 0 },
    ...rest,
  };
}

function tool(id: string, name: string, patch: Partial<ToolEntry> = {}): ToolEntry {
  return {
    id,
    tool: name,
    label: `label of ${id}`,
    path: null,
    bytes: 5,
    action: null,
    fingerprint: "",
    last_used_ms: null,
    assessment: { target: id, operation: "run_tool_command", risk: "review", reasons: [], evidence_at_ms: 0 },
    ...patch,
  };
}

describe("the item list of a report", () => {
  const report = reportOf(1, {
    roots: ["/Users/me/src"],
    artifacts: [row("/Users/me/src/app/node_modules", { agent: "codex", last_modified_ms: 42 })],
    scratch: [row("/private/tmp/claude-501/-Users-me-src-app/0123456789abcdef", { kind: "scratch", risk: "review" })],
    caches: [row("/Users/me/.npm/_cacache", { kind: "npm cache", risk: "unknown" })],
    leftovers: [row("/Users/me/src/app/.next", { kind: ".next", risk: "blocked" })],
    tools: [
      tool("docker:image:1", "docker", { action: { program: "docker" }, last_used_ms: 7 }),
      tool("go:cache", "go", { bytes: 0 }),
      tool("git:lfs:/r", "git"),
      tool("simulator:erase:1", "simulator"),
      tool("phone:backup:1", "phone"),
      tool("xcode:set:16", "xcode"),
      tool("xcode:app:15", "xcode", { assessment: { target: "x", operation: "run_tool_command", risk: "safe", reasons: [], evidence_at_ms: 0 } }),
      tool("lima:vm:1", "lima"),
    ],
  });

  it("takes the lists in order, then the tools shown here, each as one record", () => {
    // The records are what the store's actions and the bubble stage read.
    const items: (ListItem & StageItem)[] = buildItems(report);
    expect(items.map((i) => [i.id, i.selKind, i.verdict])).toEqual([
      ["/Users/me/src/app/node_modules", "artifact", "ready"],
      ["/private/tmp/claude-501/-Users-me-src-app/0123456789abcdef", "scratch", "review"],
      ["/Users/me/.npm/_cacache", "cache", "unknown"],
      ["/Users/me/src/app/.next", "leftover", "blocked"],
      ["docker:image:1", "tool", "review"],
      ["xcode:app:15", "tool", "ready"],
      ["lima:vm:1", "tool", "review"],
    ]);
    expect(items[0]).toMatchObject({ name: "node_modules", ctx: "app", kind: "node_modules", agent: "Codex", changed: 42, why: "" });
    expect(items[2]).toMatchObject({ name: "npm cache", ctx: "developer cache", agent: null });
    expect(items[4]).toMatchObject({ name: "label of docker:image:1", kind: "Docker", ctx: "cleaned with its own tool", changed: 7, agent: null });
    expect(items[5]).toMatchObject({ kind: "Xcode", ctx: "shown only" });
    // A tool without a display name shows its own name.
    expect(items[6].kind).toBe("lima");
  });

  it("reads a report of an older version as having no caches, leftovers or tools", () => {
    const older = { ...report, caches: undefined, leftovers: undefined, tools: undefined } as unknown as ScanReport;
    expect(buildItems(older).map((i) => i.selKind)).toEqual(["artifact", "scratch"]);
    expect(buildItems(null)).toEqual([]);
  });

  it("lists reasons worst first, equal effects in report order, and explains by the first", () => {
    const reasons = [reason("info", "a"), reason("review", "b"), reason("block", "c"), reason("unknown", "d"), reason("block", "e")];
    expect(orderReasons(reasons).map((r) => r.detail)).toEqual(["c", "e", "d", "b", "a"]);
    const [item] = buildItems(reportOf(1, { artifacts: [row("/x/y", { risk: "blocked", reasons })] }));
    expect(item.reasons.map((r) => r.detail)).toEqual(["c", "e", "d", "b", "a"]);
    expect(item.why).toBe("C");
    // The sentence is read against the item's own path and change time.
    const own = reason("review", "is inside a protected location: /x (kept by hand)");
    const changed = reason("review", "changed 5 hours ago; it may still be needed");
    const [inside, recent] = buildItems(
      reportOf(1, {
        artifacts: [row("/x/y", { risk: "review", reasons: [own] }), row("/z", { risk: "review", reasons: [changed], last_modified_ms: 1 })],
      }),
    );
    expect(inside.why).toBe(shortReasonText(own, { path: "/x/y" }));
    expect(recent.why).toBe(shortReasonText(changed, { path: "/z", changedMs: 1 }));
    expect(recent.why).not.toBe(shortReasonText(changed, { path: "/z" }));
  });

  it("leaves out of the main window what lies at or under a protected path", () => {
    const items = buildItems(report);
    const ids = (list: Item[]) => list.map((i) => i.id);
    expect(ids(unprotected(items, ["/Users/me/src/app"]))).toEqual(ids(items).filter((id) => !id.startsWith("/Users/me/src/app/")));
    expect(ids(unprotected(items, ["/Users/me/.npm/_cacache"]))).not.toContain("/Users/me/.npm/_cacache");
    expect(ids(unprotected(items, ["/Users/me/src/ap"]))).toEqual(ids(items));
  });
});

describe("names and contexts", () => {
  const project = (folder: string) => ({ agent: "claude_code", folder }) as ScanReport["projects"][number];
  const naming = namingContext(
    reportOf(1, { roots: ["/Users/me", "/Users/me/src", "/Volumes/Work/code"], projects: [project("/Users/me/src/app")] }),
  );

  it.each([
    // The scratch session folder of a known project, on macOS and on Linux, and a file inside it.
    ["/private/tmp/claude-501/-Users-me-src-app/0123456789abcdef", "session 01234567", "app · scratch"],
    ["/tmp/claude-1000/-Users-me-src-app/0123456789abcdef/", "session 01234567", "app · scratch"],
    ["/tmp/claude-1000/-Users-me-src-app/0123456789abcdef/out/log.txt", "log.txt", "app · session 01234567"],
    // A project key not in the map: what follows the first known key it begins with (the root
    // /Users/me), else its last piece.
    ["/tmp/claude-0/-Users-me-other-thing/abc", "session abc", "other-thing · scratch"],
    ["/tmp/claude-0/-opt-tools/abc", "session abc", "tools · scratch"],
    // Not a scratch area: the user id must be digits, and the session a second level.
    ["/tmp/claude-me/-Users-me-src-app/abc", "abc", "/tmp/claude-me/-Users-me-src-app"],
    ["/tmp/claude-501/-Users-me-src-app", "-Users-me-src-app", "/tmp/claude-501"],
    // Inside a root: the parent relative to the longest root; the root's own name for its children.
    ["/Users/me/src/app/node_modules", "node_modules", "app"],
    ["/Users/me/src/node_modules", "node_modules", "src"],
    ["/Users/me/src/web/packages/ui/dist", "dist", "web/packages/ui"],
    ["/Volumes/Work/code/node_modules", "node_modules", "code"],
    ["/Users/me/src/web/.claude/worktrees/feat/node_modules", "node_modules", "web · feat worktree"],
    ["/Users/me/src/web/.claude/worktrees/feat/pkg/dist", "dist", "web · feat worktree"],
    // Outside every root: agents' worktree folders below the home folder, else the "~" form.
    ["/elsewhere/me/.codex/worktrees/1a2b/api/target", "target", "/elsewhere/me/.codex/worktrees/1a2b/api"],
    ["/Volumes/Other/x/target", "target", "/Volumes/Other/x"],
  ])("%s is %s in %s", (path, name, ctx) => {
    expect(itemName(path)).toBe(name);
    expect(itemContext(path, naming)).toBe(ctx);
  });

  it.each([
    ["/Users/me/.codex/worktrees/1a2b/api/target", "api · Codex worktree"],
    ["/Users/me/.codex/worktrees/1a2b/api/sub/target", "api · Codex worktree"],
    ["/Users/me/.codex/worktrees/1a2b/target", "~/.codex/worktrees/1a2b"],
    ["/Users/me/orca/workspaces/shop/web/node_modules", "web · Orca"],
    ["/Users/me/orca/workspaces/shop/node_modules", "shop · Orca"],
    ["/Users/me/orca/workspaces/.orca-preparing/node_modules", "preparing · Orca"],
    ["/Users/me/orca/workspaces/.orca-preparing/web/node_modules", "web · Orca"],
    ["/Users/me/orca/node_modules", "~/orca"],
  ])("below the home folder (no root) %s is in %s", (path, ctx) => {
    const noRoots = namingContext(reportOf(1, { roots: [] }));
    expect(itemContext(path, noRoots)).toBe(ctx);
  });

  it("fills the dash-key map from projects, running sessions and roots, a later folder keeping the key's place", () => {
    const claude = namingContext(
      reportOf(1, {
        roots: ["/r/a_b", "/x"],
        projects: [project("/r/a.b"), { agent: "codex", folder: "/codex/only" } as ScanReport["projects"][number], project("/q")],
        running_sessions: [{ session: { cwd: "/s/w" } }, { session: { cwd: null } }] as unknown as ScanReport["running_sessions"],
      }),
    ).claude;
    expect([...claude]).toEqual([
      ["-r-a-b", "/r/a_b"],
      ["-q", "/q"],
      ["-s-w", "/s/w"],
      ["-x", "/x"],
    ]);
    // The first key in map order that the project key begins with wins.
    expect(itemContext("/tmp/claude-1/-r-a-b-c/s", namingContext(reportOf(1, { roots: ["/r/a", "/r/a/b"] })))).toBe("b-c · scratch");
  });

  it.each([
    ["/Users/me/src", "src"],
    ["/Users/me/src/app", "app"],
    ["/Users/me/src/web/.claude/worktrees/feat", "web · feat"],
    ["/Users/me/src/web/.claude/worktrees/feat/sub", "web · feat"],
    ["/Users/me/notes", "notes"],
    ["/opt/lib/thing", "thing"],
  ])("the place of %s is %s", (path, label) => {
    expect(placeLabel(path, namingContext(reportOf(1, { roots: ["/Users/me/src"] })))).toBe(label);
  });

  it.each([
    ["/Users/me/.codex/worktrees/1a2b/api", "api · worktree"],
    ["/Users/me/orca/workspaces/shop/web", "web"],
    ["/Users/me/orca/workspaces/shop", "shop"],
    ["/Users/me/orca/workspaces/.orca-preparing", "preparing"],
    ["/Users/me/.codex/worktrees/1a2b", "1a2b"],
  ])("with no root the place of %s is %s", (path, label) => {
    expect(placeLabel(path, namingContext(reportOf(1, { roots: [] })))).toBe(label);
  });

  it.each([
    ["npm cache", "/Users/me/.npm/_cacache", "developer cache"],
    ["Node version", "/Users/me/.nvm/versions/node/v18.19.0", "v18.19.0"],
    ["Xcode archive", "/Users/me/Library/Developer/Xcode/Archives/2024-01-01/App 1.xcarchive", "App 1"],
    ["LM Studio model", "/Users/me/.lmstudio/models/lmstudio-community/Qwen-7B-GGUF", "lmstudio-community/Qwen-7B-GGUF"],
    ["Maven dependencies", "/Users/me/.m2/repository/", "repository"],
  ])("a %s cache at %s is in %s", (kind, path, ctx) => {
    expect(cacheContext({ kind, path })).toBe(ctx);
    const [item] = buildItems(reportOf(1, { caches: [row(path, { kind })] }));
    expect([item.name, item.ctx]).toEqual([kind, ctx]);
  });
});

describe("find and quick filters", () => {
  const now = 100_000_000_000;
  const DAY = 86_400_000;
  const base: Item = {
    id: "/Users/me/src/App/node_modules",
    kind: "node_modules",
    selKind: "artifact",
    verdict: "ready",
    bytes: 999_999_999,
    changed: null,
    agent: null,
    reasons: [],
    name: "node_modules",
    ctx: "App",
    why: "",
  };
  const none = { old: false, big: false, agent: null };

  it.each([
    ["", true],
    ["app", true],
    ["modules app", true],
    ["src/app", true],
    ["App", false],
    ["cache", false],
  ])("the query %j finds it: %s", (query, found) => {
    expect(matchesFind(base, query)).toBe(found);
    expect(passesFilters(base, query, none, now)).toBe(found);
  });

  it.each([
    ["old without a change time", { changed: null }, { old: true }, false],
    ["old, 90 days ago to the ms", { changed: now - 90 * DAY }, { old: true }, true],
    ["old, a ms short of 90 days", { changed: now - 90 * DAY + 1 }, { old: true }, false],
    ["big just below 1 GB", {}, { big: true }, false],
    ["big at 1 GB", { bytes: 1_000_000_000 }, { big: true }, true],
    ["agent of another", { agent: "Codex" }, { agent: "Claude Code" }, false],
    ["agent without one", {}, { agent: "Codex" }, false],
    ["agent that matches", { agent: "Codex" }, { agent: "Codex" }, true],
    ["every filter at once", { agent: "Codex", bytes: 2e9, changed: 0 }, { agent: "Codex", big: true, old: true }, true],
  ])("%s", (_name, patch, filters, passes) => {
    expect(passesFilters({ ...base, ...patch }, "", { ...none, ...filters }, now)).toBe(passes);
  });
});

describe("the default clean-up selection", () => {
  const item = (id: string, bytes: number, verdict: Item["verdict"], selKind: Item["selKind"] = "artifact") => ({ id, bytes, verdict, selKind });
  const items = [
    item("/a", 5, "ready"),
    item("/rev-small", 1, "review"),
    item("/b", 9, "ready"),
    item("/c", 5, "ready"),
    item("/rev-big", 50, "review"),
    item("/tool", 90, "ready", "tool"),
    item("/gone", 70, "ready"),
    item("/blocked", 80, "blocked"),
    item("/d", 5, "ready", "cache"),
  ];

  it.each([
    ["ready largest first, equal sizes in list order", {}, ["/b", "/a", "/c", "/d"]],
    ["a ready item leaves only when switched off", { sel: { "/a": false, "/c": true } }, ["/b", "/c", "/d"]],
    ["review items join after ready ones once included", { inc: { "/rev-small": true, "/rev-big": true } }, ["/b", "/a", "/c", "/d", "/rev-big", "/rev-small"]],
    ["switching a review item on does not include it", { sel: { "/rev-big": true }, inc: { "/rev-small": false } }, ["/b", "/a", "/c", "/d"]],
  ])("%s", (_name, patch, ids) => {
    const state = { ...initialState(), removed: { "/gone": true }, ...patch };
    expect(defaultCleanSelection(items, state)).toEqual(ids);
  });
});

describe("a scan in words", () => {
  it.each([
    [null, "Starting"],
    ["agents", "Reading agent data"],
    ["assessing", "Weighing the evidence"],
    ["devices", "Looking at simulators and emulators"],
    ["emulators", "Reading apps on emulators"],
    ["toString", "Starting"],
    ["later_stage", "Starting"],
  ])("%s reads %s", (stage, text) => {
    expect(stageText(stage)).toBe(text);
  });
});
