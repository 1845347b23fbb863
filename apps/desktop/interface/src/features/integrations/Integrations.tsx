// The two panes of "Agents and integrations": the agents the last scan found, and how to use the
// program from a terminal, from agents and from other apps.
import { useEffect, useState } from "react";
import { api } from "../../lib/commands";
import { agentMark, agentName, displayPath, formatSize } from "../../lib/format";
import { t } from "../../lib/i18n";
import type { CliLink } from "../../lib/records";
import type { MainStore, State } from "../../lib/store";
import { Icon } from "../../ui/Icon";
import { compatChip, hasVersionTag, notFound, programPath, registrations, secondLine } from "./model";

export function Agents({ main, state }: { main: MainStore; state: State }) {
  const report = state.report;
  const agents = report?.agents ?? [];
  const missing = report ? notFound(agents) : [];
  return (
    <section className="agents-pane" aria-label={t("Agents on this Mac")}>
      <h2>{t("Agents on this Mac")}</h2>
      <p className="set-lead">{t("What the last scan found. Versions help when you report a problem.")}</p>
      {agents.length === 0 ? (
        <p className="set-empty">{report ? t("No agent data was found on this Mac.") : t("Scan once to see which agents are on this Mac.")}</p>
      ) : (
        <ul className="agent-rows">
          {agents.map((a, i) => {
            const chip = compatChip(a);
            return (
              <li key={i} className="agent-row">
                <span className="agent-badge" aria-hidden="true">
                  {agentMark(a.agent)}
                </span>
                <span className="agent-text">
                  <span className="set-label">
                    {agentName(a.agent)}
                    {hasVersionTag(a) && <span className={a.version === null ? "version-tag dim" : "version-tag"}>{a.version ?? t("version unknown")}</span>}
                  </span>
                  <span className="set-note">{secondLine(a)}</span>
                </span>
                <span className={chip.good ? "compat-chip good" : "compat-chip"} title={chip.tip}>
                  {chip.label}
                </span>
                <span className="agent-size">{formatSize(a.total_bytes)}</span>
              </li>
            );
          })}
        </ul>
      )}
      {missing.length > 0 && <p className="set-note">{t("Also looked for {agents}: not on this Mac", { agents: missing.join(", ") })}</p>}
      <button type="button" className="btn" disabled={state.about === null} onClick={() => void main.actions.copyVersions()}>
        {t("Copy details")}
      </button>
    </section>
  );
}

// A text to copy, what it is for, and its button; the text is the button's key in `copied`.
function CopyRow({ main, state, text, note }: { main: MainStore; state: State; text: string; note: string }) {
  const copied = state.copied === text;
  return (
    <div className="copy-row">
      <div className="copy-text">
        {text.includes("\n") ? <pre>{text}</pre> : <code>{text}</code>}
        <span className="set-note">{note}</span>
      </div>
      <button type="button" className="btn" onClick={() => void main.actions.copyToClipboard(text, text)}>
        {copied ? t("Copied") : t("Copy")}
      </button>
    </div>
  );
}

export function Integrations({ main, state }: { main: MainStore; state: State }) {
  const [link, setLink] = useState<CliLink | null>(null);
  const [busy, setBusy] = useState(false);
  // Asked each time the pane is shown: the link may have been made or removed from outside.
  useEffect(() => {
    let live = true;
    void api.cliLink().then((r) => {
      if (live && r.ok) setLink(r.value);
    });
    return () => {
      live = false;
    };
  }, []);
  const install = async () => {
    setBusy(true);
    const r = await api.installCliLink();
    setBusy(false);
    if (r.ok) {
      setLink(r.value);
      main.actions.showToast(t("Linked. Open a new terminal and run quorvel status."), null, "done");
    } else main.actions.showFailure(r.error);
  };
  const managed = state.policy?.managed;
  const program = programPath(link);
  return (
    <section className="integrations-pane" aria-label={t("Integrations")}>
      <h2>{t("Integrations")}</h2>
      <p className="set-lead">{t("Use Quorvel from scripts, your agents and other apps. Cleaning still goes through the same checks.")}</p>

      <h3>
        <Icon name="terminal" />
        {t("Command line")}
      </h3>
      <div className="set-row cli-state">
        <span className="cli-state-text">
          <span className="set-label">{link?.linked ? t("Linked") : t("Not linked yet")}</span>
          {link && <span className="set-note">{displayPath(link.link)}</span>}
        </span>
        {!link?.linked && (
          <button type="button" className="btn" disabled={link === null || link.translocated || busy} onClick={() => void install()}>
            {t("Link quorvel")}
          </button>
        )}
      </div>
      {link?.translocated && <p className="set-note">{t("Move Quorvel to your Applications folder first; a link to this copy would break.")}</p>}
      {link?.occupied && <p className="set-note">{t("Something else is at that place; Quorvel leaves it alone.")}</p>}
      {managed?.allow_command_line_clean === false && <p className="set-note">{t("Your organization turned off cleaning from the command line; scanning still works.")}</p>}
      <CopyRow main={main} state={state} text="quorvel status" note={t("The last scan, without scanning")} />
      <CopyRow main={main} state={state} text="quorvel clean --dry-run" note={t("What would be cleaned; changes nothing")} />
      <CopyRow main={main} state={state} text="quorvel clean --yes --json" note={t("Moves what is Ready to the Trash, for scripts and CI")} />

      <h3>
        <Icon name="agent" />
        {t("Your agents (MCP)")}
      </h3>
      <p className="set-note">{t("Agents can read the last scan, check whether a folder is safe to delete, and ask you to clean. Nothing is cleaned until you confirm here.")}</p>
      {managed?.allow_agent_requests === false && <p className="set-note">{t("Your organization turned off cleanup requests from agents; reading still works.")}</p>}
      {registrations(program).map((r) => (
        <div key={r.agent} className="agent-block" data-agent={r.agent}>
          <span className="set-label">{r.agent}</span>
          <CopyRow main={main} state={state} text={r.text} note={r.note} />
        </div>
      ))}

      <h3>
        <Icon name="link" />
        {t("Shortcuts and links")}
      </h3>
      <p className="set-note">{t("Use these with Open URL in Shortcuts, or from Raycast. They only open Quorvel; cleaning waits for you.")}</p>
      <CopyRow main={main} state={state} text="quorvel://scan" note={t("Scans now")} />
      <CopyRow main={main} state={state} text="quorvel://clean" note={t("Opens the clean sheet for what is Ready")} />
      <CopyRow main={main} state={state} text="quorvel://open?tab=worktrees" note={t("Opens a tab: storage, worktrees, sessions or devices")} />
    </section>
  );
}
