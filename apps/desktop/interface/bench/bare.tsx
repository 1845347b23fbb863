// The bare page: the last report through the same bridge and host as the program's page, one
// row per item (name, kind, size), nothing else.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { formatSize } from "../src/lib/format";
import { api } from "../src/lib/commands";
import { buildItems, type Item } from "../src/lib/items";

function List() {
  const [items, setItems] = useState<Item[] | null>(null);
  useEffect(() => {
    void api.lastReport().then((r) => setItems(r.ok ? buildItems(r.value) : []));
  }, []);
  if (items === null) return null;
  return (
    <ul className="rows" data-count={items.length}>
      {items.map((item) => (
        <li key={item.id}>
          <span>{item.name}</span> <span>{item.kind}</span> <span>{formatSize(item.bytes)}</span>
        </li>
      ))}
    </ul>
  );
}

createRoot(document.getElementById("root")!).render(<List />);
