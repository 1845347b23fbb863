import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { GrowthInterval, Insights } from "../../lib/records";
import { createMainStore, type MainStore } from "../../lib/store";
import { useStore } from "../../lib/store/use";
import { installBridge } from "../../test/bridge";
import { AnalyticsPage } from "./AnalyticsPage";

const NOW = new Date(2026, 5, 20, 12).getTime();
const DAY = 86_400_000;

afterEach(async () => {
  cleanup();
  await new Promise((done) => setTimeout(done, 0));
  delete window.quorvelBridge;
});

function interval(to: number, byAgent: Record<string, number>): GrowthInterval {
  const produced = Object.values(byAgent).reduce((a, b) => a + b, 0);
  return { from_ms: to - DAY, to_ms: to, scope_changed: false, produced, by_agent: byAgent, by_project: {}, by_kind: {} };
}

function insights(over: Partial<Insights> = {}): Insights {
  return {
    snapshots: 5,
    first_at_ms: new Date(2026, 4, 2, 9).getTime(),
    intervals: [],
    points: [],
    growers: [],
    free_trend: null,
    gains: { year: 0, all: 0, in_trash: 0, cleanups: 0 },
    ...over,
  };
}

function Page({ main }: { main: MainStore }) {
  const state = useStore(main.store);
  return <AnalyticsPage main={main} state={state} now={NOW} />;
}

function show(answers: Record<string, unknown> = {}, state: Partial<ReturnType<MainStore["store"]["get"]>> = {}) {
  installBridge(answers);
  const main = createMainStore();
  main.store.set(state);
  const view = render(<Page main={main} />);
  return { main, view };
}

describe("the Analytics page", () => {
  it("waits with a spinner, then shows a failure until a later load succeeds", async () => {
    let fail = true;
    const { main, view } = show({
      insights: () => {
        if (fail) throw "the journal is locked";
        return insights();
      },
    });
    expect(view.container.querySelector(".an-wait .spin")).not.toBeNull();
    await act(() => main.actions.loadInsights());
    expect(screen.getByRole("alert").textContent).toBe("Analytics could not be read: the journal is locked");
    fail = false;
    await act(() => main.actions.loadInsights());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("Cleaned up this year")).toBeTruthy();
  });

  it("with two scans kept shows the waiting card and no chart", () => {
    const { view } = show({}, { insights: insights({ snapshots: 2, intervals: [interval(NOW - DAY, { codex: 1e9 })] }) });
    expect(view.container.querySelector(".an-collect")?.textContent).toContain("2 scans so far.");
    expect(view.container.querySelector(".an-growth")).toBeNull();
    expect(view.container.querySelector(".an-foot")?.textContent).toBe("2 scans kept · since 2 May 2026");
  });

  it("draws a largest bucket of 3.2 GB on a 5 GB grid, stacked by series", () => {
    const { view } = show({}, { insights: insights({ intervals: [interval(NOW - DAY, { codex: 2.4e9, cursor: 0.8e9 }), interval(NOW - 3 * DAY, { codex: 1e9 })] }) });
    const labels = Array.from(view.container.querySelectorAll(".an-line-label")).map((e) => e.textContent);
    expect(labels).toEqual(["5.0 GB", "2.5 GB", "0 B"]);
    expect(view.container.querySelector(".an-period-total")?.textContent).toBe("4.2 GB in this period");
    const cols = view.container.querySelectorAll<HTMLElement>(".an-col");
    expect(cols).toHaveLength(30);
    const tall = cols[28].querySelector<HTMLElement>(".an-bar")!;
    expect(tall.style.height).toBe("64%");
    expect(Array.from(tall.querySelectorAll<HTMLElement>(".an-seg")).map((s) => [s.className, s.style.height])).toEqual([
      ["an-seg c1", "75%"],
      ["an-seg c2", "25%"],
    ]);
    // Axis labels under the first, middle and last column.
    expect(Array.from(view.container.querySelectorAll(".an-axis")).map((e) => e.textContent)).toEqual(["22 May", "5 Jun", "20 Jun"]);
    // The pointer box names the bucket and its series; it sits left of a column in the right half.
    fireEvent.mouseEnter(cols[28]);
    const box = view.container.querySelector(".an-box")!;
    expect(box.className).toBe("an-box left");
    expect(box.textContent).toBe("19 JunCodex2.4 GBCursor800 MB");
    expect(Array.from(view.container.querySelectorAll(".an-legend li")).map((e) => e.textContent)).toEqual(["Codex3.4 GB", "Cursor800 MB"]);
  });

  it("draws flat columns for zero growth and the empty overlay with no interval", () => {
    const flat = show({}, { insights: insights({ intervals: [interval(NOW - DAY, { codex: 0 })] }) }).view;
    expect(flat.container.querySelector(".an-empty")).toBeNull();
    expect(Array.from(flat.container.querySelectorAll<HTMLElement>(".an-bar")).every((b) => b.style.height === "0%")).toBe(true);
    cleanup();
    const none = show({}, { insights: insights({ intervals: [interval(NOW - 60 * DAY, { codex: 5 })] }) }).view;
    expect(none.container.querySelector(".an-empty")?.textContent).toBe("No growth in this period yetTry a longer period, or wait for the next scan.");
    expect(none.container.querySelectorAll(".an-line-label")).toHaveLength(0);
    expect(none.container.querySelector(".an-legend")).toBeNull();
  });

  it("switches the period, which the store keeps", () => {
    const { main, view } = show({}, { insights: insights({ intervals: [interval(NOW - 60 * DAY, { codex: 5e9 })] }) });
    fireEvent.click(screen.getByRole("tab", { name: "90 days" }));
    expect(main.store.get().anRange).toBe("90d");
    expect(view.container.querySelectorAll(".an-col")).toHaveLength(13);
    expect(view.container.querySelector(".an-empty")).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: "1 year" }));
    expect(view.container.querySelectorAll(".an-col")).toHaveLength(12);
  });

  it("lists what grows fastest", () => {
    const grower = { key: "/home/u/p/app/node_modules", kind: "node_modules", agent: "codex", project: "/home/u/p/app", bytes: 3e9, per_week: 2e8 };
    show({}, { insights: insights({ growers: [grower] }) });
    expect(screen.getByText("Growing fastest")).toBeTruthy();
    const row = screen.getByTitle("~/p/app/node_modules");
    expect(row.textContent).toBe("node_modulesapp · Codex+200 MB a week3.0 GB");
  });
});
