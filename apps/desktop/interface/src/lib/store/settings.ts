// Settings: shown at once, saved whole, one save after another. A failed save puts back what the
// program last stored, so the views never show a value that was not stored, even when a later
// change was made on top of the failed one.
import { api } from "../commands";
import { stillInTrash } from "../history/putback";
import { LANGUAGES } from "../i18n/languages";
import { selectLanguage } from "../i18n/language";
import { knownReason, programWords } from "../messages/reasons";
import { translate as t, translatePlural } from "../i18n/translate";
import type { Settings } from "../records";
import { err, type Result } from "../result";
import type { Actions, Ctx } from "./context";
import { askForRescan } from "./navigation";

// How long one save may go unanswered before it counts as failed, so that the saves after it
// are sent; far above what writing the settings takes, even on a busy machine.
export const SAVE_LIMIT_MS = 30_000;

const NOTIFY_STEPS = [1, 5, 10];
const LOW_DISK_STEPS = [5, 10, 15, 25, 50];

// The next notification threshold: 1 → 5 → 10 → 1; any other value goes to 1.
export function nextNotifyGb(gb: number): number {
  return stepThrough(NOTIFY_STEPS, gb);
}

// The next low-disk threshold through 5, 10, 15, 25, 50 and back; any other value goes to 5.
export function nextLowDiskGb(gb: number): number {
  return stepThrough(LOW_DISK_STEPS, gb);
}

function stepThrough(steps: readonly number[], value: number): number {
  const at = steps.indexOf(value);
  return at < 0 ? steps[0] : steps[(at + 1) % steps.length];
}

// Takes a record the program returned as both shown and stored.
export function adoptSettings(ctx: Ctx, settings: Settings): void {
  ctx.marks.stored = settings;
  ctx.store.set({ settings });
}

type SettingsActions =
  | "saveSettingsPatch"
  | "saveBackground"
  | "resetUnreadableSettings"
  | "setLanguage"
  | "openLanguageList"
  | "setAppearance"
  | "offerTrashEmptying"
  | "setTrashAfterDays";

export function settingsActions(ctx: Ctx): Pick<Actions, SettingsActions> {
  const { store, marks, hooks, timers } = ctx;
  const a = () => ctx.actions;

  // The program's answer, or a failure once SAVE_LIMIT_MS have passed without one; an answer
  // that comes later changes nothing.
  function bounded(sent: Settings): Promise<Result<Settings>> {
    const timer = `save-${++marks.saveSeq}`;
    return new Promise((resolve) => {
      timers.set(timer, SAVE_LIMIT_MS, () => resolve(err(t("Quorvel didn’t answer in time, so the change wasn’t saved."))));
      void api.saveSettings(sent).then((r) => {
        timers.cancel(timer);
        resolve(r);
      });
    });
  }

  async function save(sent: Settings, before: Settings): Promise<boolean> {
    const r = await bounded(sent);
    const holdsSent = store.get().settings === sent;
    if (r.ok) {
      marks.stored = r.value;
      if (holdsSent) store.set({ settings: r.value });
      return true;
    }
    if (holdsSent) store.set({ settings: marks.stored ?? before });
    // The program's check messages ("folder not found: …") in the window's words, theirs behind "More".
    const late = t("Quorvel didn’t answer in time, so the change wasn’t saved.");
    if (r.error === late) a().showToast(late, null, "fail");
    else {
      const why = knownReason(r.error);
      a().showToast(why ? t("The change wasn’t saved: {why}", { why }) : t("The change wasn’t saved."), null, "fail", { more: programWords(r.error) });
    }
    return false;
  }

  async function afterSaved(patch: Partial<Settings>) {
    if (patch.rescan_after_cleanup === true && store.get().stale) a().rescanQuietly();
    if ("dev_caches" in patch) askForRescan(ctx);
  }

  return {
    async saveSettingsPatch(patch) {
      const before = store.get().settings;
      if (before === null) return false;
      const sent = { ...before, ...patch };
      store.set({ settings: sent });
      const run = marks.saving.then(() => save(sent, before));
      marks.saving = run.catch(() => false);
      const saved = await run;
      if (saved) await afterSaved(patch);
      return saved;
    },
    async saveBackground(patch) {
      const settings = store.get().settings;
      if (settings === null) return false;
      return a().saveSettingsPatch({ background: { ...settings.background, ...patch } });
    },
    async resetUnreadableSettings() {
      const r = await api.resetSettings();
      if (!r.ok) {
        a().showFailure(r.error);
        return;
      }
      adoptSettings(ctx, r.value);
      void a().loadPolicy();
      a().showToast(t("Settings were reset. The file that couldn’t be read was kept next to it."));
    },
    async setLanguage(language) {
      store.set({ langQ: "" });
      if (!(await a().saveSettingsPatch({ language }))) return;
      await selectLanguage(language);
      store.set({ langSeq: store.get().langSeq + 1 });
      hooks.animateLanguage();
      const own = LANGUAGES.find((l) => l.code === language)?.ownName ?? language;
      a().showToast(language === "system" ? t("Quorvel follows the macOS language") : t("Quorvel is now in {language}", { language: own }), null, "done");
    },
    openLanguageList() {
      const from = store.get().sheet?.kind === "settings" ? "settings" : null;
      store.set({ langQ: "" });
      a().openSheet({ kind: "lang", from, dir: "in" });
    },
    setAppearance(appearance) {
      return a().saveSettingsPatch({ appearance });
    },
    async offerTrashEmptying(operationIds) {
      const offerable = () => {
        const bg = store.get().settings?.background;
        return !!bg && bg.trash_after_days == null && !bg.trash_offer_shown;
      };
      // Nothing to offer once all of it was put back, emptied or deleted meanwhile.
      const left = offerable() ? await stillInTrash(operationIds) : 0;
      if (left === 0 || !offerable()) return;
      void a().saveBackground({ trash_offer_shown: true });
      // It waits for a failure shown now (a put-back that left some behind) to have had its time.
      a().showToast(
        translatePlural(left, "The Trash still holds it. Empty what Quorvel moved there after 7 days?", "The Trash still holds them. Empty what Quorvel moved there after 7 days?"),
        { label: t("Turn on"), act: () => void a().setTrashAfterDays(7) },
        null,
        { polite: true },
      );
    },
    setTrashAfterDays(days) {
      return a().saveBackground({ trash_after_days: days, trash_offer_shown: true });
    },
  };
}
