// The disk sheet's rows: what the system holds, what the last scan found, each measured part, what
// was left unmeasured and what is free, each with its tone.
import { t } from "../../lib/i18n";
import { currentLocale } from "../../lib/i18n/language";
import type { DiskMap, DiskNode, DiskPart } from "../../lib/records";

export type Tone = "sys" | "found" | "part" | "other" | "free";

export interface DiskRow {
  id: string;
  name: string;
  note: string;
  bytes: number;
  tone: Tone;
  // A part measured only partly holds at least its bytes.
  atLeast: boolean;
  part: DiskPart | null;
}

const PARTS: Record<string, [name: () => string, note: () => string]> = {
  apps: [() => t("Apps"), () => t("the Applications folder")],
  shared: [() => t("Shared by all users"), () => ""],
  library: [() => t("Library in your home folder"), () => t("apps’ settings, caches and data")],
  desktop: [() => t("Desktop"), () => t("also the projects Quorvel scans there")],
  documents: [() => t("Documents"), () => t("your documents")],
  downloads: [() => t("Downloads"), () => t("what you downloaded")],
  pictures: [() => t("Pictures"), () => t("photos and the Photos library")],
  music: [() => t("Music"), () => t("music and its library")],
  movies: [() => t("Movies"), () => t("videos and their projects")],
  trash: [() => t("Trash"), () => t("frees nothing until it is emptied")],
  hidden: [() => t("Hidden folders in your home folder"), () => t("tools’ and agents’ own folders, like ~/.claude")],
  home: [() => t("Other folders in your home folder"), () => t("folders you or your tools made there")],
};

// A part's name by its key; a key not known is shown as it came.
export function partName(key: string): string {
  return Object.hasOwn(PARTS, key) ? PARTS[key][0]() : key;
}

function partNote(part: DiskPart): string {
  if (part.key === "shared") return sharedNote(part);
  return Object.hasOwn(PARTS, part.key) ? PARTS[part.key][1]() : "";
}

// The places shared by all users that the map may measure, in its order, each with the word its
// row uses. /Users/Shared is what the row's name already says.
const SHARED_PLACES: readonly [path: string, word: string][] = [
  ["/Library", "/Library"],
  ["/opt/homebrew", "Homebrew"],
  ["/usr/local", "/usr/local"],
];

// The shared part's note: the places the map shows it measured, which are the part's own folder
// (the first shared place found on this computer) and each other place big enough to be listed
// in it. A place missing here, such as Homebrew on a computer without it, is not named.
function sharedNote(part: DiskPart): string {
  const words = SHARED_PLACES.filter(([path]) => path === part.path || part.inside.some((node) => node.path === path)).map(
    ([, word]) => word,
  );
  const names = words.join("|");
  if (names === "/Library|Homebrew|/usr/local") return t("/Library, Homebrew and /usr/local");
  if (names === "Homebrew|/usr/local") return t("Homebrew and /usr/local");
  if (words.length > 0) return new Intl.ListFormat(currentLocale(), { type: "conjunction" }).format(words);
  return part.path;
}

// The rows of `map`, in order; `reported` tells whether a scan report exists.
export function diskRows(map: DiskMap, reported: boolean): DiskRow[] {
  const rows: DiskRow[] = [];
  const row = (r: Omit<DiskRow, "atLeast" | "part"> & Partial<DiskRow>) => rows.push({ atLeast: false, part: null, ...r });
  if ((map.system_bytes ?? 0) > 0) {
    row({ id: "sys", name: t("macOS"), note: t("the system, its updates and its swap; macOS manages them"), bytes: map.system_bytes!, tone: "sys" });
  }
  row(
    reported
      ? { id: "found", name: t("What Quorvel found"), note: t("everything on the Storage, Worktrees and Devices tabs"), bytes: map.found_bytes ?? 0, tone: "found" }
      : { id: "found", name: t("What Quorvel found"), note: t("Scan to see what Quorvel can clean on this Mac"), bytes: 0, tone: "found" },
  );
  for (const part of map.parts ?? []) {
    row({ id: `part:${part.key}`, name: partName(part.key), note: partNote(part), bytes: part.bytes, tone: "part", atLeast: !part.complete, part });
  }
  if (map.other_bytes > 0) {
    const folders = (map.not_opened ?? []).map(partName).join(", ");
    const note = folders
      ? t("{folders} (macOS would ask first), other apps’ data, iCloud Drive, Mail, other users and local snapshots", { folders })
      : t("other apps’ data, iCloud Drive, Mail, other users and local snapshots");
    row({ id: "other", name: t("Not measured"), note, bytes: map.other_bytes, tone: "other" });
  }
  row({ id: "free", name: t("Free"), note: "", bytes: map.free_bytes, tone: "free" });
  return rows;
}

// A folder's size in the list: what the walk counted beneath it and what the last scan found there,
// which the walk did not enter.
export function nodeSize(node: DiskNode): number {
  return node.bytes + (node.found_bytes ?? 0);
}

// A folder's label: its last component under the folder above it, else its whole path.
export function nodeLabel(path: string, parent: string, shown: (path: string) => string): string {
  const trimmed = path.replace(/\/+$/, "");
  const cut = trimmed.lastIndexOf("/");
  if (cut > 0 && trimmed.slice(0, cut) === parent.replace(/\/+$/, "")) return trimmed.slice(cut + 1);
  return shown(path);
}
