// The rows the history popover, the history sheet and the result sheet share: a run, an item and
// the note on space that did not come back.
import { useState, type ReactNode } from "react";
import { formatSize, lastComponent, parentFolder, dayTime } from "../../lib/format";
import {
  entryLabel,
  itemDetail,
  itemMark,
  itemStateText,
  itemWords,
  runBadge,
  runStatusText,
  runSummary,
  type Run,
  type RunItem,
  type RunMethod,
} from "../../lib/history";
import { t } from "../../lib/i18n";
import { placeLabel, type NamingContext } from "../../lib/items";
import type { SpaceCheck } from "../../lib/records";
import type { MainStore, State } from "../../lib/store";
import { BusyButton } from "../../ui/BusyButton";
import { CodeText } from "../../ui/CodeText";
import { ConfirmButton } from "../../ui/ConfirmButton";
import { Icon } from "../../ui/Icon";
import type { IconName } from "../../ui/icons";
import { deleteForGood, openHistory, putBack, putBackArchive, toggleRun } from "./actions";
import { putBackable, ruleName, sharedTrashNames, spaceShort } from "./model";

const SEP = " · ";
const WORKTREE_KINDS = new Set(["remove_worktree", "prune_worktree_metadata", "repair_worktree"]);
const BADGES: Record<Run["status"], IconName> = {
  ok: "check",
  part: "bang",
  interrupted: "bang",
  abort: "stop",
  back: "undo",
};

export interface RowContext {
  main: MainStore;
  state: State;
  naming: NamingContext;
}

// Where an item was: a worktree's repository and branch, else the place of its folder.
function itemPlace(item: RunItem, naming: NamingContext): string {
  const { entry } = item;
  const target = entry.target ?? "";
  if (WORKTREE_KINDS.has(entry.kind)) {
    if (!entry.repository) return target ? lastComponent(parentFolder(target)) : "";
    return placeLabel(entry.repository, naming) + SEP + (entry.branch ?? t("detached HEAD"));
  }
  return target ? placeLabel(parentFolder(target), naming) : "";
}

const SHOWS_SIZE = (item: RunItem) => item.state !== "failed" && item.state !== "skipped";

export function ItemRow({
  ctx,
  item,
  method,
  canDelete = false,
  label,
  notes = true,
  trashName = false,
}: {
  ctx: RowContext;
  item: RunItem;
  method: RunMethod;
  canDelete?: boolean;
  // The view's own state text in place of the usual one.
  label?: string;
  notes?: boolean;
  trashName?: boolean;
}) {
  const { main, state } = ctx;
  const { entry } = item;
  const name = entryLabel(entry) || t("Unknown item");
  const stateText = label ?? itemStateText(item, method);
  const tone = item.state === "restored" ? "good" : item.state === "halt" || item.state === "notStarted" ? "warn" : "";
  const archive = item.state === "archived" && entry.archived;
  const detail = notes ? itemDetail(item, trashName) : "";
  // The program's own words behind the note's short reason, shown only on "More".
  const words = detail ? itemWords(item) : "";
  const [open, setOpen] = useState(false);
  const ref = entry.kind === "remove_worktree" ? entry.recovery_ref : null;
  const place = itemPlace(item, ctx.naming);
  return (
    <li className="hist-item" data-id={entry.id}>
      <div className="hist-item-line">
        <i className={`g ${itemMark(item)}`} aria-hidden="true" />
        <span className="hist-item-name" title={entry.target ?? undefined}>
          {name}
        </span>
        <span className="hist-item-where" title={place || undefined}>
          {place}
        </span>
        {SHOWS_SIZE(item) && <span className="hist-item-size">{formatSize(item.bytes)}</span>}
        <span className="hist-item-end">
          {(archive || item.canPut) && (
            <span className="hist-acts">
              {archive && (
                <BusyButton className="btn small" action={() => putBackArchive(main, entry.id, entry.target)}>
                  {t("Put back")}
                </BusyButton>
              )}
              {item.canPut && canDelete && (
                <ConfirmButton className="btn small danger" label={t("Delete")} confirm={t("Delete for good?")} action={() => deleteForGood(main, [entry])} />
              )}
              {item.canPut && (
                <BusyButton className="btn small" action={() => putBack(main, [entry])}>
                  {t("Put back")}
                </BusyButton>
              )}
            </span>
          )}
          <span className={`hist-state ${tone}`}>{stateText}</span>
        </span>
      </div>
      {detail && (
        <p className="hist-note">
          {detail}
          {words && (
            <>
              {" "}
              <button type="button" className="hist-more" aria-expanded={open} onClick={() => setOpen(!open)}>
                {open ? t("Show less") : t("More")}
              </button>
            </>
          )}
        </p>
      )}
      {words && open && (
        <p className="hist-words">
          <CodeText text={words} />
        </p>
      )}
      {ref && (
        <div className="hist-ref">
          <Icon name="tidy" />
          <code>{ref}</code>
          <button type="button" className="btn small" onClick={() => void main.actions.copyToClipboard(ref, `ref:${entry.id}`)}>
            {state.copied === `ref:${entry.id}` ? t("Copied") : t("Copy")}
          </button>
          <p>{refHint(ref, entry.branch, entry.repository ? placeLabel(entry.repository, ctx.naming) : null)}</p>
        </div>
      )}
    </li>
  );
}

function refHint(ref: string, branch: string | null, repo: string | null): ReactNode {
  if (branch) return withCode(t("Its branch {branch} was kept too."), "{branch}", branch);
  const command = `git branch rescued ${ref}`;
  const text = repo
    ? t("To keep it as a branch, run {command} in {repo}", { repo })
    : t("To keep it as a branch, run {command}");
  return withCode(text, "{command}", command);
}

// `text` with its placeholder drawn as code.
function withCode(text: string, placeholder: string, code: string): ReactNode {
  const at = text.indexOf(placeholder);
  if (at < 0) return text;
  return (
    <>
      {text.slice(0, at)}
      <code>{code}</code>
      {text.slice(at + placeholder.length)}
    </>
  );
}

export function SpaceNote({ main, check }: { main: MainStore; check: SpaceCheck }) {
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  const deleted = num(check.deleted_bytes);
  const back = Math.max(0, num(check.free_change));
  const trash = num(check.trashed_bytes);
  const snapshots = (check.snapshots ?? null) as { time_machine?: number; os_update?: number } | null;
  return (
    <div className="space-note">
      <Icon name="info" />
      <div>
        <b>{t("Deleted {deleted}, but {back} came back", { deleted: formatSize(deleted), back: formatSize(back) })}</b>
        <ul>
          {trash > 0 && (
            <li>
              {t("{size} went to the Trash and frees nothing until it is emptied.", { size: formatSize(trash) })}{" "}
              <button type="button" className="btn link" onClick={() => openHistory(main, "", "trash")}>
                {t("Show the Trash")}
              </button>
            </li>
          )}
          {num(snapshots?.time_machine) > 0 ? (
            <li>
              {t("Time Machine keeps local snapshots that still hold the deleted files. macOS removes them within a day, or sooner when space runs low.")}{" "}
              <ConfirmButton className="btn link" label={t("Thin them now")} confirm={t("Ask macOS to thin them?")} action={() => main.actions.thinLocalSnapshots(deleted)} />
            </li>
          ) : null}
          {num(snapshots?.os_update) > 0 && <li>{t("A macOS update keeps a snapshot of the disk until it is done; macOS removes it itself.")}</li>}
          <li>{t("Some deleted files may share their space with copies elsewhere (APFS clones), or other apps wrote to the disk at the same time.")}</li>
        </ul>
      </div>
    </div>
  );
}

// A run: its badge, its title and line, "Put back all" or its badge text, and, opened, its items.
export function RunRow({
  ctx,
  run,
  open,
  canDelete = false,
  delay = 0,
}: {
  ctx: RowContext;
  run: Run;
  open: boolean;
  canDelete?: boolean;
  delay?: number;
}) {
  const { main, state } = ctx;
  const rule = ruleName(run.source, state.settings?.rules ?? []);
  const line = [dayTime(run.at), rule !== null && t("Rule: {name}", { name: rule }), runStatusText(run)].filter(Boolean).join(SEP);
  const back = putBackable(run);
  const space = run.items.find((i) => i.entry.space)?.entry.space ?? null;
  const shared = sharedTrashNames(run);
  return (
    <li className={`hist-run s-${run.status}`} data-run={run.key} style={{ animationDelay: `${delay}ms` }}>
      <div className="hist-run-line">
        <span className={`hist-badge s-${run.status}`} aria-hidden="true">
          <Icon name={BADGES[run.status]} />
        </span>
        <button type="button" className="hist-run-open" aria-expanded={open} onClick={() => toggleRun(main, run.key)}>
          <span className="hist-run-title">{runSummary(run)}</span>
          <span className="hist-run-sub">{line}</span>
        </button>
        {back.length > 0 ? (
          <BusyButton className="btn small" action={() => putBack(main, back.map((i) => i.entry))}>
            {t("Put back all")}
          </BusyButton>
        ) : (
          <span className="hist-run-badge">{runBadge(run)}</span>
        )}
        <button type="button" className="icon-btn" aria-label={t("Show items")} title={t("Show items")} aria-expanded={open} onClick={() => toggleRun(main, run.key)}>
          <Icon name="down" className={open ? "chev turned" : "chev"} />
        </button>
      </div>
      {open && (
        <>
          {spaceShort(space) && <SpaceNote main={main} check={space} />}
          <ul className="hist-items">
            {run.items.map((item) => (
              <ItemRow
                key={item.entry.id}
                ctx={ctx}
                item={item}
                method={run.method}
                canDelete={canDelete}
                trashName={shared.has(lastComponent(item.entry.target ?? ""))}
              />
            ))}
          </ul>
        </>
      )}
    </li>
  );
}
