// How an item comes back after it is cleaned: rebuilt by a build, reinstalled, or downloaded again.
import type { Key } from "../../lib/i18n";
import type { IconName } from "../../ui/icons";

export type Recreation = "rebuild" | "reinstall" | "download";

// Caches that nothing brings back by itself.
const CACHES_GONE_FOR_GOOD = new Set([
  "Xcode archive",
  "Old JetBrains IDE settings",
  "Old JetBrains IDE logs",
  "Old Android Studio settings",
  "Old Android Studio logs",
  "VS Code state of a gone folder",
  "Simulator logs",
  "Copilot CLI logs",
  "Unfinished Claude Code plugin download",
  "Codex temporary repository",
]);

// Caches a build fills again without a download.
const CACHES_REBUILT = new Set([
  "Gradle jars",
  "Gradle transforms",
  "Gradle build cache",
  "Gradle Kotlin DSL",
  "Gradle Groovy DSL",
  "Gradle scripts",
  "Gradle API jars",
  "Gradle catalog accessors",
  "Gradle file hashes",
  "Gradle compile analysis",
  "Gradle metadata rules",
  "Gradle task history",
  "Gradle version",
  "Gradle daemon logs",
  "Go build cache",
  "sccache",
  "ccache",
  "Metro cache",
  "Haste map",
  "Jest cache",
  "Bazel output",
  "JetBrains IDE cache",
  "Android Studio cache",
  "VS Code cached data",
]);

const BUILT = new Set(["target", ".next", ".turbo", "dist", "build", "DerivedData", "__pycache__", ".build"]);
const INSTALLED = new Set(["node_modules", ".venv", "vendor", ".terraform"]);

export function recreationLabel(item: { selKind: string; kind: string }): Recreation | null {
  if (item.selKind === "cache") {
    if (CACHES_GONE_FOR_GOOD.has(item.kind)) return null;
    return CACHES_REBUILT.has(item.kind) ? "rebuild" : "download";
  }
  if (BUILT.has(item.kind)) return "rebuild";
  if (INSTALLED.has(item.kind)) return "reinstall";
  return null;
}

export interface RecreationText {
  badge: Key;
  long: Key;
  icon: IconName;
}

export const RECREATION_TEXTS: Readonly<Record<Recreation, RecreationText>> = {
  rebuild: { badge: "rebuilt by a build", long: "Comes back with the next build, no download", icon: "repair" },
  reinstall: { badge: "reinstalled", long: "Comes back with the next install, from the package cache when it is there", icon: "reset" },
  download: { badge: "downloaded again", long: "Downloaded again when needed", icon: "globe" },
};
