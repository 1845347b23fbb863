export const interfaceDir: string;
export function tempDir(): string;
export function removeDir(path: string): void;
export function writeText(path: string, text: string): void;
export function readText(path: string): string;
export function listFiles(dir: string): string[];
export function run(command: string, args: string[], cwd?: string): Promise<{ code: number | null; stdout: string; stderr: string }>;
export function buildPage(dir: string, catalogues: Record<string, Record<string, string>>, main: string): Promise<string>;
export function serve(root: string): Promise<{ url: string; requested: string[]; close(): Promise<void> }>;

export interface Page {
  goto(url: string): Promise<unknown>;
  evaluate<R, A = undefined>(fn: (arg: A) => R | Promise<R>, arg?: A): Promise<R>;
  waitForFunction(fn: () => unknown): Promise<unknown>;
  setDefaultTimeout(timeout: number): void;
}
export interface Browser {
  newPage(options?: { locale?: string; reducedMotion?: "reduce" | "no-preference" }): Promise<Page>;
  close(): Promise<void>;
}
export function launchChromium(): Promise<Browser>;
