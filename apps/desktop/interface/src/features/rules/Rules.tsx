// The rules pane of Automatic upkeep: the pause switch, one card per rule with its live count and
// its editor, the templates, and the footer.
import { useEffect, useState } from "react";
import { api } from "../../lib/commands";
import { t } from "../../lib/i18n";
import type { Rule } from "../../lib/records";
import type { MainStore, Sheet, State } from "../../lib/store";
import { ConfirmButton } from "../../ui/ConfirmButton";
import { Icon } from "../../ui/Icon";
import { Radios, Switch } from "../settings/controls";
import {
  COUNT_DELAY_MS,
  DAYS_MAX,
  DAYS_MIN,
  MAX_RULES,
  NAME_MAX,
  SIZES,
  TARGETS,
  autoStatement,
  daysOf,
  foundText,
  type RuleCount,
  kindChoices,
  newRuleId,
  ruleNote,
  ruleSummary,
  sizeLabel,
  targetLabel,
  templates,
  toggleKind,
  withTarget,
  type TargetKind,
} from "./model";

// The rule's count in the held report, asked for once the rule and the report have stood still for
// a moment. A newer change cancels the pending ask; a late answer for a rule that changed since, or
// a card that went, is dropped. The last answer stays until a newer one comes; a failure clears it.
function useRuleCount(rule: Rule, reportAt: number | null): RuleCount {
  const json = JSON.stringify(rule);
  const [answer, setAnswer] = useState<RuleCount>(undefined);
  useEffect(() => {
    if (reportAt === null) return;
    let live = true;
    const timer = setTimeout(() => {
      void api.ruleMatches(JSON.parse(json) as Rule).then((r) => {
        if (live) setAnswer(r.ok ? r.value : { error: r.error });
      });
    }, COUNT_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [json, reportAt]);
  return answer;
}

// Replaces the rule with the same id and saves the whole list.
function saveRule(main: MainStore, rule: Rule) {
  const rules = main.store.get().settings?.rules ?? [];
  void main.actions.saveSettingsPatch({ rules: rules.map((r) => (r.id === rule.id ? rule : r)) });
}

function Editor({ main, state, rule, count }: { main: MainStore; state: State; rule: Rule; count: RuleCount }) {
  const [name, setName] = useState(rule.name);
  const [days, setDays] = useState(String(rule.min_age_days));
  const [confirming, setConfirming] = useState(false);
  const save = (next: Rule) => saveRule(main, next);
  const gone = rule.target.kind === "gone_sessions";
  const kinds = rule.target.kind === "artifacts" ? rule.target.kinds : [];
  const choices = rule.target.kind === "artifacts" ? kindChoices(state.report, kinds) : [];
  const remove = () => {
    const rules = main.store.get().settings?.rules ?? [];
    void main.actions.saveSettingsPatch({ rules: rules.filter((r) => r.id !== rule.id) });
  };
  return (
    <div className="rule-editor">
      <label className="rule-field">
        <span className="set-label">{t("Name")}</span>
        <input
          type="text"
          className="set-input"
          maxLength={NAME_MAX}
          value={name}
          onChange={(e) => {
            const text = Array.from(e.target.value).slice(0, NAME_MAX).join("");
            setName(text);
            if (text.trim() !== "") save({ ...rule, name: text });
          }}
        />
      </label>
      <div className="rule-field">
        <span className="set-label">{t("Looks for")}</span>
        <div className="chips" role="radiogroup" aria-label={t("Looks for")}>
          {TARGETS.map((kind: TargetKind) => (
            <button
              key={kind}
              type="button"
              role="radio"
              aria-checked={rule.target.kind === kind}
              className={rule.target.kind === kind ? "chip on" : "chip"}
              onClick={() => {
                if (rule.target.kind === kind) return;
                if (kind === "gone_sessions") setConfirming(false);
                save(withTarget(rule, kind));
              }}
            >
              {targetLabel(kind)}
            </button>
          ))}
        </div>
      </div>
      {choices.length > 0 && (
        <div className="rule-field">
          <span className="set-label">{t("Only these")}</span>
          <div className="chips">
            {choices.map((kind) => (
              <button key={kind} type="button" aria-pressed={kinds.includes(kind)} className={kinds.includes(kind) ? "chip on" : "chip"} onClick={() => save(toggleKind(rule, kind))}>
                {kind}
              </button>
            ))}
          </div>
          {kinds.length === 0 && <span className="set-note">{t("None picked: every kind")}</span>}
        </div>
      )}
      <label className="rule-field">
        <span className="set-label">{t("Left alone for")}</span>
        <input
          type="number"
          className="set-input days"
          min={DAYS_MIN}
          max={DAYS_MAX}
          value={days}
          onChange={(e) => {
            setDays(e.target.value);
            const n = daysOf(e.target.value);
            if (n !== null && n !== rule.min_age_days) save({ ...rule, min_age_days: n });
          }}
        />
        <span>{t("days or more")}</span>
      </label>
      {!gone && (
        <div className="rule-field">
          <span className="set-label">{t("Size")}</span>
          {/* A stored size that is none of the four shows "Any size" and stays stored until an
              option is picked, "Any size" too. */}
          <Radios
            label={t("Size")}
            value={SIZES.includes(rule.min_mb) ? rule.min_mb : 0}
            stored={rule.min_mb}
            choices={SIZES.map((mb) => ({ value: mb, label: sizeLabel(mb) }))}
            onChange={(min_mb) => save({ ...rule, min_mb })}
          />
        </div>
      )}
      <div className="rule-field">
        <span className="set-label">{t("Then")}</span>
        <Radios
          label={t("Then")}
          value={confirming ? "auto" : rule.mode}
          choices={[
            { value: "ask" as const, label: t("Ask me first") },
            { value: "auto" as const, label: t("Do it by itself"), disabled: gone },
          ]}
          onChange={(mode) => {
            if (mode === "ask") {
              setConfirming(false);
              if (rule.mode !== "ask" || rule.auto_since !== null) save({ ...rule, mode: "ask", auto_since: null });
            } else if (rule.mode !== "auto") setConfirming(true);
          }}
        />
      </div>
      {confirming && (
        <div className="rule-confirm" role="alertdialog" aria-label={t("Do it by itself")}>
          <p>
            <b>{autoStatement(count)}</b>
          </p>
          <p>{t("Anything that needs a look is still asked about, and everything can be put back from History.")}</p>
          <div className="rule-confirm-buttons">
            <button type="button" className="btn" onClick={() => setConfirming(false)}>
              {t("Cancel")}
            </button>
            <button
              type="button"
              className="btn primary"
              onClick={() => {
                setConfirming(false);
                save({ ...rule, mode: "auto", auto_since: Date.now() });
              }}
            >
              {t("Turn on")}
            </button>
          </div>
        </div>
      )}
      <p className="set-note rule-note">{ruleNote(rule)}</p>
      <ConfirmButton className="btn" label={t("Delete rule")} confirm={t("Delete this rule?")} action={remove} />
    </div>
  );
}

function Card({ main, state, sheet, rule }: { main: MainStore; state: State; sheet: Sheet; rule: Rule }) {
  const reportAt = state.report?.generated_at_ms ?? null;
  const count = useRuleCount(rule, reportAt);
  const open = sheet.open === rule.id;
  const paused = state.settings?.rules_paused ?? false;
  const fold = () => main.store.set({ sheet: { ...sheet, open: open ? null : rule.id } });
  return (
    <li className={!rule.enabled || paused ? "rule-card dim" : "rule-card"} data-rule={rule.id}>
      <div className="rule-head">
        <Switch label={rule.name} on={rule.enabled} onChange={(enabled) => saveRule(main, { ...rule, enabled })} />
        <button type="button" className="rule-title" aria-expanded={open} onClick={fold}>
          <b>{rule.name}</b>
          <span className="set-note">{ruleSummary(rule)}</span>
          <span className="rule-count">{t("Now: {found}", { found: foundText(reportAt !== null, count) })}</span>
        </button>
        <button type="button" className="icon-btn" aria-label={t("Edit")} aria-expanded={open} onClick={fold}>
          <Icon name="next" className={open ? "chev turned" : "chev"} />
        </button>
      </div>
      {open && <Editor key={rule.id} main={main} state={state} rule={rule} count={count} />}
    </li>
  );
}

export function Rules({ main, state, sheet }: { main: MainStore; state: State; sheet: Sheet }) {
  const settings = state.settings!;
  const rules = settings.rules;
  const [adding, setAdding] = useState(false);
  const showTemplates = rules.length === 0 || adding;
  const choose = (template: Omit<Rule, "id">) => {
    const rule: Rule = { ...template, id: newRuleId() };
    setAdding(false);
    main.store.set({ sheet: { ...sheet, open: rule.id } });
    void main.actions.saveSettingsPatch({ rules: [...(main.store.get().settings?.rules ?? []), rule] });
  };
  return (
    <section className="rules" aria-label={t("Rules")}>
      <h2>{t("Rules")}</h2>
      <p className="set-lead">{t("Checked after every automatic scan. What they find goes through the usual checks and preview.")}</p>
      {rules.length > 0 && (
        <div className="set-row">
          <span className="set-label">{t("Pause all rules")}</span>
          <Switch label={t("Pause all rules")} on={settings.rules_paused} onChange={(rules_paused) => void main.actions.saveSettingsPatch({ rules_paused })} />
        </div>
      )}
      {rules.length > 0 && (
        <ul className="rule-cards">
          {rules.map((rule) => (
            <Card key={rule.id} main={main} state={state} sheet={sheet} rule={rule} />
          ))}
        </ul>
      )}
      {showTemplates && (
        <div className="rule-templates">
          <h3>{rules.length === 0 ? t("Start with one of these") : t("Add a rule")}</h3>
          <ul>
            {templates().map((template) => (
              <li key={template.name}>
                <button type="button" className="set-row add-row" onClick={() => choose(template)}>
                  <Icon name="plus" />
                  <span className="set-label">{template.name}</span>
                  <span className="set-note">{ruleSummary(template)}</span>
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
      <div className="rule-foot">
        {rules.length > 0 && !adding && (
          <button type="button" className="btn" disabled={rules.length >= MAX_RULES} onClick={() => setAdding(true)}>
            {t("Add a rule")}
          </button>
        )}
        {sheet.from !== "settings" && (
          <button type="button" className="btn primary" onClick={() => main.actions.backToSettings()}>
            {t("Done")}
          </button>
        )}
      </div>
    </section>
  );
}
