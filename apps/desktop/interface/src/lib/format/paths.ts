// Paths as the views show them: the home folder as "~", agents' temporary sessions shortened.
import { translate } from "../i18n/translate";

let home: string | null = null;

// Keeps the home folder the framework reports (a trailing "/" dropped); null or "/" forgets it.
export function setHomeFolder(path: string | null | undefined): void {
  const trimmed = path?.replace(/\/+$/, "");
  home = trimmed ? trimmed : null;
}

// Until the home folder is known, "/Users/" or "/home/" and one folder name stand for it.
const GUESSED_HOME = /^\/(?:Users|home)\/[^/]+(?=\/|$)/;
// Claude Code's temporary folder (under /private/tmp on macOS, /tmp elsewhere, named after the user
// id): its project folder, then a session folder, then the rest.
export const CLAUDE_TEMP = /^(?:\/private)?\/tmp\/claude-\d+\/([^/]+)\/([^/]+)(\/.*)?$/s;

// `path` for display: a Claude Code temporary session as "<project> / session <8 characters>" and the
// rest, the home folder itself as "~", a path inside it as "~/...", anything else unchanged.
export function displayPath(path: string): string {
  const temp = CLAUDE_TEMP.exec(path);
  if (temp) {
    const project = temp[1].split("-").pop() ?? "";
    return `${project} / ${translate("session")} ${temp[2].slice(0, 8)}${temp[3] ?? ""}`;
  }
  const base = home ?? GUESSED_HOME.exec(path)?.[0];
  if (base && (path === base || path.startsWith(base + "/"))) return "~" + path.slice(base.length);
  return path;
}

// The last component of `path`, trailing "/" ignored.
export function lastComponent(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

// The folder holding `path`, trailing "/" ignored; "/" when there is none.
export function parentFolder(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const at = trimmed.lastIndexOf("/");
  return at > 0 ? trimmed.slice(0, at) : "/";
}
