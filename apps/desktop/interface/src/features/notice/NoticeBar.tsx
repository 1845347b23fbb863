// The one notice above the Storage view's hero, and the panel of an interrupted clean-up under it.
import { useEffect, useMemo, useRef, useState } from "react";
import { dayTime, formatNumber } from "../../lib/format";
import { itemStateText, type Run, type RunItem } from "../../lib/history";
import { t } from "../../lib/i18n";
import { homeFolder } from "../../lib/ipc";
import type { MainStore, State } from "../../lib/store";
import { BusyButton } from "../../ui/BusyButton";
import { CLOSE_MS, useDelayedClose } from "../../ui/DelayedClose";
import { Icon } from "../../ui/Icon";
import { useModal } from "../../ui/modal";
import { ensureHistory, putBack } from "../history/actions";
import { ItemRow, type RowContext } from "../history/rows";
import { interruptedRun, noticeFor, putBackInterrupted, type NoticeAction, type NoticeButton, type NoticeId } from "./model";

const SEP = " · ";
const NO_NAMING = { roots: [], claude: new Map() };

function act(main: MainStore, action: NoticeAction): void {
  const a = main.actions;
  switch (action) {
    case "resetSettings":
      void a.resetUnreadableSettings();
      return;
    case "toggle":
      a.toggleNotice();
      return;
    case "hideSettings":
      a.hideNotice("settings");
      return;
    case "scanAgain":
      void a.startScan();
      return;
    case "filesAndFolders":
      void a.openPrivacyPane("files_and_folders");
      return;
    case "fullDiskAccess":
      void a.openPrivacyPane("full_disk_access");
      return;
  }
}

// `only`: the one notice this place shows; any other is left to the Storage view.
export function NoticeBar({ main, state, only }: { main: MainStore; state: State; only?: NoticeId }) {
  const first = noticeFor(state, homeFolder());
  const notice = only === undefined || first?.id === only ? first : null;
  const interrupted = notice?.id === "interrupted";
  // The interrupted notice counts, and its panel shows, the run as the history has it.
  const needHistory = interrupted && state.history === null;
  useEffect(() => {
    if (needHistory) ensureHistory(main);
  }, [main, needHistory]);
  // The program's own words stay behind "More" until asked for, each time the details open.
  const [words, setWords] = useState(false);
  const more = notice?.more ?? "";
  useEffect(() => {
    if (!more) setWords(false);
  }, [more]);
  if (notice === null) return null;
  const button = (b: NoticeButton, second: boolean) => (
    <button
      type="button"
      className={["notice-btn", second && "light", b.open && "dark"].filter(Boolean).join(" ")}
      aria-expanded={b.action === "toggle" ? state.noticeOpen : undefined}
      onClick={() => act(main, b.action)}
    >
      {b.text}
    </button>
  );
  const list = notice.list;
  return (
    <div className="notice-wrap">
      <div className={["notice", `notice-${notice.id}`, list && "has-list"].filter(Boolean).join(" ")} role="status" data-notice={notice.id}>
        <i className={`g ${notice.mark}`} aria-hidden="true" />
        <span className="notice-text" title={[notice.title, notice.text, words ? more : ""].filter(Boolean).join(" ")}>
          <b>{notice.title}</b> {notice.text}
          {more && (
            <>
              {" "}
              <button type="button" className="notice-more" aria-expanded={words} onClick={() => setWords(!words)}>
                {words ? t("Show less") : t("More")}
              </button>
              {words && <span className="notice-words"> {more}</span>}
            </>
          )}
        </span>
        {button(notice.first, false)}
        {notice.second && button(notice.second, true)}
        {/* Under the title and the buttons, which stay where they are; long lines wrap, and a long
            list scrolls in here. Reachable by keyboard, so it can be scrolled without a pointer. */}
        {list && (
          <ul className="notice-list" tabIndex={0} aria-label={notice.title}>
            {list.map((line, i) => (
              <li key={i}>{line}</li>
            ))}
          </ul>
        )}
      </div>
      {interrupted && <InterruptedPanel main={main} state={state} />}
    </div>
  );
}

// Whether an item that didn't finish or never started still stands at its place, as recovery
// found it; an item recovery did not settle was not touched.
function stillInPlace(item: RunItem, state: State): boolean {
  if (item.state !== "halt" && item.state !== "notStarted") return false;
  return state.recovered.find((r) => r.operation_id === item.entry.id)?.target_exists !== false;
}

// An interrupted item's own label: what didn't finish or never started says whether it is still in
// place; every other item reads as in the history, by the record recovery settled.
function interruptedLabel(item: RunItem, run: Run, state: State): string {
  const still = stillInPlace(item, state);
  if (item.state === "halt") return still ? t("Didn’t finish · still in place") : t("Didn’t finish");
  if (item.state === "notStarted") return still ? t("Not started · still in place") : t("Not started");
  return itemStateText(item, run.method);
}

function InterruptedPanel({ main, state }: { main: MainStore; state: State }) {
  // One run object per change of its sources: the delayed close follows it by identity.
  const { noticeOpen, recovered, history } = state;
  const run = useMemo(() => (noticeOpen ? interruptedRun({ recovered, history }) : null), [noticeOpen, recovered, history]);
  const shown = useDelayedClose(run, CLOSE_MS.interrupted);
  const box = useRef<HTMLDivElement>(null);
  // The notice stays live beside its panel (it closes it); the rest of the page does not.
  const notice = useMemo(() => ({ get current() { return box.current?.parentElement ?? null; } }), []);
  const open = run !== null;
  useModal(notice, box, shown.value !== null && !shown.out);
  // A click outside the panel (and outside the notice) closes the details.
  useEffect(() => {
    if (!open) return;
    const press = (e: PointerEvent) => {
      const target = e.target as Node | null;
      const wrap = box.current?.parentElement;
      if (target && wrap && !wrap.contains(target) && main.store.get().noticeOpen) main.actions.toggleNotice();
    };
    document.addEventListener("pointerdown", press, true);
    return () => document.removeEventListener("pointerdown", press, true);
  }, [main, open]);
  if (shown.value === null) return null;
  const r = shown.value;
  const puttingBack = putBackInterrupted(state);
  const ctx: RowContext = { main, state, naming: NO_NAMING };
  const back = r.items.filter((i) => i.canPut);
  const still = r.items.filter((i) => stillInPlace(i, state)).length;
  const counts = [
    back.length > 0 && t("{n} in the Trash", { n: formatNumber(back.length) }),
    still > 0 && t("{n} still in place", { n: formatNumber(still) }),
  ].filter(Boolean);
  return (
    <div ref={box} className={shown.out ? "int-panel out" : "int-panel"} role="dialog" aria-label={puttingBack ? t("The interrupted put-back") : t("The interrupted cleanup")}>
      <header className="int-head">
        <span>{puttingBack ? t("Put-back interrupted · {when}", { when: dayTime(r.at) }) : t("Interrupted · {when}", { when: dayTime(r.at) })}</span>
        {counts.length > 0 && <span className="int-counts">{counts.join(SEP)}</span>}
      </header>
      <ul className="hist-items">
        {r.items.map((item) => (
          <ItemRow key={item.entry.id} ctx={ctx} item={item} method={r.method} notes={false} label={interruptedLabel(item, r, state)} />
        ))}
      </ul>
      <p className="int-note">
        <Icon name="info" />
        <span>
          {r.method === "trash"
            ? t("Each move is all or nothing, so nothing was left half-done. What didn’t finish is back in the piles.")
            : t("A delete that was cut short can leave part of a folder behind. Scan again to see what is left.")}
        </span>
      </p>
      <footer className="int-foot">
        {back.length > 0 && (
          <BusyButton className="btn" action={() => putBack(main, back.map((i) => i.entry))}>
            {t("Put back {n}", { n: formatNumber(back.length) })}
          </BusyButton>
        )}
        <button type="button" className="btn primary" onClick={() => main.actions.hideNotice("interrupted")}>
          {t("OK")}
        </button>
      </footer>
    </div>
  );
}
