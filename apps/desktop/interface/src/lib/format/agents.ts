// Coding agents' names and two-letter marks.

// An agent kind as the program sends it: a fixed kind's name, or {other: name}.
export type AgentValue = string | { other: string } | null | undefined;

const NAMES: Record<string, [name: string, mark: string]> = {
  claude_code: ["Claude Code", "CC"],
  codex: ["Codex", "CX"],
  cursor: ["Cursor", "CU"],
  open_code: ["OpenCode", "OC"],
  orca: ["Orca", "OR"],
};

// The agent's name; an agent of kind other its own name; an unknown value "".
export function agentName(agent: AgentValue): string {
  if (typeof agent === "string") return Object.hasOwn(NAMES, agent) ? NAMES[agent][0] : "";
  return typeof agent?.other === "string" ? agent.other : "";
}

// The agent's two-letter mark; for an agent of kind other the first two letters of its name in
// capitals; an unknown value "".
export function agentMark(agent: AgentValue): string {
  if (typeof agent === "string") return Object.hasOwn(NAMES, agent) ? NAMES[agent][1] : "";
  return Array.from(agentName(agent)).slice(0, 2).join("").toUpperCase();
}
