// Why an emulator's apps could not be read, as the interface says it.
import type { Key } from "../i18n/en";
import { translate } from "../i18n/translate";

const REASONS = new Map<string, Key>([
  ["adb's server is not running", "adb isn’t running"],
  ["adb does not list it yet", "adb doesn’t list it yet"],
  ["adb could not list the apps", "adb couldn’t list the apps"],
  ["it is running; its apps are read while it runs", "It’s running; its apps are read while it runs"],
  [
    "the Android emulator is not in the Android SDK where Android Studio puts it",
    "The Android emulator isn’t where Android Studio puts it",
  ],
  ["adb is not in the Android SDK where Android Studio puts it", "adb isn’t where Android Studio puts it"],
  ["the emulator did not finish starting in time", "It didn’t finish starting in time"],
  ["this emulator is no longer there", "This emulator is no longer there"],
  ["no free emulator port", "No free emulator port"],
  ["cancelled", "Stopped"],
]);

// The interface text for the program's `message` about an emulator read, matched whole and
// translated; any other message as it came.
export function emulatorReason(message: string): string {
  const key = REASONS.get(message);
  return key ? translate(key) : message;
}
