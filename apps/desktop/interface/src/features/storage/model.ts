// The Storage view worked out from the store on every change: what it draws, the hero above the
// piles and the dock below them.
import { formatSize } from "../../lib/format";
import { t, translatePlural } from "../../lib/i18n";
import { capital } from "../../lib/messages";
import { defaultCleanSelection, filtersOn, passesFilters, stageText, VERDICT_TEXTS, type Item } from "../../lib/items";
import { layout, type Layout, type LayoutOptions, type Pile } from "../../lib/stage";
import type { Counters, State, Verdict } from "../../lib/store/state";
import type { DockModel, GlobeState } from "../../ui/dock";
import { waitingGroups, type WaitingGroup } from "./waiting";

export type StorageState = Pick<
  State,
  "report" | "scan" | "settings" | "focus" | "hover" | "exp" | "sel" | "inc" | "removed" | "find" | "fc" | "sweep" | "done" | "tween"
>;

// What a clean-up under way or just finished shows: the dock's globe.
export interface Orb {
  deletes: boolean;
  sealed: boolean;
  out: boolean;
}

export interface StorageModel {
  scanning: boolean;
  never: boolean;
  // The items drawn, removed ones among them, and those not removed.
  items: readonly Item[];
  live: readonly Item[];
  geometry: Layout;
  piles: Record<Verdict, Pile>;
  cart: string[];
  cartBytes: number;
  // The find bar's text (trimmed, lower-cased), whether it filters, and the items that pass.
  query: string;
  filtering: boolean;
  hits: Item[];
  hitIds: Set<string>;
  counts: { ready: number; review: number; held: number };
  clear: boolean;
  orb: Orb | null;
  groups: { blocked: WaitingGroup[]; review: WaitingGroup[] };
  later: { blocked: number; review: number };
  // The ready items a switch can take (tools clean themselves), those switched on, and whether the
  // selection is not the default one.
  switchable: Item[];
  readyOn: number;
  included: number;
  differs: boolean;
}

const AFTERGLOW_MS = 1400;

// A running scan's found items as items of the view: named by their path, with nothing to explain.
function foundItems(scan: NonNullable<State["scan"]>): Item[] {
  return scan.items.map((f) => ({
    id: f.path,
    kind: f.kind,
    selKind: "artifact",
    verdict: f.verdict,
    bytes: f.bytes,
    changed: null,
    agent: null,
    reasons: [],
    name: f.path,
    ctx: "",
    why: "",
  }));
}

interface SweepRecord {
  method?: string;
  sealed?: { bytes: number; n: number } | null;
  stopping?: boolean;
}

interface DoneRecord {
  ids?: string[];
  bytes?: number;
  method?: string;
  opIds?: number[];
  failed?: { path: string; why: string }[];
  skipped?: { path: string; why: string }[];
  notStarted?: string[];
  atMs?: number;
}

const sweepOf = (s: StorageState) => s.sweep as SweepRecord | null;
const doneOf = (s: StorageState) => s.done as DoneRecord | null;

function orbOf(s: StorageState, now: number): Orb | null {
  const sweep = sweepOf(s);
  if (sweep) return { deletes: sweep.method === "delete", sealed: !!sweep.sealed, out: false };
  const done = doneOf(s);
  if (done && typeof done.atMs === "number" && now - done.atMs < AFTERGLOW_MS) return { deletes: done.method === "delete", sealed: true, out: true };
  return null;
}

const sum = (items: readonly { bytes: number }[]) => items.reduce((n, i) => n + i.bytes, 0);

// The items not removed and their layout, made again only when the items, the removed ones or
// the layout's options change: a clean-up's start and seal and the redraws after it change none
// of them, and a new layout has the stage draw every bubble again.
let lastLayout: { items: readonly Item[]; removed: StorageState["removed"]; options: LayoutOptions; live: Item[]; geometry: Layout } | null = null;

function liveLayout(items: readonly Item[], removed: StorageState["removed"], focus: Verdict | null, never: boolean, scanning: boolean) {
  const o = lastLayout?.options;
  if (lastLayout && lastLayout.items === items && lastLayout.removed === removed && o!.focus === focus && o!.never === never && o!.scanning === scanning) return lastLayout;
  const live = items.filter((i) => !Object.hasOwn(removed, i.id));
  lastLayout = { items, removed, options: { focus, never, scanning }, live, geometry: layout(live, { focus, never, scanning }) };
  return lastLayout;
}

export function storageModel(s: StorageState, list: readonly Item[], now: number = Date.now()): StorageModel {
  const scanning = s.scan !== null && !s.scan.quiet;
  const never = s.report === null && s.scan === null;
  const items = scanning ? foundItems(s.scan!) : list;
  const focus = scanning ? null : (s.focus as Verdict | null);
  const { live, geometry } = liveLayout(items, s.removed, focus, never, scanning);
  const piles = Object.fromEntries(geometry.piles.map((p) => [p.v, p])) as Record<Verdict, Pile>;
  const cart = scanning ? [] : defaultCleanSelection(items, s);
  const byId = new Map(items.map((i) => [i.id, i]));
  const cartBytes = cart.reduce((n, id) => n + (byId.get(id)?.bytes ?? 0), 0);
  const query = (s.find ?? "").trim().toLowerCase();
  const filtering = s.find !== null && (query !== "" || filtersOn(s.fc));
  const hits = filtering ? live.filter((i) => passesFilters(i, query, s.fc, now)) : [];
  const counts = { ready: piles.ready.n, review: piles.review.n, held: piles.review.n + piles.blocked.n + piles.unknown.n };
  const clear =
    s.report !== null && !scanning && s.sweep === null && s.done === null && s.focus === null && !filtering && counts.ready === 0 && cart.length === 0;
  const waiting = s.report !== null && !scanning;
  const groups = {
    blocked: waiting ? waitingGroups(live.filter((i) => i.verdict === "blocked"), s.report, now) : [],
    review: waiting ? waitingGroups(live.filter((i) => i.verdict === "review"), s.report, now) : [],
  };
  const switchable = scanning ? [] : live.filter((i) => i.verdict === "ready" && i.selKind !== "tool");
  const readyOn = switchable.filter((i) => s.sel[i.id] !== false).length;
  const included = scanning ? 0 : live.filter((i) => i.verdict === "review" && i.selKind !== "tool" && s.inc[i.id] === true).length;
  return {
    scanning,
    never,
    items,
    live,
    geometry,
    piles,
    cart,
    cartBytes,
    query,
    filtering,
    hits,
    hitIds: new Set(hits.map((i) => i.id)),
    counts,
    clear,
    orb: orbOf(s, now),
    groups,
    later: { blocked: sum(groups.blocked), review: sum(groups.review) },
    switchable,
    readyOn,
    included,
    differs: readyOn < switchable.length || included > 0,
  };
}

// The fields the model reads; a change of any other (the hover, an open evidence, a toast) leaves
// it as it was.
const MODEL_INPUTS = ["report", "scan", "focus", "sel", "inc", "removed", "find", "fc", "sweep", "done"] as const;

let last: { state: StorageState; list: readonly Item[]; at: number; model: StorageModel } | null = null;

// The model of the last call again when neither the item list nor a field it reads changed (the
// orb's afterglow aside, which lasts only while a clean-up just finished): a hover over one of
// ten thousand bubbles must not lay the stage out again.
export function cachedStorageModel(s: StorageState, list: readonly Item[], now: number = Date.now()): StorageModel {
  const same = last !== null && last.list === list && MODEL_INPUTS.every((k) => last!.state[k] === s[k]) && (s.done === null || now - last.at < 50);
  if (same) return last!.model;
  const model = storageModel(s, list, now);
  last = { state: s, list, at: now, model };
  return model;
}

// The hero's model: a number or a title, with the key whose change replays its entrance.
export type HeroIcon = "ok" | "spin" | "search";

export interface HeroLink {
  label: string;
  action: () => void;
}

export type HeroModel =
  | {
      type: "number";
      variant: string;
      bytes?: number;
      n?: string;
      u?: string;
      countKey?: number | null;
      from?: number;
      icon?: HeroIcon;
      mark?: string;
      bold?: string;
      caption: string;
      captionClass?: string;
    }
  | { type: "title"; variant: string; title: string; check?: boolean; caption: string; link?: HeroLink };

// The chosen folders as the hero names them: a user's folder under /Users as "~".
export function folderList(roots: readonly string[]): string {
  return roots.map((r) => r.replace(/^\/Users\/[^/]+(?=\/|$)/, "~")).join(", ");
}

function doneCaption(method: string | undefined): string {
  return method === "delete" ? t("freed · deleted permanently") : t("moved to Trash · space returns when you empty it");
}

// The filters in words after the match count.
function filterSuffix(fc: State["fc"]): string {
  let out = "";
  if (fc.old) out += ` · ${t("untouched for 90+ days")}`;
  if (fc.big) out += ` · ${t("1 GB or more")}`;
  if (fc.agent !== null) out += ` · ${t("from {agent}", { agent: fc.agent })}`;
  return out;
}

function matchCaption(m: StorageModel, raw: string): string {
  const n = m.hits.length;
  if (m.query !== "") {
    const q = raw.trim();
    if (n === 0) return t("Nothing matches “{q}”", { q });
    return translatePlural(n, "1 item matches “{q}”", "{n} items match “{q}”", { q });
  }
  return n === 0 ? t("Nothing matches") : translatePlural(n, "{n} item", "{n} items");
}

// A count of items not done with their reason when they all share one: "2 failed, no room left
// on the disk".
function countText(items: readonly { why: string }[], alone: "{n} failed" | "{n} skipped", withWhy: "{n} failed, {why}" | "{n} skipped, {why}"): string {
  if (items.length === 0) return "";
  const whys = new Set(items.map((f) => f.why));
  return whys.size === 1 && items[0].why ? t(withWhy, { n: items.length, why: items[0].why }) : t(alone, { n: items.length });
}

// What was not done, named as Details names each item: what failed, what was left alone, and
// what the user's Stop kept from starting; empty when all of it was done.
function notDoneText(done: DoneRecord): string {
  const notStarted = done.notStarted?.length ?? 0;
  return [
    countText(done.failed ?? [], "{n} failed", "{n} failed, {why}"),
    countText(done.skipped ?? [], "{n} skipped", "{n} skipped, {why}"),
    notStarted > 0 ? t("{n} not started", { n: notStarted }) : "",
  ]
    .filter(Boolean)
    .join(" · ");
}

const allDone = (done: DoneRecord) => (done.failed?.length ?? 0) + (done.skipped?.length ?? 0) + (done.notStarted?.length ?? 0) === 0;

// A finished clean-up: the space it moved or freed with the tick only when every item was done.
// When none was, it says nothing was cleaned and why (the reason alone when every item shares
// one), and shows no success mark.
function doneHero(done: DoneRecord): HeroModel {
  const won = done.ids?.length ?? 0;
  if (won === 0) {
    const refused = [...(done.failed ?? []), ...(done.skipped ?? [])];
    const whys = new Set(refused.map((f) => f.why));
    const one = (done.notStarted?.length ?? 0) === 0 && whys.size === 1 && refused[0].why;
    return { type: "title", variant: "none", title: t("Nothing was cleaned"), caption: one ? capital(refused[0].why) : notDoneText(done) };
  }
  const caption = [doneCaption(done.method), notDoneText(done)].filter(Boolean).join(" · ");
  return { type: "number", variant: "done", bytes: done.bytes ?? 0, icon: allDone(done) ? "ok" : undefined, caption };
}

export interface HeroActions {
  openFocus(verdict: Verdict): void;
}

export function heroModel(m: StorageModel, s: StorageState, counters: Counters, actions: HeroActions): HeroModel {
  const sweep = sweepOf(s);
  const done = doneOf(s);
  if (m.scanning) {
    const found = Object.values(s.scan!.found).reduce((n, c) => n + c.bytes, 0);
    return { type: "number", variant: "scan", bytes: found, icon: "spin", bold: stageText(s.scan!.stage), caption: t("found so far") };
  }
  if (m.never) {
    const folders = folderList(s.settings?.roots ?? []);
    return { type: "title", variant: "never", title: t("Nothing scanned yet"), caption: t("Quorvel reads {folders} and your agents’ folders. It changes nothing.", { folders }) };
  }
  if (sweep?.sealed) {
    // Every outcome is in when the bin seals: with none done there is nothing to celebrate.
    if (sweep.sealed.n === 0) return { type: "title", variant: "none", title: t("Nothing was cleaned"), caption: "" };
    return { type: "number", variant: "sealed", bytes: sweep.sealed.bytes, icon: "ok", caption: doneCaption(sweep.method) };
  }
  if (sweep) {
    const verb = sweep.method === "delete" ? t("Deleting permanently") : t("Moving to Trash");
    return { type: "number", variant: "sweep", bytes: counters.left, icon: "spin", caption: t("{verb} · {k} of {n}", { verb, k: counters.k, n: counters.n }) };
  }
  if (done) return doneHero(done);
  if (s.focus !== null) {
    const v = s.focus as Verdict;
    const text = VERDICT_TEXTS[v];
    return { type: "number", variant: `focus-${v}`, bytes: m.piles[v].bytes, mark: text.mark, bold: t(text.label), caption: t(text.sub) };
  }
  if (m.filtering) {
    return { type: "number", variant: "find", bytes: m.hits.reduce((n, i) => n + i.bytes, 0), icon: "search", caption: matchCaption(m, s.find ?? "") + filterSuffix(s.fc) };
  }
  if (m.clear) {
    if (m.counts.held > 0) {
      const review = m.counts.review;
      return review > 0
        ? {
            type: "title",
            variant: "clear",
            title: t("Nothing ready to clean"),
            check: true,
            caption: translatePlural(review, "{n} item is worth a look first", "{n} items are worth a look first"),
            link: { label: t("Review them"), action: () => actions.openFocus("review") },
          }
        : {
            type: "title",
            variant: "clear",
            title: t("Nothing ready to clean"),
            check: true,
            caption: translatePlural(m.counts.held, "{n} item held back for good reasons", "{n} items held back for good reasons"),
          };
    }
    return { type: "title", variant: "allclear", title: t("All clear"), check: true, caption: t("Your agents left nothing behind that needs cleaning.") };
  }
  const n = m.cart.length;
  const caption =
    n === 0
      ? t("nothing selected yet")
      : m.differs
        ? translatePlural(n, "selected to clean · {n} item", "selected to clean · {n} items")
        : translatePlural(n, "ready to clean · {n} item", "ready to clean · {n} items");
  const tween = s.tween?.tag === "ov" ? s.tween : null;
  return { type: "number", variant: "cart", bytes: m.cartBytes, countKey: tween?.seq ?? null, from: tween?.from ?? 0, caption };
}

// What the dock's button and links do.
export interface DockActions {
  startScan(): void;
  stopScan(): void;
  openClean(ids: string[]): void;
  openFocus(verdict: Verdict): void;
  clearDone(): void;
  putBackDone(): void;
  openDoneResult(): void;
  stopClean(): void;
  resetSelection(): void;
}

// The dock's line after a clean-up: what was done (or that nothing was), then what failed and
// what the user's Stop kept from starting.
function doneText(done: DoneRecord): string {
  const n = done.ids?.length ?? 0;
  const head =
    n === 0
      ? t("Nothing was cleaned")
      : done.method === "delete"
        ? translatePlural(n, "{n} item deleted", "{n} items deleted")
        : translatePlural(n, "{n} item moved to Trash", "{n} items moved to Trash");
  return [head, notDoneText(done)].filter(Boolean).join(" · ") + " ·";
}

export function dockModel(m: StorageModel, s: StorageState, actions: DockActions): DockModel {
  const sweep = sweepOf(s);
  const done = doneOf(s);
  const globe: GlobeState | undefined = m.orb ? (m.orb.out ? "out" : m.orb.sealed ? "sealed" : m.orb.deletes ? "del" : undefined) : undefined;
  if (m.scanning) {
    return {
      button: { label: t("Stop scanning"), icon: "stop", soft: true, action: actions.stopScan },
      caption: { mark: "g-info", text: t("Reading only. Nothing on disk changes.") },
    };
  }
  if (m.never) {
    return { button: { label: t("Scan now"), icon: "scan", action: actions.startScan }, caption: { text: t("Usually under a minute") } };
  }
  if (sweep) {
    const deletes = sweep.method === "delete";
    const label = sweep.sealed ? t("Done") : deletes ? t("Deleting") : t("Cleaning");
    const text = deletes ? t("Deleting permanently. This can’t be undone.") : t("Everything goes to the Trash, so you can put it back.");
    const caption = sweep.sealed
      ? { text }
      : sweep.stopping
        ? { text: `${text} ${t("Stopping…")}` }
        : { text, links: [{ label: t("Stop"), action: actions.stopClean }] as [{ label: string; action: () => void }] };
    return { button: { label, icon: "spin", busy: true, off: true, action: () => {}, globe }, caption };
  }
  if (done) {
    // The globe, "Scanning…" and the button that puts the record away take turns in one place, so
    // the links beside them stay put. It carries the tick only when something was cleaned.
    const close = (done.ids?.length ?? 0) > 0 ? { label: t("Done"), icon: "done" as const } : { label: t("OK"), icon: "none" as const };
    const room = [close, { label: t("Scanning…"), icon: "spin" as const }];
    const button =
      s.scan !== null
        ? { label: t("Scanning…"), icon: "spin" as const, soft: true, off: true, action: () => {}, room }
        : { ...close, soft: true, action: actions.clearDone, globe: globe === "out" ? globe : undefined, room };
    const trash = done.method !== "delete" && (done.opIds?.length ?? 0) > 0;
    const details = { label: t("Details"), action: actions.openDoneResult };
    return {
      button,
      caption: {
        mark: (done.ids?.length ?? 0) === 0 ? "g-blocked" : allDone(done) ? "g-ready" : "g-review",
        text: doneText(done),
        links: trash ? [{ label: t("Put back"), action: actions.putBackDone }, details] : [details],
      },
    };
  }
  if (s.focus === "blocked" || s.focus === "unknown") {
    const text =
      s.focus === "blocked"
        ? t("Something is using these or they hold work. Quorvel won’t touch them.")
        : t("Quorvel can’t prove these are leftovers, so it won’t touch them.");
    return { caption: { mark: s.focus === "blocked" ? "g-blocked" : "g-unknown", text } };
  }
  if (m.clear) {
    return { button: { label: t("Scan again"), icon: "scan", action: actions.startScan }, caption: { text: t("Scanning only reads. Nothing changes until you confirm.") } };
  }
  const clean = { label: t("Clean"), icon: "brush" as const, count: formatSize(m.cartBytes), action: () => actions.openClean(m.cart) };
  if (m.cart.length === 0) {
    const button = { label: t("Nothing selected"), icon: "brush" as const, off: true, action: () => {} };
    if (s.focus === null && m.counts.ready > 0) {
      return { button, caption: { text: `${t("Nothing selected")} ·`, links: [{ label: t("Select all Ready"), action: actions.resetSelection }] } };
    }
    const text = s.focus === "review" ? t("Switch on Include anyway for anything you’ve checked") : t("Pick something to clean");
    return { button, caption: { text } };
  }
  const matches = m.filtering && m.hits.length > 0;
  const included = m.included > 0 ? ` · ${t("{n} included anyway", { n: m.included })}` : "";
  if (m.differs && s.focus === null && !matches) {
    const text = t("{n} of {total} Ready selected", { n: m.readyOn, total: m.switchable.length }) + included + " ·";
    return { button: clean, caption: { text, links: [{ label: t("Reset selection"), action: actions.resetSelection }] } };
  }
  let text: string;
  if (matches) text = t("Return shows the biggest match");
  else if (s.focus === "review" && m.included === 0) text = t("Switch on Include anyway for anything you’ve checked");
  else if (m.included > 0) text = translatePlural(m.cart.length, "{n} item", "{n} items") + included;
  else text = t("Moves to the Trash, so you can put it back");
  return { button: clean, caption: { text } };
}
