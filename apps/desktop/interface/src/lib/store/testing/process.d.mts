export interface HostOptions {
  report?: string;
  data?: string;
  home?: string;
  env?: Record<string, string>;
  path?: string[];
  systemRoot?: string;
}
export interface HostProcess {
  origin: string;
  token: string;
  home: string;
  data: string;
  pid: number;
  recorded(): Record<string, unknown>[];
  kill(): Promise<void>;
  stop(): Promise<void>;
}
export function skipWithout(missing: boolean, what: string): boolean;
export function hostProgram(): string | null;
export function standinProgram(): string | null;
export function hostEnvironment(home: string, options?: Pick<HostOptions, "env" | "path">): Record<string, string>;
export function startHostProcess(program: string, options?: HostOptions): Promise<HostProcess>;
export function alive(pid: number): boolean;
export function descendants(pids: number[]): number[];
export function joinPath(...parts: string[]): string;
export function makeDir(path: string): void;
export function writeText(path: string, text: string): void;
export function readText(path: string): string;
export function runGit(cwd: string, ...args: string[]): string;
export function movePath(from: string, to: string): void;
export function removePath(path: string): void;
export interface GeneratedHome {
  home: string;
  roots: string[];
  artifacts: { path: string; kind: string; outside_links: boolean }[];
  [field: string]: unknown;
  remove(): void;
}
export function devhomeProgram(): string | null;
export function generateHome(program: string, options?: { scale?: number; seed?: number }): Promise<GeneratedHome>;
