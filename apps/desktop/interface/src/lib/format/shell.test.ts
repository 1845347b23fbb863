// @vitest-environment node
import { describe, expect, it } from "vitest";
import { run } from "../i18n/testing/node.mjs";
import { shellQuote } from "./shell";

const CASES: [string, string][] = [
  ["a b", "'a b'"],
  ["it's", "'it'\\''s'"],
  ["", "''"],
  ["-x", "-x"],
  ["/p/ok_1.2", "/p/ok_1.2"],
  ["$(id)", "'$(id)'"],
  ["user@host:~/x", "'user@host:~/x'"],
  ["a=1,b%2+c", "a=1,b%2+c"],
  ["naïve", "'naïve'"],
  ["line\nbreak", "'line\nbreak'"],
  ["''", "''\\'''\\'''"],
];

describe("shellQuote", () => {
  it.each(CASES)("%j is written %s", (text, quoted) => {
    expect(shellQuote(text)).toBe(quoted);
  });

  it("gives every text back unchanged when a shell reads the words", async () => {
    const script = `printf '%s\\0' ${CASES.map(([text]) => shellQuote(text)).join(" ")}`;
    const shell = await run("/bin/sh", ["-c", script]);
    expect(shell.code).toBe(0);
    expect(shell.stdout.split("\0").slice(0, -1)).toEqual(CASES.map(([text]) => text));
  });
});
