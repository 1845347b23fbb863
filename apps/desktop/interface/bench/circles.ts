// The bare motion page: `?n=N&ms=T` absolutely placed circles, each moved along its own curve by
// one plain requestAnimationFrame loop writing `transform`, for T milliseconds.
const query = new URLSearchParams(location.search);
const n = Number(query.get("n") ?? "100");
const ms = Number(query.get("ms") ?? "3000");
const circles: HTMLDivElement[] = [];
for (let i = 0; i < n; i++) {
  const c = document.createElement("div");
  c.className = "c";
  document.body.appendChild(c);
  circles.push(c);
}
let start = -1;
function frame(now: number) {
  if (start < 0) start = now;
  const t = (now - start) / ms;
  for (let i = 0; i < n; i++) {
    const a = t * 6.283 + i * 0.37;
    const x = 400 + 300 * Math.cos(a) * (1 - t) + (i % 20) * 20;
    const y = 300 + 200 * Math.sin(a * 1.3) * (1 - t) + Math.floor(i / 20) * 20;
    circles[i].style.transform = `translate(${x}px, ${y}px) scale(${1 - 0.5 * t})`;
  }
  if (t < 1) requestAnimationFrame(frame);
  else document.body.dataset.done = "1";
}
requestAnimationFrame(frame);
