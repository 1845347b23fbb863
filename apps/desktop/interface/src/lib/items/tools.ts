// The names developer tools are shown by.
import { t, type Key } from "../i18n";

const TOOL_NAMES: Readonly<Record<string, Key | { plain: string }>> = {
  docker: "Docker",
  simulator: "Simulator",
  rustup: "Rust toolchain",
  // A program's own name, the same in every language.
  git: { plain: "git" },
  go: "Go",
  brew: "Homebrew",
  conda: "conda",
  ollama: "Ollama model",
  xcode: "Xcode",
  codex: "Codex sessions",
  "codex-runtime": "Codex runtime",
  opencode: "OpenCode sessions",
  vm: "Virtual machine",
  podman: "Podman image",
  backup: "Device backup",
  nix: "nix",
  macports: "MacPorts",
};

// The display name of a tool entry's `tool`; a tool without one shows its own text.
export function toolName(tool: string): string {
  if (!Object.hasOwn(TOOL_NAMES, tool)) return tool;
  const name = TOOL_NAMES[tool];
  return typeof name === "string" ? t(name) : name.plain;
}
