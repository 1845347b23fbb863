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
export { OUTCOME_BATCH, outcomeEntries, refusedEntry, restoredEntry, type OutcomeContext } from "./rows";
export { entryLabel, itemDetail, itemMark, itemStateText, itemWords, runBadge, runStatusText, runSummary } from "./texts";
export { EXECUTOR_MESSAGES, putBackWhyText, whyOf, whyText, whyWords } from "./why";
export { putBackToast, restoreEach, stillInTrash, type PutBackRun, type Refusal } from "./putback";
