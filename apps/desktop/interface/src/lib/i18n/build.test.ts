// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { KEYS } from "./en";
import { catalogueProblems } from "./parity";
import { PLURAL_PAIRS } from "./plurals";
import { interfaceDir, readText, removeDir, run, tempDir, writeText } from "./testing/node.mjs";

// Only a stuck run is this slow.
const SLOW = 180_000;
const pluralKeys = new Set<string>(PLURAL_PAIRS.map((p) => p[1]));

// A stand-in language: every key bracketed, its plural keys with `forms` forms.
function pseudo(forms = 1): Record<string, string> {
  const texts: Record<string, string> = {};
  for (const key of KEYS) {
    const form = `⟦${key}⟧`;
    texts[key] = pluralKeys.has(key) ? Array(forms).fill(form).join(" | ") : form;
  }
  return texts;
}

function edited(base: Record<string, string>, change: (t: Record<string, string>) => void) {
  const copy = { ...base };
  change(copy);
  return copy;
}

type Run = Awaited<ReturnType<typeof run>>;

// One compiler run over both files, and one run of the catalogue script over every folder: each
// spawn costs seconds on a busy machine, so the cases share them.
let dir: string;
let typeChecked: Promise<Run>;
let cataloguesChecked: Promise<Run>;
const lib = `${interfaceDir}/src/lib/i18n/index`;

beforeAll(() => {
  dir = tempDir();
  const project = JSON.parse(readText(`${interfaceDir}/tsconfig.json`));
  writeText(
    `${dir}/types/good.ts`,
    `import { t, translatePlural } from "${lib}";\n` +
      `t("Couldn’t reach the clipboard. Nothing was copied.");\n` +
      `translatePlural(2, "{n} item", "{n} items");\n`,
  );
  writeText(
    `${dir}/types/bad.ts`,
    `import { t, translatePlural } from "${lib}";\n` +
      `t("Couldn't reach the clipboard. Nothing was copied.");\n` +
      `translatePlural(2, "{n} item", "{n} folders");\n`,
  );
  const config = { compilerOptions: { ...project.compilerOptions, types: [] }, files: ["good.ts", "bad.ts"] };
  writeText(`${dir}/types/tsconfig.json`, JSON.stringify(config));
  typeChecked = run(`${interfaceDir}/node_modules/.bin/tsc`, ["-p", `${dir}/types/tsconfig.json`]);

  writeText(`${dir}/catalogues/ru.json`, JSON.stringify(pseudo(4)));
  writeText(`${dir}/catalogues/zh-hant.json`, JSON.stringify(pseudo()));
  writeText(`${dir}/catalogues/uk.json`, JSON.stringify(edited(pseudo(4), (t) => delete t["Storage"])));
  writeText(`${dir}/catalogues/de.json`, "{ not json");
  cataloguesChecked = run("node", ["scripts/check-catalogues.mjs", `${dir}/catalogues`, `${interfaceDir}/src/lib/i18n/catalogues`]);
});
afterAll(async () => {
  await Promise.allSettled([typeChecked, cataloguesChecked]);
  removeDir(dir);
});

describe("texts that are no key", () => {
  it(
    "fail the type check, while the English keys and listed pairs pass",
    async () => {
      const checked = await typeChecked;
      expect(checked.stderr).toBe("");
      expect(checked.code).not.toBe(0);
      const errors = checked.stdout.split("\n").filter((l) => l.includes("error TS"));
      expect(errors).toHaveLength(2);
      expect(errors[0]).toMatch(/bad\.ts\(2,3\).*Couldn't reach/);
      expect(errors[1]).toMatch(/bad\.ts\(3,.*"\{n\} folders"/);
    },
    SLOW,
  );
});

describe("catalogue parity", () => {
  it.each([
    ["a complete pseudo-language", "de", pseudo(), []],
    ["Russian with four forms per plural key", "ru", pseudo(4), []],
    ["a missing key", "de", edited(pseudo(), (t) => delete t["Ready"]), ["de: missing: Ready"]],
    ["a key English doesn't have", "de", edited(pseudo(), (t) => (t["Readdy"] = "x")), ["de: no such key: Readdy"]],
    ["an empty text", "fr", edited(pseudo(), (t) => (t["Ready"] = " ")), ["fr: empty: Ready"]],
    ["a lost placeholder", "fr", edited(pseudo(), (t) => (t["Removed {path}"] = "Supprimé")), ["fr: placeholders differ from path: Removed {path}"]],
    ["a renamed placeholder", "fr", edited(pseudo(), (t) => (t["Removed {path}"] = "Supprimé {chemin}")), ["fr: placeholders differ from path: Removed {path}"]],
    ["one form where Polish has four", "pl", pseudo(1), expect.arrayContaining(["pl: 1 forms where 4 belong: {n} items"])],
    ["three forms in Ukrainian", "uk", edited(pseudo(4), (t) => (t["{n} items"] = "a {n} | b {n} | c {n}")), ["uk: 3 forms where 4 belong: {n} items"]],
    ["a form without its count", "ru", edited(pseudo(4), (t) => (t["{n} items"] = "{n} a | {n} b | c | {n} d")), ["ru: placeholders differ from n: {n} items"]],
    ["an empty form", "ru", edited(pseudo(4), (t) => (t["{n} items"] = "{n} a |  | {n} c | {n} d")), ["ru: an empty form: {n} items"]],
    ["forms in a language with one", "de", edited(pseudo(), (t) => (t["{n} items"] = "{n} a | {n} b")), ["de: 2 forms where 1 belong: {n} items"]],
    ["forms on a key that isn't counted", "ru", edited(pseudo(4), (t) => (t["Ready"] = "a | b")), ["ru: 2 forms where 1 belong: Ready"]],
    ["a value that isn't text", "de", edited(pseudo(), (t) => ((t as Record<string, unknown>)["Ready"] = 3)), ["de: not a text: Ready"]],
    ["a language the interface doesn't have", "pt-pt", pseudo(), ["pt-pt: not one of the interface's languages"]],
    ["a key named like an object's member", "de", { ...pseudo(), ...JSON.parse('{"__proto__": "x"}') }, ["de: no such key: __proto__"]],
    ["a list", "de", [] as unknown as Record<string, string>, ["de: not a JSON object"]],
  ])("%s", (_, code, catalogue, problems) => {
    expect(catalogueProblems(code, catalogue)).toEqual(problems);
  });

  it(
    "is run over every catalogue file by the build's script, which fails on any problem and finds none in what the interface carries",
    async () => {
      const checked = await cataloguesChecked;
      expect(checked.code).toBe(1);
      expect(checked.stderr.trim().split("\n")).toEqual([expect.stringMatching(/^de: not valid JSON/), "uk: missing: Storage"]);
      expect(checked.stdout).toMatch(/^\d+ catalogues checked, 2 problems$/m);
    },
    SLOW,
  );
});
