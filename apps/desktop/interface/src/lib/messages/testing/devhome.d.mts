export interface Manifest {
  home: string;
  roots: string[];
  artifacts: { path: string; kind: string; outside_links: boolean }[];
  worktrees: { path: string; link_state: string; operation: string }[];
  repositories: { path: string; work: string }[];
}
export function generatorProgram(): string | null;
export function generateHome(program: string, options?: { seed?: number; scale?: number }): Promise<Manifest & { remove(): void }>;
export function git(cwd: string, ...args: string[]): string;
export function writeFile(path: string, text: string): void;
export function exists(path: string): boolean;
export function removeDir(path: string): void;
export function joinPath(...parts: string[]): string;
export function sleepIn(cwd: string): { pid: number; kill(): void };
