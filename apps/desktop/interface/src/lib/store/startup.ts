// The main window's start-up, run once per page.
import { api } from "../commands";
import { takeEarlyAnswers } from "../early";
import { warmUp } from "../warm";
import { setHomeFolder } from "../format/paths";
import { selectLanguage, setSystemLanguage } from "../i18n/language";
import { homeFolder } from "../ipc";
import { valueOr } from "../result";
import type { Actions, Ctx } from "./context";
import { adoptSettings } from "./settings";

const UPDATE_CHECK_MS = 8000;
const INTRO_MS = 1900;

export function startUpAction(ctx: Ctx): Pick<Actions, "startUp"> {
  const { store, timers, marks, hooks } = ctx;
  const a = () => ctx.actions;
  return {
    async startUp() {
      if (marks.started) return;
      marks.started = true;
      void api.discardAllPreviews();
      timers.set("update", UPDATE_CHECK_MS, () => void a().checkForUpdate(true));
      try {
        setHomeFolder(homeFolder());
      } catch {
        // the paths stay unshortened
      }
      const early = takeEarlyAnswers();
      const asked = Promise.all([
        early?.settings ?? api.getSettings(),
        early?.report ?? api.lastReport(),
        early?.notices ?? api.recoveryNotices(),
        early?.language ?? api.systemLanguage(),
      ]);
      // The wait for the answers is idle time: the first report's one-time costs are paid in it.
      timers.set("warm", 0, warmUp);
      const [settings, report, notices, language] = await asked;
      setSystemLanguage(valueOr(language, null));
      if (!settings.ok) return;
      const s = settings.value;
      const onb = !s.onboarded || s.roots.length === 0;
      await selectLanguage(s.language);
      hooks.loadKeymap(s.keymap ?? {});
      const recovered = valueOr(notices, []) ?? [];
      adoptSettings(ctx, s);
      store.set({ recovered, onb });
      void a().loadPolicy();
      void a().listenToEvents();
      if (recovered.length > 0) hooks.loadHistory();
      void a().loadAbout();
      if (onb) return;
      const held = valueOr(report, null);
      if (held) a().takeReport(held, false);
      else void a().runScan();
      timers.set("intro", INTRO_MS, () => store.set({ intro: false }));
    },
  };
}
