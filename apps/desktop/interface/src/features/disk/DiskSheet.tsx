// The disk sheet: where the space of the whole disk went, as a bar and a list, measured on opening.
import { useState } from "react";
import { t } from "../../lib/i18n";
import { displayPath, formatSize, relativeTime } from "../../lib/format";
import type { DiskMap, DiskNode } from "../../lib/records";
import type { MainStore, State } from "../../lib/store";
import { Icon } from "../../ui/Icon";
import { useDiskMap } from "./measure";
import { diskRows, nodeLabel, nodeSize, type DiskRow } from "./rows";

// The narrowest a segment of the bar is drawn.
const MIN_SEGMENT_PX = 2;

export function DiskSheet({ main, state }: { main: MainStore; state: State }) {
  const { map, progress, error, measure } = useDiskMap();
  // Which parts (by row id) and folders (by path) are open; kept while the sheet is.
  const [open, setOpen] = useState<Record<string, boolean>>({});
  const toggle = (id: string) => setOpen((o) => ({ ...o, [id]: !o[id] }));
  const measuring = progress !== null;
  const reported = state.report !== null;
  const rows = map ? diskRows(map, reported) : [];
  const actions = main.actions;

  const toStorage = () => {
    actions.closeSheet();
    actions.switchTab("storage");
  };
  const reveal = (path: string) => void actions.revealInFinder(path);
  const showFolder = (path: string) => {
    toStorage();
    main.store.set({ find: path });
  };

  return (
    <div className="disk">
      <header className="disk-head">
        <span className="disk-tile" aria-hidden="true">
          <Icon name="disk" />
        </span>
        <div>
          <h2>{t("Where the space went")}</h2>
          <p>
            {map
              ? t("{used} used of {total}. Quorvel only measures here; it cleans only what its scan finds.", {
                  used: formatSize(Math.max(0, map.total_bytes - map.free_bytes)),
                  total: formatSize(map.total_bytes),
                })
              : t("Quorvel measures the big folders on this Mac. It opens nothing macOS would ask you about.")}
          </p>
        </div>
      </header>
      {map && <DiskBar map={map} rows={rows} />}
      {measuring && (
        <div className="disk-progress">
          <span>{t("Measuring… {pct}%", { pct: progress })}</span>
          <div className="disk-progress-bar">
            <i style={{ width: `${progress}%` }} />
          </div>
        </div>
      )}
      {error !== null && <p className="disk-error">{t("Quorvel couldn’t measure the disk.")}</p>}
      {map && (
        <ul className="disk-rows">
          {rows.map((row) => (
            <RowItem
              key={row.id}
              row={row}
              reported={reported}
              scanning={state.scan !== null}
              onClean={toStorage}
              onScan={() => {
                toStorage();
                void actions.runScan({ user: true });
              }}
              reveal={reveal}
              showFolder={showFolder}
              open={open}
              toggle={toggle}
            />
          ))}
        </ul>
      )}
      {map && (
        <p className="disk-when">
          {state.report && state.report.generated_at_ms > map.measured_at_ms
            ? t("Measured before the last scan")
            : t("Measured {ago}", { ago: relativeTime(map.measured_at_ms) })}
        </p>
      )}
      <footer className="disk-foot">
        <button type="button" className="btn" disabled={measuring} onClick={() => measure(true)}>
          {t("Measure again")}
        </button>
        <button type="button" className="btn primary" onClick={() => actions.closeSheet()}>
          {t("Done")}
        </button>
      </footer>
    </div>
  );
}

function DiskBar({ map, rows }: { map: DiskMap; rows: DiskRow[] }) {
  const total = map.total_bytes > 0 ? map.total_bytes : rows.reduce((sum, r) => sum + r.bytes, 0);
  return (
    <div className="disk-bar" role="img" aria-label={t("Where the space went")}>
      {rows
        .filter((r) => r.bytes > 0)
        .map((r) => (
          <span
            key={r.id}
            className={`disk-seg t-${r.tone}`}
            data-row={r.id}
            title={`${r.name}: ${formatSize(r.bytes)}`}
            style={{ flexBasis: `${total > 0 ? (r.bytes / total) * 100 : 0}%`, minWidth: MIN_SEGMENT_PX }}
          />
        ))}
    </div>
  );
}

interface RowProps {
  row: DiskRow;
  reported: boolean;
  scanning: boolean;
  onClean(): void;
  onScan(): void;
  reveal(path: string): void;
  showFolder(path: string): void;
  open: Record<string, boolean>;
  toggle(id: string): void;
}

function RowItem({ row, reported, scanning, onClean, onScan, reveal, showFolder, open: opened, toggle }: RowProps) {
  const open = opened[row.id] === true;
  const part = row.part;
  const nested = part !== null && (part.inside ?? []).length > 0;
  const label = (
    <>
      <i className={`disk-dot t-${row.tone}`} aria-hidden="true" />
      <span className="disk-name">
        <strong>{row.name}</strong>
        {row.note && <span>{row.note}</span>}
      </span>
    </>
  );
  const size =
    row.tone === "found" && row.bytes <= 0 ? null : (
      <span className="disk-size">{row.atLeast ? t("at least {size}", { size: formatSize(row.bytes) }) : formatSize(row.bytes)}</span>
    );
  return (
    <li className="disk-row" data-row={row.id}>
      <div className="disk-line">
        {nested ? (
          <button type="button" className="disk-open" aria-expanded={open} onClick={() => toggle(row.id)}>
            <Icon name="next" className={open ? "chev turned" : "chev"} />
            {label}
          </button>
        ) : (
          <span className="disk-open">{label}</span>
        )}
        {size}
        {row.tone === "found" && (
          <button type="button" className="btn small" disabled={scanning} onClick={reported ? onClean : onScan}>
            {reported ? t("Clean") : t("Scan")}
          </button>
        )}
        {part && (
          <button type="button" className="icon-btn" title={t("Show in Finder")} aria-label={t("Show in Finder")} onClick={() => reveal(part.path)}>
            <Icon name="finder" />
          </button>
        )}
      </div>
      {nested && open && <Folders nodes={part.inside} parent={part.path} showFolder={showFolder} open={opened} toggle={toggle} />}
    </li>
  );
}

// The folders inside a part, nested to any depth; each opens on its own. The command layer shows
// only a part's own folder in the file manager, so folders here have no such button.
interface FolderProps {
  nodes: DiskNode[];
  parent: string;
  showFolder(path: string): void;
  open: Record<string, boolean>;
  toggle(path: string): void;
}

function Folders({ nodes, parent, showFolder, open, toggle }: FolderProps) {
  return (
    <ul className="disk-folders">
      {nodes.map((node) => {
        const inner = (node.inside ?? []).length > 0;
        const isOpen = open[node.path] === true;
        return (
          <li key={node.path} data-path={node.path}>
            <div className="disk-folder">
              {inner ? (
                <button type="button" className="disk-chev" aria-expanded={isOpen} onClick={() => toggle(node.path)}>
                  <Icon name="next" className={isOpen ? "chev turned" : "chev"} />
                </button>
              ) : (
                <span className="disk-chev" />
              )}
              <span className="disk-folder-name" title={displayPath(node.path)}>
                {nodeLabel(node.path, parent, displayPath)}
              </span>
              {node.found_bytes > 0 && (
                <button type="button" className="disk-pill" title={t("Show it on the Storage tab")} onClick={() => showFolder(node.path)}>
                  {t("{size} to clean", { size: formatSize(node.found_bytes) })}
                </button>
              )}
              <span className="disk-size">{formatSize(nodeSize(node))}</span>
            </div>
            {inner && isOpen && <Folders nodes={node.inside} parent={node.path} showFolder={showFolder} open={open} toggle={toggle} />}
          </li>
        );
      })}
    </ul>
  );
}
