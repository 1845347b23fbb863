import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished } from "vitest";
import { setSystemForTest, type System } from "../../lib/i18n/system";
import type { DiskMap, ScanReport } from "../../lib/records";
import { createMainStore, type MainStore } from "../../lib/store";
import { useStore } from "../../lib/store/use";
import { installBridge } from "../../test/bridge";
import { DiskSheet } from "./DiskSheet";
import { forgetDiskMap } from "./measure";
import { diskRows } from "./rows";

const GB = 1e9;

function diskMap(over: Partial<DiskMap> = {}): DiskMap {
  return {
    total_bytes: 500 * GB,
    free_bytes: 100 * GB,
    system_bytes: null,
    found_bytes: 20 * GB,
    parts: [
      {
        key: "library",
        path: "/home/u/Library",
        bytes: 60 * GB,
        complete: true,
        inside: [
          {
            path: "/home/u/Library/Caches",
            bytes: 8 * GB,
            found_bytes: 3 * GB,
            inside: [{ path: "/home/u/Library/Caches/x", bytes: 2 * GB, found_bytes: 0, inside: [] }],
          },
          { path: "/home/u/work/elsewhere", bytes: 1 * GB, found_bytes: 0, inside: [] },
        ],
      },
      { key: "hidden", path: "/home/u", bytes: 30 * GB, complete: false, inside: [] },
    ],
    other_bytes: 290 * GB,
    not_opened: ["documents"],
    measured_at_ms: Date.now() - 5 * 60_000,
    complete: true,
    ...over,
  };
}

describe("the rows", () => {
  it.each([
    ["with a report and the system's share", true, { system_bytes: 40 * GB }, ["sys", "found", "part:library", "part:hidden", "other", "free"]],
    ["with no system share", true, { system_bytes: 0 }, ["found", "part:library", "part:hidden", "other", "free"]],
    ["with nothing unmeasured", true, { other_bytes: 0 }, ["found", "part:library", "part:hidden", "free"]],
  ])("%s", (_name, reported, over, ids) => {
    expect(diskRows(diskMap(over), reported).map((r) => r.id)).toEqual(ids);
  });

  it("names what was found and parts partly measured", () => {
    const rows = diskRows(diskMap({ not_opened: ["desktop", "documents"] }), true);
    const by = (id: string) => rows.find((r) => r.id === id)!;
    expect([by("found").note, by("found").bytes]).toEqual(["everything on the Storage, Worktrees and Devices tabs", 20 * GB]);
    expect([by("part:library").atLeast, by("part:hidden").atLeast]).toEqual([false, true]);
    expect(by("part:hidden").name).toBe("Hidden folders in your home folder");
  });

  // The Mac's rows name what macOS guards; elsewhere they name what was measured there.
  it.each<[System, string, string, string]>([
    [
      "macos",
      "Desktop, Documents (macOS would ask first), other apps’ data, iCloud Drive, Mail, other users and local snapshots",
      "other apps’ data, iCloud Drive, Mail, other users and local snapshots",
      "Scan to see what Quorvel can clean on this Mac",
    ],
    [
      "linux",
      "Desktop, Documents (opened only when you choose them), the system’s own folders and other users’ files",
      "the system’s own folders and other users’ files",
      "Scan to see what Quorvel can clean on this computer",
    ],
  ])("built for %s, names what was not measured in its words", (system, notOpened, rest, unscanned) => {
    const before = setSystemForTest(system);
    onTestFinished(() => void setSystemForTest(before));
    const other = (map: DiskMap) => diskRows(map, true).find((r) => r.id === "other")!.note;
    expect(other(diskMap({ not_opened: ["desktop", "documents"] }))).toBe(notOpened);
    expect(other(diskMap({ not_opened: [] }))).toBe(rest);
    expect(diskRows(diskMap({ found_bytes: null }), false)[0].note).toBe(unscanned);
  });

  // The shared part is the first shared place found here, with the others the walk listed in it;
  // its note names those and no place that was not measured.
  const node = (path: string) => ({ path, bytes: GB, found_bytes: 0, inside: [] });
  it.each<[string, System, string, string[], string]>([
    ["a Mac with Homebrew", "macos", "/Library", ["/Library/Caches", "/opt/homebrew", "/usr/local"], "/Library, Homebrew and /usr/local"],
    ["a Mac without Homebrew", "macos", "/Library", ["/Library/Caches", "/usr/local"], "/Library and /usr/local"],
    ["a Mac with only /Library listed", "macos", "/Library", ["/Library/Caches", "/opt/homebrew/Cellar"], "/Library"],
    ["Linux", "linux", "/usr/local", ["/usr/local/lib", "/usr/local/share"], "/usr/local"],
    ["Linux with Homebrew there", "linux", "/opt/homebrew", ["/usr/local"], "Homebrew and /usr/local"],
    ["a place the interface does not know", "linux", "/srv/shared", [], "/srv/shared"],
  ])("names the shared places measured on %s", (_name, system, path, inside, note) => {
    const before = setSystemForTest(system);
    onTestFinished(() => void setSystemForTest(before));
    const part = { key: "shared", path, bytes: GB, complete: true, inside: inside.map(node) };
    expect(diskRows(diskMap({ parts: [part] }), true).find((r) => r.id === "part:shared")!.note).toBe(note);
  });
});

// The sheet as the window shows it: drawn while the store's sheet is the disk sheet.
function Harness({ main }: { main: MainStore }) {
  const state = useStore(main.store);
  return state.sheet?.kind === "disk" ? <DiskSheet main={main} state={state} /> : null;
}

interface Pending {
  args: { fresh: boolean; run: number };
  settle(value: unknown, failed?: boolean): void;
}

let pending: Pending[];
let bridge: ReturnType<typeof installBridge>;
let main: MainStore;

beforeEach(() => {
  forgetDiskMap();
  pending = [];
  bridge = installBridge({
    disk_map: (args: unknown) =>
      new Promise((ok, fail) => pending.push({ args: args as Pending["args"], settle: (v, failed) => (failed ? fail(v) : ok(v)) })),
    reveal: null,
    stop_disk_map: null,
    start_scan: () => {
      throw "stopped here";
    },
  });
  main = createMainStore();
});

afterEach(async () => {
  cleanup();
  main.dispose();
  await new Promise((done) => setTimeout(done, 0));
  delete window.quorvelBridge;
});

const flush = () => act(() => new Promise((done) => setTimeout(done, 0)));

async function open() {
  await act(async () => main.actions.openSheet({ kind: "disk" }));
  await flush();
}

const sent = (name: string) => bridge.sent.filter((s) => s.name === name).map((s) => s.args);

describe("the disk sheet", () => {
  it("measures on opening, follows only its own run, and draws the map", async () => {
    main.store.set({ report: { generated_at_ms: 1 } as ScanReport });
    const view = render(<Harness main={main} />);
    await open();
    expect(pending.map((p) => p.args.fresh)).toEqual([false]);
    const run = pending[0].args.run;
    expect(view.container.querySelector(".disk-head p")?.textContent).toBe(
      "Quorvel measures the big folders on this computer.",
    );
    act(() => bridge.emit("disk-map-progress", { run: run + 100, percent: 80 }));
    act(() => bridge.emit("disk-map-progress", { run, percent: 42 }));
    expect(view.container.querySelector(".disk-progress span")?.textContent).toBe("Measuring… 42%");

    await act(async () => pending[0].settle(diskMap()));
    expect(view.container.querySelector(".disk-progress")).toBeNull();
    expect(view.container.querySelector(".disk-head p")?.textContent).toBe(
      "400 GB used of 500 GB. Quorvel only measures here; it cleans only what its scan finds.",
    );
    const segments = Array.from(view.container.querySelectorAll<HTMLElement>(".disk-seg"));
    expect(segments.map((s) => [s.dataset.row, s.title, Math.round(parseFloat(s.style.flexBasis))])).toEqual([
      ["found", "What Quorvel found: 20.0 GB", 4],
      ["part:library", "Library in your home folder: 60.0 GB", 12],
      ["part:hidden", "Hidden folders in your home folder: 30.0 GB", 6],
      ["other", "Not measured: 290 GB", 58],
      ["free", "Free: 100 GB", 20],
    ]);
    expect(view.container.querySelector('li[data-row="part:hidden"] .disk-size')?.textContent).toBe("at least 30.0 GB");
    expect(view.container.querySelector(".disk-when")?.textContent).toBe("Measured 5 min ago");
  });

  it("opens folders, shows each part in the file manager and leads to what can be cleaned", async () => {
    main.store.set({ report: { generated_at_ms: 1 } as ScanReport });
    const view = render(<Harness main={main} />);
    await open();
    await act(async () => pending[0].settle(diskMap()));
    const library = view.container.querySelector('li[data-row="part:library"]')!;
    fireEvent.click(library.querySelector(".disk-open")!);
    const folders = Array.from(library.querySelectorAll(":scope > .disk-folders > li"));
    expect(folders.map((f) => f.querySelector(".disk-folder-name")?.textContent)).toEqual(["Caches", "~/work/elsewhere"]);
    expect(folders[0].querySelector(".disk-folder > .disk-size")?.textContent).toBe("11.0 GB");
    // Only the parts themselves carry a file-manager button.
    expect(library.querySelectorAll('[aria-label="Show in file manager"]')).toHaveLength(1);
    fireEvent.click(folders[0].querySelector(".disk-chev")!);
    expect(folders[0].querySelector(":scope .disk-folders .disk-folder-name")?.textContent).toBe("x");
    // The open state of a folder outlives closing its part.
    fireEvent.click(library.querySelector(".disk-open")!);
    fireEvent.click(library.querySelector(".disk-open")!);
    expect(library.querySelector(":scope .disk-folders .disk-folders")).not.toBeNull();

    await act(async () => fireEvent.click(library.querySelector('[aria-label="Show in file manager"]')!));
    expect(sent("reveal")).toEqual([{ path: "/home/u/Library" }]);

    main.store.set({ tab: "worktrees" });
    act(() => fireEvent.click(screen.getByText("3.0 GB to clean")));
    await flush();
    const s = main.store.get();
    expect([s.sheet, s.tab, s.find]).toEqual([null, "storage", "/home/u/Library/Caches"]);
    // Closed after its reply: nothing to stop.
    expect(sent("stop_disk_map")).toEqual([]);
  });

  it("stops a run closed early without showing an error, and shows the earlier map at once next time", async () => {
    const view = render(<Harness main={main} />);
    await open();
    await act(async () => pending[0].settle(diskMap()));
    act(() => main.actions.closeSheet());

    await open();
    const second = pending[1].args.run;
    expect(second).toBeGreaterThan(pending[0].args.run);
    // The earlier map stands at once, under the new measurement's progress.
    expect(view.container.querySelector(".disk-rows")).not.toBeNull();
    expect(view.container.querySelector(".disk-progress span")?.textContent).toBe("Measuring… 0%");
    act(() => main.actions.closeSheet());
    expect(sent("stop_disk_map")).toEqual([{ run: second }]);
    await act(async () => pending[1].settle("stopped", true));

    await open();
    expect(view.container.querySelector(".disk-error")).toBeNull();
    // A reply for a run no longer current is remembered for the next opening, not shown.
    await act(async () => pending[2].settle(diskMap({ free_bytes: 7 * GB })));
    act(() => main.actions.closeSheet());
    await open();
    expect(view.container.querySelector('li[data-row="free"] .disk-size')?.textContent).toBe("7.0 GB");
  });

  it("keeps the earlier map after a failed measurement and measures again on asking", async () => {
    const view = render(<Harness main={main} />);
    await open();
    await act(async () => pending[0].settle(diskMap()));
    fireEvent.click(screen.getByText("Measure again"));
    expect(pending[1].args.fresh).toBe(true);
    expect((screen.getByText("Measure again") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => pending[1].settle("No home folder.", true));
    expect(view.container.querySelector(".disk-error")?.textContent).toBe("Quorvel couldn’t measure the disk.");
    expect(view.container.querySelector(".disk-rows")).not.toBeNull();
  });

  it("offers a scan without a report, and tells when the map is older than the last scan", async () => {
    const view = render(<Harness main={main} />);
    await open();
    await act(async () => pending[0].settle(diskMap({ found_bytes: null })));
    expect(view.container.querySelector('.disk-seg[data-row="found"]')).toBeNull();
    const found = view.container.querySelector('li[data-row="found"]')!;
    expect(found.querySelector(".disk-size")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Scan" }));
    await flush();
    expect(main.store.get().sheet).toBeNull();
    expect(sent("start_scan")).toHaveLength(1);

    main.store.set({ report: { generated_at_ms: Date.now() } as ScanReport, scan: null });
    await open();
    await act(async () => pending[1].settle(diskMap()));
    expect(view.container.querySelector(".disk-when")?.textContent).toBe("Measured before the last scan");
    act(() => main.store.set({ scan: { stage: null, progress: 0, first: false, quiet: true, found: {} as never, items: [] } }));
    expect((screen.getByRole("button", { name: "Clean" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
