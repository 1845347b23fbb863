// Scan folders, protected folders and kept names: each change saved through the settings queue
// and followed by a rescan.
import { displayPath } from "../format/paths";
import { chooseFolders } from "../ipc";
import { translate as t } from "../i18n/translate";
import type { Settings } from "../records";
import type { Actions, Ctx, FolderKind } from "./context";
import { askForRescan } from "./navigation";

const FRESH_MS = 1500;

function listKey(kind: FolderKind): "roots" | "protections" {
  return kind === "scan" ? "roots" : "protections";
}

// An absolute path with ".", ".." and repeated "/" resolved by its text (".." above the root
// stays at the root) and no trailing "/"; "/" itself stays "/". Any other text only loses its
// trailing "/".
export function resolveFolder(path: string): string {
  if (!path.startsWith("/")) return path.replace(/\/+$/, "");
  const parts: string[] = [];
  for (const part of path.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return "/" + parts.join("/");
}

// Why a path given to be added was left out: it is the whole disk, or already listed.
export type Dropped = { path: string; why: "root" | "listed" };

// The paths to add, resolved (`resolveFolder`), in their order, less empty ones, repeats and
// those already in `existing` (compared resolved too); `dropped` tells why the others went.
export function newFolders(paths: readonly string[], existing: readonly string[]): { added: string[]; dropped: Dropped[] } {
  const listed = new Set(existing.map(resolveFolder));
  const added: string[] = [];
  const dropped: Dropped[] = [];
  for (const raw of paths) {
    const path = resolveFolder(raw);
    if (path === "" || added.includes(path)) continue;
    if (path === "/") dropped.push({ path, why: "root" });
    else if (listed.has(path)) dropped.push({ path, why: "listed" });
    else added.push(path);
  }
  return { added, dropped };
}

// A name to keep as the user typed it: trimmed, trailing "/" dropped.
function cleanName(name: string): string {
  return name.trim().replace(/\/+$/, "");
}

export function folderActions(ctx: Ctx): Pick<Actions, "addFolders" | "removeFolder" | "keepName" | "unkeepName"> {
  const { store, timers } = ctx;
  const a = () => ctx.actions;
  const list = (key: "roots" | "protections"): string[] => store.get().settings?.[key] ?? [];

  function markFresh(path: string) {
    store.set({ fresh: path });
    timers.set("fresh", FRESH_MS, () => store.set({ fresh: null }));
  }

  async function saveList(key: "roots" | "protections", paths: string[]): Promise<boolean> {
    const patch: Partial<Settings> = key === "roots" ? { roots: paths } : { protections: paths };
    return a().saveSettingsPatch(patch);
  }

  async function putBack(key: "roots" | "protections", path: string, at: number) {
    const now = list(key);
    if (now.includes(path)) return;
    const paths = [...now];
    paths.splice(Math.min(at, paths.length), 0, path);
    if (!(await saveList(key, paths))) return;
    askForRescan(ctx);
    markFresh(path);
  }

  function explain(dropped: Dropped) {
    if (dropped.why === "root") a().showToast(t("The whole disk can’t be added. Choose a folder on it."), null, "fail");
    else a().showToast(t("{path} is already in the list", { path: displayPath(dropped.path) }), null, "fail");
  }

  async function pick(): Promise<string[]> {
    const r = await chooseFolders();
    return r.ok ? r.value : [];
  }

  return {
    // Paths the queue leaves out are not passed over in silence: the whole disk always gets its
    // reason; a folder already listed gets one when nothing else was added.
    async addFolders(kind, paths) {
      if (store.get().settings === null) return false;
      const key = listKey(kind);
      const given = paths && paths.length > 0 ? paths : await pick();
      const { added, dropped } = newFolders(given, list(key));
      const root = dropped.find((d) => d.why === "root");
      if (added.length === 0) {
        if (dropped.length > 0) explain(root ?? dropped[0]);
        return false;
      }
      if (!(await saveList(key, [...added, ...list(key)]))) return false;
      markFresh(added[0]);
      const sheet = store.get().sheet;
      if (sheet?.kind === "folders") store.set({ sheet: { ...sheet, fq: "" } });
      askForRescan(ctx);
      if (root) explain(root);
      return true;
    },
    async removeFolder(kind, path) {
      const key = listKey(kind);
      const paths = list(key);
      const at = paths.indexOf(path);
      if (at < 0 || (kind === "scan" && paths.length === 1)) return false;
      if (!(await saveList(key, paths.filter((p) => p !== path)))) return false;
      askForRescan(ctx);
      a().showToast(t("Removed {path}", { path: displayPath(path) }), {
        label: t("Undo"),
        act: () => void putBack(key, path, at),
      }, "done");
      return true;
    },
    async keepName(raw) {
      const name = cleanName(raw);
      if (name === "") return false;
      if (name.includes("/") || name === "." || name === "..") {
        a().showToast(t("Use a single folder name, like node_modules"), null, "fail");
        return false;
      }
      const kept = store.get().settings?.protected_names ?? [];
      const lower = name.toLowerCase();
      if (kept.some((k) => k.toLowerCase() === lower)) return true;
      if (!(await a().saveSettingsPatch({ protected_names: [...kept, name] }))) return false;
      askForRescan(ctx);
      return true;
    },
    async unkeepName(name) {
      const kept = store.get().settings?.protected_names ?? [];
      if (!kept.includes(name)) return false;
      if (!(await a().saveSettingsPatch({ protected_names: kept.filter((k) => k !== name) }))) return false;
      askForRescan(ctx);
      a().showToast(t("{name} can be offered for cleanup again", { name }), {
        label: t("Undo"),
        act: () => void a().keepName(name),
      }, "done");
      return true;
    },
  };
}
