// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { KEYS } from "./en";
import { PLURAL_PAIRS } from "./plurals";
import { type Browser, buildPage, launchChromium, removeDir, serve, tempDir } from "./testing/node.mjs";

// Only a stuck run is this slow.
const SLOW = 180_000;

// The page's handle on the text code, as the built page exposes it.
interface Texts {
  selectLanguage(setting: string): Promise<void>;
  currentLanguage(): string;
  translate(key: string): string;
  translatePlural(n: number, one: string, other: string): string;
  scrambleTexts(): void;
}
declare const texts: Texts;

const MAIN = `
import { currentLanguage, scrambleTexts, selectLanguage, translate, translatePlural } from "./lib/i18n";
globalThis.texts = { currentLanguage, scrambleTexts, selectLanguage, translate, translatePlural };
document.body.insertAdjacentHTML("beforeend", "<h1 id='title'>Einstellungen speichern</h1>");
void selectLanguage("system");
`;

function language(mark: string, forms: number): Record<string, string> {
  const plural = new Set<string>(PLURAL_PAIRS.map((p) => p[1]));
  return Object.fromEntries(
    KEYS.map((k) => [k, plural.has(k) ? Array.from({ length: forms }, (_, i) => `${mark}${i} ${k}`).join(" | ") : `${mark} ${k}`]),
  );
}

let dir: string;
let site: Awaited<ReturnType<typeof serve>>;
let browser: Browser;

beforeAll(async () => {
  dir = tempDir();
  const dist = await buildPage(dir, { de: language("DE", 1), ru: language("RU", 4) }, MAIN);
  site = await serve(dist);
  browser = await launchChromium();
}, SLOW);

afterAll(async () => {
  await browser?.close();
  await site?.close();
  removeDir(dir);
});

// The catalogue chunks fetched so far, by language.
function fetched(): string[] {
  return site.requested.flatMap((p) => /\/assets\/(de|ru)-[\w-]+\.js$/.exec(p)?.[1] ?? []);
}

async function open(locale: string) {
  const page = await browser.newPage({ locale });
  // Its loads and waits get the case's own room, not the browser driver's 30 s.
  page.setDefaultTimeout(SLOW);
  await page.goto(site.url);
  await page.waitForFunction(() => typeof texts === "object");
  return page;
}

describe("languages in Chromium", () => {
  it(
    "sets lang to the selected language and fetches a catalogue only when it is selected",
    async () => {
      const page = await open("en-US");
      const lang = () => page.evaluate(() => document.documentElement.lang);
      expect(await lang()).toBe("en");
      expect(fetched()).toEqual([]);

      await page.evaluate(() => texts.selectLanguage("ru"));
      expect(await lang()).toBe("ru");
      expect(fetched()).toEqual(["ru"]);
      expect(await page.evaluate(() => texts.translate("Storage"))).toBe("RU Storage");
      expect(await page.evaluate(() => texts.translatePlural(5, "{n} item", "{n} items"))).toBe("RU2 5 items");

      await page.evaluate(() => texts.selectLanguage("de"));
      expect(await lang()).toBe("de");
      expect(fetched()).toEqual(["ru", "de"]);

      await page.evaluate(() => texts.selectLanguage("fr"));
      expect(await lang()).toBe("en");
      expect(await page.evaluate(() => texts.translate("Storage"))).toBe("Storage");
    },
    SLOW,
  );

  it(
    "follows the browser's preferred language for the system setting",
    async () => {
      const page = await open("de-AT");
      await page.waitForFunction(() => document.documentElement.lang === "de");
      expect(await page.evaluate(() => texts.currentLanguage())).toBe("de");
    },
    SLOW,
  );

  it(
    "scrambles the visible text and settles on it",
    async () => {
      const page = await open("en-US");
      const title = () => page.evaluate(() => document.getElementById("title")!.textContent);
      await page.evaluate(() => texts.scrambleTexts());
      await page.waitForFunction(() => document.getElementById("title")!.textContent !== "Einstellungen speichern");
      expect((await title())!.length).toBe("Einstellungen speichern".length);
      await page.waitForFunction(() => document.getElementById("title")!.textContent === "Einstellungen speichern");
    },
    SLOW,
  );
});
