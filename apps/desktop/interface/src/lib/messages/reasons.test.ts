// @vitest-environment node
// The one table of short reasons: the program's messages as the executor, the clean lock, the
// system and the other commands write them, each to one short reason in the window's language,
// and the program's own words kept for "More".
import { afterAll, describe, expect, it } from "vitest";
import { selectLanguage } from "../i18n";
import { builtFor } from "../i18n/testing/system";
import { knownReason, programWords, reasonOf, shortReason } from "./reasons";

describe("the short reason of a message", () => {
  builtFor("linux");
  it.each<[string, string | null]>([
    // The system's errors, by number, behind the executor's leads.
    ["nothing was changed: No space left on device (os error 28)", "no room left on the disk"],
    ["nothing was changed: Disk quota exceeded (os error 122)", "no room left on the disk"],
    ["nothing was changed: Operation not permitted (os error 1)", "no permission to change it"],
    ["nothing was changed: Permission denied (os error 13)", "no permission to change it"],
    ["nothing was changed: Read-only file system (os error 30)", "the disk is read-only"],
    ["nothing was changed: Input/output error (os error 5)", "the disk reported an input/output error"],
    ["nothing was changed: Device or resource busy (os error 16)", "a mounted disk inside is busy"],
    ["nothing was changed: No such file or directory (os error 2)", "it was gone before it started"],
    ["nothing was moved: Operation not permitted (os error 1)", "no permission to change it"],
    ["nothing was deleted: Operation not permitted (os error 1)", "no permission to change it"],
    // Their texts without a number, and a flag the program named.
    ["the cleanup lock can't be taken: No space left on device", "no room left on the disk"],
    // The journal's own words for a full disk.
    ["could not write the journal, so nothing was done: state database error: database or disk is full", "no room left on the disk"],
    ["nothing was changed: Operation not permitted (os error 1); it is marked immutable", "it is marked immutable"],
    ["nothing was changed: Operation not permitted (os error 1); the folder it is in is marked append-only", "it is marked immutable"],
    ["nothing was moved: Operation not permitted (os error 1); the folder it goes into is marked immutable", "it is marked immutable"],
    ["nothing was changed: Operation not permitted (os error 1); the Trash's info folder is marked immutable", "it is marked immutable"],
    ["nothing could be deleted: /h/x/f: Operation not permitted (os error 1); the folder it is in is marked immutable", "it is marked immutable"],
    // A folder no longer there when its turn came.
    ["not done: it was gone when its turn came", "it was gone before it started"],
    // The executor's sentences.
    ["partly deleted; some entries could not be removed", "only part of it could be deleted"],
    ["cancelled part way; some files were already deleted", "it was stopped part way"],
    ["cancelled before it started", "it was not started"],
    ["nothing could be deleted", "nothing could be deleted"],
    ["something new is at the original place; nothing was moved", "something new is at the original place; nothing was moved"],
    ["part of it was already deleted from the Trash, so it cannot be put back", "it is no longer in the Trash"],
    ["the folder it came from no longer exists: ~/code/app; nothing was moved", "the folder it came from no longer exists"],
    ["the folder it came from can't be opened: ~/code (Permission denied (os error 13)); nothing was moved", "no permission to change it"],
    // Only the Mac asks for Full Disk Access.
    ["macOS did not allow deleting it; Full Disk Access may be needed", "no permission to change it"],
    // This system's words for the same refusal.
    ["the system did not allow deleting it", "no permission to change it"],
    ["the system did not allow reading the Trash (Permission denied (os error 13))", "no permission to change it"],
    // The settings check's sentences, as the save and the set-aside rules give them.
    ["the Trash can be emptied after 7 or 30 days", "the Trash can be emptied after 7 or 30 days"],
    ["at most 20 rules", "at most 20 rules"],
    // Refusals: the plan, the lock, the job slot, the settings.
    ["not done: it changed since the plan was made", "it changed after the check"],
    ["nothing was changed: the folder was replaced since it was checked", "it changed after the check"],
    ["not done: a new concern appeared: node (42) has /x/a.log open", "it changed after the check"],
    ["not done: it is now blocked: Permission denied (os error 13)", "it changed after the check"],
    ["another cleanup is running (quorvel clean, process 4242); try again when it is done", "another cleanup is running"],
    ["Another scan or cleanup is still running.", "another cleanup is running"],
    ["Your settings can't be read (expected value at line 1), so nothing is cleaned. Reset them in Settings.", "your settings can’t be read"],
    ["This preview expired; preview again.", "the check is out of date; check again"],
    // Broad words the history model reads.
    ["nothing was changed: a process is running in it", "it is in use"],
    ["", "it could not be done"],
    ["nothing was changed:", "it could not be done"],
    // A message the table does not know.
    ["The file manager couldn’t show it: Error: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name is not activatable", null],
    ["git did not remove it: fatal: bad object", null],
  ])("%j", (message, key) => {
    expect(reasonOf(message).key).toBe(key);
    expect(shortReason(message)).toBe(key ?? "it could not be done");
    expect(knownReason(message)).toBe(key);
  });

});

describe("a settings check's sentence in the window's language", () => {
  builtFor("linux");
  afterAll(async () => {
    await selectLanguage("en");
  });
  it.each<[string, string, string]>([
    ["de", "a rule's days must be 1 to 3650", "die Tage einer Regel müssen zwischen 1 und 3650 liegen"],
    ["fr", "two rules have the same id", "deux règles ont le même identifiant"],
    // The path it names is shown as the window shows paths.
    ["en", "not an absolute path: code/app", "not an absolute path: code/app"],
    ["de", "not an absolute path: rel", "kein absoluter Pfad: rel"],
  ])("%s: %j", async (language, message, text) => {
    await selectLanguage(language);
    expect(knownReason(message)).toBe(text);
  });
});

describe("on the Mac", () => {
  builtFor("macos");
  it("keeps the executor's Full Disk Access sentence", () => {
    expect(shortReason("macOS did not allow deleting it; Full Disk Access may be needed")).toBe("macOS did not allow deleting it; Full Disk Access may be needed");
  });
});

describe("the program's own words", () => {
  it.each([
    // Kept for "More", with its paths shown as the interface shows them.
    ["nothing was changed: No space left on device (os error 28)", "nothing was changed: No space left on device (os error 28)"],
    ["partly deleted; some entries could not be removed", "partly deleted; some entries could not be removed"],
    ["The file manager couldn’t show it: Error: GDBus.Error:x", "The file manager couldn’t show it: Error: GDBus.Error:x"],
    // Nothing more to say when the reason is the sentence itself, or there was none.
    ["nothing could be deleted", ""],
    ["it is no longer in the Trash", ""],
    ["", ""],
  ])("%j", (message, words) => {
    expect(programWords(message)).toBe(words);
  });

  it("carries odd bytes and line feeds as they came, never as a reason", () => {
    const odd = "nothing was changed: caf\uFFFD\nbuild: No space left on device (os error 28)";
    expect(shortReason(odd)).toBe("no room left on the disk");
    expect(programWords(odd)).toBe(odd);
  });
});

describe("in another language", () => {
  afterAll(() => selectLanguage("en"));
  it.each([
    ["de", "nothing was changed: No space left on device (os error 28)", "auf dem Datenträger ist kein Platz mehr"],
    ["de", "nothing was changed: Permission denied (os error 13)", "keine Berechtigung, es zu ändern"],
    ["ja", "partly deleted; some entries could not be removed", "一部しか削除できませんでした"],
    ["ru", "another cleanup is running (quorvel clean, process 1); try again when it is done", "идёт другая очистка"],
    ["fr", "git did not remove it: fatal", "impossible à faire"],
  ])("%s: %j", async (code, message, text) => {
    await selectLanguage(code);
    expect(shortReason(message)).toBe(text);
  });
});
