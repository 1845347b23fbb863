// The Look inside overlay: what an item of the list holds, largest first. It shows only for a path
// of the main window's item list; an answer is used only while the overlay still shows its path.
import { useEffect, useRef, useState } from "react";
import { api } from "../../lib/commands";
import { displayPath, formatSize, relativeTime } from "../../lib/format";
import { t, translatePlural } from "../../lib/i18n";
import { VERDICT_TEXTS, type Item } from "../../lib/items";
import type { Inside } from "../../lib/records";
import type { MainStore, State } from "../../lib/store";
import { CLOSE_MS, useDelayedClose } from "../../ui/DelayedClose";
import { Icon } from "../../ui/Icon";
import { CodeText } from "../../ui/CodeText";
import { useModal } from "../../ui/modal";
import { comboFor } from "./keys";
import { barShare } from "./model";

const SEP = " · ";

type Answer = { path: string; inside: Inside } | { path: string; error: string };

// The newest answer for `path`; answers for another path, arriving late, are dropped.
export function useInside(path: string | null): Answer | null {
  const [answer, setAnswer] = useState<Answer | null>(null);
  const shown = useRef<string | null>(null);
  useEffect(() => {
    shown.current = path;
    if (path === null) return;
    let current = true;
    void api.lookInside(path).then((r) => {
      if (!current || shown.current !== path) return;
      setAnswer(r.ok ? { path, inside: r.value } : { path, error: r.error });
    });
    return () => {
      current = false;
    };
  }, [path]);
  return answer !== null && answer.path === path ? answer : null;
}

function List({ item, answer }: { item: Item; answer: Answer | null }) {
  if (answer === null) {
    return (
      <div className="ql-wait">
        <span className="spin" aria-hidden="true" />
        {t("Looking inside…")}
      </div>
    );
  }
  if ("error" in answer) {
    return (
      <div className="ql-fail">
        <Icon name="info" />
        {answer.error.includes("Unknown path") ? t("Scan again to look inside") : t("It could not be read")}
      </div>
    );
  }
  const { entries, total, complete } = answer.inside;
  const rest = total - entries.length;
  return (
    <>
      <ul className="ql-list">
        {entries.map((e, i) => (
          <li key={e.name} className="ql-row" style={{ animationDelay: `${120 + 45 * i}ms` }}>
            <Icon name={e.is_dir ? "folder" : "file"} />
            <span className="ql-name">{e.name}</span>
            <span className="ql-bar" aria-hidden="true">
              <span style={{ width: `${barShare(e.bytes, item.bytes)}%` }} />
            </span>
            <span className="ql-size">{formatSize(e.bytes)}</span>
          </li>
        ))}
      </ul>
      {(rest > 0 || !complete) && (
        <p className="ql-more">
          {[rest > 0 ? t("and {n} more", { n: rest }) : "", complete ? "" : t("partly measured")].filter(Boolean).join(SEP)}
        </p>
      )}
    </>
  );
}

export function LookInside({ main, state, items, now = Date.now() }: { main: MainStore; state: State; items: readonly Item[]; now?: number }) {
  const item = state.ql === null ? undefined : items.find((i) => i.id === state.ql);
  const open = item ?? null;
  const shown = useDelayedClose(open, CLOSE_MS.lookInside);
  const answer = useInside(open ? open.id : null);
  const wrap = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  useModal(wrap, dialog, shown.value !== null && !shown.out);
  if (shown.value === null) return null;
  const it = shown.value;
  const close = () => main.store.set({ ql: null });
  const reveal = () => main.actions.revealInFinder(it.id);
  const inside = answer && "inside" in answer ? answer.inside : null;
  const head = [
    inside ? translatePlural(inside.items, "{n} item", "{n} items") : "",
    formatSize(it.bytes),
    it.changed != null ? t("changed {ago}", { ago: relativeTime(it.changed, now) }) : "",
  ];
  const verdict = VERDICT_TEXTS[it.verdict];
  const qlKey = comboFor(main, "ql");
  const revealKey = comboFor(main, "reveal");
  return (
    <div ref={wrap} className={shown.out ? "ql-wrap out" : "ql-wrap"}>
      <div className="scrim" onClick={shown.out ? undefined : close} />
      <div ref={dialog} className="ql" role="dialog" aria-modal="true" aria-label={it.name}>
        <div className="ql-bar-top">
          <button type="button" className="ql-close" aria-label={t("Close Look inside")} title={t("Close Look inside")} onClick={close}>
            <Icon name="x" />
          </button>
          <span className="ql-title">{it.name}</span>
          <button type="button" className="btn" onClick={() => void reveal()}>
            {t("Show in Finder")}
          </button>
        </div>
        <div className="ql-head">
          <span className="ql-tile" aria-hidden="true">
            <Icon name="folder" />
          </span>
          <div>
            <b>{it.name}</b>
            <div className="ql-line">{head.filter(Boolean).join(SEP)}</div>
            <div className="ql-path">{displayPath(it.id)}</div>
          </div>
        </div>
        <p className="ql-verdict">
          <span className={verdict.mark} aria-hidden="true" /> <b>{t(verdict.label)}</b> <CodeText text={it.why} />
        </p>
        <List item={it} answer={shown.out ? null : answer} />
        <footer className="ql-foot">
          <span>{qlKey ? `${qlKey} ${t("closes")}` : t("Esc closes")}</span>
          {revealKey && (
            <span>
              {revealKey} {t("Show in Finder")}
            </span>
          )}
        </footer>
      </div>
    </div>
  );
}
