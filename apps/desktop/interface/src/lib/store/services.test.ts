// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { setHomeFolder } from "../format/paths";
import { reportMadeText } from "./services";

afterEach(() => setHomeFolder(null));

describe("where the problem report is", () => {
  const path = "/home/u/.local/share/quorvel/Reports/Quorvel report 1700000000.txt";
  const address = "help@example.org";
  it.each([
    [true, true, "The report is in the file manager. Look through it, then attach it to the mail."],
    [
      false,
      true,
      "The report is saved as ~/.local/share/quorvel/Reports/Quorvel report 1700000000.txt. Look through it, then attach it to the mail.",
    ],
    [true, false, "The report is in the file manager. No mail program is set up, so send it to help@example.org yourself."],
    [
      false,
      false,
      "The report is saved as ~/.local/share/quorvel/Reports/Quorvel report 1700000000.txt. No mail program is set up, so send it to help@example.org yourself.",
    ],
  ])("shown %s, mailed %s", (shown, mailed, text) => {
    setHomeFolder("/home/u");
    expect(reportMadeText({ path, shown, mailed, address })).toBe(text);
  });
});
