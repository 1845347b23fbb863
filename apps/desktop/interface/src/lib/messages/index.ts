// The program's reason sentences as interface texts.
export { MESSAGE_ROWS, type MessageContext, type MessageRow, type MessageValues, type ShortRule } from "./table";
export { longReasonText, matchMessage, prepareMessageRows, shortReasonText, type MessageMatch, type Segment } from "./match";
export { capital } from "./capital";
export { outcomeWhy, refusalText, stoppedBeforeStart } from "./outcomes";
export { EXECUTOR_MESSAGES, REASON_KEYS, knownReason, programWords, reasonOf, shortReason, type Reason, type ReasonKey } from "./reasons";
