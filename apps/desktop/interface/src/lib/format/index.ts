// The one place views format numbers, sizes, times, money, paths, agents and devices.
export { formatFixed, formatNumber } from "./number";
export { formatSize, sizeParts, type SizeParts } from "./size";
export { dateWithYear, dayTime, formatDuration, relativeTime, shortDate, timeOfDay } from "./time";
export { formatMoney } from "./money";
export { displayPath, lastComponent, parentFolder, setHomeFolder } from "./paths";
export { agentMark, agentName, type AgentValue } from "./agents";
export { emulatorReason } from "./emulator";
export { shellQuote } from "./shell";
export * from "./devices";
