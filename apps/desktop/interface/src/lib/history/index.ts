// The history model: journal rows as runs, with their states and texts.
export {
  DONE_STATES,
  groupHistory,
  itemState,
  undoneIds,
  type ItemState,
  type Run,
  type RunItem,
  type RunMethod,
  type RunStatus,
} from "./model";
export { OUTCOME_BATCH, outcomeEntries, restoredEntry, type OutcomeContext } from "./rows";
export { entryLabel, itemDetail, itemMark, itemStateText, runBadge, runStatusText, runSummary } from "./texts";
export { EXECUTOR_MESSAGES, whyOf, whyText, type Why } from "./why";
