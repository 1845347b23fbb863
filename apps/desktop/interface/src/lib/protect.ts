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

