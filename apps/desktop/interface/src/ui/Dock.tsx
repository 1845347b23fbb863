// The bar at the bottom of the main window, drawn from the chosen view's model.
import { Icon } from "./Icon";
import { shines, type DockButton, type DockCaption, type DockModel } from "./dock";

function ButtonIcon({ icon }: { icon: DockButton["icon"] }) {
  if (icon === "spin") return <span className="spin" aria-hidden="true" />;
  if (icon === "done") return <Icon name="check" />;
  if (icon === "none") return null;
  if (icon === "folder") return <Icon name="folderAdd" />;
  return <Icon name={icon} />;
}

function MainButton({ button }: { button: DockButton }) {
  if (button.globe) {
    // The clean-up globe: the sweep fills its liquid, swells its button and lights its glow.
    return (
      <div className={`globe globe-${button.globe}`} role="img" aria-label={button.label}>
        <span className="cta-glow" />
        <span className="ctab">
          <span className="globe-liq" />
        </span>
      </div>
    );
  }
  const classes = ["dock-btn", button.soft && "soft", button.off && "off", button.busy && "busy", shines(button) && "shine"];
  return (
    <button
      type="button"
      className={classes.filter(Boolean).join(" ")}
      disabled={button.off || button.busy}
      aria-busy={button.busy || undefined}
      onClick={button.action}
    >
      <span className="dock-words">
        <ButtonIcon icon={button.icon} />
        <span className="dock-label">{button.label}</span>
      </span>
      {button.count !== undefined && <span className="dock-count">{button.count}</span>}
    </button>
  );
}

// The main button in a place as wide as the widest of the buttons it may give way to: each of
// those is laid out in the same place, unseen.
function Place({ button }: { button: DockButton }) {
  if (!button.room?.length) return <MainButton button={button} />;
  return (
    <div className="dock-place">
      <MainButton button={button} />
      {button.room.map((r) => (
        <span key={r.label} className="dock-room" aria-hidden="true">
          <ButtonIcon icon={r.icon} />
          <span>{r.label}</span>
        </span>
      ))}
    </div>
  );
}

function Caption({ caption }: { caption: DockCaption }) {
  return (
    <div className="dock-caption">
      {caption.mark && <span className={`g ${caption.mark}`} aria-hidden="true" />}
      <span>{caption.text}</span>
      {caption.links?.map((link) => (
        <button key={link.label} type="button" className="dock-link" onClick={link.action}>
          {link.label}
        </button>
      ))}
    </div>
  );
}

export function Dock({ model }: { model: DockModel }) {
  return (
    <footer className={model.button ? "dock" : "dock alone"}>
      {model.button && <Place button={model.button} />}
      {model.caption && <Caption caption={model.caption} />}
    </footer>
  );
}
