// The agents and integrations panes worked out without React: each agent row's facts and its
// compatibility chip, the agents looked for but not found, the program path and the texts that
// register the agent-protocol server with other apps.
import { agentName, formatNumber, shellQuote, type AgentValue } from "../../lib/format";
import { t, translatePlural } from "../../lib/i18n";
import type { AgentSummary, CliLink } from "../../lib/records";

// The agents known by name, in the order shown: the five kinds, then the others by name.
export const KNOWN_KINDS = ["claude_code", "codex", "cursor", "open_code", "orca"] as const;
export const OTHER_KNOWN = ["Copilot CLI", "Gemini CLI", "Aider", "Cline", "Windsurf", "Amp", "Kiro", "Antigravity", "Roo Code", "Continue"] as const;
// Known agents whose data is listed but never offered for cleaning.
const SHOWN_ONLY = new Set<string>(OTHER_KNOWN.filter((n) => n !== "Copilot CLI"));

export function shownOnly(agent: AgentValue): boolean {
  return typeof agent === "object" && agent !== null && SHOWN_ONLY.has(agent.other);
}

const knownName = (kind: (typeof KNOWN_KINDS)[number]) => agentName(kind);

// The display names of the known agents the report holds no summary for, in the known order.
export function notFound(agents: readonly AgentSummary[]): string[] {
  const present = new Set(agents.map((a) => agentName(a.agent)));
  return [...KNOWN_KINDS.map(knownName), ...OTHER_KNOWN].filter((name) => !present.has(name));
}

// Whether the row's name is followed by a version tag.
export function hasVersionTag(a: AgentSummary): boolean {
  return a.version !== null || a.compat !== "unknown_version";
}

// The row's second line.
export function secondLine(a: AgentSummary): string {
  if (shownOnly(a.agent)) return t("Only shown, not cleaned yet");
  if (!a.format_verified) return t("Its data format isn’t verified yet");
  const parts = [translatePlural(a.sessions, "{n} session", "{n} sessions")];
  if (a.sessions_without_folder > 0) parts.push(t("{n} for folders that no longer exist", { n: formatNumber(a.sessions_without_folder) }));
  return parts.join(" · ");
}

export interface Chip {
  label: string;
  tip: string;
  good: boolean;
}

function tested(a: AgentSummary): string {
  if (a.tested_min !== null && a.tested_min === a.tested_max) return a.tested_min;
  if (a.tested_min !== null && a.tested_max !== null) return t("{from} to {to}", { from: a.tested_min, to: a.tested_max });
  return t("none yet");
}

export function compatChip(a: AgentSummary): Chip {
  const compat = a.compat ?? (a.format_verified ? "verified" : "unverified");
  switch (compat) {
    case "verified":
      return { label: t("Verified"), tip: t("Tested versions: {tested}", { tested: tested(a) }), good: true };
    case "untested_version":
      return { label: t("Not tested yet"), tip: t("Its files read as expected, but this version is not tested yet. Tested versions: {tested}", { tested: tested(a) }), good: false };
    case "unknown_version":
      return { label: t("Version unknown"), tip: t("Its files read as expected; its version could not be read."), good: false };
  }
  return { label: t("Read only"), tip: t("Its data format isn’t verified, so nothing in it is judged safe to delete."), good: false };
}

// The path other apps start the program by: the link when it is made, the tool inside the
// application when the link's state is known, else the bare command name.
export function programPath(link: CliLink | null): string {
  if (link === null) return "quorvel";
  return link.linked ? link.link : link.tool;
}

export interface Registration {
  agent: "Claude Code" | "Codex" | "Cursor";
  text: string;
  note: string;
}

const TOML_ESCAPES: Readonly<Record<string, string>> = { '"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r" };

// `text` as a TOML basic string: quotes and backslashes escaped, and every control character
// (U+0000 to U+001F and U+007F, which TOML allows in no string) written as an escape. A lone
// surrogate, which no TOML string can hold, becomes U+FFFD.
export function tomlString(text: string): string {
  let out = "";
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    if (Object.hasOwn(TOML_ESCAPES, ch)) out += TOML_ESCAPES[ch];
    else if (code < 0x20 || code === 0x7f) out += `\\u${code.toString(16).padStart(4, "0")}`;
    else if (code >= 0xd800 && code <= 0xdfff) out += "\uFFFD";
    else out += ch;
  }
  return `"${out}"`;
}

export function registrations(program: string): Registration[] {
  const json = JSON.stringify(program);
  return [
    { agent: "Claude Code", text: `claude mcp add --scope user quorvel -- ${shellQuote(program)} mcp`, note: t("Run once in a terminal") },
    {
      agent: "Codex",
      text: ["[mcp_servers.quorvel]", `command = ${tomlString(program)}`, 'args = ["mcp"]', "tool_timeout_sec = 180"].join("\n"),
      note: t("Add to ~/.codex/config.toml; checking a folder can take a while"),
    },
    {
      agent: "Cursor",
      text: ['{ "mcpServers": {', `  "quorvel": { "command": ${json}, "args": ["mcp"] }`, "} }"].join("\n"),
      note: t("Add to ~/.cursor/mcp.json"),
    },
  ];
}
