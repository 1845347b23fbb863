// The main window's start-up questions, asked before the rest of the page's script runs: the
// program answers them (the last report above all, the largest answer) while the page still sets
// itself up, and the start-up takes the answers instead of asking again. The menu-bar panel asks
// for nothing here.
import { viewOf } from "./pageView";
import { invoke } from "./ipc";

const ask = () => ({
  settings: invoke("get_settings"),
  report: invoke("last_report"),
  notices: invoke("recovery_notices"),
  language: invoke("system_language"),
});

export type EarlyAnswers = ReturnType<typeof ask>;

let answers: EarlyAnswers | null = null;

// Asks once, for the main window only.
export function askEarly(search: string): void {
  if (answers === null && viewOf(search) === "main") answers = ask();
}

// The early answers, once; null when none were asked for or they were already taken.
export function takeEarlyAnswers(): EarlyAnswers | null {
  const taken = answers;
  answers = null;
  return taken;
}
