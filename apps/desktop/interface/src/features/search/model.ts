// A search hit and the end of a search as the program sends them, and the command that resumes a
// hit's session.
import { shellQuote } from "../../lib/format";

export interface SearchHit {
  agent: string;
  folder: string | null;
  file: string;
  session_id: string;
  at_ms: number | null;
  // "user" for the user's own lines, else the agent.
  role: string;
  before: string;
  matched: string;
  after: string;
}

export interface SearchDone {
  hits: number;
  files: number;
  truncated: boolean;
  cancelled: boolean;
}

// The search sheet's own fields.
export interface SearchSheet {
  kind: "search";
  q: string;
  req: number;
  hits: SearchHit[];
  done: SearchDone | null;
  running: boolean;
}

// The line that resumes the hit's session in a terminal. The id comes from a transcript, so it is
// quoted like the folder: a crafted id must not run anything once pasted.
export function resumeCommand(hit: Pick<SearchHit, "agent" | "folder" | "session_id">): string {
  const id = shellQuote(hit.session_id);
  if (hit.agent === "codex") return `codex resume ${id}`;
  const resume = `claude --resume ${id}`;
  return hit.folder ? `cd ${shellQuote(hit.folder)} && ${resume}` : resume;
}
