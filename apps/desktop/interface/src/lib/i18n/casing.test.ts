/// <reference types="vite/client" />
import { afterEach, describe, expect, it } from "vitest";
import { settingsOf } from "../store/testing/fixtures";
import { disposeAfterEach, launch } from "../store/testing/launch";
import { capitalize, currentLanguage, selectLanguage, translateWord } from "./index";
import { currentLocale } from "./language";
import { intlLocale } from "./languages";

// Every catalogue file as written, by file name.
const files: Record<string, string> = Object.fromEntries(
  Object.entries(
    import.meta.glob<string>("./catalogues/*.json", { eager: true, query: "?raw", import: "default" }),
  ).map(([path, raw]) => [path.replace(/^.*\//, ""), raw]),
);
const catalogue = (file: string) => JSON.parse(files[file]) as Record<string, string>;

afterEach(async () => {
  await selectLanguage("en");
});

describe("raising a first letter", () => {
  it.each([
    ["içinde bağlı bir birim var", "tr", "İçinde bağlı bir birim var"],
    ["ılık", "tr", "Ilık"],
    ["info", "tr", "İnfo"],
    ["info", "en", "Info"],
    ["ılık", "en", "Ilık"],
    ["ação", "pt-BR", "Ação"],
    ["ĳsvrij", "nl", "Ĳsvrij"],
    ["𝑥 stays", "en", "𝑥 stays"],
    ["3 items", "tr", "3 items"],
    ["", "tr", ""],
  ])("%j in %s gives %j", (text, locale, raised) => {
    expect(capitalize(text, locale)).toBe(raised);
  });

  it("keeps the rest of the text as written", () => {
    expect(capitalize("iOS ve macOS", intlLocale("tr"))).toBe("İOS ve macOS");
  });
});

describe("Turkish casing of shown texts", () => {
  it("a reason whose Turkish text starts with i rises to İ; the same reason in English rises to I", async () => {
    const reason = "a volume is mounted inside: {mount}";
    await selectLanguage("tr");
    expect(currentLanguage()).toBe("tr");
    const turkish = capitalize(translateWord(reason), currentLocale());
    expect(turkish).toBe("İçinde bağlı bir birim var: {mount}");
    await selectLanguage("en");
    expect(capitalize("is inside", currentLocale())).toBe("Is inside");
    expect(capitalize(translateWord(reason), currentLocale())).toBe("A volume is mounted inside: {mount}");
  });

  it("every Turkish reason text that starts with a dotted or dotless i keeps its dot when raised", async () => {
    const starting = Object.values(catalogue("tr.json")).filter((text) => /^[iı]/.test(text));
    expect(starting.length).toBeGreaterThan(0);
    for (const text of starting) {
      const raised = capitalize(text, intlLocale("tr"));
      expect(raised[0]).toBe(text[0] === "i" ? "İ" : "I");
      expect(raised.slice(1)).toBe(text.slice(1));
    }
  });

  describe("kept names", () => {
    disposeAfterEach();

    it("Info is still the kept name info while the interface is in Turkish", async () => {
      // A save is answered at once, so a name taken for a new one fails the case at once.
      const app = await launch({
        settings: settingsOf({ language: "tr", protected_names: ["info"] }),
        auto: { save_settings: (args: Record<string, unknown>) => args.settings },
      });
      expect(currentLanguage()).toBe("tr");
      expect(await app.actions.keepName("Info")).toBe(true);
      expect(app.bridge.sent()).not.toContain("save_settings");
      expect(app.store.get().settings?.protected_names).toEqual(["info"]);
    });
  });
});

describe("catalogue texts", () => {
  it.each(Object.keys(files))("every value of %s is composed (NFC)", (file) => {
    const decomposed = Object.entries(catalogue(file)).filter(([, text]) => text !== text.normalize("NFC"));
    expect(decomposed).toEqual([]);
  });

  it("the Turkish catalogue holds its letters composed", () => {
    const raw = files["tr.json"];
    expect(raw).toContain("Çöp Kutusu");
    expect(raw).toContain("İncele");
    expect(raw).not.toMatch(/\u0307|\u0327|\u0306|\u0308/);
  });
});
