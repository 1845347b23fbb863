// A started main store over a scripted bridge: start-up's commands answer at once with the given
// settings and report; everything else waits for the test.
import { afterEach, beforeEach, vi } from "vitest";
import { preloadParts } from "../../../app/parts";
import type { ScanReport, Settings } from "../../records";
import { createMainStore, type Extension, type Hooks, type MainStore } from "../index";
import { settingsOf } from "./fixtures";
import { installScripted, settle, type Auto, type Scripted } from "./scripted";

export interface Launched extends MainStore {
  bridge: Scripted;
}

export interface LaunchOptions {
  settings?: Settings | Error;
  report?: ScanReport | null;
  auto?: Auto;
  hooks?: Partial<Hooks>;
  // Features that bring their own actions (the clean-up flow).
  extensions?: Extension[];
}

// Every store launched in a test file, ended after each test.
const launched: Launched[] = [];

// Fake timers for each test of the file, and every store it launched ended after it.
export function disposeAfterEach(): void {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    for (const app of launched.splice(0)) {
      app.dispose();
      app.bridge.remove();
    }
    vi.useRealTimers();
  });
}

export async function launch(options: LaunchOptions = {}): Promise<Launched> {
  const settings = options.settings ?? settingsOf();
  const auto: Auto = {
    discard_all_previews: null,
    discard_preview: null,
    get_settings: () => {
      if (settings instanceof Error) throw settings;
      return settings;
    },
    last_report: options.report ?? null,
    recovery_notices: [],
    system_language: "en",
    policy: { managed: { allow_permanent_delete: null, allow_command_line_clean: null, allow_agent_requests: null }, settings_error: null },
    macos_version: "15.1",
    take_offer: null,
    session_usage: {},
    ...options.auto,
  };
  // A command given as undefined waits for the test instead.
  for (const [name, answer] of Object.entries(auto)) if (answer === undefined) delete auto[name];
  const bridge = installScripted(auto);
  // The window's views and sheets that load on first use are there from the start, as they are
  // once the page has been idle, so that a test draws any of them at once.
  await preloadParts();
  const main = createMainStore(options.hooks, options.extensions);
  await main.actions.startUp();
  await settle();
  const app = { ...main, bridge };
  launched.push(app);
  return app;
}
