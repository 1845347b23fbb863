/// <reference types="vite/client" />
// Where the 16 language catalogues come from: one JSON file per language under `catalogues/`, each
// built into its own chunk and fetched only when that language is selected.
import type { LanguageCode } from "./languages";

// A language's catalogue: English key to the text in that language.
export type Catalogue = ReadonlyMap<string, string>;

// Fetches one language's catalogue file as a plain object.
export type CatalogueLoader = () => Promise<Record<string, unknown>>;

const bundled = import.meta.glob<Record<string, unknown>>("./catalogues/*.json", { import: "default" });

let loaders = new Map<string, CatalogueLoader>(
  Object.entries(bundled).map(([file, load]) => [file.replace(/^.*\//, "").replace(/\.json$/, ""), load]),
);

// Replaces the bundled catalogues with `source` (language code to loader); the seam tests use to
// stand in languages without writing into the source tree.
export function installCatalogues(source: Record<string, CatalogueLoader>): void {
  loaders = new Map(Object.entries(source));
}

// Whether a catalogue exists for `code`.
export function hasCatalogue(code: LanguageCode): boolean {
  return loaders.has(code);
}

// Loads the catalogue of `code`. Fails when there is none or its chunk can't be fetched. Only text
// values are kept, and a Map keeps keys such as "constructor" from reaching Object's own members.
export async function loadCatalogue(code: LanguageCode): Promise<Catalogue> {
  const load = loaders.get(code);
  if (!load) throw new Error(`no catalogue for ${code}`);
  const raw = await load();
  const entries = Object.entries(raw).filter((e): e is [string, string] => typeof e[1] === "string");
  return new Map(entries);
}
