// The program's reason sentences as interface texts.
export { MESSAGE_ROWS, type MessageContext, type MessageRow, type MessageValues, type ShortRule } from "./table";
export { longReasonText, matchMessage, prepareMessageRows, shortReasonText, type MessageMatch, type Segment } from "./match";
export { capital } from "./capital";
export { outcomeReason, outcomeWhy, refusalText, stoppedBeforeStart } from "./outcomes";
