// The app window's bridge for a page in a plain browser, over the test host: commands are POSTed
// to /ipc/{label}/{command}, events come from /events/{label} as server-sent events. Version,
// home, the folder dialog (answers queued by the test in `window.__quorvelDialog`) and drops (a
// test calls `window.__quorvelDrop(type, paths)`) are stubbed. Installed before any page script.
((params) => {
  const { token, version, home } = params;
  const label = new URLSearchParams(location.search).get("view") === "menubar" ? "menubar" : "main";
  const headers = { "Content-Type": "application/json", "X-Quorvel-Token": token };
  const invoke = async (name, args) => {
    const response = await fetch(`/ipc/${label}/${encodeURIComponent(name)}`, {
      method: "POST",
      headers,
      body: JSON.stringify(args === undefined ? {} : args),
    });
    const text = await response.text();
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      value = text;
    }
    if (response.ok) return value;
    throw typeof value === "string" ? value : text;
  };
  let source = null;
  const listeners = new Map();
  let next = 1;
  const parse = (data) => {
    if (data === "") return null;
    try {
      return JSON.parse(data);
    } catch {
      return data;
    }
  };
  const heard = new Set();
  const follow = (event) => {
    if (!source) source = new EventSource(`/events/${label}?token=${encodeURIComponent(token)}`);
    if (heard.has(event)) return;
    heard.add(event);
    source.addEventListener(event, (e) => {
      const payload = parse(e.data);
      for (const entry of Array.from(listeners.values())) {
        if (entry.event === event) entry.handler({ event, payload });
      }
    });
  };
  const drops = new Set();
  const dialog = [];
  const bridge = Object.freeze({
    invoke,
    listen: (event, handler) => {
      const id = next++;
      listeners.set(id, { event: String(event), handler });
      follow(String(event));
      return Promise.resolve(() => listeners.delete(id));
    },
    version,
    home,
    onDrop: (fn) => {
      drops.add(fn);
      return Promise.resolve(() => drops.delete(fn));
    },
    startDrag: () => Promise.resolve(null),
    openFolders: () => {
      if (label !== "main") return Promise.reject("command `open_folders` is not allowed for window `menubar`");
      return Promise.resolve(dialog.length ? dialog.shift() : null);
    },
  });
  Object.defineProperty(window, "quorvelBridge", { value: bridge });
  Object.defineProperty(window, "__quorvelDialog", { value: dialog });
  Object.defineProperty(window, "__quorvelDrop", {
    value: (type, paths) => {
      for (const fn of Array.from(drops)) fn({ type, paths });
    },
  });
});
