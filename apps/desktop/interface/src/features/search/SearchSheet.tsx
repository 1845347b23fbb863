// The search sheet: what the user and the agents wrote in Claude Code and Codex sessions, with hits
// streaming in while the search runs. A hit offers only to copy its resume command.
import { useMemo } from "react";
import { agentName, formatNumber, lastComponent, relativeTime } from "../../lib/format";
import { t, translatePlural } from "../../lib/i18n";
import { namingContext, placeLabel } from "../../lib/items";
import type { MainStore, Sheet, State } from "../../lib/store";
import { searchSheet, setSearchQuery, stopSessionSearch } from "./actions";
import { resumeCommand, type SearchHit, type SearchSheet as Fields } from "./model";

const SEP = " · ";

export function SearchSheet({ main, state, sheet }: { main: MainStore; state: State; sheet: Sheet }) {
  const s = searchSheet(sheet) as Fields;
  const naming = useMemo(() => (state.report ? namingContext(state.report) : null), [state.report]);
  const folderLabel = (folder: string | null) =>
    !folder ? t("Unknown folder") : naming ? placeLabel(folder, naming) : lastComponent(folder);
  return (
    <div className="search-sheet">
      <header className="sheet-head">
        <h2>{t("Search sessions")}</h2>
        <p>{t("Claude Code and Codex sessions on this Mac")}</p>
      </header>
      <div className="search-tools">
        <input
          type="search"
          className="field"
          autoFocus
          placeholder={t("A word or phrase")}
          aria-label={t("Search sessions")}
          value={s.q}
          onChange={(e) => setSearchQuery(main, e.target.value)}
        />
        {s.running && (
          <button type="button" className="btn small" onClick={() => stopSessionSearch(main)}>
            {t("Stop")}
          </button>
        )}
      </div>
      <p className="search-status" role="status" aria-live="polite">
        {s.running ? (
          <>
            <span className="spin" aria-hidden="true" /> {t("Searching… {n} found", { n: formatNumber(s.hits.length) })}
          </>
        ) : s.done ? (
          s.done.truncated ? (
            t("Showing the first {n}; search for something more specific", { n: formatNumber(s.hits.length) })
          ) : (
            translatePlural(s.done.hits, "{n} result", "{n} results")
          )
        ) : (
          t("Searches what you and your agents wrote. Nothing is indexed or kept.")
        )}
      </p>
      <ul className="search-hits">
        {s.hits.map((hit, i) => (
          <HitRow key={i} main={main} state={state} hit={hit} id={`hit:${s.req}:${i}`} folder={folderLabel(hit.folder)} />
        ))}
      </ul>
      {!s.running && s.done && s.hits.length === 0 && <p className="search-none">{t("Nothing found.")}</p>}
    </div>
  );
}

function HitRow({ main, state, hit, id, folder }: { main: MainStore; state: State; hit: SearchHit; id: string; folder: string }) {
  const command = resumeCommand(hit);
  const who = hit.role === "user" ? t("you") : t("agent");
  const meta = [agentName(hit.agent), who, typeof hit.at_ms === "number" && hit.at_ms > 0 ? relativeTime(hit.at_ms) : ""]
    .filter(Boolean)
    .join(SEP);
  return (
    <li className="search-hit">
      <div className="search-hit-head">
        <b>{folder}</b>
        <span>{meta}</span>
      </div>
      <p className="search-excerpt">
        {hit.before}
        <mark>{hit.matched}</mark>
        {hit.after}
      </p>
      <button type="button" className="btn small" title={command} onClick={() => void main.actions.copyToClipboard(command, id)}>
        {state.copied === id ? t("Copied") : t("Copy resume command")}
      </button>
    </li>
  );
}
