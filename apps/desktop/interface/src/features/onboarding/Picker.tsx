// The folder picker: the drop zone (a button while nothing is picked, the picked list after), the
// folders found on this machine, and the dock that scans them.
import { useEffect } from "react";
import { displayPath } from "../../lib/format/paths";
import { t, translatePlural } from "../../lib/i18n";
import { onDrop } from "../../lib/ipc";
import type { RootSuggestion } from "../../lib/records";
import type { MainStore, State } from "../../lib/store";
import type { DockModel } from "../../ui/dock";
import { Icon } from "../../ui/Icon";
import { NoticeBar } from "../notice/NoticeBar";
import type { Onboarding } from "./flow";
import { pickNote } from "./model";

// Decorative dots around the drop zone: left and top in percent of the zone, diameter, colour.
const DOTS: readonly [number, number, number, string][] = [
  [-9, 6, 46, "ready"],
  [-6, 64, 26, "review"],
  [103, 12, 34, "review"],
  [104, 56, 54, "ready"],
  [13, -16, 20, "unknown"],
  [84, -14, 24, "blocked"],
  [71, 103, 18, "ready"],
  [23, 102, 30, "review"],
];
const DOT_STEP_MS = 70;

// Follows the window's drag-and-drop while the picker shows.
function useDrops(flow: Onboarding) {
  useEffect(() => {
    let done = false;
    let stop = () => {};
    void onDrop((e) => {
      if (e.type === "drop") flow.add(e.paths);
      else flow.setDrag(e.type !== "leave");
    }).then((unlisten) => (done ? unlisten() : (stop = unlisten)));
    return () => {
      done = true;
      stop();
    };
  }, [flow]);
}

function onKey(e: React.KeyboardEvent, act: () => void) {
  if (e.key === "Enter" || e.key === " ") {
    e.preventDefault();
    act();
  }
}

function Zone({ pick, drag, suggest, flow }: { pick: string[]; drag: boolean; suggest: RootSuggestion[] | null; flow: Onboarding }) {
  const lit = pick.length > 0;
  const dots = DOTS.map(([left, top, size, v], i) => (
    <span
      key={i}
      className={`pick-dot v-${v}${lit ? " lit" : ""}`}
      aria-hidden="true"
      style={{ left: `${left}%`, top: `${top}%`, width: size, height: size, transitionDelay: lit ? `${i * DOT_STEP_MS}ms` : "0ms" }}
    />
  ));
  if (!lit) {
    return (
      <div className={drag ? "pick-zone empty drag" : "pick-zone empty"}>
        {dots}
        <div
          role="button"
          tabIndex={0}
          className="pick-choose"
          // Its name also holds the words it shows, so that what is seen can be said to it.
          aria-label={`${t("Choose a folder")}: ${t("Drop a folder here")} ${t("or click to choose one")}`}
          onClick={() => void flow.choose()}
          onKeyDown={(e) => onKey(e, () => void flow.choose())}
        >
          <Icon name="folder" />
          <b>{t("Drop a folder here")}</b>{" "}
          <span>{t("or click to choose one")}</span>
        </div>
      </div>
    );
  }
  return (
    <div className={drag ? "pick-zone drag" : "pick-zone"}>
      {dots}
      <ul className="pick-list">
        {pick.map((path) => (
          <li key={path} data-path={path}>
            <Icon name="folder" />
            <span className="pick-path">{displayPath(path)}</span>
            <span className="pick-note">{pickNote(path, suggest)}</span>
            <button type="button" className="icon-btn" aria-label={t("Remove folder")} onClick={() => flow.remove(path)}>
              <Icon name="x" />
            </button>
          </li>
        ))}
      </ul>
      <button type="button" className="btn pick-more" onClick={() => void flow.choose()}>
        <Icon name="plus" />
        {t("Add another folder")}
      </button>
    </div>
  );
}

export function Picker({ main, state, flow }: { main: MainStore; state: State; flow: Onboarding }) {
  useDrops(flow);
  const pick = state.pick ?? [];
  const suggest = state.suggest;
  return (
    <section className="picker" aria-label={t("Choose folders")}>
      {/* Settings that can't be read refuse the first run's save until they are reset, so the
          reset is offered here as above the Storage view. */}
      <NoticeBar main={main} state={state} only="settings" />
      <h1>{t("Where do your projects live?")}</h1>
      <p className="onb-lead">{t("Choose the folders where you keep code. Quorvel reads them, plus your agents’ own folders, and changes nothing until you confirm.")}</p>
      <Zone pick={pick} drag={state.pickDrag} suggest={suggest} flow={flow} />
      {suggest && suggest.length > 0 && (
        <div className="pick-found">
          <h2>{t("Found on this Mac")}</h2>
          <ul>
            {suggest.map((s) => {
              const on = pick.includes(s.path);
              return (
                <li key={s.path}>
                  <button type="button" className={on ? "chip on" : "chip"} aria-pressed={on} data-path={s.path} onClick={() => flow.toggle(s.path)}>
                    <Icon name={on ? "check" : "plus"} />
                    <span className="pick-path">{displayPath(s.path)}</span>
                    <span className="pick-note">{pickNote(s.path, suggest)}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        </div>
      )}
    </section>
  );
}

// The picker's dock: "Scan" once a folder is picked, else "Choose folder…".
export function pickerDock(pick: readonly string[], flow: Onboarding): DockModel {
  if (pick.length > 0) {
    return {
      button: { label: `${t("Scan")} · ${translatePlural(pick.length, "{n} folder", "{n} folders")}`, icon: "scan", action: () => flow.scan() },
      caption: { text: t("Reading only. Agent folders in your home folder are always included."), mark: "g-info" },
    };
  }
  return {
    button: { label: t("Choose folder…"), icon: "folder", action: () => void flow.choose() },
    caption: { text: t("Pick at least one folder to start") },
  };
}
