// The check every language's catalogue passes before the interface is built: the English keys
// exactly, each with the placeholders of its key, the plural keys with as many forms as the
// language has plural categories, and no empty text.
import { KEYS } from "./en";
import { isCatalogueCode } from "./languages";
import { PLURAL_PAIRS } from "./plurals";

// Languages whose plural keys hold one form per plural category (one, few, many, other).
const FORMS: Readonly<Record<string, number>> = { pl: 4, ru: 4, uk: 4 };
const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// What is wrong with the catalogue of `code` (its parsed JSON); empty when it passes.
export function catalogueProblems(code: string, catalogue: unknown): string[] {
  if (!isCatalogueCode(code)) return [`${code}: not one of the interface's languages`];
  if (typeof catalogue !== "object" || catalogue === null || Array.isArray(catalogue)) {
    return [`${code}: not a JSON object`];
  }
  const map = catalogue as Record<string, unknown>;
  const problems: string[] = [];
  const known = new Set<string>(KEYS);
  for (const key of Object.keys(map)) if (!known.has(key)) problems.push(`${code}: no such key: ${key}`);
  for (const key of KEYS) {
    const trouble = Object.hasOwn(map, key) ? valueProblem(code, key, map[key]) : "missing";
    if (trouble) problems.push(`${code}: ${trouble}: ${key}`);
  }
  return problems;
}

const pluralKeys = new Set<string>(PLURAL_PAIRS.map((p) => p[1]));

function valueProblem(code: string, key: string, value: unknown): string | null {
  if (typeof value !== "string") return "not a text";
  if (!value.trim()) return "empty";
  const forms = value.split(" | ");
  const expected = pluralKeys.has(key) ? (FORMS[code] ?? 1) : 1;
  if (forms.length !== expected) return `${forms.length} forms where ${expected} belong`;
  if (forms.some((f) => !f.trim())) return "an empty form";
  const wanted = placeholders(key);
  if (forms.some((f) => placeholders(f) !== wanted)) return `placeholders differ from ${wanted || "none"}`;
  return null;
}

function placeholders(text: string): string {
  const names = new Set(Array.from(text.matchAll(PLACEHOLDER), (m) => m[1]));
  return [...names].sort().join(", ");
}
