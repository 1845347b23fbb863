// The menu-bar panel's root: keeps its own copy of the settings, the report and the scan progress,
// follows the theme of its settings, takes the language once from the first settings read, and
// re-reads them when the panel is shown or a scan starts or ends. Its subscriptions and its key
// handler end when it closes.
import { useEffect, useState } from "react";
import { Panel } from "../features/panel/Panel";
import { panelKey, type PanelAction, type Progress } from "../features/panel/model";
import { api } from "../lib/commands";
import { selectLanguage, setSystemLanguage } from "../lib/i18n";
import { listen, type Unlisten } from "../lib/ipc";
import type { ScanReport, Settings } from "../lib/records";
import { followAppearance } from "../lib/theme";

function send(action: PanelAction): void {
  // A failed action is not reported.
  void api.panelAction(action);
}

export function MenubarRoot() {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [report, setReport] = useState<ScanReport | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [, setLanguageSeq] = useState(0);

  const appearance = settings?.appearance;
  useEffect(() => (appearance ? followAppearance(appearance) : undefined), [appearance]);

  useEffect(() => {
    let live = true;
    let languageSet = false;
    const reread = async () => {
      let answers;
      try {
        answers = await Promise.all([api.getSettings(), api.lastReport(), api.systemLanguage().catch(() => null)]);
      } catch {
        return;
      }
      const [s, r, language] = answers;
      if (!live) return;
      if (s.ok) {
        if (!languageSet) {
          languageSet = true;
          setSystemLanguage(language && language.ok ? language.value : null);
          await selectLanguage(s.value.language);
          if (!live) return;
          setLanguageSeq((n) => n + 1);
        }
        setSettings(s.value);
      }
      if (r.ok) setReport(r.value);
    };
    const readScan = async () => {
      const got = await api.scanState();
      if (live && got.ok) setProgress(got.value);
    };
    const refresh = async () => {
      await reread();
      await readScan();
    };
    void refresh();
    const subscriptions: Promise<Unlisten>[] = [
      listen("panel-shown", () => void refresh()),
      listen("report-changed", () => void reread()),
      listen("scan-running", (running) => (running ? void readScan() : setProgress(null))),
      listen("scan-progress", (payload) => {
        if (!payload) return;
        const { items: _items, ...rest } = payload;
        setProgress(rest);
      }),
    ];
    const onKey = (event: KeyboardEvent) => {
      const action = panelKey(event);
      if (!action) return;
      event.preventDefault();
      send(action);
    };
    window.addEventListener("keydown", onKey);
    return () => {
      live = false;
      window.removeEventListener("keydown", onKey);
      for (const s of subscriptions) void s.then((end) => end());
    };
  }, []);

  return <Panel report={report} progress={progress} send={send} />;
}
