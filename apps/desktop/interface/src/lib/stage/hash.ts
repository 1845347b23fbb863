// The 32-bit FNV-1a hash of a text, taken over its UTF-16 code units (each unit is one step, not
// its bytes), so that the page gives every id the same number on every run.
export function fnv1a(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return h >>> 0;
}

// How long before the page's start a bubble's bob began (a negative delay in ms), so that the
// bubbles of a pile don't bob in step.
export function bobDelay(id: string): number {
  return -(fnv1a(id) % 5000);
}
