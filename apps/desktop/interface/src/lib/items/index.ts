// The item model: one record per item of a report, how verdicts and reasons look, names and
// places, find and filters, the default clean-up selection and a scan's progress in words.
export { buildItems, isToolItem, type Item, type SelKind } from "./build";
export { cacheContext, dashKey, FOLDER_NAMED_CACHES, itemContext, itemName, namingContext, placeLabel, type NamingContext } from "./naming";
export { toolName } from "./tools";
export { orderReasons, REASON_MARKS, VERDICT_TEXTS, type VerdictText } from "./verdicts";
export { BIG_BYTES, filtersOn, matchesFind, NO_FILTERS, OLD_MS, passesFilters, type Filters } from "./find";
export { defaultCleanSelection } from "./selection";
export { stageText } from "./scan";
// Kept with the store, which takes in every payload.
export { progressFraction } from "../store/scanning";
