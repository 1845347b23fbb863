// Checks every language catalogue under src/lib/i18n/catalogues (or under each folder given as an
// argument) against the English keys. Prints each problem and exits 1 when any catalogue fails.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

const here = fileURLToPath(new URL(".", import.meta.url));
const folders = process.argv.length > 2 ? process.argv.slice(2) : [join(here, "../src/lib/i18n/catalogues")];

const { module: parity } = await runnerImport(join(here, "../src/lib/i18n/parity.ts"), {
  configFile: false,
  logLevel: "silent",
});

function problemsOf(folder, file) {
  const code = file.replace(/\.json$/, "");
  let parsed;
  try {
    parsed = JSON.parse(readFileSync(join(folder, file), "utf8"));
  } catch (e) {
    return [`${code}: not valid JSON: ${e.message}`];
  }
  return parity.catalogueProblems(code, parsed);
}

const files = folders.flatMap((folder) =>
  readdirSync(folder)
    .filter((f) => f.endsWith(".json"))
    .sort()
    .map((file) => [folder, file]),
);
const problems = files.flatMap(([folder, file]) => problemsOf(folder, file));
for (const p of problems) console.error(p);
console.log(`${files.length} catalogues checked, ${problems.length} problems`);
process.exit(problems.length ? 1 : 0);
