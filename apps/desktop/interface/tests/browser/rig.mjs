// The browser rig: a test host on a fresh home per test, Debian's Chromium driven by
// playwright-core, and the page loaded from the host with the bridge shim installed.
//
// QUORVEL_TEST_HOST names the test host program (default: the Debug build of this worktree);
// QUORVEL_CHROMIUM the browser (default /usr/bin/chromium); QUORVEL_INTERFACE_DIST the built
// interface (default dist/ beside package.json). When the host does not serve this build itself,
// the rig serves dist/ at the host's address with the host's own security policy header.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const project = resolve(here, "../..");
const hostProgram = process.env.QUORVEL_TEST_HOST ?? resolve(project, "../../../build/test/apps/desktop/quorvel-test-host");
const browserProgram = process.env.QUORVEL_CHROMIUM ?? "/usr/bin/chromium";
const dist = process.env.QUORVEL_INTERFACE_DIST ?? join(project, "dist");
const shimSource = readFileSync(join(here, "shim.js"), "utf8").trim().replace(/;$/, "");

// Starts a test host on a new empty home. Resolves once it listens: {origin, token, home, stop}.
export async function startHost() {
  const home = mkdtempSync(join(tmpdir(), "quorvel-browser-home-"));
  const child = spawn(hostProgram, ["--home", home], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((ok, fail) => {
    child.once("error", fail);
    child.once("exit", (code) => fail(new Error(`the test host ended with ${code} before listening`)));
    lines.once("line", ok);
  });
  const m = /^listening on (http:\/\/127\.0\.0\.1:\d+) token (\S+)$/.exec(first);
  if (!m) {
    child.kill("SIGTERM");
    throw new Error(`the test host said: ${first}`);
  }
  const exited = new Promise((ok) => child.once("exit", ok));
  return {
    origin: m[1],
    token: m[2],
    home,
    async stop() {
      child.kill("SIGTERM");
      await exited;
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  if (!existsSync(browserProgram)) throw new Error(`no browser at ${browserProgram}`);
  // launch() starts from a fresh temporary profile each time.
  return chromium.launch({
    executablePath: browserProgram,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run"],
  });
}

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png" };

// Whether the host already serves this build of the interface.
async function hostServesBuild(host) {
  const response = await fetch(`${host.origin}/index.html`, { headers: { "X-Quorvel-Token": host.token } });
  const body = await response.text();
  return response.ok && body === readFileSync(join(dist, "index.html"), "utf8");
}

async function hostPolicy(host) {
  const response = await fetch(`${host.origin}/no-such-file`, { headers: { "X-Quorvel-Token": host.token } });
  const policy = response.headers.get("content-security-policy");
  if (!policy) throw new Error("the test host sent no content security policy");
  return policy;
}

// Serves dist/ at the host's address for everything but the command and event paths.
async function serveBuild(context, host) {
  const policy = await hostPolicy(host);
  const ours = (url) => url.origin === host.origin && !url.pathname.startsWith("/ipc/") && !url.pathname.startsWith("/events/");
  await context.route(ours, async (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = resolve(dist, "." + (path === "/" ? "/index.html" : path));
    if (!file.startsWith(dist + "/") || !existsSync(file)) {
      await route.fulfill({ status: 404, headers: { "Content-Security-Policy": policy }, body: "" });
      return;
    }
    await route.fulfill({
      status: 200,
      headers: { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Content-Security-Policy": policy },
      body: readFileSync(file),
    });
  });
}

// A fresh context (empty storage, the given colour preference, reduced motion) with the shim,
// and `storage` written into local storage before the page's first script.
export async function newContext(browser, host, { colorScheme = "light", storage = {} } = {}) {
  const context = await browser.newContext({ colorScheme, reducedMotion: "reduce" });
  const params = { token: host.token, version: "0.9.0", home: host.home };
  await context.addInitScript(`${shimSource}(${JSON.stringify(params)});`);
  if (Object.keys(storage).length > 0) {
    await context.addInitScript(`(() => { for (const [k, v] of Object.entries(${JSON.stringify(storage)})) localStorage.setItem(k, v); })();`);
  }
  if (!(await hostServesBuild(host))) await serveBuild(context, host);
  return context;
}

// The address of the page: "index.html" or "index.html?view=menubar".
export function pageUrl(host, view) {
  return `${host.origin}/index.html${view ? `?view=${view}` : ""}`;
}

// Holds every call of `command` from the page until `release()`; `asked` resolves at the first.
export async function holdCommand(context, command) {
  let release;
  const released = new Promise((ok) => (release = ok));
  let asked;
  const first = new Promise((ok) => (asked = ok));
  await context.route(
    (url) => url.pathname.endsWith(`/ipc/main/${command}`) || url.pathname.endsWith(`/ipc/menubar/${command}`),
    async (route) => {
      asked();
      await released;
      await route.continue();
    },
  );
  return { asked: first, release };
}

// The commands the page called, in order, as they left it.
export function recordCommands(page) {
  const called = [];
  page.on("request", (request) => {
    const m = /\/ipc\/[^/]+\/([^/?]+)/.exec(new URL(request.url()).pathname);
    if (m) called.push(m[1]);
  });
  return called;
}
