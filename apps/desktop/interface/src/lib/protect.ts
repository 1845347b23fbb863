// The user's protections: a path is protected when it equals a protected folder or lies inside
// one. Compared as text: "/a" protects "/a/b" but not "/a/bc".
export function isProtected(path: string, protections: readonly string[]): boolean {
  for (const p of protections) {
    if (p === "") continue;
    if (path === p) return true;
    const prefix = p.endsWith("/") ? p : p + "/";
    if (path.startsWith(prefix)) return true;
  }
  return false;
}


// The items no protection covers, in their order: the main window's item list.
export function unprotected<T extends { id: string }>(items: readonly T[], protections: readonly string[]): T[] {
  return items.filter((item) => !isProtected(item.id, protections));
}
