// @vitest-environment node
// The words that name the system, in every catalogue: built for macOS the texts keep the Mac's
// words; built for any other system each one shows its other form, and that form names no Mac,
// macOS, Finder or iCloud in any language.
import { afterAll, describe, expect, it, onTestFinished } from "vitest";
import { installCatalogues } from "./catalogues";
import { type Key } from "./en";
import { selectLanguage, translate } from "./index";
import { OTHER_SYSTEM_TEXTS, setSystemForTest, type System } from "./system";
import { interfaceDir, listFiles, readText } from "./testing/node.mjs";

const folder = `${interfaceDir}/src/lib/i18n/catalogues`;
const catalogues = Object.fromEntries(
  listFiles(folder)
    .filter((f) => f.endsWith(".json"))
    .map((f) => [f.replace(/\.json$/, ""), JSON.parse(readText(`${folder}/${f}`)) as Record<string, string>]),
);
const PAIRS = Object.entries(OTHER_SYSTEM_TEXTS) as [Key, Key][];
const MAC_WORDS = /\bMacs?\b|macOS|Finder|iCloud|访达|⌘|⌥|⌃/;
const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

function builtFor(system: System) {
  const before = setSystemForTest(system);
  onTestFinished(() => void setSystemForTest(before));
}

afterAll(async () => {
  installCatalogues({});
  await selectLanguage("en");
});

describe("texts that name the system", () => {
  it("pair each Mac text with another form that keeps its placeholders and names no Mac", () => {
    for (const [mac, other] of PAIRS) {
      expect(placeholders(other), other).toEqual(placeholders(mac));
      expect(other, mac).not.toMatch(MAC_WORDS);
    }
  });

  it.each(["en", ...Object.keys(catalogues)])("in %s, built for macOS show the Mac's words and built for Linux their other form", async (code) => {
    installCatalogues(Object.fromEntries(Object.entries(catalogues).map(([c, texts]) => [c, async () => texts])));
    await selectLanguage(code);
    const texts = catalogues[code] ?? {};
    for (const [mac, other] of PAIRS) {
      builtFor("macos");
      expect(translate(mac)).toBe(texts[mac] ?? mac);
      builtFor("linux");
      const shown = translate(other);
      expect(translate(mac), mac).toBe(shown);
      expect(shown, `${code}: ${other}`).not.toMatch(MAC_WORDS);
    }
  });
});
