// @vitest-environment node
import { describe, expect, it } from "vitest";
import { bobDelay, fnv1a } from "./hash";

describe("the bob hash", () => {
  it.each([
    ["", 0x811c9dc5],
    ["a", 0xe40c292c],
    ["foobar", 0xbf9cf968],
  ])("of %j is the 32-bit FNV-1a value %i", (text, h) => {
    expect(fnv1a(text)).toBe(h);
  });

  it("takes each UTF-16 unit as one step: a surrogate pair is two", () => {
    const step = (h: number, u: number) => Math.imul(h ^ u, 0x01000193) >>> 0;
    expect(fnv1a("é")).toBe(step(0x811c9dc5, 0xe9));
    expect(fnv1a("🙂")).toBe(step(step(0x811c9dc5, 0xd83d), 0xde42));
  });

  it("starts a bob up to 5 s early", () => {
    expect(bobDelay("foobar")).toBe(-(0xbf9cf968 % 5000));
  });
});
