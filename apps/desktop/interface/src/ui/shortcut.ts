// The tooltip suffix of a control whose action has a key bound: a space and the combination in
// parentheses; nothing when no key is bound.
export function shortcutSuffix(combo: string | null | undefined): string {
  return combo ? ` (${combo})` : "";
}
