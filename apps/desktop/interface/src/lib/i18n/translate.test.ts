import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installCatalogues } from "./catalogues";
import {
  currentLanguage,
  fill,
  normalizeTag,
  pickerLanguages,
  selectLanguage,
  setSystemLanguage,
  translate,
  translatePlural,
  translateWord,
} from "./index";

const RU = {
  "{n} item": "{n} элемент",
  "{n} items": "{n} элемент | {n} элемента | {n} элементов | {n} элемента",
  "Removed {path}": "Удалено: {path}",
  Ready: "Готово",
};
const PL = { "{n} item": "{n} element", "{n} items": "{n} element | {n} elementów" };
const DE = { "{n} item": "{n} Element", "{n} items": "{n} Elemente", "Storage": "Speicher", session: "Sitzung" };

// Stands in catalogues for a few languages; `slow` holds a language's load until released.
function languages(slow: Record<string, Promise<void>> = {}) {
  const entry = (code: string, texts: Record<string, string>) =>
    [code, async () => (await slow[code], texts)] as const;
  installCatalogues(
    Object.fromEntries([entry("ru", RU), entry("pl", PL), entry("de", DE), entry("zh-hant", {}), entry("zh", {}), entry("pt-br", {})]),
  );
}

function preferred(tags: string[]) {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(tags);
}

beforeEach(() => {
  languages();
  setSystemLanguage(null);
});

afterEach(async () => {
  vi.restoreAllMocks();
  await selectLanguage("en");
});

describe("language tags", () => {
  it.each([
    ["zh-Hant-TW", "zh-hant"],
    ["zh_TW", "zh-hant"],
    ["zh-HK", "zh-hant"],
    ["zh-MO", "zh-hant"],
    ["zh-Hans-CN", "zh"],
    ["zh-hantx", "zh"],
    ["pt-PT", "pt-br"],
    ["PT_br", "pt-br"],
    ["en-GB", "en"],
    ["de-AT", "de"],
    ["nb-NO", null],
    ["fr-FR", null], // a language whose catalogue is not there yet
    ["", null],
  ])("%s gives %s", (tag, code) => {
    expect(normalizeTag(tag)).toBe(code);
  });

  it("falls through to the next preferred language when one is not supported", async () => {
    preferred(["nb-NO", "de-DE", "en-US"]);
    await selectLanguage("system");
    expect(currentLanguage()).toBe("de");
  });

  it("prefers the language macOS reports over the web view's", async () => {
    preferred(["de-DE"]);
    setSystemLanguage("ru-RU");
    await selectLanguage(undefined);
    expect(currentLanguage()).toBe("ru");
    setSystemLanguage("nb-NO");
    await selectLanguage("system");
    expect(currentLanguage()).toBe("de");
  });

  it("lists system first, then English and the languages with a catalogue by own name", () => {
    expect(pickerLanguages().map((l) => l.ownName)).toEqual([
      "Same as macOS",
      "Deutsch",
      "English",
      "Polski",
      "Português (Brasil)",
      "Русский",
      "简体中文",
      "繁體中文",
    ]);
  });

  it("orders all 17 languages as the language sheet shows them", () => {
    expect(pickerLanguages(() => true).map((l) => l.ownName).slice(1)).toEqual([
      "Bahasa Indonesia", "Deutsch", "English", "Español", "Français", "Italiano", "Nederlands", "Polski",
      "Português (Brasil)", "Tiếng Việt", "Türkçe", "Русский", "Українська", "한국어", "日本語", "简体中文", "繁體中文",
    ]);
  });
});

describe("selecting a language", () => {
  it.each([
    ["ru", "ru"],
    ["en", "en"],
    ["fr", "en"], // no catalogue
    ["klingon", "en"],
    ["constructor", "en"],
  ])("setting %s shows %s and marks the document", async (setting, code) => {
    await selectLanguage(setting);
    expect(currentLanguage()).toBe(code);
    expect(document.documentElement.lang).toBe(code);
  });

  it("keeps the later choice when an earlier catalogue arrives last", async () => {
    let release = () => {};
    languages({ ru: new Promise<void>((r) => (release = r)) });
    const first = selectLanguage("ru");
    await selectLanguage("de");
    release();
    await first;
    expect(currentLanguage()).toBe("de");
    expect(translate("Storage")).toBe("Speicher");
    expect(document.documentElement.lang).toBe("de");
  });

  it("stays in English when a catalogue can't be fetched", async () => {
    installCatalogues({ de: () => Promise.reject(new Error("chunk failed")) });
    await selectLanguage("de");
    expect(currentLanguage()).toBe("en");
    expect(document.documentElement.lang).toBe("en");
  });
});

describe("translating", () => {
  it("falls back to the English key where the catalogue has no text", async () => {
    await selectLanguage("ru");
    expect(translate("Ready")).toBe("Готово");
    expect(translate("Review")).toBe("Review");
  });

  it.each([
    [{ path: "/tmp/x" }, "Removed /tmp/x"],
    [undefined, "Removed {path}"],
    [{ other: "1" }, "Removed {path}"],
    [{ path: "$& {path}" }, "Removed $& {path}"], // a value is never read as a pattern
  ])("fills %j", (values, text) => {
    expect(translate("Removed {path}", values)).toBe(text);
  });

  it("fills only the given values, never an object's inherited members", () => {
    expect(fill("{constructor} {toString} {n}", { n: 2 })).toBe("{constructor} {toString} 2");
    expect(translate("{what}, left alone {n} day", { n: 2 })).toBe("{what}, left alone 2 day");
  });

  it("gives a program's word in the current language, or as it came", async () => {
    await selectLanguage("de");
    expect(translateWord("session")).toBe("Sitzung");
    expect(translateWord("a reason no catalogue knows")).toBe("a reason no catalogue knows");
    expect(translateWord("constructor")).toBe("constructor");
    expect(translateWord("__proto__")).toBe("__proto__");
  });
});

describe("counted texts", () => {
  it.each([
    [1, "1 элемент"],
    [3, "3 элемента"],
    [5, "5 элементов"],
    [21, "21 элемент"],
    [1.5, "2 элемента"], // shown rounded, with the form of the 2 it shows
    [21.4, "21 элемент"], // never the fraction's form: "21 элемента"
  ])("Russian %s items", async (n, text) => {
    await selectLanguage("ru");
    expect(translatePlural(n, "{n} item", "{n} items")).toBe(text);
  });

  // Each form names its category, so the form picked can be read off the text.
  const LABELLED = { "{n} items": "one {n} | few {n} | many {n} | other {n}" };
  const COUNTS = [0, 1, 2, 4, 5, 11, 12, 14, 21, 22, 25, 101, 112, 1234];

  it.each(["pl", "ru", "uk"])("%s picks the form its plural rules select for every count", async (lang) => {
    installCatalogues({ [lang]: async () => LABELLED });
    await selectLanguage(lang);
    const rules = new Intl.PluralRules(lang);
    const shown = (n: number) => new Intl.NumberFormat(lang, { maximumFractionDigits: 0 }).format(n);
    for (const n of COUNTS) {
      expect(translatePlural(n, "{n} item", "{n} items"), `${n}`).toBe(`${rules.select(n)} ${shown(n)}`);
    }
    // A fraction is shown rounded and takes the form of what is shown, not the "other" of fractions.
    expect(translatePlural(1.5, "{n} item", "{n} items")).toBe(`${rules.select(2)} 2`);
    expect(translatePlural(21.4, "{n} item", "{n} items")).toBe(`${rules.select(21)} 21`);
    expect(translatePlural(0.6, "{n} item", "{n} items")).toBe("one 1");
    expect(translatePlural(-0.2, "{n} item", "{n} items")).toBe(`${rules.select(0)} 0`);
  });

  it.each([
    [1, "1 element"],
    [2, "2 elementów"], // "few": no such form, the last stands in
    [5, "5 elementów"],
  ])("Polish with two forms for %s items falls back to the last", async (n, text) => {
    await selectLanguage("pl");
    expect(translatePlural(n, "{n} item", "{n} items")).toBe(text);
  });

  it.each([
    ["en", 1, "1 item"],
    ["en", 0, "0 items"],
    ["en", 1234, "1,234 items"],
    ["en", 0.6, "1 item"], // shown as 1, so the singular key
    ["en", 1.4, "1 item"],
    ["en", 1.5, "2 items"],
    ["en", -0.3, "0 items"],
    ["de", 1, "1 Element"],
    ["de", 2, "2 Elemente"],
  ])("%s: %s", async (lang, n, text) => {
    await selectLanguage(lang);
    expect(translatePlural(n, "{n} item", "{n} items")).toBe(text);
  });

  it("takes the English singular or plural where the catalogue lacks the pair", async () => {
    await selectLanguage("de");
    expect(translatePlural(1, "{n} folder", "{n} folders")).toBe("1 folder");
    expect(translatePlural(4, "1 item matches “{q}”", "{n} items match “{q}”", { q: "npm" })).toBe(
      "4 items match “npm”",
    );
  });
});
