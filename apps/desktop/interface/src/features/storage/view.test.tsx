import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { MainRoot } from "../../app/MainRoot";
import { formatSize } from "../../lib/format";
import type { ItemEntry, Reason, ScanReport } from "../../lib/records";
import { reportOf, settingsOf } from "../../lib/store/testing/fixtures";
import { disposeAfterEach, launch, type Launched } from "../../lib/store/testing/launch";

disposeAfterEach();
afterEach(cleanup);

const GB = 1e9;

function entry(path: string, bytes: number, risk: ItemEntry["assessment"]["risk"] = "safe", patch: Partial<ItemEntry> = {}, reasons: Reason[] = []): ItemEntry {
  return {
    path,
    kind: "node_modules",
    agent: null,
    bytes,
    last_modified_ms: null,
    last_ctime_ms: null,
    assessment: { target: path, operation: "clean_artifact", risk, reasons, evidence_at_ms: 0 },
    ...patch,
  };
}

const flush = () =>
  act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });

async function shown(report: ScanReport | null, roots = ["/Users/u/code"]): Promise<Launched> {
  const app = await launch({ report, settings: settingsOf({ roots }), auto: { reveal: null } });
  // No scan: the first one was never answered, and nothing was ever scanned.
  if (report === null) app.store.set({ scan: null });
  render(<MainRoot makeStore={() => app} />);
  await flush();
  return app;
}

// The hero's title or exact figure, then its caption.
const hero = () =>
  [...document.querySelectorAll(".hero-title, .hero .sr-only, .hero-cap")]
    .map((e) => e.textContent!.replace(/\s+/g, " ").trim())
    .join(" ");
const dockButton = () => document.querySelector(".dock-btn")?.textContent ?? null;
const caption = () => document.querySelector(".dock-caption")!.textContent!;

const TWO_READY = reportOf(1, {
  artifacts: [entry("/Users/u/code/a/node_modules", 3 * GB), entry("/Users/u/code/b/node_modules", 2 * GB)],
  scratch: [entry("/Users/u/code/c/dist", GB, "review", { kind: "dist" })],
  leftovers: [entry("/Users/u/code/d/.cache", GB, "blocked", { kind: ".cache" })],
});

describe("the hero and the dock", () => {
  it.each([
    [
      "before any scan",
      null,
      "Nothing scanned yet Quorvel reads ~/code, /opt/src and your agents’ folders. It changes nothing.",
      "Scan now",
      "Usually under a minute",
    ],
    [
      "with only review items",
      reportOf(1, { scratch: [entry("/Users/u/code/c/dist", GB, "review", { kind: "dist" })] }),
      "Nothing ready to clean 1 item is worth a look first Review them",
      "Scan again",
      "Scanning only reads. Nothing changes until you confirm.",
    ],
    [
      "with only blocked items",
      reportOf(1, { leftovers: [entry("/x/a", GB, "blocked"), entry("/x/b", GB, "blocked")] }),
      "Nothing ready to clean 2 items held back for good reasons",
      "Scan again",
      "Scanning only reads. Nothing changes until you confirm.",
    ],
    ["with no items at all", reportOf(1), "All clear Your agents left nothing behind that needs cleaning.", "Scan again", "Scanning only reads. Nothing changes until you confirm."],
    ["with ready items", TWO_READY, `${formatSize(5 * GB)} ready to clean · 2 items`, `Clean${formatSize(5 * GB)}`, "Moves to the Trash, so you can put it back"],
  ])("%s", async (_, report, heroText, button, dockText) => {
    await shown(report, ["/Users/u/code", "/opt/src"]);
    expect(hero()).toContain(heroText);
    expect(dockButton()).toBe(button);
    expect(caption()).toBe(dockText);
  });

  it("before any scan the piles are outlines that say so", async () => {
    await shown(null);
    const labels = [...document.querySelectorAll(".plabel")].map((l) => l.textContent);
    expect(labels).toHaveLength(4);
    for (const label of labels) expect(label).toContain("not scanned yet");
  });

  it("gives screen readers the exact figure while it counts up", async () => {
    await shown(TWO_READY);
    expect(document.querySelector(".hero .sr-only")!.textContent).toBe(formatSize(5 * GB));
    expect(document.querySelector(".hero")!.getAttribute("aria-live")).toBe("polite");
  });

  it("Review them opens the review pile", async () => {
    const app = await shown(reportOf(1, { scratch: [entry("/Users/u/code/c/dist", GB, "review", { kind: "dist" })] }));
    fireEvent.click(screen.getByRole("button", { name: "Review them" }));
    await flush();
    expect(app.store.get().focus).toBe("review");
    expect(caption()).toBe("Switch on Include anyway for anything you’ve checked");
  });

  it("counts a switched-off ready item and an included review item until the selection is reset", async () => {
    const app = await shown(TWO_READY);
    fireEvent.click(document.querySelector(".plabel")!);
    await flush();
    fireEvent.click(screen.getAllByRole("switch", { name: "Clean node_modules" })[0]);
    await flush();
    expect(document.querySelector(".flist-line")!.textContent).toBe(`2 items · ${formatSize(5 * GB)} · 1 selected`);
    expect(screen.getByRole("button", { name: "Select all" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "All" }));
    await flush();
    expect(caption()).toBe("1 of 2 Ready selected ·Reset selection");
    expect(hero()).toBe(`${formatSize(2 * GB)} selected to clean · 1 item`);

    // Switched on again, the default caption is back.
    act(() => app.actions.toggleItem("/Users/u/code/a/node_modules", "ready"));
    await flush();
    expect(caption()).toBe("Moves to the Trash, so you can put it back");

    // An included review item joins the cart after every ready item.
    act(() => app.actions.toggleItem("/Users/u/code/c/dist", "review"));
    await flush();
    expect(caption()).toBe("2 of 2 Ready selected · 1 included anyway ·Reset selection");
    expect(hero()).toBe(`${formatSize(6 * GB)} selected to clean · 3 items`);
    fireEvent.click(screen.getByRole("button", { name: `Clean${formatSize(6 * GB)}` }));
    await flush();
    expect(app.store.get().sheet).toMatchObject({
      kind: "clean",
      ids: ["/Users/u/code/a/node_modules", "/Users/u/code/b/node_modules", "/Users/u/code/c/dist"],
    });

    act(() => app.actions.closeSheet());
    fireEvent.click(screen.getByRole("button", { name: "Reset selection" }));
    await flush();
    expect(app.store.get().sel).toEqual({});
    expect(app.store.get().inc).toEqual({});
  });
});
