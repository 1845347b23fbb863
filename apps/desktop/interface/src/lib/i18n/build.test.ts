// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { KEYS } from "./en";
import { catalogueProblems } from "./parity";
import { PLURAL_PAIRS } from "./plurals";
import { interfaceDir, readText, removeDir, run, tempDir, writeText } from "./testing/node.mjs";

const SLOW = 60_000;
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

let dir: string;
beforeAll(() => {
  dir = tempDir();
});
afterAll(() => removeDir(dir));

describe("texts that are no key", () => {
  // Type-checks `body` with the interface's compiler options.
  async function typeCheck(name: string, body: string) {
    const project = JSON.parse(readText(`${interfaceDir}/tsconfig.json`));
    writeText(`${dir}/${name}/check.ts`, body);
    const config = { compilerOptions: { ...project.compilerOptions, types: [] }, files: ["check.ts"] };
    writeText(`${dir}/${name}/tsconfig.json`, JSON.stringify(config));
    return run(`${interfaceDir}/node_modules/.bin/tsc`, ["-p", `${dir}/${name}/tsconfig.json`]);
  }
  const lib = `${interfaceDir}/src/lib/i18n/index`;

  it(
    "fail the type check, while the English keys and listed pairs pass",
    async () => {
      const good = await typeCheck(
        "good",
        `import { t, translatePlural } from "${lib}";\n` +
          `t("Couldn’t reach the clipboard. Nothing was copied.");\n` +
          `translatePlural(2, "{n} item", "{n} items");\n`,
      );
      expect(good.stdout + good.stderr).toBe("");
      expect(good.code).toBe(0);

      const bad = await typeCheck(
        "bad",
        `import { t, translatePlural } from "${lib}";\n` +
          `t("Couldn't reach the clipboard. Nothing was copied.");\n` +
          `translatePlural(2, "{n} item", "{n} folders");\n`,
      );
      expect(bad.code).not.toBe(0);
      const errors = bad.stdout.split("\n").filter((l) => l.includes("error TS"));
      expect(errors).toHaveLength(2);
      expect(errors[0]).toMatch(/check\.ts\(2,3\).*Couldn't reach/);
      expect(errors[1]).toMatch(/check\.ts\(3,.*"\{n\} folders"/);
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
    "is run over every catalogue file by the build's script, which fails on any problem",
    async () => {
      writeText(`${dir}/catalogues-good/ru.json`, JSON.stringify(pseudo(4)));
      writeText(`${dir}/catalogues-good/zh-hant.json`, JSON.stringify(pseudo()));
      const good = await run("node", ["scripts/check-catalogues.mjs", `${dir}/catalogues-good`]);
      expect(good.stderr).toBe("");
      expect(good.code).toBe(0);

      writeText(`${dir}/catalogues-bad/ru.json`, JSON.stringify(pseudo(4)));
      writeText(`${dir}/catalogues-bad/uk.json`, JSON.stringify(edited(pseudo(4), (t) => delete t["Storage"])));
      writeText(`${dir}/catalogues-bad/de.json`, "{ not json");
      const bad = await run("node", ["scripts/check-catalogues.mjs", `${dir}/catalogues-bad`]);
      expect(bad.code).toBe(1);
      expect(bad.stderr.trim().split("\n")).toEqual([expect.stringMatching(/^de: not valid JSON/), "uk: missing: Storage"]);
    },
    SLOW,
  );

  it(
    "passes over the catalogues the interface carries",
    async () => {
      const shipped = await run("node", ["scripts/check-catalogues.mjs"]);
      expect(shipped.stderr).toBe("");
      expect(shipped.code).toBe(0);
    },
    SLOW,
  );
});
