// @vitest-environment node
import { parse } from "smol-toml";
import { describe, expect, it } from "vitest";
import type { AgentSummary, CliLink } from "../../lib/records";
import { compatChip, notFound, programPath, registrations, secondLine } from "./model";

function agentOf(patch: Partial<AgentSummary>): AgentSummary {
  return { agent: "claude_code", version: "1.2", format_verified: true, compat: null, tested_min: null, tested_max: null, stores: [], total_bytes: 0, sessions: 0, sessions_without_folder: 0, ...patch };
}

const textOf = (program: string, agent: string) => registrations(program).find((r) => r.agent === agent)!.text;

describe("registration texts", () => {
  it.each([
    ["/Users/u/.local/bin/quorvel", "/Users/u/.local/bin/quorvel"],
    ["/Volumes/My Disk/Quorvel.app/Contents/MacOS/quorvel", "'/Volumes/My Disk/Quorvel.app/Contents/MacOS/quorvel'"],
    [`/tmp/it's "here"/quorvel`, `'/tmp/it'\\''s "here"/quorvel'`],
    ["quorvel", "quorvel"],
  ])("%s", (program, quoted) => {
    expect(textOf(program, "Claude Code")).toBe(`claude mcp add --scope user quorvel -- ${quoted} mcp`);

    const codex = textOf(program, "Codex");
    expect(codex.split("\n")).toEqual(["[mcp_servers.quorvel]", expect.stringMatching(/^command = "/), 'args = ["mcp"]', "tool_timeout_sec = 180"]);
    expect(parse(codex)).toEqual({ mcp_servers: { quorvel: { command: program, args: ["mcp"], tool_timeout_sec: 180 } } });

    const cursor = textOf(program, "Cursor");
    expect(cursor.split("\n")).toHaveLength(3);
    expect(cursor.split("\n")[1].startsWith('  "quorvel": { "command": ')).toBe(true);
    expect(JSON.parse(cursor)).toEqual({ mcpServers: { quorvel: { command: program, args: ["mcp"] } } });
  });

  // The Codex block was once written with JSON's escapes, which leave U+007F raw: no TOML parser
  // takes that. Every control character, quote and backslash now reads back as it was.
  it.each([
    ["every control character", `/opt/q${Array.from({ length: 32 }, (_, i) => String.fromCharCode(i)).join("")}\u007f/quorvel`],
    ["a delete character alone", "/opt/a\u007fb/quorvel"],
    ["quotes, backslashes and a line feed", '/opt/"x"\\y\nz/quorvel'],
    ["letters beyond ASCII", "/Users/jürgen/🦀 tools/quorvel"],
  ])("the Codex block is TOML a parser reads back for a path with %s", (_name, program) => {
    const parsed = parse(textOf(program, "Codex")) as { mcp_servers: { quorvel: { command: string } } };
    expect(parsed.mcp_servers.quorvel.command).toBe(program);
  });

  const link: CliLink = { tool: "/Applications/Quorvel.app/Contents/MacOS/quorvel", link: "/Users/u/.local/bin/quorvel", linked: false, occupied: false, translocated: false };
  it.each([
    ["linked", { ...link, linked: true }, link.link],
    ["known, not linked", link, link.tool],
    ["unknown", null, "quorvel"],
  ])("the program path when %s", (_, state, want) => {
    expect(programPath(state)).toBe(want);
    for (const r of registrations(programPath(state))) expect(r.text).toContain(want);
  });
});

describe("agent rows", () => {
  it.each([
    ["Aider, verified", agentOf({ agent: { other: "Aider" } }), "Only shown, not cleaned yet"],
    ["Aider, unverified", agentOf({ agent: { other: "Aider" }, format_verified: false }), "Only shown, not cleaned yet"],
    ["Copilot CLI is not shown only", agentOf({ agent: { other: "Copilot CLI" }, sessions: 1 }), "1 session"],
    ["sessions and gone folders", agentOf({ sessions: 4, sessions_without_folder: 2 }), "4 sessions · 2 for folders that no longer exist"],
    ["unverified", agentOf({ format_verified: false, sessions: 4 }), "Its data format isn’t verified yet"],
  ])("second line: %s", (_, agent, want) => {
    expect(secondLine(agent)).toBe(want);
  });

  it.each([
    ["missing compat, verified", { compat: null, format_verified: true }, "Verified", "Tested versions: none yet"],
    ["missing compat, unverified", { compat: null, format_verified: false }, "Read only", "Its data format isn’t verified, so nothing in it is judged safe to delete."],
    ["a range", { compat: "verified", tested_min: "1.0", tested_max: "1.4" }, "Verified", "Tested versions: 1.0 to 1.4"],
    ["one version", { compat: "untested_version", tested_min: "1.2", tested_max: "1.2" }, "Not tested yet", "Its files read as expected, but this version is not tested yet. Tested versions: 1.2"],
    ["unknown version", { compat: "unknown_version" }, "Version unknown", "Its files read as expected; its version could not be read."],
    ["unverified", { compat: "unverified", format_verified: true }, "Read only", "Its data format isn’t verified, so nothing in it is judged safe to delete."],
  ] as const)("chip: %s", (_, patch, label, tip) => {
    expect(compatChip(agentOf(patch as Partial<AgentSummary>))).toMatchObject({ label, tip });
  });

  it("lists the known agents not found, in the known order", () => {
    expect(notFound([agentOf({ agent: "codex" }), agentOf({ agent: { other: "Aider" } }), agentOf({ agent: { other: "Someone" } })])).toEqual([
      "Claude Code",
      "Cursor",
      "OpenCode",
      "Orca",
      "Copilot CLI",
      "Gemini CLI",
      "Cline",
      "Windsurf",
      "Amp",
      "Kiro",
      "Antigravity",
      "Roo Code",
      "Continue",
    ]);
  });
});
