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

// Each path without trailing "/", empty ones, ones in `existing` and repeats left out.
export function newFolders(paths: readonly string[], existing: readonly string[]): string[] {
  const out: string[] = [];
  for (const raw of paths) {
    const path = raw.replace(/\/+$/, "");
    if (path !== "" && !existing.includes(path) && !out.includes(path)) out.push(path);
  }
  return out;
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

  async function pick(): Promise<string[]> {
    const r = await chooseFolders();
    return r.ok ? r.value : [];
  }

  return {
    async addFolders(kind, paths) {
      if (store.get().settings === null) return false;
      const key = listKey(kind);
      const given = paths && paths.length > 0 ? paths : await pick();
      const added = newFolders(given, list(key));
      if (added.length === 0) return false;
      if (!(await saveList(key, [...added, ...list(key)]))) return false;
      markFresh(added[0]);
      const sheet = store.get().sheet;
      if (sheet?.kind === "folders") store.set({ sheet: { ...sheet, fq: "" } });
      askForRescan(ctx);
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
      });
      return true;
    },
    async keepName(raw) {
      const name = cleanName(raw);
      if (name === "") return false;
      if (name.includes("/") || name === "." || name === "..") {
        a().showToast(t("Use a single folder name, like node_modules"));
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
      });
      return true;
    },
  };
}
