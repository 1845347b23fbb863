// @vitest-environment node
import { describe, expect, it } from "vitest";
import { run } from "../../lib/i18n/testing/node.mjs";
import { resumeCommand } from "./model";

describe("the resume command", () => {
  it.each([
    [{ agent: "codex", folder: "/Users/u/a b", session_id: "0199-abc" }, "codex resume 0199-abc"],
    [{ agent: "claude_code", folder: "/Users/u/my app", session_id: "5f2e-11" }, "cd '/Users/u/my app' && claude --resume 5f2e-11"],
    [{ agent: "claude_code", folder: "/Users/u/app", session_id: "5f2e" }, "cd /Users/u/app && claude --resume 5f2e"],
    [{ agent: "claude_code", folder: null, session_id: "5f2e" }, "claude --resume 5f2e"],
    [{ agent: "claude_code", folder: "/a", session_id: "x; touch ~/p" }, "cd /a && claude --resume 'x; touch ~/p'"],
    [{ agent: "codex", folder: null, session_id: "it's$(id)" }, "codex resume 'it'\\''s$(id)'"],
  ])("%o", (hit, command) => {
    expect(resumeCommand(hit)).toBe(command);
  });

  it("a crafted session id reaches the agent as one word in a real shell", async () => {
    const id = "x; echo injected; $(echo sub) 'q'";
    // Functions stand for the agents: each prints the words it was given.
    const stand = `claude() { printf '%s|' "$@"; }; codex() { printf '%s|' "$@"; };`;
    for (const agent of ["codex", "claude_code"]) {
      const command = resumeCommand({ agent, folder: "/", session_id: id });
      const shell = await run("/bin/sh", ["-c", `${stand} ${command}`]);
      expect(shell.stdout).toBe(agent === "codex" ? `resume|${id}|` : `--resume|${id}|`);
    }
  });
});

