// The Folders section: the scan and never-touch lists with their filter, add row, drops and rows,
// the kept-names editor, and the three switches of what a scan covers.
import { useEffect, useState } from "react";
import { onDrop } from "../../lib/ipc";
import { t, translatePlural } from "../../lib/i18n";
import type { MainStore, Sheet, State } from "../../lib/store";
import { Icon } from "../../ui/Icon";
import { Segmented } from "../../ui/Segmented";
import { Switch, useInfo } from "./controls";
import { filterFolders, folderList, scanNote, splitPath, type ListName } from "./model";

const SUGGESTED_NAMES = ["node_modules", "target", ".venv", "vendor"];

// Folders dropped on the window go to the list shown, only while this section is shown.
function useDropsInto(main: MainStore, kind: "scan" | "protect") {
  useEffect(() => {
    let done = false;
    let stop = () => {};
    void onDrop((e) => {
      if (e.type === "drop" && e.paths.length > 0) void main.actions.addFolders(kind, e.paths);
    }).then((unlisten) => (done ? unlisten() : (stop = unlisten)));
    return () => {
      done = true;
      stop();
    };
  }, [main, kind]);
}

function FolderRow({ main, state, path, tab, only }: { main: MainStore; state: State; path: string; tab: ListName; only: boolean }) {
  const [parent, last] = splitPath(path);
  const note = tab === "prot" ? t("never shown or cleaned") : scanNote(path, state.suggest);
  const shown = parent + last;
  return (
    <li className={state.fresh === path ? "folder-row fresh" : "folder-row"} data-path={path}>
      <Icon name={tab === "scan" ? "folder" : "shield"} />
      <span className="folder-path" title={path}>
        <span className="dim">{parent}</span>
        <b>{last}</b>
      </span>
      {note && <span className="set-note">{note}</span>}
      <button
        type="button"
        className="icon-btn"
        aria-label={t("Remove {path}", { path: shown })}
        disabled={only}
        onClick={() => void main.actions.removeFolder(tab === "scan" ? "scan" : "protect", path)}
      >
        <Icon name="x" />
      </button>
    </li>
  );
}

function KeptNames({ main, state }: { main: MainStore; state: State }) {
  const [text, setText] = useState("");
  const kept = state.settings?.protected_names ?? [];
  const lower = new Set(kept.map((k) => k.toLowerCase()));
  const add = async () => {
    if (await main.actions.keepName(text)) setText("");
  };
  return (
    <div className="kept-names">
      <div className="set-row">
        <Icon name="shield" />
        <span className="set-label">{t("Folder names")}</span>
        <span className="set-note">{t("Folders with these names are never offered, in any project.")}</span>
      </div>
      <ul className="chips">
        {kept.map((name) => (
          <li key={name} className="chip on">
            {name}
            <button type="button" className="icon-btn" aria-label={t("Remove {path}", { path: name })} onClick={() => void main.actions.unkeepName(name)}>
              <Icon name="x" />
            </button>
          </li>
        ))}
        {SUGGESTED_NAMES.filter((n) => !lower.has(n.toLowerCase())).map((name) => (
          <li key={`+${name}`}>
            <button type="button" className="chip" onClick={() => void main.actions.keepName(name)}>
              <Icon name="plus" />
              {name}
            </button>
          </li>
        ))}
      </ul>
      <input
        type="text"
        className="set-input"
        value={text}
        placeholder={t("Add a name…")}
        aria-label={t("Add a folder name to keep")}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") void add();
        }}
      />
    </div>
  );
}

function FolderLists({ main, state, sheet }: { main: MainStore; state: State; sheet: Sheet }) {
  const settings = state.settings!;
  const tab: ListName = sheet.ftab === "prot" ? "prot" : "scan";
  const kind = tab === "scan" ? "scan" : "protect";
  const fq = typeof sheet.fq === "string" ? sheet.fq : "";
  useDropsInto(main, kind);
  const all = folderList(settings, tab);
  const shown = filterFolders(all, fq);
  const setSheet = (patch: Partial<Sheet>) => main.store.set({ sheet: { ...sheet, ...patch } });
  const empty =
    fq !== ""
      ? t("No folder matches that")
      : tab === "prot"
        ? t("Nothing protected yet. Add folders Quorvel should never show or clean.")
        : t("Add at least one folder to scan.");
  return (
    <>
      <h2>{t("Folders")}</h2>
      <p className="set-lead">{t("What Quorvel reads, and what it never touches.")}</p>
      <Segmented on={tab} className="radios">
        {(
          [
            ["scan", t("Scan these"), settings.roots.length],
            ["prot", t("Never touch"), settings.protections.length + settings.protected_names.length],
          ] as const
        ).map(([value, label, n]) => (
          <button
            key={value}
            type="button"
            role="tab"
            aria-selected={tab === value}
            className={tab === value ? "on" : undefined}
            onClick={() => tab !== value && setSheet({ ftab: value, fq: "" })}
          >
            {label} <span className="count">{n}</span>
          </button>
        ))}
      </Segmented>
      <input
        type="search"
        className="set-search"
        value={fq}
        placeholder={translatePlural(all.length, "Filter {n} folder", "Filter {n} folders")}
        aria-label={translatePlural(all.length, "Filter {n} folder", "Filter {n} folders")}
        onChange={(e) => setSheet({ fq: e.target.value })}
      />
      <button type="button" className="set-row add-row" onClick={() => void main.actions.addFolders(kind)}>
        <Icon name="folderAdd" />
        <span className="set-label">{tab === "scan" ? t("Add a folder to scan…") : t("Add a folder to protect…")}</span>
        <span className="set-note">{t("or drop folders here")}</span>
      </button>
      {shown.length === 0 ? (
        <p className="set-empty">{empty}</p>
      ) : (
        <ul className="folder-rows">
          {shown.map((path) => (
            <FolderRow key={path} main={main} state={state} path={path} tab={tab} only={tab === "scan" && all.length === 1} />
          ))}
        </ul>
      )}
      <p className="set-foot">
        {tab === "scan" ? t("Agent folders in your home folder are always read, even if they are not listed here.") : t("Nothing inside these folders is ever shown or cleaned.")}
      </p>
      {tab === "prot" && <KeptNames main={main} state={state} />}
    </>
  );
}

function CoverSwitches({ main, state }: { main: MainStore; state: State }) {
  const s = state.settings!;
  const a = main.actions;
  const caches = useInfo(
    t("What are developer caches?"),
    <>
      {t("Agent folders in your home folder are always read.")}{" "}
      {t("Developer caches are the shared downloads of npm, Homebrew, Xcode and other tools in your home folder. Build output inside your projects, such as node_modules, is always scanned.")}
    </>,
  );
  const emulators = useInfo(
    t("How are closed emulators read?"),
    t(
      "An Android emulator keeps its apps encrypted while it is closed. When you scan, each closed emulator is started for a moment, without a window, its apps are read with adb, and it is closed again. Nothing it does is kept. Takes about 10 seconds per emulator; scheduled scans never do it.",
    ),
  );
  const rescan = useInfo(
    t("What does scanning again after cleaning do?"),
    t(
      "After a cleanup or a put back, Quorvel reads the disk again in the background, so sizes and what is ready to clean stay current. When this is off, what you cleaned leaves the list at once and the rest stays as the last scan found it.",
    ),
  );
  const rows = [
    [t("Developer caches"), caches, s.dev_caches, (on: boolean) => a.saveSettingsPatch({ dev_caches: on })],
    [t("Read apps on closed emulators"), emulators, s.read_closed_emulators, (on: boolean) => a.saveSettingsPatch({ read_closed_emulators: on })],
    [t("Scan again after cleaning"), rescan, s.rescan_after_cleanup, (on: boolean) => a.saveSettingsPatch({ rescan_after_cleanup: on })],
  ] as const;
  return (
    <div className="set-switches">
      {rows.map(([label, info, on, change]) => (
        <div key={label} className="set-block">
          <div className="set-row">
            <span className="set-label">{label}</span>
            {info.button}
            <Switch label={label} on={on} onChange={(v) => void change(v)} />
          </div>
          {info.panel}
        </div>
      ))}
    </div>
  );
}

export function Folders({ main, state, sheet }: { main: MainStore; state: State; sheet: Sheet }) {
  return (
    <div className="set-pane" data-section="folders">
      <FolderLists main={main} state={state} sheet={sheet} />
      <hr />
      <CoverSwitches main={main} state={state} />
    </div>
  );
}
