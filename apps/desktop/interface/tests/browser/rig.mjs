// The browser rig: a test host on a fresh home per test, Debian's Chromium driven by
// playwright-core, and the page loaded from the host with the bridge shim installed.
//
// QUORVEL_TEST_HOST names the test host program (default: the Debug build of this worktree);
// QUORVEL_CHROMIUM the browser (default /usr/bin/chromium); QUORVEL_INTERFACE_DIST the built
// interface (default dist/ beside package.json); QUORVEL_STANDIN the test kit's stand-in program.
// When the host does not serve this build itself, the rig serves dist/ at the host's address with
// the host's own security policy header.
//
// The host runs on an environment the rig builds (HOME the test's, no XDG_* folder, stand-in
// folders first on PATH) and records what `copy_text` and `reveal` received instead of reaching
// the clipboard and the file manager (`recorded()`). A report given with `report` is held only
// until the host's first scan, and only `last_report` answers with it: the program never previews
// or cleans from it. A test that previews or cleans therefore scans a real home: files it writes,
// or one made with gen_devhome.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, afterEach, before, beforeEach } from "node:test";
import { chromium } from "playwright-core";
import { alive, hostProgram, standinProgram, startHostProcess } from "../../src/lib/store/testing/process.mjs";

export { alive, descendants, standinProgram } from "../../src/lib/store/testing/process.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const project = resolve(here, "../..");
const browserProgram = process.env.QUORVEL_CHROMIUM ?? "/usr/bin/chromium";
const dist = process.env.QUORVEL_INTERFACE_DIST ?? join(project, "dist");
// How long one case may take before it counts as stuck. A passing case never comes near it.
export const CASE_LIMIT_MS = 180_000;
// How long one wait of a page may take: less than a case, so a stuck wait says which it was.
export const WAIT_LIMIT_MS = CASE_LIMIT_MS - 20_000;
const shimSource = readFileSync(join(here, "shim.js"), "utf8").trim().replace(/;$/, "");

// Starts a test host and resolves once it listens. Options: `report` (a report file the host
// holds), `data` (its data folder, else the one in its home), `home` (else a new one, removed
// afterwards), `env` (variables added to the built environment), `path` (stand-in folders put
// first on PATH), `systemRoot` (the folder it reads the organisation's policy under), `wrap` (a
// command the host is started under, e.g. `setpriv` without some capabilities). Gives
// {origin, token, home, data, pid, recorded(), kill(), stop()}: `kill()` ends it and every
// process it started at once, `stop()` asks it to stop; both remove its files.
export async function startHost(options = {}) {
  const program = hostProgram();
  if (!program) throw new Error("no test host: build quorvel-test-host or set QUORVEL_TEST_HOST");
  return startHostProcess(program, options);
}

// Calls `command` of the window `label` on the host as a page would: its reply, or a rejection
// with its error text.
export async function call(host, command, args = {}, label = "main") {
  const response = await fetch(`${host.origin}/ipc/${label}/${command}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Quorvel-Token": host.token },
    body: JSON.stringify(args),
  });
  const text = await response.text();
  let value = text;
  try {
    value = JSON.parse(text);
  } catch {
    // a refusal before the command ran is plain text
  }
  if (response.ok) return value;
  throw new Error(typeof value === "string" ? value : text);
}

// The set-up and tear-down of a file's cases: one browser for the file, and the hosts and
// contexts made through `startHost` and `newContext` of what it gives. What a case (or its
// `beforeEach`) makes ends after that case, what a `before` hook makes after the file: first the
// contexts close, then the hosts are killed with every process they started, or with `stop: true`
// asked to stop. Called before the file's own hooks. Gives {browser, startHost(options),
// newContext(host, options)}: `browser` is there once the file's `before` hooks have run, and
// `newContext` waits for it (the runner starts a file's `before` hooks without waiting for the
// one before).
export function useCases({ stop = false } = {}) {
  let browser;
  let launching;
  const launch = () => (launching ??= launchBrowser());
  let inCase = false;
  const ofCase = { hosts: [], contexts: [] };
  const ofFile = { hosts: [], contexts: [] };
  const made = () => (inCase ? ofCase : ofFile);
  const end = async ({ hosts, contexts }) => {
    for (const context of contexts.splice(0)) await context.close();
    for (const host of hosts.splice(0)) await (stop ? host.stop() : host.kill());
  };
  before(async () => {
    browser = await launch();
  });
  beforeEach(() => {
    inCase = true;
  });
  afterEach(async () => {
    inCase = false;
    await end(ofCase);
  });
  after(async () => {
    await end(ofFile);
    await browser?.close();
  });
  return {
    get browser() {
      return browser;
    },
    async startHost(options) {
      const host = await startHost(options);
      made().hosts.push(host);
      return host;
    },
    async newContext(host, options) {
      const context = await newContext(await launch(), host, options);
      made().contexts.push(context);
      return context;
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

// Serves `folder` (dist/ unless given) at the host's address for everything but the command and
// event paths.
async function serveBuild(context, host, folder = dist) {
  const policy = await hostPolicy(host);
  const ours = (url) => url.origin === host.origin && !url.pathname.startsWith("/ipc/") && !url.pathname.startsWith("/events/");
  await context.route(ours, async (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = resolve(folder, "." + (path === "/" ? "/index.html" : path));
    if (!file.startsWith(folder + "/") || !existsSync(file)) {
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
// and `storage` written into local storage before the page's first script. `build` serves another
// build of the interface (a test-only build) in place of the one the host carries.
export async function newContext(browser, host, { colorScheme = "light", storage = {}, build = null } = {}) {
  const context = await browser.newContext({ colorScheme, reducedMotion: "reduce" });
  // A page's loads and waits get nearly as long as a case does, not the browser driver's 30 s:
  // beside a full build, a page that is merely slow must not fail as one that is stuck. A wait
  // that is stuck ends just before its case does, so that the failure names what it waited for.
  context.setDefaultTimeout(WAIT_LIMIT_MS);
  const params = { token: host.token, version: "0.9.0", home: host.home };
  await context.addInitScript(`${shimSource}(${JSON.stringify(params)});`);
  if (Object.keys(storage).length > 0) {
    await context.addInitScript(`(() => { for (const [k, v] of Object.entries(${JSON.stringify(storage)})) localStorage.setItem(k, v); })();`);
  }
  if (build) await serveBuild(context, host, resolve(build));
  else if (!(await hostServesBuild(host))) await serveBuild(context, host);
  return context;
}

// The address of the page, "index.html" or "index.html?view=menubar", with the run's token: the
// host answers it with a cookie that the page's own requests then carry.
export function pageUrl(host, view) {
  const query = new URLSearchParams(view ? { view, token: host.token } : { token: host.token });
  return `${host.origin}/index.html?${query}`;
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

// Runs git with `args`; gives what it printed, trimmed.
export const git = (...args) => execFileSync("git", args, { encoding: "utf8" }).trim();

// Commits everything in the repository `dir` as the tests' author.
export function commitAll(dir, message) {
  git("-C", dir, "add", ".");
  git("-C", dir, "-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", message);
}

// Every entry under `path`, and `path` itself, last changed at `when`.
export function age(path, when) {
  for (const name of readdirSync(path)) {
    const p = join(path, name);
    if (statSync(p).isDirectory()) age(p, when);
    utimesSync(p, when, when);
  }
  utimesSync(path, when, when);
}

// A git project `code`/`name` whose one commit holds a package.json and a .gitignore of
// node_modules and build, with `files` ({relative path: text}) written after it; gives its folder.
export function gitProject(code, name, files = {}) {
  const dir = join(code, name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "package.json"), "{}");
  writeFileSync(join(dir, ".gitignore"), "node_modules\nbuild\n");
  git("init", "-q", "-b", "main", dir);
  commitAll(dir, "first");
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(join(dir, rel, ".."), { recursive: true });
    writeFileSync(join(dir, rel), text);
  }
  return dir;
}

// The repository ~/code/app on `home`, its first commit holding a README and a .gitignore of
// .claude/, pushed to the bare remote ~/remote.git (whose HEAD names main) as origin/main, which
// main tracks. Gives {code, repo, remote}.
export function repositoryWithRemote(home) {
  const code = join(home, "code");
  const repo = join(code, "app");
  const remote = join(home, "remote.git");
  git("init", "-q", "--bare", "-b", "main", remote);
  mkdirSync(repo, { recursive: true });
  git("init", "-q", "-b", "main", repo);
  writeFileSync(join(repo, "README.md"), "app\n");
  writeFileSync(join(repo, ".gitignore"), ".claude/\n");
  commitAll(repo, "first");
  git("-C", repo, "remote", "add", "origin", remote);
  git("-C", repo, "push", "-q", "-u", "origin", "main");
  git("-C", repo, "remote", "set-head", "origin", "main");
  return { code, repo, remote };
}

// Chooses `roots` as the host's scan folders and marks it onboarded, as the welcome screen does;
// `extra` holds other settings stored with them.
export async function onboard(host, roots, extra = {}) {
  const settings = await call(host, "get_settings");
  return call(host, "save_settings", { settings: { ...settings, roots, onboarded: true, ...extra } });
}

// Confirms the open clean-up sheet as a user would: "Include anyway" on each item left out for a
// look first, then the confirm button, clicked or held as the sheet asks; resolves once the sheet
// has gone.
export async function confirmCleanupSheet(page) {
  const sheet = page.locator('.cl[data-phase="confirm"]');
  await sheet.waitFor();
  for (const ack of await sheet.locator(".cl-out .cl-ack").all()) await ack.click();
  const go = sheet.locator(".cl-foot .btn.dark:not(:disabled), .cl-foot .btn.hold:not(:disabled)").first();
  await go.waitFor();
  if ((await go.getAttribute("class")).includes("hold")) {
    const box = await go.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.locator(".cl").waitFor({ state: "detached" });
    await page.mouse.up();
  } else {
    await go.click();
    await page.locator(".cl").waitFor({ state: "detached" });
  }
}
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

function end(pid) {
  try {
    process.kill(pid, "SIGKILL");
  } catch {
    // already gone
  }
}

// Runs the test kit's stand-in as the agent CLI `name` (copied into `bin`) in `cwd` until
// `stop()`, as a session the host finds in the process table. Gives {pid, stop()}.
export function startAgent(bin, name, cwd) {
  const program = standinProgram();
  if (!program) throw new Error("no stand-in program: build quorvel-standin or set QUORVEL_STANDIN");
  mkdirSync(bin, { recursive: true });
  copyFileSync(program, join(bin, name));
  chmodSync(join(bin, name), 0o755);
  const child = spawn(join(bin, name), [], { cwd, env: { STANDIN_SLEEP_MS: "3600000" }, stdio: "ignore" });
  const orphan = () => end(child.pid);
  process.once("exit", orphan);
  return {
    pid: child.pid,
    stop() {
      process.removeListener("exit", orphan);
      end(child.pid);
    },
  };
}

// Starts a process as an agent leaves one behind: a Node server listening on a local port in
// `cwd`, adopted by the system once the shell of its own process group has ended. Gives {pid,
// port, stop()}; `stop()` ends it when it still runs.
export async function startLeftBehind(cwd) {
  const server = "const s = require('net').createServer().listen(0, '127.0.0.1', () => console.log(s.address().port));";
  const portFile = join(tmpdir(), `quorvel-port-${process.pid}-${Date.now()}`);
  const pid = Number(
    execFileSync("setsid", ["sh", "-c", 'node -e "$1" </dev/null >"$2" 2>/dev/null & echo $!', "sh", server, portFile], { cwd, encoding: "utf8" }).trim(),
  );
  const orphan = () => end(pid);
  process.once("exit", orphan);
  for (let i = 0; i < 200 && !(existsSync(portFile) && readFileSync(portFile, "utf8").includes("\n")); i++) await sleep(25);
  const port = Number(readFileSync(portFile, "utf8").trim());
  rmSync(portFile, { force: true });
  if (!port) throw new Error("the left-behind server never listened");
  return {
    pid,
    port,
    stop() {
      process.removeListener("exit", orphan);
      if (alive(pid)) end(pid);
    },
  };
}
