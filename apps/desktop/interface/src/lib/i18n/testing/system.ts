// Cases written for the interface as built for one system: every case of the describe block that
// calls this runs with it, and the system the run was built for comes back after each.
import { afterEach, beforeEach } from "vitest";
import { setSystemForTest, type System } from "../system";

export function builtFor(system: System): void {
  let before: System;
  beforeEach(() => {
    before = setSystemForTest(system);
  });
  afterEach(() => {
    setSystemForTest(before);
  });
}
