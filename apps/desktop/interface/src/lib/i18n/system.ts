// The system the interface is built for, and the texts it words in that system's terms. The texts
// are written for the Mac; built for any other system, a text that names the Mac, macOS or the
// Finder is shown in the form that names this computer, the system or the file manager instead, as
// the program's own texts do there. Both forms are keys of every catalogue.
import type { Key } from "./en";

export type System = "macos" | "linux";

// Set by the build (vite.config.ts): the system the interface is built on, unless
// QUORVEL_SYSTEM names another.
declare const __QUORVEL_SYSTEM__: string | undefined;

let system: System = typeof __QUORVEL_SYSTEM__ === "string" && __QUORVEL_SYSTEM__ === "macos" ? "macos" : "linux";

export function currentSystem(): System {
  return system;
}

// Only for tests: the interface as built for `next`; gives the system it replaced.
export function setSystemForTest(next: System): System {
  const before = system;
  system = next;
  return before;
}

// Each Mac text and the text that stands in for it elsewhere.
export const OTHER_SYSTEM_TEXTS: Readonly<Partial<Record<Key, Key>>> = {
  "Show in Finder": "Show in file manager",
  "Show folder in Finder": "Show folder in file manager",
  "Show history in Finder": "Show history in file manager",
  "Scan again to show it in Finder": "Scan again to show it in the file manager",
  "Finder couldn’t show it": "The file manager couldn’t show it",
  "The report is in the Finder. Look through it, then attach it to the mail.": "The report is in the file manager. Look through it, then attach it to the mail.",
  "Same as macOS": "Same as the system",
  "Match macOS": "Match the system",
  "Quorvel follows the macOS language": "Quorvel follows the system language",
  "Show in menu bar": "Show in the tray",
  "macOS standard": "Fixed",
  "Add ⌘, ⌥ or ⌃ to that key": "Add Ctrl, Alt or Super to that key",
  "{combo} belongs to {what} on every Mac": "{combo} is kept for {what}",
  "of agent session history on this Mac": "of agent session history on this computer",
  "Every cleanup on this Mac. Items stay in the Trash until you empty it.": "Every cleanup on this computer. Items stay in the Trash until you empty it.",
  "Found on this Mac": "Found on this computer",
  "Everything stays on this Mac.": "Everything stays on this computer.",
  "Agents on this Mac": "Agents on this computer",
  "No agent data was found on this Mac.": "No agent data was found on this computer.",
  "Scan once to see which agents are on this Mac.": "Scan once to see which agents are on this computer.",
  "Also looked for {agents}: not on this Mac": "Also looked for {agents}: not on this computer",
  "Free on this Mac": "Free on this computer",
  "Automatic scans only read. Emptying the Trash, when on, deletes only what Quorvel moved there. Reminders are local notifications and nothing leaves this Mac.":
    "Automatic scans only read. Emptying the Trash, when on, deletes only what Quorvel moved there. Reminders are local notifications and nothing leaves this computer.",
  "Claude Code and Codex sessions on this Mac": "Claude Code and Codex sessions on this computer",
  "{agent} is no longer on this Mac": "{agent} is no longer on this computer",
  "Not found on this Mac": "Not found on this computer",
  "{free} free of {total} on this Mac’s disk": "{free} free of {total} on this computer’s disk",
  "Scan to see what Quorvel can clean on this Mac": "Scan to see what Quorvel can clean on this computer",
  "Quorvel measures the big folders on this Mac. It opens nothing macOS would ask you about.": "Quorvel measures the big folders on this computer.",
  "{folders} (macOS would ask first), other apps’ data, iCloud Drive, Mail, other users and local snapshots":
    "{folders} (opened only when you choose them), the system’s own folders and other users’ files",
  "other apps’ data, iCloud Drive, Mail, other users and local snapshots": "the system’s own folders and other users’ files",
};

// The key shown for `key` on the system the interface is built for.
export function systemKey<K extends Key>(key: K): K {
  return system === "macos" ? key : ((OTHER_SYSTEM_TEXTS[key] as K | undefined) ?? key);
}

// Whether the system asks the user before a program reads the Desktop, Documents and Downloads
// folders or other apps' data (Full Disk Access): only macOS does.
export function systemGuardsFolders(): boolean {
  return system === "macos";
}
