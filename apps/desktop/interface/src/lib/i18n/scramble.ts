// The short animation after a change of language: the visible texts re-appear letter by letter.

const MAX_NODES = 700;
const FRAMES = 14;
const FRAME_MS = 32;
const ALPHABET = Array.from("abcdefghijklmnopqrstuvwxyzçğıöşüABCDEFGHIJKLMNOPQRSTUVWXYZÇĞİÖŞÜ");
const LETTER = /\p{L}/u;
// Texts a user types or reads exactly (fields, code, key caps, paths) are never scrambled.
const LEFT_ALONE = "input, textarea, code, kbd, .p, script, style, noscript";

interface Running {
  node: Text;
  final: string;
  shown: string;
  jitter: number;
}

// The animation under way; a new one settles it first, so that it never takes a scrambled text
// for a final one.
let active: { nodes: Running[]; stop: () => void } | null = null;

// On the next frame, scrambles the visible texts under `root` and lets them settle over 14 frames
// 32 ms apart. Does nothing when the system asks for reduced motion, or when there is no visible text
// or more than 700 texts. A text the view changes meanwhile is left alone in that frame and settles
// on its new content. `random` gives numbers in [0, 1).
export function scrambleTexts(root: Node = document.body, random: () => number = Math.random): void {
  settle();
  if (reducedMotion()) return;
  const frame = requestAnimationFrame(() => start(root, random));
  active = { nodes: [], stop: () => cancelAnimationFrame(frame) };
}

function start(root: Node, random: () => number): void {
  const texts = visibleTexts(root);
  if (texts.length === 0 || texts.length > MAX_NODES) {
    active = null;
    return;
  }
  const nodes = texts.map((node) => ({ node, final: node.data, shown: node.data, jitter: random() * 0.1 }));
  let k = 0;
  const timer = setInterval(() => {
    k += 1;
    for (const n of nodes) step(n, k, random);
    if (k === FRAMES) finish();
  }, FRAME_MS);
  const finish = () => {
    clearInterval(timer);
    active = null;
  };
  active = { nodes, stop: finish };
}

function step(n: Running, k: number, random: () => number): void {
  if (n.node.data !== n.shown) {
    n.final = n.node.data;
    n.shown = n.node.data;
    return;
  }
  n.shown = k < FRAMES ? scrambled(n, k, random) : n.final;
  n.node.data = n.shown;
}

function scrambled(n: Running, k: number, random: () => number): string {
  const chars = Array.from(n.final);
  const cut = k / FRAMES;
  return chars
    .map((c, i) => (LETTER.test(c) && 0.15 + (i / chars.length) * 0.75 + n.jitter > cut ? pick(random) : c))
    .join("");
}

function pick(random: () => number): string {
  return ALPHABET[Math.floor(random() * ALPHABET.length)];
}

// Ends the running animation, giving every text it still holds its final content.
function settle(): void {
  const run = active;
  active = null;
  run?.stop();
  for (const n of run?.nodes ?? []) if (n.node.data === n.shown) n.node.data = n.final;
}

function reducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

// The text nodes worth animating, at most one past the limit so that the caller can tell it was hit.
function visibleTexts(root: Node): Text[] {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const found: Text[] = [];
  for (let node = walker.nextNode(); node && found.length <= MAX_NODES; node = walker.nextNode()) {
    const text = node as Text;
    if (text.data.trim() && !text.parentElement?.closest(LEFT_ALONE) && onScreen(text)) found.push(text);
  }
  return found;
}

function onScreen(text: Text): boolean {
  const range = document.createRange();
  range.selectNodeContents(text);
  const r = range.getBoundingClientRect();
  const sized = r.width > 0 && r.height > 0;
  return sized && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth;
}
