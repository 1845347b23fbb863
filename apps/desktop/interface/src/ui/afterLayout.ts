// Reading sizes once the browser has laid the page out, before it paints. Read right after React
// changed the page (in a layout effect), a size has the browser lay out the whole page inside the
// script, and again for its frame once the answer changed the page; read here, the frame's own
// layout answers it and only what the answer changes is laid out again.
import { flushSync } from "react-dom";

// Runs `read` once, after the browser's next layout of `el` and before its paint; what `read` sets
// in React is drawn in the same frame. Without ResizeObserver (jsdom) it runs at once. Gives a
// function that cancels it.
export function afterLayout(el: Element, read: () => void): () => void {
  if (typeof ResizeObserver !== "function") {
    read();
    return () => undefined;
  }
  let done = false;
  const watcher = new ResizeObserver(() => {
    if (done) return;
    done = true;
    watcher.disconnect();
    flushSync(read);
  });
  watcher.observe(el);
  return () => {
    done = true;
    watcher.disconnect();
  };
}
