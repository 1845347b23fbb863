// Page functions (run through `page.evaluate`) that look at how text is drawn, not at what it says:
// whether the ink of the letters stays inside the boxes that clip it, and whether every character
// shown has a font that draws it. Each one is self-contained, as `evaluate` sends its source alone.

// The texts under `selector` whose letters are drawn partly outside a box that clips them: the
// element itself or an ancestor whose overflow is hidden or clip. Lines partly scrolled out of a
// scrolling box or the window are left out: scrolling shows the rest. A tone mark stacked on a capital ("Ễ") rises above the
// font's ascent; a box cut to the line height cuts it off. The ink is measured with the text's own
// font on a canvas (the actual bounding box against the font's ascent, which sets where the line's
// glyphs stand) and placed on each of the text's line boxes. Gives "text (top|bottom) by N px"
// entries (0.5 px allowed).
export function clippedInk(selector) {
  const canvas = document.createElement("canvas").getContext("2d");
  const fontOf = (s) => `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
  const clips = (s) => [s.overflowX, s.overflowY].some((o) => o === "hidden" || o === "clip") || /paint|strict|content/.test(s.contain);
  const scrolls = (s) => [s.overflowX, s.overflowY].some((o) => o === "auto" || o === "scroll");
  // The band a text's letters must stay in (what clips it), and the band its lines are shown in
  // at all (what scrolls it, and the window): a line not wholly shown is scrolled, not cut.
  const boxesOf = (el) => {
    let clip = { top: -Infinity, bottom: Infinity };
    let view = { top: 0, bottom: window.innerHeight };
    for (let box = el; box && box !== document.documentElement; box = box.parentElement) {
      const s = getComputedStyle(box);
      if (!clips(s) && !scrolls(s)) continue;
      const top = box.getBoundingClientRect().top + box.clientTop;
      const band = { top, bottom: top + box.clientHeight };
      if (clips(s)) clip = { top: Math.max(clip.top, band.top), bottom: Math.min(clip.bottom, band.bottom) };
      else view = { top: Math.max(view.top, band.top), bottom: Math.min(view.bottom, band.bottom) };
    }
    return { clip, view };
  };
  const found = [];
  for (const el of document.querySelectorAll(selector)) {
    if (el.getClientRects().length === 0 || el.closest("[aria-hidden=true], [hidden], .sr-only")) continue;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.data.trim();
      const parent = node.parentElement;
      if (!text || !parent || parent.closest(".sr-only")) continue;
      canvas.font = fontOf(getComputedStyle(parent));
      const m = canvas.measureText(text);
      const range = document.createRange();
      range.selectNodeContents(node);
      const { clip, view } = boxesOf(parent);
      for (const line of range.getClientRects()) {
        if (line.width === 0 || line.top < view.top || line.bottom > view.bottom) continue;
        const baseline = line.top + m.fontBoundingBoxAscent;
        const over = clip.top - (baseline - m.actualBoundingBoxAscent);
        const under = baseline + m.actualBoundingBoxDescent - clip.bottom;
        if (over > 0.5) found.push(`"${text.slice(0, 60)}" top by ${over.toFixed(1)} px`);
        if (under > 0.5) found.push(`"${text.slice(0, 60)}" bottom by ${under.toFixed(1)} px`);
      }
    }
  }
  return found;
}

// The characters shown on the page that no installed font draws, each drawn as the empty box a
// missing glyph gives ("tofu"). A character is drawn on a canvas with its element's font family,
// weight and style, and compared pixel for pixel with a code point no font has (U+0378, unassigned):
// the same picture means the browser fell back to the missing-glyph box. Gives "X (U+XXXX) in «text»".
export function missingGlyphs() {
  const size = 32;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = size * 2;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const draw = (font, ch) => {
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.font = font;
    ctx.textBaseline = "middle";
    ctx.fillText(ch, size / 2, size);
    return ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  };
  const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
  const shown = (el) => el.getClientRects().length > 0 && !el.closest("[aria-hidden=true], [hidden]");
  const byFont = new Map();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || !shown(parent) || parent.closest("script, style")) continue;
    const s = getComputedStyle(parent);
    const font = `${s.fontStyle} ${s.fontWeight} ${size}px ${s.fontFamily}`;
    if (!byFont.has(font)) byFont.set(font, new Map());
    const chars = byFont.get(font);
    for (const ch of node.data) if (!/[\p{White_Space}\p{C}]/u.test(ch) && !chars.has(ch)) chars.set(ch, node.data.trim().slice(0, 40));
  }
  const found = [];
  for (const [font, chars] of byFont) {
    const missing = draw(font, "\u0378");
    for (const [ch, where] of chars) {
      if (same(draw(font, ch), missing)) found.push(`${ch} (U+${ch.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}) in «${where}»`);
    }
  }
  return found;
}
