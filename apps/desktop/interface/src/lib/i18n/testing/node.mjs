// What the interface's tests do outside the page: temporary folders, real processes, a build of a
// small page, a static server that notes what is fetched, and Chromium.
import { spawn } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

export const interfaceDir = fileURLToPath(new URL("../../../../", import.meta.url));

export function tempDir() {
  return mkdtempSync(join(tmpdir(), "quorvel-interface-"));
}

export function removeDir(path) {
  rmSync(path, { recursive: true, force: true });
}

export function writeText(path, text) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

export function readText(path) {
  return readFileSync(path, "utf8");
}

// The names of the files in `dir`, sorted.
export function listFiles(dir) {
  return readdirSync(dir, { withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => e.name)
    .sort();
}

export function run(command, args, cwd = interfaceDir) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { cwd, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    child.on("error", reject);
    child.on("close", (code) => resolve({ code, stdout, stderr }));
  });
}

// Builds a page in `dir` from a copy of the interface's text and format code, with `catalogues`
// (code to JSON object) as its language files and `main` as its entry script. Gives the folder built.
export async function buildPage(dir, catalogues, main) {
  const { build } = await import("vite");
  // The interface's own catalogue files stay behind: the page has the languages given and no other.
  const ownCatalogue = /[\\/]catalogues[\\/][^\\/]+\.json$/;
  for (const part of ["i18n", "format"]) {
    const filter = (source) => !ownCatalogue.test(source);
    cpSync(join(interfaceDir, "src/lib", part), join(dir, "src/lib", part), { recursive: true, filter });
  }
  for (const [code, texts] of Object.entries(catalogues)) {
    writeText(join(dir, `src/lib/i18n/catalogues/${code}.json`), JSON.stringify(texts));
  }
  writeText(join(dir, "src/main.ts"), main);
  const page = '<!doctype html><html lang="en"><body><script type="module" src="/src/main.ts"></script></body></html>';
  writeText(join(dir, "index.html"), page);
  const outDir = join(dir, "dist");
  const options = { outDir, modulePreload: false };
  await build({ root: dir, configFile: false, logLevel: "silent", base: "./", build: options });
  return outDir;
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".json": "application/json" };

// Serves `root` on a free local port and notes every path asked for.
export function serve(root) {
  const requested = [];
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname));
    requested.push(path);
    const file = path === "/" ? "/index.html" : path;
    try {
      const body = readFileSync(join(root, file));
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        requested,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

// Starts the machine's Chromium without a window.
export async function launchChromium() {
  const { chromium } = await import("playwright-core");
  return chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
}
