// Short names and contexts: what a folder is called in lists and bubbles, and the few words after
// it that say where it is ("app · scratch", "web · feature worktree", "src/app").
import { displayPath, lastComponent, parentFolder } from "../format";
import { CLAUDE_TEMP } from "../format/paths";
import { t } from "../i18n";
import type { ItemEntry, ScanReport } from "../records";

export interface NamingContext {
  // The scan roots, longest first.
  roots: string[];
  // Claude Code's project-folder names (dash keys) to the folders they stand for.
  claude: Map<string, string>;
}

const SEP = " · ";

// A path as Claude Code names its project folders: every character other than an ASCII letter
// or digit becomes "-" (each UTF-16 unit, as Claude Code's own replacement does).
export function dashKey(path: string): string {
  return path.replace(/[^A-Za-z0-9]/g, "-");
}

export function namingContext(report: Pick<ScanReport, "roots" | "projects" | "running_sessions">): NamingContext {
  const roots = (report.roots ?? []).map((r, at) => ({ r, at }));
  roots.sort((x, y) => y.r.length - x.r.length || x.at - y.at);
  // A later folder for the same key replaces the earlier one but keeps its place.
  const claude = new Map<string, string>();
  for (const p of report.projects ?? []) if (p.agent === "claude_code") claude.set(dashKey(p.folder), p.folder);
  for (const s of report.running_sessions ?? []) if (s.session?.cwd) claude.set(dashKey(s.session.cwd), s.session.cwd);
  for (const r of report.roots ?? []) claude.set(dashKey(r), r);
  return { roots: roots.map(({ r }) => r), claude };
}

// The part of `path` below `root` ("" for the root itself), or null when it lies outside.
function below(path: string, root: string): string | null {
  const base = root.replace(/\/+$/, "");
  if (path === base || (base === "" && path === "/")) return "";
  return path.startsWith(base + "/") ? path.slice(base.length + 1) : null;
}

// The first root (longest first) equal to or containing `path`, with the part below it.
function rootOf(path: string, naming: NamingContext): { root: string; rel: string } | null {
  for (const root of naming.roots) {
    const rel = below(path, root);
    if (rel !== null) return { root, rel };
  }
  return null;
}

// The components below the home folder, or null outside it.
function homeParts(path: string): string[] | null {
  const shown = displayPath(path);
  return shown.startsWith("~/") ? shown.slice(2).split("/").filter(Boolean) : null;
}

// A relative path "<project>/.claude/worktrees/<worktree>/...": the project and worktree folders.
function claudeWorktree(rel: string): [string, string] | null {
  const parts = rel.split("/");
  return parts.length >= 4 && parts[1] === ".claude" && parts[2] === "worktrees" && parts[3] ? [parts[0], parts[3]] : null;
}

// Codex keeps its worktrees in ~/.codex/worktrees/<id>/<name>.
function codexWorktree(parts: readonly string[]): string | null {
  return parts.length >= 4 && parts[0] === ".codex" && parts[1] === "worktrees" ? parts[3] : null;
}

// Orca keeps its workspaces in ~/orca/workspaces/<workspace>/<name>; a workspace being made is
// ".orca-preparing".
function orcaName(parts: readonly string[]): string | null {
  if (parts.length < 3 || parts[0] !== "orca" || parts[1] !== "workspaces") return null;
  if (parts.length > 3) return parts[3];
  return parts[2] === ".orca-preparing" ? t("preparing") : parts[2];
}

interface Scratch {
  key: string;
  session: string;
  // The path is the session folder itself.
  itself: boolean;
}

function scratchOf(path: string): Scratch | null {
  const m = CLAUDE_TEMP.exec(path.replace(/\/+$/, ""));
  return m ? { key: m[1], session: m[2], itself: m[3] === undefined } : null;
}

const sessionText = (session: string) => t("session {id}", { id: session.slice(0, 8) });

// The name of a Claude Code project key: its folder's name when the key is known; else what
// follows the first known key it begins with; else its last dash-separated piece.
function projectName(key: string, claude: ReadonlyMap<string, string>): string {
  const folder = claude.get(key);
  if (folder !== undefined) return lastComponent(folder);
  for (const [known, knownFolder] of claude) {
    if (key.startsWith(known + "-")) return key.slice(known.length + 1) || lastComponent(knownFolder);
  }
  return key.split("-").filter(Boolean).pop() ?? key;
}

// The short name of a folder other than a cache: "session <8 characters>" for a Claude Code
// scratch session folder, else the last component.
export function itemName(path: string): string {
  const scratch = scratchOf(path);
  return scratch?.itself ? sessionText(scratch.session) : lastComponent(path);
}

// Where a folder other than a cache lies, in a few words.
export function itemContext(path: string, naming: NamingContext): string {
  const scratch = scratchOf(path);
  if (scratch) {
    const project = projectName(scratch.key, naming.claude);
    return project + SEP + (scratch.itself ? t("scratch") : sessionText(scratch.session));
  }
  const parent = parentFolder(path);
  const inRoot = rootOf(parent, naming);
  if (inRoot) {
    if (inRoot.rel === "") return lastComponent(inRoot.root);
    const wt = claudeWorktree(inRoot.rel);
    return wt ? wt[0] + SEP + t("{name} worktree", { name: wt[1] }) : inRoot.rel;
  }
  const parts = homeParts(parent);
  if (parts) {
    const codex = codexWorktree(parts);
    if (codex !== null) return codex + SEP + t("Codex worktree");
    const orca = orcaName(parts);
    if (orca !== null) return orca + SEP + "Orca";
  }
  return displayPath(parent);
}

// Where a folder lies, for the views that name worktrees, sessions and put-back items.
export function placeLabel(path: string, naming: NamingContext): string {
  const inRoot = rootOf(path, naming);
  if (inRoot) {
    if (inRoot.rel === "") return lastComponent(inRoot.root);
    const wt = claudeWorktree(inRoot.rel);
    return wt ? wt[0] + SEP + wt[1] : inRoot.rel;
  }
  const parts = homeParts(path);
  if (parts) {
    const codex = codexWorktree(parts);
    if (codex !== null) return codex + SEP + t("worktree");
    const orca = orcaName(parts);
    if (orca !== null) return orca;
  }
  return lastComponent(path);
}

// Cache kinds whose folder says which one it is (a version, an IDE, a model).
export const FOLDER_NAMED_CACHES: ReadonlySet<string> = new Set([
  "Node version",
  "Python version",
  "Ruby version",
  "pnpm version",
  "Yarn version",
  "npm version",
  "Flutter version",
  "Cypress version",
  "Gradle version",
  "Gradle distribution",
  "Gradle daemon logs",
  "Android NDK",
  "Android build tools",
  "Android platform",
  "Android system image",
  "Xcode archive",
  "Device support",
  "JetBrains IDE cache",
  "Old JetBrains IDE settings",
  "Old JetBrains IDE logs",
  "Android Studio cache",
  "Old Android Studio settings",
  "Old Android Studio logs",
  "VS Code cached data",
  "Old VS Code extension",
  "LM Studio model",
  "LM Studio engine",
  "Bazel output",
  "Maven dependencies",
]);

// The context of a cache row: its folder's name for the kinds named by their folder (an LM Studio
// model with its publisher's folder before it), else "developer cache".
export function cacheContext(row: Pick<ItemEntry, "path" | "kind">): string {
  if (!FOLDER_NAMED_CACHES.has(row.kind)) return t("developer cache");
  const name = lastComponent(row.path).replace(/\.xcarchive$/, "");
  return row.kind === "LM Studio model" ? `${lastComponent(parentFolder(row.path))}/${name}` : name;
}
