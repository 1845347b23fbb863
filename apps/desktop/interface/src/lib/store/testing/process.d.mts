export function hostProgram(): string | null;
export function startHostProcess(program: string): Promise<{ origin: string; token: string; home: string; data: string; stop(): Promise<void> }>;
export function joinPath(...parts: string[]): string;
export function makeDir(path: string): void;
export function writeText(path: string, text: string): void;
export function readText(path: string): string;
