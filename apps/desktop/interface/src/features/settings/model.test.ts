// @vitest-environment node
import { describe, expect, it } from "vitest";
import { setHomeFolder } from "../../lib/format/paths";
import { pickerLanguages } from "../../lib/i18n";
import { filterFolders, minutesOf, scanNote, searchLanguages, splitPath, timeText, updateButton, updateNote, weekdays } from "./model";

setHomeFolder("/Users/u");
const everyCatalogue = pickerLanguages(() => true);
const owns = (list: { code: string; ownName: string }[]) => list.map((l) => l.ownName);

describe("the language page's list", () => {
  it("starts with the system entry, then every language by its own name", () => {
    expect(owns(everyCatalogue)).toEqual([
      "Same as macOS",
      "Bahasa Indonesia",
      "Deutsch",
      "English",
      "Español",
      "Français",
      "Italiano",
      "Nederlands",
      "Polski",
      "Português (Brasil)",
      "Tiếng Việt",
      "Türkçe",
      "Русский",
      "Українська",
      "한국어",
      "日本語",
      "简体中文",
      "繁體中文",
    ]);
  });

  it.each([
    [" ger ", ["Deutsch"]],
    ["DEUTSCH", ["Deutsch"]],
    ["pt-br", ["Português (Brasil)"]],
    ["chinese", ["简体中文", "繁體中文"]],
    ["same as", ["Same as macOS"]],
    ["klingon", []],
    ["   ", owns(everyCatalogue)],
  ])("the search %j keeps %j", (query, expected) => {
    expect(owns(searchLanguages(everyCatalogue, query))).toEqual(expected);
  });
});

describe("the schedule's time", () => {
  it.each([
    ["13:35", 815],
    ["00:00", 0],
    ["23:55", 1435],
    ["7:05", 425],
    ["12:30:00", 750],
    ["24:00", null],
    ["12:60", null],
    ["", null],
  ])("%j is %s minutes", (text, minutes) => {
    expect(minutesOf(text)).toBe(minutes);
  });
  it.each([
    [750, "12:30"],
    [815, "13:35"],
    [5, "00:05"],
  ])("%s minutes show as %s", (minutes, text) => {
    expect(timeText(minutes)).toBe(text);
  });
  it("names the weekdays Monday first", () => {
    expect(weekdays("en")).toEqual(["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]);
  });
});

describe("folder rows", () => {
  it("filters by the path with the home folder as ~, case ignored", () => {
    const paths = ["/Users/u/Code", "/opt/code", "/Users/u/other"];
    expect(filterFolders(paths, "~/co")).toEqual(["/Users/u/Code"]);
    expect(filterFolders(paths, "CODE")).toEqual(["/Users/u/Code", "/opt/code"]);
    expect(filterFolders(paths, "")).toEqual(paths);
  });
  it("splits a path into its dimmed parent and its last name", () => {
    expect(splitPath("/Users/u/code/app")).toEqual(["~/code/", "app"]);
    expect(splitPath("/Users/u")).toEqual(["", "~"]);
  });
  it.each([
    [{ path: "/a", repositories: 2, projects: 5 }, "2 repositories"],
    [{ path: "/a", repositories: 0, projects: 1 }, "1 project"],
    [{ path: "/a", repositories: 0, projects: 0 }, null],
    [{ path: "/b", repositories: 4, projects: 4 }, null],
  ])("a scan folder suggested as %j is noted %j", (suggestion, note) => {
    expect(scanNote("/a", [suggestion])).toBe(note);
  });
});

describe("the version row", () => {
  const base = { enabled: true, current: "1.0.0", available: null, notes: null, error: null };
  it.each([
    ["nothing known", null, null, null],
    ["switched off", { ...base, enabled: false }, "Updates aren’t switched on in this build", null],
    ["a failed check", { ...base, error: "offline" }, "Couldn’t check for updates", "Check now"],
    ["a newer version", { ...base, available: "1.1.0" }, "Quorvel 1.1.0 is ready", "Install and restart"],
    ["installing", { ...base, available: "1.1.0", installing: true }, "Quorvel 1.1.0 is ready", "Installing…"],
    ["checking", { ...base, checking: true }, "Up to date", "Checking…"],
    ["up to date", base, "Up to date", "Check now"],
  ])("%s", (_, update, note, button) => {
    expect(updateNote(update)).toBe(note);
    expect(updateButton(update)?.label ?? null).toBe(button);
  });
});
