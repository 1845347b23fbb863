import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Rule, ScanReport, Settings } from "../../lib/records";
import type { MainStore } from "../../lib/store";
import { itemOf, reportOf, settingsOf } from "../../lib/store/testing/fixtures";
import { disposeAfterEach, launch, type Launched } from "../../lib/store/testing/launch";
import { settle } from "../../lib/store/testing/scripted";
import { useStore } from "../../lib/store/use";
import { SettingsSheet } from "../settings/SettingsSheet";

disposeAfterEach();
afterEach(cleanup);

function Shown({ main }: { main: MainStore }) {
  const state = useStore(main.store);
  return state.sheet ? <SettingsSheet main={main} state={state} sheet={state.sheet} /> : null;
}

const echo = (a: Record<string, unknown>) => a.settings;

function ruleOf(id: string, patch: Partial<Rule> = {}): Rule {
  return { id, name: `Rule ${id}`, enabled: true, target: { kind: "artifacts", kinds: [] }, min_age_days: 90, min_mb: 0, under: null, mode: "ask", auto_since: null, ...patch };
}

async function open(rules: Rule[], report: ScanReport | null = null, extra: Partial<Settings> = {}, auto: Record<string, unknown> = {}) {
  const app = await launch({ settings: settingsOf({ rules, ...extra }), report, auto: { save_settings: echo, check_update: { enabled: false, current: "1.0.0", available: null, notes: null, error: null }, ...auto } });
  act(() => app.actions.openSettingsPane("auto"));
  render(<Shown main={app} />);
  await act(settle);
  return app;
}

const saved = (app: Launched) => app.bridge.argsOf("save_settings").map((a) => (a.settings as Settings).rules);

async function click(el: HTMLElement) {
  fireEvent.click(el);
  await act(settle);
}

async function type(el: HTMLElement, value: string) {
  fireEvent.change(el, { target: { value } });
  await act(settle);
}

async function wait(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await settle();
  });
}

const card = (name: string) => screen.getByText(name, { selector: "b" }).closest("li") as HTMLElement;

async function openEditor(name: string) {
  await click(within(card(name)).getByRole("button", { name: "Edit" }));
  return card(name);
}

describe("the rules pane", () => {
  it("without a report every card says to scan and no count is asked", async () => {
    const app = await open([ruleOf("a"), ruleOf("b")]);
    await wait(1000);
    expect(screen.getAllByText("Now: Scan once to see what it finds")).toHaveLength(2);
    expect(app.bridge.argsOf("rule_matches")).toEqual([]);
  });

  it("with no rules shows the templates at once and hides the pause switch; a template is added and opened", async () => {
    const app = await open([]);
    expect(screen.getByText("Start with one of these")).toBeTruthy();
    expect(screen.queryByRole("switch", { name: "Pause all rules" })).toBeNull();
    await click(screen.getByRole("button", { name: /Old build folders/ }));
    const [rules] = saved(app);
    expect(rules).toHaveLength(1);
    expect(rules[0]).toMatchObject({ name: "Old build folders", target: { kind: "artifacts", kinds: [] }, min_age_days: 90, min_mb: 0, mode: "ask", auto_since: null, under: null, enabled: true });
    expect(rules[0].id).toMatch(/^r[0-9a-z]+$/);
    expect(app.store.get().sheet?.open).toBe(rules[0].id);
    expect(screen.queryByText("Start with one of these")).toBeNull();
    expect(screen.getByRole("switch", { name: "Pause all rules" })).toBeTruthy();
  });

  it("disables Add a rule at 20 rules and dims cards while paused or off", async () => {
    const twenty = Array.from({ length: 20 }, (_, i) => ruleOf(`r${i}`, { enabled: i !== 1 }));
    await open(twenty);
    expect((screen.getByRole("button", { name: "Add a rule" }) as HTMLButtonElement).disabled).toBe(true);
    expect(card("Rule r0").className).not.toContain("dim");
    expect(card("Rule r1").className).toContain("dim");
    cleanup();
    await open(twenty.slice(0, 19), null, { rules_paused: true });
    expect((screen.getByRole("button", { name: "Add a rule" }) as HTMLButtonElement).disabled).toBe(false);
    expect(card("Rule r0").className).toContain("dim");
    await click(screen.getByRole("button", { name: "Add a rule" }));
    expect(screen.getByRole("heading", { name: "Add a rule" })).toBeTruthy();
  });
});

describe("the live count", () => {
  const report = reportOf(1000, { artifacts: [itemOf("/Users/u/code/a/node_modules", 5e6)] });

  it("asks once for three edits within 250 ms and shows the answer", async () => {
    const app = await open([ruleOf("a")], report, {}, { rule_matches: undefined });
    expect(screen.getByText("Now: …")).toBeTruthy();
    await wait(250);
    app.bridge.next("rule_matches").resolve({ items: 2, bytes: 3_000_000, ready: 1, ready_bytes: 1_000_000, review: 1 });
    await act(settle);
    expect(screen.getByText("Now: 2 items · 3 MB · 1 needs a look")).toBeTruthy();

    const editor = await openEditor("Rule a");
    const days = within(editor).getByRole("spinbutton");
    for (const n of ["10", "11", "12"]) {
      await type(days, n);
      await wait(80);
    }
    expect(app.bridge.argsOf("rule_matches")).toHaveLength(1);
    // The previous answer stays shown while the new count is pending.
    expect(screen.getByText("Now: 2 items · 3 MB · 1 needs a look")).toBeTruthy();
    await wait(250);
    const sent = app.bridge.argsOf("rule_matches");
    expect(sent).toHaveLength(2);
    expect((sent[1].rule as Rule).min_age_days).toBe(12);
    // A refused count says why; it once stayed "…" as if it were still on its way.
    app.bridge.next("rule_matches").reject("Scan first.");
    await act(settle);
    expect(screen.getByText("Now: Scan first.")).toBeTruthy();
  });

  it("drops a late answer for a rule that changed since", async () => {
    const app = await open([ruleOf("a")], report, {}, { rule_matches: undefined });
    await wait(250);
    const stale = app.bridge.next("rule_matches");
    const editor = await openEditor("Rule a");
    await type(within(editor).getByRole("spinbutton"), "5");
    stale.resolve({ items: 9, bytes: 9e9, ready: 0, ready_bytes: 0, review: 0 });
    await act(settle);
    expect(screen.queryByText(/Now: 9 items/)).toBeNull();
    await wait(250);
    app.bridge.next("rule_matches").resolve({ items: 0, bytes: 0, ready: 0, ready_bytes: 0, review: 0 });
    await act(settle);
    expect(screen.getByText("Now: Nothing right now")).toBeTruthy();
  });
});

describe("the editor", () => {
  it("never saves a blank name and saves the typed name untrimmed", async () => {
    const app = await open([ruleOf("a")]);
    const editor = await openEditor("Rule a");
    const name = within(editor).getByRole("textbox");
    await type(name, "   ");
    expect(saved(app)).toEqual([]);
    await type(name, " Mine ");
    expect(saved(app).at(-1)?.[0].name).toBe(" Mine ");
  });

  it.each([
    ["0", null],
    ["4000", null],
    ["", null],
    ["2.6", 3],
    ["3650", 3650],
  ])("days typed %j save %j", async (text, want) => {
    const app = await open([ruleOf("a")]);
    const editor = await openEditor("Rule a");
    const days = within(editor).getByRole("spinbutton") as HTMLInputElement;
    await type(days, text);
    expect(days.value).toBe(text);
    expect(saved(app).map((rules) => rules[0].min_age_days)).toEqual(want === null ? [] : [want]);
  });

  it("switching an automatic rule to gone projects' sessions makes it ask", async () => {
    const app = await open([ruleOf("a", { mode: "auto", auto_since: 5 })]);
    const editor = await openEditor("Rule a");
    expect(within(editor).getByRole("radiogroup", { name: "Size" })).toBeTruthy();
    await click(within(editor).getByRole("radio", { name: "Gone projects' sessions" }));
    expect(saved(app).at(-1)?.[0]).toMatchObject({ target: { kind: "gone_sessions" }, mode: "ask", auto_since: null });
    expect(within(editor).queryByRole("radiogroup", { name: "Size" })).toBeNull();
    expect((within(editor).getByRole("radio", { name: "Do it by itself" }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(editor).getByText(/so this rule always asks/)).toBeTruthy();
  });

  // A size none of the four (written by hand into the settings file) shows "Any size" and stays
  // stored until an option is picked, "Any size" too; a size that is one of them is not saved again.
  it.each([
    [250, ["Any size"], "Any size", 0],
    [250, ["Any size"], "1 GB+", 1000],
    [500, ["500 MB+"], "Any size", 0],
    [500, ["500 MB+"], "500 MB+", null],
  ])("a stored size of %j MB marks %j; picking %j saves %j", async (stored, shown, pick, want) => {
    const app = await open([ruleOf("a", { min_mb: stored })]);
    const editor = await openEditor("Rule a");
    const size = within(editor).getByRole("radiogroup", { name: "Size" });
    const checked = within(size)
      .getAllByRole("radio")
      .filter((r) => r.getAttribute("aria-checked") === "true")
      .map((r) => r.textContent);
    expect(checked).toEqual(shown);
    await click(within(size).getByRole("radio", { name: pick }));
    expect(saved(app).map((rules) => rules[0].min_mb)).toEqual(want === null ? [] : [want]);
  });

  it("asks before going automatic: Cancel saves nothing, Turn on stamps the time", async () => {
    const report = reportOf(1000);
    const app = await open([ruleOf("a")], report, {}, { rule_matches: { items: 3, bytes: 3e9, ready: 2, ready_bytes: 2_000_000_000, review: 1 } });
    await wait(250);
    const editor = await openEditor("Rule a");
    await click(within(editor).getByRole("radio", { name: "Do it by itself" }));
    expect(within(editor).getByRole("radio", { name: "Do it by itself" }).getAttribute("aria-checked")).toBe("true");
    expect(within(editor).getByText("Right now it would move 2 Ready items (2.0 GB) to the Trash, without asking.")).toBeTruthy();
    await click(within(editor).getByRole("button", { name: "Cancel" }));
    expect(within(editor).getByRole("radio", { name: "Ask me first" }).getAttribute("aria-checked")).toBe("true");
    expect(saved(app)).toEqual([]);

    vi.setSystemTime(1_700_000_000_000);
    await click(within(editor).getByRole("radio", { name: "Do it by itself" }));
    await click(within(editor).getByRole("button", { name: "Turn on" }));
    expect(saved(app)).toHaveLength(1);
    expect(saved(app)[0][0]).toMatchObject({ mode: "auto", auto_since: 1_700_000_000_000 });
    expect(within(editor).getByText(/Only Ready items, and only to the Trash/)).toBeTruthy();

    await click(within(editor).getByRole("radio", { name: "Ask me first" }));
    expect(saved(app).at(-1)?.[0]).toMatchObject({ mode: "ask", auto_since: null });
  });

  it("offers the report's ten largest kinds, then the rule's own, and toggles them", async () => {
    const artifacts = Array.from({ length: 12 }, (_, i) => ({ ...itemOf(`/p/${i}`, (i + 1) * 1e6), kind: `k${i}` }));
    const app = await open([ruleOf("a", { target: { kind: "artifacts", kinds: ["gone-kind", "k0"] } })], reportOf(1000, { artifacts }), {}, { rule_matches: { items: 0, bytes: 0, ready: 0, ready_bytes: 0, review: 0 } });
    const editor = await openEditor("Rule a");
    const chips = within(editor)
      .getAllByRole("button", { pressed: undefined })
      .filter((b) => b.hasAttribute("aria-pressed"))
      .map((b) => b.textContent);
    expect(chips).toEqual(["k11", "k10", "k9", "k8", "k7", "k6", "k5", "k4", "k3", "k2", "gone-kind", "k0"]);
    await click(within(editor).getByRole("button", { name: "k5" }));
    expect(saved(app).at(-1)?.[0].target).toEqual({ kind: "artifacts", kinds: ["gone-kind", "k0", "k5"] });
    await click(within(editor).getByRole("button", { name: "gone-kind" }));
    expect(saved(app).at(-1)?.[0].target).toEqual({ kind: "artifacts", kinds: ["k0", "k5"] });
  });

  it("deletes only on the second click within 4 seconds", async () => {
    const app = await open([ruleOf("a"), ruleOf("b")]);
    const editor = await openEditor("Rule a");
    await click(within(editor).getByRole("button", { name: "Delete rule" }));
    expect(saved(app)).toEqual([]);
    await wait(4000);
    await click(within(editor).getByRole("button", { name: "Delete rule" }));
    await click(within(editor).getByRole("button", { name: "Delete this rule?" }));
    expect(saved(app).at(-1)?.map((r) => r.id)).toEqual(["b"]);
  });
});
