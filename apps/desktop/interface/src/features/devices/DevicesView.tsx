// The Devices tab: the hero, the platform bar, the devices or runtimes list, and (through
// `devicesDock`) the dock.
import type { MouseEvent } from "react";
import { displayPath, formatSize } from "../../lib/format";
import { appsReadText } from "../../lib/format/devices";
import { t, translateWord } from "../../lib/i18n";
import { namingContext, placeLabel } from "../../lib/items";
import { cleanupFlow, type MainStore, type State } from "../../lib/store";
import type { DockModel } from "../../ui/dock";
import { Icon } from "../../ui/Icon";
import { Segmented } from "../../ui/Segmented";
import type { MenuEntry } from "../frame/ContextMenu";
import { HeroFigure } from "../storage/HeroFigure";
import {
  appEnd,
  appFacts,
  contextLine,
  deviceChips,
  deviceKeys,
  deviceMenu,
  devicesDock as dockOf,
  devicesHero,
  devicesModel,
  emulatorName,
  fading,
  noAppsText,
  readStatus,
  rowEnd,
  runtimeContext,
  runtimeEnd,
  toolReason,
  type DevicesModel,
  type MenuLine,
  type ViewDevice,
  type ViewRuntime,
} from "./model";

interface Props {
  main: MainStore;
  state: State;
}

function opener(main: MainStore): (kind: string, ids: string[]) => void {
  const flow = cleanupFlow(main.store, main.actions);
  return (kind, ids) => flow.openCleanupSheet(kind, ids);
}

export function devicesDock(main: MainStore, state: State): DockModel {
  return dockOf(devicesModel(state), opener(main));
}

function PlatformBar({ m }: { m: DevicesModel }) {
  if (m.bar.length === 0) return null;
  return (
    <div className="dv-bar-box">
      <div className="dv-bar" aria-hidden="true">
        {m.bar.map((e) => (
          <span key={e.key} className={`dv-seg dv-${e.key}`} style={{ flexGrow: e.weight }} />
        ))}
      </div>
      <ul className="dv-legend">
        {m.bar.map((e) => (
          <li key={e.key}>
            <span className={`dv-swatch dv-${e.key}`} aria-hidden="true" />
            <span className="dv-legend-name">{e.label}</span>
            <span className="dv-legend-size">{formatSize(e.bytes)}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

function Header({ m, main, state }: { m: DevicesModel; main: MainStore; state: State }) {
  if (m.devices.length === 0 && m.runtimes.length === 0) return null;
  const pick = (dv: State["dv"]) => main.store.set({ dv, cmenu: null });
  return (
    <div className="dv-head">
      {m.runtimes.length > 0 ? (
        <div aria-label={t("What to show")} className="dv-tabs">
          <Segmented on={m.list}>
            {(["devices", "runtimes"] as const).map((key) => (
              <button
                key={key}
                type="button"
                role="tab"
                aria-selected={m.list === key}
                className={m.list === key ? "on" : undefined}
                onClick={() => pick(key)}
              >
                {key === "devices" ? t("Devices") : t("Runtimes")} <span className="dv-count">{key === "devices" ? m.devices.length : m.runtimes.length}</span>
              </button>
            ))}
          </Segmented>
        </div>
      ) : (
        <span />
      )}
      {m.list === "devices" && (
        <button type="button" className="dv-order" title={t("Change the order")} onClick={() => main.store.set({ ds: state.ds === "big" ? "old" : "big" })}>
          <Icon name="sort" />
          <span>{state.ds === "big" ? t("Biggest first") : t("Unused longest first")}</span>
        </button>
      )}
    </div>
  );
}

function act(main: MainStore, d: ViewDevice, line: MenuLine) {
  const a = main.actions;
  const x = line.act;
  if (x.kind === "reveal") return void a.revealInFinder(d.path!);
  if (x.kind === "copy") return void a.copyToClipboard(d.path!, null, t("Copied {path}", { path: d.path! }));
  if (x.kind === "read") return void a.readEmulatorApps(emulatorName(d));
  opener(main)(x.sheet, x.ids);
}

function openMenu(main: MainStore, state: State, d: ViewDevice, e: MouseEvent, keyboard: boolean) {
  e.preventDefault();
  const lines = deviceMenu(d, state.report, state.removed, state);
  const items: MenuEntry[] = lines.map((line) =>
    line === null ? { sep: true } : { label: line.label, danger: line.danger, disabled: line.disabled, act: () => act(main, d, line) },
  );
  let { clientX: x, clientY: y } = e;
  if (keyboard || (x === 0 && y === 0)) {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    x = r.left;
    y = r.bottom;
  }
  main.actions.openContextMenu({ x, y, title: d.name, items, keyboard });
}

function RowEndView({ d, main, state }: { d: ViewDevice; main: MainStore; state: State }) {
  const end = rowEnd(d, state.report, state.removed, state);
  switch (end.kind) {
    case "reading":
      return (
        <span className="dv-status dv-reading">
          <span className="spin" aria-hidden="true" />
          {end.text}
        </span>
      );
    case "status":
      return <span className="dv-status">{end.text}</span>;
    case "read":
      return (
        <button type="button" className="ev-btn dv-act" disabled={end.disabled} onClick={() => void main.actions.readEmulatorApps(emulatorName(d))}>
          {t("Read apps")}
        </button>
      );
    case "delete":
      return (
        <button type="button" className="ev-btn dv-act" onClick={() => opener(main)(end.sheet, end.ids)}>
          {t("Delete…")}
        </button>
      );
    default:
      return null;
  }
}

// A text on hover, of a length a tooltip can hold.
const HOVER_CHARS = 2000;
const hoverText = (text: string) => (text.length > HOVER_CHARS ? `${text.slice(0, HOVER_CHARS)}…` : text);

function Panel({ d, main, state, now }: { d: ViewDevice; main: MainStore; state: State; now: number }) {
  const status = d.kind === "emulator" ? readStatus(d, state, appsReadText(d, now)) : null;
  const apps = d.apps ?? [];
  const report = state.report;
  return (
    <div className="dv-panel">
      {status && (
        <div className="dv-read">
          <span className={status.review ? "g g-review" : "g g-info"} aria-hidden="true" />
          <div className="dv-read-text">
            <span title={hoverText(status.text)}>{status.text}</span>
            {status.failed && (
              <span className="dv-failed" title={hoverText(status.failed)}>
                {t("The last read failed: {why}", { why: status.failed })}
              </span>
            )}
          </div>
          {status.button?.kind === "stop" && (
            <button type="button" className="ev-btn" onClick={() => main.actions.stopEmulatorRead()}>
              {t("Stop")}
            </button>
          )}
          {status.button?.kind === "read" && (
            <button type="button" className="ev-btn" disabled={status.button.disabled} onClick={() => void main.actions.readEmulatorApps(emulatorName(d))}>
              {status.button.label}
            </button>
          )}
        </div>
      )}
      {d.launched_from && report && (
        <div className="dv-from">{t("Last started from {place}", { place: placeLabel(d.launched_from, namingContext(report)) })}</div>
      )}
      {apps.length === 0 ? (
        <div className="dv-noapps">{noAppsText(d)}</div>
      ) : (
        <ul className="dv-apps">
          {apps.map((app) => {
            const end = appEnd(d, app, report, state.removed);
            const facts = appFacts(app, now);
            const p = app.project;
            return (
              <li key={app.id} className="dv-app">
                <span className="dv-app-name">
                  <b>{app.name || app.id}</b>
                  {app.name && <small>{app.id}</small>}
                </span>
                {p ? (
                  <button
                    type="button"
                    className={p.exists ? "chip" : "chip dv-gone"}
                    title={p.exists ? displayPath(p.root ?? "") : t("Its folder is gone")}
                    aria-disabled={!p.exists}
                    onClick={() => p.exists && p.root && void main.actions.revealInFinder(p.root)}
                  >
                    {p.name}
                  </button>
                ) : app.tool ? (
                  <span className="chip dv-tool">{app.tool}</span>
                ) : (
                  <span className="dv-loose">{t("not from a scanned project")}</span>
                )}
                {facts && <span className="dv-facts">{facts}</span>}
                {end.kind === "uninstall" && (
                  <button type="button" className="ev-btn dv-act" onClick={() => opener(main)("tool", [end.id])}>
                    {t("Uninstall…")}
                  </button>
                )}
                {end.kind === "size" && (
                  <span className="dv-app-size" title={end.title ?? undefined}>
                    {end.text}
                  </span>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {d.kind === "emulator" && d.state !== "running" && (
        <p className="dv-note">{t("An emulator’s apps can only be read while it runs. Read starts it for a moment, without a window, and keeps nothing it does.")}</p>
      )}
    </div>
  );
}

function DeviceRow({ d, main, state, now }: { d: ViewDevice; main: MainStore; state: State; now: number }) {
  const open = state.exp[d.id] === true;
  const chips = deviceChips(d);
  const running = d.state === "running";
  const cls = ["dv-row", open && "open", fading(deviceKeys(d), state) && "fading"].filter(Boolean).join(" ");
  return (
    <li className={cls} data-id={d.id} title={d.path ?? undefined} onContextMenu={(e) => openMenu(main, state, d, e, false)}>
      <div className="dv-line">
        <button type="button" className="dv-main" aria-expanded={open} onClick={() => main.actions.toggleEvidence(d.id)}>
          <Icon name="next" />
          <span className="dv-title">
            <b className="dv-name">{d.name}</b>
            {running && <span className="live lit" title={d.kind === "phone" ? t("connected") : t("running")} />}
          </span>
          <span className="dv-ctx">{contextLine(d, now)}</span>
        </button>
        <span className="dv-chips">
          {chips.projects.map((p) => (
            <span key={p.name} className={p.exists ? "chip" : "chip dv-gone"} title={p.exists ? undefined : t("Its folder is gone")}>
              {p.name}
            </span>
          ))}
          {chips.beyond > 0 && <span className="chip dv-beyond">+{chips.beyond}</span>}
          {chips.tools.map((name) => (
            <span key={name} className="chip dv-tool">
              {name}
            </span>
          ))}
          {chips.others && <span className="dv-others">{chips.others}</span>}
        </span>
        <span className="dv-size">{formatSize(d.bytes ?? 0)}</span>
        <RowEndView d={d} main={main} state={state} />
        <button
          type="button"
          className="dv-more"
          aria-label={t("More for {name}", { name: d.name })}
          title={t("More for {name}", { name: d.name })}
          onClick={(e) => openMenu(main, state, d, e, e.detail === 0)}
        >
          <Icon name="more" />
        </button>
      </div>
      {open && <Panel d={d} main={main} state={state} now={now} />}
    </li>
  );
}

function DevicesList({ m, main, state, now }: { m: DevicesModel; main: MainStore; state: State; now: number }) {
  return (
    <>
      <ul className="dv-list">
        {m.rows.map((d) => (
          <DeviceRow key={d.id} d={d} main={main} state={state} now={now} />
        ))}
      </ul>
      {m.emptyText && <p className="dv-empty">{m.emptyText}</p>}
      {m.moreText && (
        <button type="button" className="dv-show" aria-expanded={state.dMore} onClick={() => main.store.set({ dMore: !state.dMore })}>
          {m.moreText}
        </button>
      )}
      {m.sets.length > 0 && (
        <ul className="dv-list dv-sets">
          {m.sets.map((e) => (
            <li key={e.id} className={fading([e.id], state) ? "dv-row fading" : "dv-row"} data-id={e.id}>
              <div className="dv-line">
                <span className="dv-main">
                  <b className="dv-name">{translateWord(e.label)}</b>
                  <span className="dv-ctx">{toolReason(e)}</span>
                </span>
                <span className="dv-size">{formatSize(e.bytes)}</span>
                {!!e.action && (
                  <button type="button" className="ev-btn dv-act" onClick={() => opener(main)("tool", [e.id])}>
                    {t("Delete…")}
                  </button>
                )}
              </div>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

function RuntimeRow({ r, main, state, now }: { r: ViewRuntime; main: MainStore; state: State; now: number }) {
  const end = runtimeEnd(r, state.report, state.removed);
  const cls = fading([`simulator:runtime:${r.id}`], state) ? "dv-row fading" : "dv-row";
  return (
    <li className={cls} data-id={r.id} title={r.identifier}>
      <div className="dv-line">
        <span className="dv-main">
          <b className="dv-name">{r.name ?? r.id}</b>
          <span className="dv-ctx">{runtimeContext(r, now)}</span>
        </span>
        <span className="dv-size">{formatSize(r.bytes ?? 0)}</span>
        {end.kind === "delete" && (
          <button type="button" className="ev-btn dv-act" onClick={() => opener(main)("tool", [end.id])}>
            {t("Delete…")}
          </button>
        )}
        {end.kind === "reason" && <span className="dv-reason">{end.text}</span>}
      </div>
    </li>
  );
}

export function DevicesView({ main, state }: Props) {
  const m = devicesModel(state);
  const now = Date.now();
  return (
    <div className="devices">
      <HeroFigure model={devicesHero(m, state.tween)} />
      <PlatformBar m={m} />
      <Header m={m} main={main} state={state} />
      {m.list === "runtimes" ? (
        <ul className="dv-list dv-runtimes">
          {m.runtimes.map((r) => (
            <RuntimeRow key={r.id} r={r} main={main} state={state} now={now} />
          ))}
        </ul>
      ) : (
        <DevicesList m={m} main={main} state={state} now={now} />
      )}
    </div>
  );
}
