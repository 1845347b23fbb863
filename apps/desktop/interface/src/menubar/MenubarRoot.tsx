// The menu-bar panel's root: keeps its own copy of the settings, the report and the scan state,
// follows the theme of its settings, and re-reads them when the panel is shown or a scan starts
// or ends. Its subscriptions end when it closes.
import { useEffect, useState } from "react";
import { api } from "../lib/commands";
import { listen, type Unlisten } from "../lib/ipc";
import type { ScanReport, Settings } from "../lib/records";
import { followAppearance } from "../lib/theme";

type ScanState = Awaited<ReturnType<typeof api.scanState>>;

export function MenubarRoot() {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [, setReport] = useState<ScanReport | null>(null);
  const [, setScan] = useState<ScanState | null>(null);

  const appearance = settings?.appearance;
  useEffect(() => (appearance ? followAppearance(appearance) : undefined), [appearance]);

  useEffect(() => {
    let live = true;
    const reread = async () => {
      const [s, r] = await Promise.all([api.getSettings(), api.lastReport()]);
      if (!live) return;
      if (s.ok) setSettings(s.value);
      setReport(r.ok ? r.value : null);
    };
    const readScan = async () => {
      const got = await api.scanState();
      if (live) setScan(got);
    };
    void reread();
    void readScan();
    const subscriptions: Promise<Unlisten>[] = [
      listen("panel-shown", () => void Promise.all([reread(), readScan()])),
      listen("report-changed", () => void reread()),
      listen("scan-running", (running) => (running ? void readScan() : setScan(null))),
    ];
    return () => {
      live = false;
      for (const s of subscriptions) void s.then((end) => end());
    };
  }, []);

  return <div className="panel-card" data-part="panel" />;
}
