import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AgentSummary, CliLink, ScanReport } from "../../lib/records";
import type { MainStore } from "../../lib/store";
import { reportOf } from "../../lib/store/testing/fixtures";
import { disposeAfterEach, launch } from "../../lib/store/testing/launch";
import { settle } from "../../lib/store/testing/scripted";
import { useStore } from "../../lib/store/use";
import { SettingsSheet } from "../settings/SettingsSheet";

disposeAfterEach();
afterEach(cleanup);

function Shown({ main }: { main: MainStore }) {
  const state = useStore(main.store);
  return (
    <>
      {state.sheet && <SettingsSheet main={main} state={state} sheet={state.sheet} />}
      <output>{state.toast?.text}</output>
    </>
  );
}

const LINK: CliLink = { tool: "/Applications/Quorvel.app/Contents/MacOS/quorvel", link: "/Users/u/.local/bin/quorvel", linked: false, occupied: false, translocated: false };

function agentOf(patch: Partial<AgentSummary>): AgentSummary {
  return { agent: "claude_code", version: "2.1", format_verified: true, compat: "verified", tested_min: "2.0", tested_max: "2.1", stores: [], total_bytes: 2_000_000, sessions: 3, sessions_without_folder: 0, ...patch };
}

async function open(report: ScanReport | null, auto: Record<string, unknown> = {}) {
  const app = await launch({ report, auto: { check_update: { enabled: false, current: "1.0.0", available: null, notes: null, error: null }, cli_link: LINK, ...auto } });
  act(() => app.actions.openSettingsPane("agents"));
  render(<Shown main={app} />);
  await act(settle);
  return app;
}

async function click(el: HTMLElement) {
  fireEvent.click(el);
  await act(settle);
}

const pane = (name: string) => screen.getByRole("region", { name });

describe("the agents pane", () => {
  it("without a report asks for a scan and names no missing agent", async () => {
    await open(null);
    const agents = pane("Agents on this computer");
    expect(within(agents).getByText("Scan once to see which agents are on this computer.")).toBeTruthy();
    expect(within(agents).queryByText(/Also looked for/)).toBeNull();
  });

  it("draws each agent with its badge, version tag, chip and size, and the agents not found", async () => {
    const agents = [agentOf({}), agentOf({ agent: "codex", version: null, compat: "unknown_version" }), agentOf({ agent: "cursor", version: null, compat: "unverified", format_verified: false })];
    await open(reportOf(1000, { agents }));
    const rows = within(pane("Agents on this computer")).getAllByRole("listitem");
    expect(rows.map((r) => r.querySelector(".agent-badge")?.textContent)).toEqual(["CC", "CX", "CU"]);
    expect(rows.map((r) => r.querySelector(".version-tag")?.textContent ?? null)).toEqual(["2.1", null, "version unknown"]);
    expect(rows[0].querySelector(".compat-chip")?.getAttribute("title")).toBe("Tested versions: 2.0 to 2.1");
    expect(within(rows[0]).getByText("3 sessions")).toBeTruthy();
    expect(screen.getByText(/^Also looked for OpenCode, Orca, Copilot CLI, .*Continue: not on this computer$/)).toBeTruthy();
  });

  it("copies the versions for a bug report", async () => {
    const app = await open(reportOf(1000, { agents: [agentOf({}), agentOf({ agent: "codex", version: null, format_verified: false })] }), { copy_text: null });
    await click(screen.getByRole("button", { name: "Copy details" }));
    const copied = String(app.bridge.argsOf("copy_text").at(-1)?.text);
    expect(copied.split("\n").slice(1)).toEqual(["Claude Code 2.1", "Codex (version unknown) (read only)"]);
  });
});

describe("the integrations pane", () => {
  it("asks for the link each time it shows and makes it", async () => {
    const app = await open(null, { install_cli_link: { ...LINK, linked: true } });
    const pane1 = pane("Integrations");
    expect(within(pane1).getByText("Not linked yet")).toBeTruthy();
    expect(pane1.querySelector("[data-agent='Claude Code'] code")?.textContent).toBe(`claude mcp add --scope user quorvel -- ${LINK.tool} mcp`);
    await click(within(pane1).getByRole("button", { name: "Link quorvel" }));
    expect(within(pane1).getByText("Linked")).toBeTruthy();
    expect(within(pane1).queryByRole("button", { name: "Link quorvel" })).toBeNull();
    expect(screen.getByText("Linked. Open a new terminal and run quorvel status.")).toBeTruthy();
    expect(pane1.querySelector("[data-agent='Codex'] pre")?.textContent).toContain(`command = "${LINK.link}"`);

    await click(screen.getByRole("button", { name: "General" }));
    await click(screen.getByRole("button", { name: "Agents and integrations" }));
    expect(app.bridge.argsOf("cli_link")).toHaveLength(2);
  });

  it.each([
    ["a failed ask leaves the state unknown", { cli_link: undefined }, true, "quorvel"],
    ["translocated", { cli_link: { ...LINK, translocated: true } }, true, LINK.tool],
  ])("%s", async (_, auto, disabled, program) => {
    const app = await open(null, auto);
    if (!("cli_link" in auto) || auto.cli_link === undefined) {
      app.bridge.next("cli_link").reject("no bundle");
      await act(settle);
    }
    const p = pane("Integrations");
    expect((within(p).getByRole("button", { name: "Link quorvel" }) as HTMLButtonElement).disabled).toBe(disabled);
    expect(p.querySelector("[data-agent='Claude Code'] code")?.textContent).toBe(`claude mcp add --scope user quorvel -- ${program} mcp`);
  });

  it("a refused link keeps the state and shows why; the policy notes show", async () => {
    const app = await open(null, {
      cli_link: { ...LINK, occupied: true },
      install_cli_link: () => {
        throw new Error("something else is at ~/.local/bin/quorvel");
      },
      policy: { managed: { allow_permanent_delete: null, allow_command_line_clean: false, allow_agent_requests: false }, settings_error: null },
    });
    const p = pane("Integrations");
    expect(within(p).getByText("Something else is at that place; Quorvel leaves it alone.")).toBeTruthy();
    expect(within(p).getByText(/turned off cleaning from the command line/)).toBeTruthy();
    expect(within(p).getByText(/turned off cleanup requests from agents/)).toBeTruthy();
    await click(within(p).getByRole("button", { name: "Link quorvel" }));
    // The program's sentence only behind the toast's "More".
    expect(screen.getByText("It could not be done")).toBeTruthy();
    expect(app.store.get().toast?.more).toBe("something else is at ~/.local/bin/quorvel");
    expect(within(p).getByText("Not linked yet")).toBeTruthy();
  });

  it("copies a row's exact text and says Copied on that row only for 1.6 seconds", async () => {
    const app = await open(null, { copy_text: null });
    const p = pane("Integrations");
    const row = p.querySelector("[data-agent='Cursor']") as HTMLElement;
    await click(within(row).getByRole("button", { name: "Copy" }));
    expect(app.bridge.argsOf("copy_text").at(-1)?.text).toBe(`{ "mcpServers": {\n  "quorvel": { "command": "${LINK.tool}", "args": ["mcp"] }\n} }`);
    expect(within(p).getAllByRole("button", { name: "Copied" })).toHaveLength(1);
    await act(async () => {
      vi.advanceTimersByTime(1600);
      await settle();
    });
    expect(within(p).queryByRole("button", { name: "Copied" })).toBeNull();
  });
});
