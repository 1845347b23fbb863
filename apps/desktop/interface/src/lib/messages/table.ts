// The program's reason sentences, each row one sentence: its pattern (anchored, named groups for the
// parts that vary), the catalogue keys of its long and short texts, and what its values are. The
// rows are tried in order and the first whole match wins, so a narrow row stands before a looser one
// (row 23, "rebuilt by cargo", before the catch-all 32). The patterns follow the program's sentences
// word for word: a sentence changed there must change here too, or it falls back to the raw text.
import type { Key } from "../i18n/en";
import { relativeTime } from "../format/time";
import { translate } from "../i18n/translate";
import { capital } from "./capital";

// Values of a matched sentence by name: the captured groups, the derived `process`, `cwdLeaf`,
// `fileLeaf` and `cmd`, with paths made relative to the item, words translated and byte counts
// written as sizes.
export type MessageValues = Readonly<Record<string, string>>;

// What a caller knows of the item a reason belongs to.
export interface MessageContext {
  // The item's path.
  path: string;
  // When the item last changed (milliseconds), where the caller knows it.
  changedMs?: number | null;
}

// A short text chosen or made from the values.
export type ShortRule = (values: MessageValues, context: MessageContext) => string;

export interface MessageRow {
  re: RegExp;
  // The long text's key; empty in rows with `count`.
  full: Key | "";
  // The short text's key, or the rule that makes it; empty in rows with `count`.
  short: Key | ShortRule | "";
  // Captured values that are paths, shown relative to the item.
  paths?: readonly string[];
  // Values shown as code in the long text.
  code?: readonly string[];
  // Captured values that are English words the catalogue translates.
  words?: readonly string[];
  // Captured values that are byte counts, shown as sizes.
  bytes?: readonly string[];
  // For sentences with a singular and a plural form: the captured count and, for each form, its
  // long and short keys.
  count?: { name: string; one: readonly [Key, Key]; other: readonly [Key, Key] };
}

export const MESSAGE_ROWS: readonly MessageRow[] = [
  // 1
  {
    re: /^every check for this operation passed$/,
    full: "every check for this operation passed",
    short: "Every check passed",
  },
  // 2
  {
    re: /^outside the folders you allowed Quorvel to manage$/,
    full: "outside the folders you allowed Quorvel to manage",
    short: "Outside your folders",
  },
  // 3
  {
    re: /^(?<how>is|is inside|contains) a protected location: (?<rule>.+) \((?<why>[^()]*)\)$/,
    full: "{how} a protected location: {rule} ({why})",
    short: "Protected: {why}",
    paths: ["rule"],
    code: ["rule"],
    words: ["how", "why"],
  },
  // 4
  {
    re: /^(?<agent>.+?) session is working in parent folder (?<cwd>.+)$/,
    full: "{agent} session is working in parent folder {cwd}",
    short: (v) => translate("{agent} is working in {place}", { agent: v.agent, place: v.cwdLeaf }),
    paths: ["cwd"],
    code: ["cwd"],
  },
  // 5
  {
    re: /^holds data of the running (?<agent>.+?) session in (?<dir>.+)$/,
    full: "holds data of the running {agent} session in {dir}",
    short: (v) => translate("A {agent} session is using it", { agent: v.agent }),
    paths: ["dir"],
    code: ["dir"],
  },
  // 6
  {
    re: /^(?<agent>.+?) session is working in (?<cwd>.+)$/,
    full: "{agent} session is working in {cwd}",
    short: (v) => translate("{agent} is working in {place}", { agent: v.agent, place: v.cwdLeaf }),
    paths: ["cwd"],
    code: ["cwd"],
  },
  // 7
  {
    re: /^(?<proc>.+?) \((?<pid>\d+|\?)\) runs here$/,
    full: "{process} runs here",
    short: (v) => translate("{name} runs here", { name: v.proc }),
    code: ["process"],
  },
  // 8
  {
    re: /^(?<proc>.+?) \((?<pid>\d+|\?)\) runs a program from here$/,
    full: "{process} runs a program from here",
    short: (v) => translate("{name} runs from here", { name: v.proc }),
    code: ["process"],
  },
  // 9
  {
    re: /^(?<proc>.+?) \((?<pid>\d+|\?)\) has (?<file>.+) open$/,
    full: "{process} has {file} open",
    short: (v) => translate("Open in {name}", { name: v.proc }),
    paths: ["file"],
    code: ["process", "file"],
  },
  // 10
  {
    re: /^not on the list of folders Quorvel knows how to clean$/,
    full: "not on the list of folders Quorvel knows how to clean",
    short: "Not a folder Quorvel cleans",
  },
  // 11
  {
    re: /^is a link to another location$/,
    full: "is a link to another location",
    short: "It’s a link to another place",
  },
  // 12
  {
    re: /^is not a folder$/,
    full: "is not a folder",
    short: "Not a folder",
  },
  // 13
  {
    re: /^could not be read$/,
    full: "could not be read",
    short: "Couldn’t be read",
  },
  // 14
  {
    re: /^named (?<name>.+) but the usual project files that prove it are missing$/,
    full: "named {name} but the usual project files that prove it are missing",
    short: "No project files prove what it is",
    code: ["name"],
  },
  // 15
  {
    re: /^"(?<name>.+)" sometimes holds hand-made files; check before cleaning$/,
    full: "{name} sometimes holds hand-made files; check before cleaning",
    short: (v) => translate("{name} can hold hand-made files", { name: v.name }),
    code: ["name"],
  },
  // 16
  {
    re: /^contents not inspected: it is already blocked$/,
    full: "contents not inspected: it is already blocked",
    short: "Not inspected, it is already held",
  },
  // 17
  {
    re: /^a volume is mounted inside: (?<mount>.+)$/,
    full: "a volume is mounted inside: {mount}",
    short: "A volume is mounted inside",
    paths: ["mount"],
    code: ["mount"],
  },
  // 18
  {
    re: /^parts of the folder could not be read$/,
    full: "parts of the folder could not be read",
    short: "Parts of it couldn’t be read",
  },
  // 19
  {
    re: /^(?<mb>\d+) MB is shared with files elsewhere and would not be freed$/,
    full: "{mb} MB is shared with files elsewhere and would not be freed",
    short: (v) => (v.mb === "0" ? translate("Shares files with other folders") : translate("{mb} MB is shared, so it isn’t freed", { mb: v.mb })),
  },
  // 20
  {
    re: /^regenerable: reinstall with your package manager$/,
    full: "regenerable: reinstall with your package manager",
    short: "Reinstalls with your package manager",
  },
  // 21
  {
    re: /^regenerable: rebuilt by next build\/dev$/,
    full: "regenerable: rebuilt by next build/dev",
    short: "Rebuilt by next build",
  },
  // 22
  {
    re: /^regenerable: rebuilt by turbo$/,
    full: "regenerable: rebuilt by turbo",
    short: "Turborepo rebuilds it",
  },
  // 23
  {
    re: /^regenerable: rebuilt by cargo$/,
    full: "regenerable: rebuilt by cargo",
    short: "Rebuilt by cargo build",
  },
  // 24
  {
    re: /^regenerable: recreate the virtual environment$/,
    full: "regenerable: recreate the virtual environment",
    short: "Recreate the virtual environment",
  },
  // 25
  {
    re: /^regenerable: recreated by Python$/,
    full: "regenerable: recreated by Python",
    short: "Python recreates it",
  },
  // 26
  {
    re: /^regenerable: rebuilt by Xcode$/,
    full: "regenerable: rebuilt by Xcode",
    short: "Rebuilt by Xcode",
  },
  // 27
  {
    re: /^regenerable: rebuilt by your build script$/,
    full: "regenerable: rebuilt by your build script",
    short: "Rebuilt by your build script",
  },
  // 28
  {
    re: /^regenerable: reinstall dependencies; vendored code is sometimes edited by hand$/,
    full: "regenerable: reinstall dependencies; vendored code is sometimes edited by hand",
    short: "Reinstall dependencies to get it back",
  },
  // 29
  {
    re: /^named (?<name>.+), a folder name you keep \((?<why>[^()]*)\)$/,
    full: "named {name}, a folder name you keep ({why})",
    short: (v) => translate("You keep {name} folders", { name: v.name }),
    code: ["name"],
    words: ["why"],
  },
  // 30
  {
    re: /^inside a folder named (?<name>.+), a folder name you keep \((?<why>[^()]*)\)$/,
    full: "inside a folder named {name}, a folder name you keep ({why})",
    short: (v) => translate("Inside a {name} folder you keep", { name: v.name }),
    code: ["name"],
    words: ["why"],
  },
  // 31
  {
    re: /^removing it also deletes folders with a name you keep: (?<list>.+)$/,
    full: "removing it also deletes folders with a name you keep: {list}",
    short: "Holds folders you keep",
    code: ["list"],
  },
  // 32
  {
    re: /^regenerable: (?<how>.+)$/,
    full: "regenerable: {how}",
    short: (v) => capital(v.how),
    words: ["how"],
  },
  // 33
  {
    re: /^removed with `docker image rm`; `docker pull (?<tag>\S+)` gets it back$/,
    full: "removed with docker image rm; docker pull {tag} gets it back",
    short: "Docker can download it again",
    code: ["tag"],
  },
  // 34
  {
    re: /^downloaded again when needed; Docker's disk image may give the space back later$/,
    full: "downloaded again when needed; Docker's disk image may give the space back later",
    short: "Downloaded again when needed",
  },
  // 35
  {
    re: /^used by a container \(running or stopped\); remove the container first$/,
    full: "used by a container (running or stopped); remove the container first",
    short: "A container uses it",
  },
  // 36
  {
    re: /^built or loaded on this (?<machine>Mac|computer), so it can't be downloaded again$/,
    full: "built or loaded on this Mac, so it can't be downloaded again",
    short: "Built here; can't be downloaded again",
  },
  // 37
  {
    re: /^this Docker gives images built on this (?<machine>Mac|computer) a digest too, so whether `docker pull` can get it back can't be told$/,
    full: "this Docker gives images built on this Mac a digest too, so whether docker pull can get it back can't be told",
    short: "Can't tell if it can be downloaded again",
  },
  // 38
  {
    re: /^has (?<n>\d+) tags; remove them in Docker$/,
    full: "has {n} tags; remove them in Docker",
    short: "Has several tags",
  },
  // 39
  {
    re: /^pruned with `docker builder prune`, only what wasn't used for a week$/,
    full: "pruned with docker builder prune, only what wasn't used for a week",
    short: "Docker prunes what wasn't used for a week",
  },
  // 40
  {
    re: /^the next builds take longer$/,
    full: "the next builds take longer",
    short: "The next builds take longer",
  },
  // 41
  {
    re: /^volumes hold data such as databases; Quorvel doesn't delete them$/,
    full: "volumes hold data such as databases; Quorvel doesn't delete them",
    short: "Volumes hold data",
  },
  // 42
  {
    re: /^(?<n>\d+) simulators whose runtime is gone, deleted with `xcrun simctl delete unavailable`$/,
    full: "{n} simulators whose runtime is gone, deleted with xcrun simctl delete unavailable",
    short: "Their runtime is gone",
  },
  // 43
  {
    re: /^apps and their data on those simulators are deleted too$/,
    full: "apps and their data on those simulators are deleted too",
    short: "Their app data goes too",
  },
  // 44
  {
    re: /^(?<n>\d+) usable (?<name>.+) simulators; delete the ones you don't need in Xcode, Window > Devices and Simulators$/,
    full: "{n} usable {name} simulators; delete the ones you don't need in Xcode, Window > Devices and Simulators",
    short: "Delete unused ones in Xcode",
  },
  // 45
  {
    re: /^the simulator is running; shut it down first$/,
    full: "the simulator is running; shut it down first",
    short: "It’s running",
  },
  // 46
  {
    re: /^its settings and data are deleted with it$/,
    full: "its settings and data are deleted with it",
    short: "Its data goes too",
  },
  // 47
  {
    re: /^its settings and data are reset; the simulator stays$/,
    full: "its settings and data are reset; the simulator stays",
    short: "Reset; the simulator stays",
  },
  // 48
  {
    re: /^(?<n>\d+) apps? on it and (?:the app's|their) data are deleted too$/,
    full: "",
    short: "",
    count: { name: "n", one: ["{n} app on it and its data are deleted too", "{n} app and its data go"], other: ["{n} apps on it and their data are deleted too", "{n} apps and their data go"] },
  },
  // 49
  {
    re: /^(?<n>\d+) apps? on it and (?:the app's|their) data are deleted; the simulator stays$/,
    full: "",
    short: "",
    count: { name: "n", one: ["{n} app on it and its data are deleted; the simulator stays", "{n} app and its data go"], other: ["{n} apps on it and their data are deleted; the simulator stays", "{n} apps and their data go"] },
  },
  // 50
  {
    re: /^deleted with `xcrun simctl delete`; Xcode makes simulators again in Window > Devices and Simulators$/,
    full: "deleted with xcrun simctl delete; Xcode makes simulators again in Window > Devices and Simulators",
    short: "Xcode can make it again",
  },
  // 51
  {
    re: /^erased with `xcrun simctl erase`, like Erase All Content and Settings$/,
    full: "erased with xcrun simctl erase, like Erase All Content and Settings",
    short: "Like Erase All Content and Settings",
  },
  // 52
  {
    re: /^(?<n>\d+) simulators? uses? it$/,
    full: "",
    short: "",
    count: { name: "n", one: ["{n} simulator uses it", "In use"], other: ["{n} simulators use it", "In use"] },
  },
  // 53
  {
    re: /^the newest (?<platform>\S+) runtime here$/,
    full: "the newest {platform} runtime here",
    short: "The newest one",
  },
  // 54
  {
    re: /^Xcode keeps it; it goes when Xcode does$/,
    full: "Xcode keeps it; it goes when Xcode does",
    short: "Part of Xcode",
  },
  // 55
  {
    re: /^used in the last 30 days$/,
    full: "used in the last 30 days",
    short: "Used lately",
  },
  // 56
  {
    re: /^deleted with `xcrun simctl runtime delete`; Xcode downloads it again when a simulator needs it$/,
    full: "deleted with xcrun simctl runtime delete; Xcode downloads it again when a simulator needs it",
    short: "Xcode downloads it again when needed",
  },
  // 57
  {
    re: /^the emulator is running \(PID (?<pid>\d+)\); close it first$/,
    full: "the emulator is running (PID {pid}); close it first",
    short: "It’s running",
  },
  // 58
  {
    re: /^not an Android emulator's folder$/,
    full: "not an Android emulator’s folder",
    short: "Not an emulator’s folder",
  },
  // 59
  {
    re: /^the emulator, the apps on it and their data are deleted; Android Studio's Device Manager makes a new one$/,
    full: "the emulator, the apps on it and their data are deleted; Android Studio’s Device Manager makes a new one",
    short: "Its apps and their data go",
  },
  // 60
  {
    re: /^the next start is a cold boot, about a minute; it is saved again when the emulator closes$/,
    full: "the next start is a cold boot, about a minute; it is saved again when the emulator closes",
    short: "The next start is a cold boot",
  },
  // 61
  {
    re: /^removed with `rustup toolchain uninstall`; `rustup toolchain install (?<name>\S+)` gets it back$/,
    full: "removed with rustup toolchain uninstall; rustup toolchain install {name} gets it back",
    short: "rustup can install it again",
    code: ["name"],
  },
  // 62
  {
    re: /^projects outside the scanned folders may still use it$/,
    full: "projects outside the scanned folders may still use it",
    short: "Projects elsewhere may use it",
  },
  // 63
  {
    re: /^the default toolchain$/,
    full: "the default toolchain",
    short: "The default toolchain",
  },
  // 64
  {
    re: /^a directory override uses it \(`rustup override list`\)$/,
    full: "a directory override uses it (rustup override list)",
    short: "A folder override uses it",
  },
  // 65
  {
    re: /^a project's rust-toolchain file pins it$/,
    full: "a project's rust-toolchain file pins it",
    short: "A project pins it",
  },
  // 66
  {
    re: /^`git -C (?<repo>.+) gc` may make it smaller; Quorvel doesn't run it, since repositories that borrow objects from this one could break$/,
    full: "git -C {repo} gc may make it smaller; Quorvel doesn't run it, since repositories that borrow objects from this one could break",
    short: "git gc may shrink it; run it yourself",
    paths: ["repo"],
    code: ["repo"],
  },
  // 67
  {
    re: /^merged into (?<base>\S+) and on a remote \((?<when>[^()]*)\); deleted with `git branch -d`, which refuses an unmerged branch$/,
    full: "merged into {base} and on a remote ({when}); deleted with git branch -d, which refuses an unmerged branch",
    short: (v) => translate("Merged into {base} and pushed", { base: v.base }),
    code: ["base"],
  },
  // 68
  {
    re: /^left by an agent \((?<agent>[^()]+)\) with no worktree; deleted with `git update-ref -d`, because git refuses to delete an unmerged branch otherwise$/,
    full: "left by an agent ({agent}) with no worktree; deleted with git update-ref -d, because git refuses to delete an unmerged branch otherwise",
    short: (v) => translate("Left by {agent}, no worktree", { agent: v.agent }),
  },
  // 69
  {
    re: /^(?<n>\d+) commits? in no other branch or remote would be lost \(newest: "(?<subject>.*)"\); look before deleting$/,
    full: "",
    short: "",
    count: { name: "n", one: ["{n} commit in no other branch or remote would be lost (newest: \"{subject}\"); look before deleting", "{n} commit only on this branch"], other: ["{n} commits in no other branch or remote would be lost (newest: \"{subject}\"); look before deleting", "{n} commits only on this branch"] },
  },
  // 70
  {
    re: /^not merged, but every commit on it is also in another branch or on a remote$/,
    full: "not merged, but every commit on it is also in another branch or on a remote",
    short: "Its commits are kept elsewhere",
  },
  // 71
  {
    re: /^its reflog goes too; `git -C (?<repo>.+) branch (?<branch>\S+) (?<sha>[0-9a-f]+)` makes it again$/,
    full: "its reflog goes too; git -C {repo} branch {branch} {sha} makes it again",
    short: "Can be made again from its commit",
    paths: ["repo"],
    code: ["repo", "branch", "sha"],
  },
  // 72
  {
    re: /^the project file (?<file>.+) can't be read \((?<why>.*)\); what it keeps is unknown$/,
    full: "the project file {file} can't be read ({why}); what it keeps is unknown",
    short: "Its .quorvel.toml can't be read",
    paths: ["file"],
    code: ["file"],
  },
  // 73
  {
    re: /^(?<file>\S+\.quorvel\.toml) keeps folders named (?<name>.+)$/,
    full: "{file} keeps folders named {name}",
    short: (v) => translate("The project keeps {name} folders", { name: v.name }),
    paths: ["file"],
    code: ["file", "name"],
  },
  // 74
  {
    re: /^(?<file>\S+\.quorvel\.toml) keeps (?<rule>.+)$/,
    full: "{file} keeps {rule}",
    short: "The project keeps it",
    paths: ["file"],
    code: ["file", "rule"],
  },
  // 75
  {
    re: /^listed as build output in (?<file>.+)$/,
    full: "listed as build output in {file}",
    short: "The project lists it as build output",
    paths: ["file"],
    code: ["file"],
  },
  // 76
  {
    re: /^(?<file>.+) lists it as build output, but that file is not committed, so it does not count$/,
    full: "{file} lists it as build output, but that file is not committed, so it does not count",
    short: "Its .quorvel.toml isn't committed",
    paths: ["file"],
    code: ["file"],
  },
  // 77
  {
    re: /^removing it also deletes folders its \.quorvel\.toml keeps: (?<list>.+)$/,
    full: "removing it also deletes folders its .quorvel.toml keeps: {list}",
    short: "Holds folders the project keeps",
    code: ["list"],
  },
  // 78
  {
    re: /^(?<agent>.+?)'s data format isn't verified for this version; Quorvel only reads it$/,
    full: "{agent}'s data format isn't verified for this version; Quorvel only reads it",
    short: (v) => translate("{agent}'s format isn't verified", { agent: v.agent }),
  },
  // 79
  {
    re: /^the "(?<script>[^"]+)" script in package\.json uses (?<name>\S+), so it is build output$/,
    full: "the \"{script}\" script in package.json uses {name}, so it is build output",
    short: "Your build script makes it",
    code: ["script", "name"],
  },
  // 80
  {
    re: /^`tsc` in the "(?<script>[^"]+)" script writes to (?<name>\S+) \(outDir in tsconfig\.json\)$/,
    full: "tsc in the \"{script}\" script writes to {name} (outDir in tsconfig.json)",
    short: "Made by tsc",
    code: ["script", "name"],
  },
  // 81
  {
    re: /^`(?<tool>[^`]+)` in the "(?<script>[^"]+)" script writes to (?<name>\S+) by default$/,
    full: "{tool} in the \"{script}\" script writes to {name} by default",
    short: (v) => translate("Made by {tool}", { tool: v.tool }),
    code: ["tool", "script", "name"],
  },
  // 82
  {
    re: /^Gradle writes its build output here$/,
    full: "Gradle writes its build output here",
    short: "Gradle’s build output",
  },
  // 83
  {
    re: /^Python packaging writes its packages here$/,
    full: "Python packaging writes its packages here",
    short: "Built Python packages",
  },
  // 84
  {
    re: /^Python packaging writes its build files here$/,
    full: "Python packaging writes its build files here",
    short: "Python build files",
  },
  // 85
  {
    re: /^not on the list of caches Quorvel knows how to clean$/,
    full: "not on the list of caches Quorvel knows how to clean",
    short: "Not a cache Quorvel cleans",
  },
  // 86
  {
    re: /^(?<label>.+) are cleaned folder by folder: this folder also holds files that are not cache$/,
    full: "{label} are cleaned folder by folder: this folder also holds files that are not cache",
    short: "Cleaned folder by folder",
  },
  // 87
  {
    re: /^has a file that looks like a key, certificate or keystore: (?<file>.+)$/,
    full: "has a file that looks like a key, certificate or keystore: {file}",
    short: "Holds a key or certificate",
    paths: ["file"],
    code: ["file"],
  },
  // 88
  {
    re: /^parts of the folder could not be checked for keys and certificates$/,
    full: "parts of the folder could not be checked for keys and certificates",
    short: "Couldn't be checked for keys",
  },
  // 89
  {
    re: /^a project in the scanned folders uses Gradle (?<version>\S+) \(gradle-wrapper\.properties\)$/,
    full: "a project in the scanned folders uses Gradle {version} (gradle-wrapper.properties)",
    short: "A project uses this version",
  },
  // 90
  {
    re: /^Gradle (?<version>\S+) is installed with Homebrew or SDKMAN$/,
    full: "Gradle {version} is installed with Homebrew or SDKMAN",
    short: "Installed with Homebrew or SDKMAN",
  },
  // 91
  {
    re: /^Gradle (?<version>\S+) is the newest Gradle here$/,
    full: "Gradle {version} is the newest Gradle here",
    short: "The newest version here",
  },
  // 92
  {
    re: /^Gradle (?<version>\S+) was used in the last 30 days$/,
    full: "Gradle {version} was used in the last 30 days",
    short: "Used in the last 30 days",
  },
  // 93
  {
    re: /^it was used in the last 30 days$/,
    full: "it was used in the last 30 days",
    short: "Used in the last 30 days",
  },
  // 94
  {
    re: /^no project in the scanned folders uses Gradle (?<version>\S+); projects elsewhere may$/,
    full: "no project in the scanned folders uses Gradle {version}; projects elsewhere may",
    short: "No scanned project uses it",
  },
  // 95
  {
    re: /^a build file can't be read \((?<why>.*)\)$/,
    full: "a build file can’t be read ({why})",
    short: "A build file can’t be read",
  },
  // 96
  {
    re: /^a project in the scanned folders names (?<what>NDK|build tools|platform) (?<version>\S+) \((?<place>\w+)\)$/,
    full: "a project in the scanned folders names {what} {version} ({place})",
    short: "A project uses this version",
    code: ["place"],
    words: ["what"],
  },
  // 97
  {
    re: /^the newest Android (?<what>NDK|build tools|platform) here$/,
    full: "the newest Android {what} here",
    short: "The newest version here",
    words: ["what"],
  },
  // 98
  {
    re: /^no project in the scanned folders names (?<what>NDK|build tools|platform) (?<version>\S+); projects elsewhere may$/,
    full: "no project in the scanned folders names {what} {version}; projects elsewhere may",
    short: "No scanned project uses it",
    words: ["what"],
  },
  // 99
  {
    re: /^a project's build files don't name its (?<what>NDK|build tools|platform) version, so a plugin picks it, and the SDK licenses are not accepted here, so a build could not download it again$/,
    full: "a project’s build files don’t name its {what} version, so a plugin picks it, and the SDK licenses are not accepted here, so a build could not download it again",
    short: "A build couldn’t download it again",
    words: ["what"],
  },
  // 100
  {
    re: /^a project's build files don't name its (?<what>NDK|build tools|platform) version, so a plugin picks it; if it picks this one, the next build downloads it again$/,
    full: "a project’s build files don’t name its {what} version, so a plugin picks it; if it picks this one, the next build downloads it again",
    short: "A build may download it again",
    words: ["what"],
  },
  // 101
  {
    re: /^an emulator's settings can't be read \((?<why>.*)\)$/,
    full: "an emulator’s settings can’t be read ({why})",
    short: "An emulator’s settings can’t be read",
  },
  // 102
  {
    re: /^an emulator \(AVD\) uses this system image$/,
    full: "an emulator (AVD) uses this system image",
    short: "An emulator uses it",
  },
  // 103
  {
    re: /^no emulator \(AVD\) uses this system image; Android Studio's Device Manager downloads it again for a new one$/,
    full: "no emulator (AVD) uses this system image; Android Studio’s Device Manager downloads it again for a new one",
    short: "No emulator uses it",
  },
  // 104
  {
    re: /^its name can't be read$/,
    full: "its name can’t be read",
    short: "Its name can’t be read",
  },
  // 105
  {
    re: /^not a Gradle distribution name$/,
    full: "not a Gradle distribution name",
    short: "Not a Gradle distribution",
  },
  // 106
  {
    re: /^not an Android platform name$/,
    full: "not an Android platform name",
    short: "Not an Android platform",
  },
  // 107
  {
    re: /^not inside the Android SDK$/,
    full: "not inside the Android SDK",
    short: "Not in the Android SDK",
  },
  // 108
  {
    re: /^a project in the scanned folders asks for (?<tool>Node|Python|Ruby|pnpm|Yarn|npm|Flutter|Cypress) (?<spec>\S+) \((?<file>[^()]+)\)$/,
    full: "a project in the scanned folders asks for {tool} {spec} ({file})",
    short: "A project uses this version",
    paths: ["file"],
    code: ["file"],
  },
  // 109
  {
    re: /^(?<file>\S+) sets it as the default$/,
    full: "{file} sets it as the default",
    short: "Set as the default",
    paths: ["file"],
    code: ["file"],
  },
  // 110
  {
    re: /^a mise config asks for (?<tool>Node|Python|Ruby|pnpm|Yarn|npm|Flutter|Cypress) (?<spec>\S+) \((?<file>.+)\)$/,
    full: "a mise config asks for {tool} {spec} ({file})",
    short: "A mise config uses it",
    paths: ["file"],
    code: ["file"],
  },
  // 111
  {
    re: /^a virtual environment uses it: (?<path>.+)$/,
    full: "a virtual environment uses it: {path}",
    short: "A virtual environment uses it",
    paths: ["path"],
    code: ["path"],
  },
  // 112
  {
    re: /^(?<link>\S+) points to it$/,
    full: "{link} points to it",
    short: "A link points to it",
    paths: ["link"],
    code: ["link"],
  },
  // 113
  {
    re: /^the newest (?<tool>Node|Python|Ruby|pnpm|Yarn|npm|Flutter|Cypress) installed with (?<manager>\S+)$/,
    full: "the newest {tool} installed with {manager}",
    short: "The newest version here",
  },
  // 114
  {
    re: /^no project in the scanned folders asks for (?<tool>Node|Python|Ruby|pnpm|Yarn|npm|Flutter|Cypress) (?<version>\S+); projects elsewhere may$/,
    full: "no project in the scanned folders asks for {tool} {version}; projects elsewhere may",
    short: "No scanned project uses it",
  },
  // 115
  {
    re: /^global packages installed with it go too: (?<list>.+)$/,
    full: "global packages installed with it go too: {list}",
    short: "Its global packages go too",
  },
  // 116
  {
    re: /^packages installed into it with pip go too: (?<list>.+)$/,
    full: "packages installed into it with pip go too: {list}",
    short: "Its pip packages go too",
  },
  // 117
  {
    re: /^virtual environments outside the scanned folders that use it stop working$/,
    full: "virtual environments outside the scanned folders that use it stop working",
    short: "Environments elsewhere may break",
  },
  // 118
  {
    re: /^gems installed into it go too; `bundle install` gets a project's gems back$/,
    full: "gems installed into it go too; bundle install gets a project’s gems back",
    short: "Its gems go too",
  },
  // 119
  {
    re: /^a version file can't be read \((?<why>.*)\)$/,
    full: "a version file can’t be read ({why})",
    short: "A version file can’t be read",
  },
  // 120
  {
    re: /^(?<tool>Node|Python|Ruby|pnpm|Yarn|npm|Flutter|Cypress) (?<spec>\S+) can't be matched to an installed version$/,
    full: "{tool} {spec} can’t be matched to an installed version",
    short: "A pin can’t be matched",
  },
  // 121
  {
    re: /^Quorvel doesn't know this kind of (?<tool>Node|Python|Ruby|pnpm|Yarn|npm|Flutter|Cypress) install$/,
    full: "Quorvel doesn’t know this kind of {tool} install",
    short: "An install Quorvel doesn’t know",
  },
  // 122
  {
    re: /^projects installed with pnpm share files with it; space they share is not freed$/,
    full: "projects installed with pnpm share files with it; space they share is not freed",
    short: "pnpm projects share its files",
  },
  // 123
  {
    re: /^browser tests can't run until the browsers are downloaded again$/,
    full: "browser tests can’t run until the browsers are downloaded again",
    short: "Browser tests need it",
  },
  // 124
  {
    re: /^models can take many GB and a long time to download again$/,
    full: "models can take many GB and a long time to download again",
    short: "Slow to download again",
  },
  // 125
  {
    re: /^belongs to another user of this (?<machine>Mac|computer)$/,
    full: "belongs to another user of this Mac",
    short: "Another user’s folder",
  },
  // 126
  {
    re: /^holds the inputs `go test -fuzz` collected; it is cleaned with `go clean -cache` instead, which keeps them$/,
    full: "holds the inputs go test -fuzz collected; it is cleaned with go clean -cache instead, which keeps them",
    short: "Holds fuzzing inputs",
  },
  // 127
  {
    re: /^removed with `go clean -cache`, which keeps what `go test -fuzz` collected; Go rebuilds it, so the next builds take longer$/,
    full: "removed with go clean -cache, which keeps what go test -fuzz collected; Go rebuilds it, so the next builds take longer",
    short: "Fuzzing inputs stay",
  },
  // 128
  {
    re: /^tools activated with `dart pub global activate` use these packages and may need activating again$/,
    full: "tools activated with dart pub global activate use these packages and may need activating again",
    short: "Global Dart tools use it",
  },
  // 129
  {
    re: /^an older archive of (?<name>.+) (?<version>\S* \(\S*\)); the (?<n>\d+) newest of it stay$/,
    full: "an older archive of {name} {version}; the {n} newest of it stay",
    short: "An older archive",
  },
  // 130
  {
    re: /^Ollama has it loaded right now; it can go once Ollama unloads it$/,
    full: "Ollama has it loaded right now; it can go once Ollama unloads it",
    short: "Loaded in Ollama",
  },
  // 131
  {
    re: /^OpenCode keeps sessions in one database file, which doesn't get smaller; OpenCode reuses the space for new sessions$/,
    full: "OpenCode keeps sessions in one database file, which doesn’t get smaller; OpenCode reuses the space for new sessions",
    short: "Its database doesn’t shrink",
  },
  // 132
  {
    re: /^OpenCode would also delete sub-sessions of these that belong to folders that still exist$/,
    full: "OpenCode would also delete sub-sessions of these that belong to folders that still exist",
    short: "Has sub-sessions elsewhere",
  },
  // 133
  {
    re: /^removed with `conda remove --all`; nothing puts it back, though `conda env create` makes it again from an environment file$/,
    full: "removed with conda remove --all; nothing puts it back, though conda env create makes it again from an environment file",
    short: "No Put back",
  },
  // 134
  {
    re: /^no project in the scanned folders names (?<name>\S+) in environment\.yml; projects elsewhere may$/,
    full: "no project in the scanned folders names {name} in environment.yml; projects elsewhere may",
    short: "No scanned project uses it",
    code: ["name"],
  },
  // 135
  {
    re: /^its Linux machines: (?<list>.+)$/,
    full: "its Linux machines: {list}",
    short: "Has Linux machines",
  },
  // 136
  {
    re: /^a Multipass virtual machine; `multipass delete` and then `multipass purge` remove it$/,
    full: "a Multipass virtual machine; multipass delete and then multipass purge remove it",
    short: "A virtual machine",
  },
  // 137
  {
    re: /^remove it with `podman image rm`; whether `podman pull` can get it back can't be told$/,
    full: "remove it with podman image rm; whether podman pull can get it back can’t be told",
    short: "Remove it with Podman",
  },
  // 138
  {
    re: /^has artifacts installed on this (?<machine>Mac|computer) with `mvn install`, which may be nowhere else$/,
    full: "has artifacts installed on this Mac with mvn install, which may be nowhere else",
    short: "Holds artifacts made here",
  },
  // 139
  {
    re: /^holds scratch files you wrote in this IDE$/,
    full: "holds scratch files you wrote in this IDE",
    short: "Holds your scratch files",
  },
  // 140
  {
    re: /^(?<name>.+?) \((?<pid>\d+)\) is running and uses it$/,
    full: "{name} ({pid}) is running and uses it",
    short: (v) => translate("{name} runs and uses it", { name: v.name }),
  },
  // 141
  {
    re: /^iOS projects with Sentry link to it and don't build until `pod install` runs again$/,
    full: "iOS projects with Sentry link to it and don’t build until pod install runs again",
    short: "Run pod install after",
  },
  // 142
  {
    re: /^screenshots and logs of past test runs, which nothing makes again$/,
    full: "screenshots and logs of past test runs, which nothing makes again",
    short: "Past test runs",
  },
  // 143
  {
    re: /^Cypress tests can't run until it is downloaded again$/,
    full: "Cypress tests can’t run until it is downloaded again",
    short: "Cypress tests need it",
  },
  // 144
  {
    re: /^models can take many GB to download again; one you added by hand can't be downloaded$/,
    full: "models can take many GB to download again; one you added by hand can’t be downloaded",
    short: "Slow to download again",
  },
  // 145
  {
    re: /^the next build of that workspace starts from scratch, which can take long$/,
    full: "the next build of that workspace starts from scratch, which can take long",
    short: "The next build starts from scratch",
  },
  // 146
  {
    re: /^holds the app as built and the debug symbols \(dSYMs\) needed to read crash reports from it; it can't be made again$/,
    full: "holds the app as built and the debug symbols (dSYMs) needed to read crash reports from it; it can’t be made again",
    short: "Needed to read crash reports",
  },
  // 147
  {
    re: /^(?<newer>\S+) is here too and keeps its own settings; this older version's settings, plugins and keymaps go$/,
    full: "{newer} is here too and keeps its own settings; this older version’s settings, plugins and keymaps go",
    short: (v) => translate("{newer} replaced it", { newer: v.newer }),
    code: ["newer"],
  },
  // 148
  {
    re: /^the folder it belongs to is gone: (?<path>.+); if it moved, VS Code starts over with its state there$/,
    full: "the folder it belongs to is gone: {path}; if it moved, VS Code starts over with its state there",
    short: "Its folder is gone",
    paths: ["path"],
    code: ["path"],
  },
  // 149
  {
    re: /^it also remembers which Terraform workspace is selected; after `terraform init` it is `default` again, so check with `terraform workspace show` before you apply$/,
    full: "it also remembers which Terraform workspace is selected; after terraform init it is default again, so check with terraform workspace show before you apply",
    short: "The selected workspace resets",
  },
  // 150
  {
    re: /^no container uses it, stopped ones included; removed with `docker volume rm`$/,
    full: "no container uses it, stopped ones included; removed with docker volume rm",
    short: "No container uses it",
  },
  // 151
  {
    re: /^what it holds, such as a database, is gone for good: there is no Trash and no Put back$/,
    full: "what it holds, such as a database, is gone for good: there is no Trash and no Put back",
    short: "Gone for good",
  },
  // 152
  {
    re: /^removed with `git lfs prune`: local copies of LFS files only old commits use, and only those the remote has; `git lfs fetch` gets them back$/,
    full: "removed with git lfs prune: local copies of LFS files only old commits use, and only those the remote has; git lfs fetch gets them back",
    short: "The remote has them",
  },
  // 153
  {
    re: /^removed with `go clean -modcache`; Go downloads modules again when a build needs them$/,
    full: "removed with go clean -modcache; Go downloads modules again when a build needs them",
    short: "Go downloads them again",
  },
  // 154
  {
    re: /^Go makes these files read-only, so they are removed with Go's own command and can't be put back from the Trash$/,
    full: "Go makes these files read-only, so they are removed with Go’s own command and can’t be put back from the Trash",
    short: "No Put back",
  },
  // 155
  {
    re: /^old versions removed with `brew cleanup (?<name>\S+)`; the version in use stays$/,
    full: "old versions removed with brew cleanup {name}; the version in use stays",
    short: "The version in use stays",
    code: ["name"],
  },
  // 156
  {
    re: /^cleaned with `conda clean --all`: downloads and the packages no environment uses; environments stay$/,
    full: "cleaned with conda clean --all: downloads and the packages no environment uses; environments stay",
    short: "Environments stay",
  },
  // 157
  {
    re: /^packages are downloaded again when an environment needs them; environments share files with them, so less than this may be freed$/,
    full: "packages are downloaded again when an environment needs them; environments share files with them, so less than this may be freed",
    short: "Less may be freed",
  },
  // 158
  {
    re: /^remove it with `ollama rm (?<model>\S+)`$/,
    full: "remove it with ollama rm {model}",
    short: "Remove it with Ollama",
    code: ["model"],
  },
  // 159
  {
    re: /^removed with `ollama rm (?<model>\S+)`, which needs Ollama to run; `ollama pull \S+` gets it back$/,
    full: "removed with ollama rm {model}, which needs Ollama to run; ollama pull {model} gets it back",
    short: "Ollama can download it again",
    code: ["model"],
  },
  // 160
  {
    re: /^models take many GB to download again; one made with `ollama create` can't be downloaded at all$/,
    full: "models take many GB to download again; one made with ollama create can’t be downloaded at all",
    short: "Slow to download again",
  },
  // 161
  {
    re: /^Xcode could not say whether one of them runs$/,
    full: "Xcode could not say whether one of them runs",
    short: "Can’t tell if one runs",
  },
  // 162
  {
    re: /^one of them is running; close the preview or stop the test first$/,
    full: "one of them is running; close the preview or stop the test first",
    short: "One of them runs",
  },
  // 163
  {
    re: /^deleted with `xcrun simctl --set previews delete all`; Xcode makes them again for the next preview$/,
    full: "deleted with xcrun simctl --set previews delete all; Xcode makes them again for the next preview",
    short: "Xcode makes them again",
  },
  // 164
  {
    re: /^deleted with `xcrun simctl --set testing delete all`; Xcode makes them again for the next test run$/,
    full: "deleted with xcrun simctl --set testing delete all; Xcode makes them again for the next test run",
    short: "Xcode makes them again",
  },
  // 165
  {
    re: /^move it to the Trash in the Finder; macOS before 15 has no command Quorvel could use$/,
    full: "move it to the Trash in the Finder; macOS before 15 has no command Quorvel could use",
    short: "Move it to the Trash yourself",
  },
  // 166
  {
    re: /^moved to the Trash with macOS's `trash` command, as the Finder does; put it back from the Trash if you need it$/,
    full: "moved to the Trash with macOS’s trash command, as the Finder does; put it back from the Trash if you need it",
    short: "Goes to the Trash",
  },
  // 167
  {
    re: /^no project in the scanned folders asks for Xcode (?<version>\S+); projects elsewhere may$/,
    full: "no project in the scanned folders asks for Xcode {version}; projects elsewhere may",
    short: "No scanned project uses it",
  },
  // 168
  {
    re: /^macOS may ask you to let Quorvel manage apps$/,
    full: "macOS may ask you to let Quorvel manage apps",
    short: "macOS may ask for permission",
  },
  // 169
  {
    re: /^delete them with `(?<command>[^`]+)`; Quorvel could not find (?<agent>.+)'s program$/,
    full: "delete them with {command}; Quorvel could not find {agent}’s program",
    short: (v) => translate("{agent} not found", { agent: v.agent }),
    code: ["command"],
  },
  // 170
  {
    re: /^kept in the database of another OpenCode channel, (?<file>.+); delete them with that channel's OpenCode$/,
    full: "kept in the database of another OpenCode channel, {file}; delete them with that channel’s OpenCode",
    short: "In another OpenCode channel",
    paths: ["file"],
    code: ["file"],
  },
  // 171
  {
    re: /^(?<agent>Codex|OpenCode) \((?<pid>\d+)\) is running; quit it first$/,
    full: "{agent} ({pid}) is running; quit it first",
    short: (v) => translate("{agent} is running", { agent: v.agent }),
  },
  // 172
  {
    re: /^(?<n>\d+) sessions? deleted with `(?<command>[^`]+)`, one at a time; nothing puts them back$/,
    full: "",
    short: "",
    count: { name: "n", one: ["{n} session deleted with {command}, one at a time; nothing puts them back", "No Put back"], other: ["{n} sessions deleted with {command}, one at a time; nothing puts them back", "No Put back"] },
    code: ["command"],
  },
  // 173
  {
    re: /^the folder they worked in is gone; if it moved, its sessions go too$/,
    full: "the folder they worked in is gone; if it moved, its sessions go too",
    short: "Their folder is gone",
  },
  // 174
  {
    re: /^uninstalled from (?<device>.+) with (?<how>devicectl|adb); what it keeps on the device goes too, and only installing it again from the project brings it back$/,
    full: "uninstalled from {device} with {how}; what it keeps on the device goes too, and only installing it again from the project brings it back",
    short: "Its data on the device goes too",
  },
  // 175
  {
    re: /^the project it was built from is gone$/,
    full: "the project it was built from is gone",
    short: "Its project is gone",
  },
  // 176
  {
    re: /^the runtime Codex uses for documents, spreadsheets and images \(Node, Python, LibreOffice\); Codex keeps it up to date, so Quorvel only shows it$/,
    full: "the runtime Codex uses for documents, spreadsheets and images (Node, Python, LibreOffice); Codex keeps it up to date, so Quorvel only shows it",
    short: "Codex keeps it up to date",
  },
  // 177
  {
    re: /^Docker Desktop's disk: (?<allocated>\d+) bytes on disk, though the Finder shows (?<apparent>\d+) bytes; Quorvel never deletes it$/,
    full: "Docker Desktop’s disk: {allocated} on disk, though the Finder shows {apparent}; Quorvel never deletes it",
    short: "{allocated} on disk, {apparent} in the Finder",
    bytes: ["allocated", "apparent"],
  },
  // 178
  {
    re: /^to make room, remove what Docker no longer needs with `docker system prune` or by removing images; Docker gives the space back to the Mac by itself, or right away with `docker run --privileged --pid=host docker\/desktop-reclaim-space`\. A smaller Disk image size \(Settings > Resources > Advanced\) or Troubleshoot > Clean up data deletes every container and image$/,
    full: "to make room, remove what Docker no longer needs with docker system prune or by removing images; Docker gives the space back to the Mac by itself, or right away with docker run --privileged --pid=host docker/desktop-reclaim-space. A smaller Disk image size (Settings > Resources > Advanced) or Troubleshoot > Clean up data deletes every container and image",
    short: "Make room in Docker",
  },
  // 179
  {
    re: /^a Colima virtual machine with its containers and volumes; `colima delete` removes it$/,
    full: "a Colima virtual machine with its containers and volumes; colima delete removes it",
    short: "A virtual machine",
  },
  // 180
  {
    re: /^a Lima virtual machine; `limactl delete` removes it$/,
    full: "a Lima virtual machine; limactl delete removes it",
    short: "A virtual machine",
  },
  // 181
  {
    re: /^a Podman virtual machine with its containers; `podman machine rm` removes it$/,
    full: "a Podman virtual machine with its containers; podman machine rm removes it",
    short: "A virtual machine",
  },
  // 182
  {
    re: /^a (?<app>UTM|Parallels|VirtualBox) virtual machine; delete it in (?<where>.+) if you no longer need it$/,
    full: "a {app} virtual machine; delete it in {where} if you no longer need it",
    short: "A virtual machine",
  },
  // 183
  {
    re: /^a Tart virtual machine; `tart delete` removes it$/,
    full: "a Tart virtual machine; tart delete removes it",
    short: "A virtual machine",
  },
  // 184
  {
    re: /^OrbStack's disk: its Docker images, containers and Linux machines; Docker's items are listed on their own, and `orb delete` removes a machine$/,
    full: "OrbStack’s disk: its Docker images, containers and Linux machines; Docker’s items are listed on their own, and orb delete removes a machine",
    short: "OrbStack’s disk",
  },
  // 185
  {
    re: /^a backup of an iPhone or iPad; nothing makes it again\. Delete it in the Finder: connect the device, then Manage Backups$/,
    full: "a backup of an iPhone or iPad; nothing makes it again. Delete it in the Finder: connect the device, then Manage Backups",
    short: "Manage it in the Finder",
  },
  // 186
  {
    re: /^clean it with `nix-collect-garbage`, which removes what no generation uses; with `-d` it also deletes old generations, so you can't go back to them\. Quorvel doesn't run it$/,
    full: "clean it with nix-collect-garbage, which removes what no generation uses; with -d it also deletes old generations, so you can’t go back to them. Quorvel doesn’t run it",
    short: "Clean it with nix-collect-garbage",
  },
  // 187
  {
    re: /^clean it with `sudo port reclaim`; it needs an administrator password, so Quorvel doesn't run it$/,
    full: "clean it with sudo port reclaim; it needs an administrator password, so Quorvel doesn’t run it",
    short: "Clean it with port reclaim",
  },
  // 188
  {
    re: /^it is no longer running, or its PID now belongs to another process$/,
    full: "it is no longer running, or its PID now belongs to another process",
    short: "No longer running",
  },
  // 189
  {
    re: /^a process Quorvel never stops$/,
    full: "a process Quorvel never stops",
    short: "Quorvel never stops it",
  },
  // 190
  {
    re: /^belongs to another user$/,
    full: "belongs to another user",
    short: "Another user’s process",
  },
  // 191
  {
    re: /^a system service or an app, started on purpose$/,
    full: "a system service or an app, started on purpose",
    short: "A system service or app",
  },
  // 192
  {
    re: /^it has a parent process again, so it is not left behind$/,
    full: "it has a parent process again, so it is not left behind",
    short: "No longer left behind",
  },
  // 193
  {
    re: /^part of a running (?<agent>.+) session$/,
    full: "part of a running {agent} session",
    short: (v) => translate("Part of a running {agent} session", { agent: v.agent }),
  },
  // 194
  {
    re: /^a running agent session works in a parent folder; it may still (?:use it|be used)$/,
    full: "a running agent session works in a parent folder; it may still use it",
    short: "An agent may still use it",
  },
  // 195
  {
    re: /^only some signs say it was left behind$/,
    full: "only some signs say it was left behind",
    short: "Maybe left behind",
  },
  // 196
  {
    re: /^it has a terminal; you may be using it$/,
    full: "it has a terminal; you may be using it",
    short: "It has a terminal",
  },
  // 197
  {
    re: /^listens on port (?<ports>\d+)$/,
    full: "listens on port {ports}",
    short: (v) => translate("Port {ports}", { ports: v.ports }),
  },
  // 198
  {
    re: /^listens on ports (?<ports>[\d, ]+)$/,
    full: "listens on ports {ports}",
    short: (v) => translate("Ports {ports}", { ports: v.ports }),
  },
  // 199
  {
    re: /^(?<n>\d+) child process(?:es)? usually stops? with it$/,
    full: "",
    short: "",
    count: { name: "n", one: ["{n} child process usually stops with it", "{n} child process"], other: ["{n} child processes usually stop with it", "{n} child processes"] },
  },
  // 200
  {
    re: /^its process group leader \((?<pid>\d+)\) has exited$/,
    full: "its process group leader ({pid}) has exited",
    short: "What started it has quit",
  },
  // 201
  {
    re: /^its group belonged to a (?<agent>.+) session that is no longer running$/,
    full: "its group belonged to a {agent} session that is no longer running",
    short: (v) => translate("Its {agent} session has ended", { agent: v.agent }),
  },
  // 202
  {
    re: /^works inside an agent worktree$/,
    full: "works inside an agent worktree",
    short: "Works in an agent worktree",
  },
  // 203
  {
    re: /^works inside (?<agent>.+?) (?<store>[a-z][a-z ]+)$/,
    full: "works inside {agent} {store}",
    short: (v) => translate("Works in {agent} data", { agent: v.agent }),
  },
  // 204
  {
    re: /^runs code from (?<agent>.+?) (?<store>[a-z][a-z ]+)$/,
    full: "runs code from {agent} {store}",
    short: (v) => translate("Runs code from {agent} data", { agent: v.agent }),
  },
  // 205
  {
    re: /^also seen in an earlier scan$/,
    full: "also seen in an earlier scan",
    short: "Seen in an earlier scan too",
  },
  // 206
  {
    re: /^(?<file>.+) looks like (?<what>[^\/]+)$/,
    full: "{file} looks like {what}",
    short: (v) => translate("{name} looks like {what}", { name: v.fileLeaf, what: v.what }),
    paths: ["file"],
    code: ["file"],
    words: ["what"],
  },
  // 207
  {
    re: /^contains git data: (?<dir>.+)$/,
    full: "contains git data: {dir}",
    short: "Contains git data",
    paths: ["dir"],
    code: ["dir"],
  },
  // 208
  {
    re: /^not inside a known git worktree, so git cannot confirm it is ignored$/,
    full: "not inside a known git worktree, so git cannot confirm it is ignored",
    short: "Git can’t confirm it is ignored",
  },
  // 209
  {
    re: /^the worktree's git link is not healthy$/,
    full: "the worktree’s git link is not healthy",
    short: "Its worktree link isn’t healthy",
  },
  // 210
  {
    re: /^git tracks files inside; they are part of the project$/,
    full: "git tracks files inside; they are part of the project",
    short: "Git tracks files inside",
  },
  // 211
  {
    re: /^git could not list tracked files$/,
    full: "git could not list tracked files",
    short: "Git couldn’t list its files",
  },
  // 212
  {
    re: /^not ignored by git; it shows up as untracked, so it may be intentional$/,
    full: "not ignored by git; it shows up as untracked, so it may be intentional",
    short: "Not ignored by git",
  },
  // 213
  {
    re: /^git could not check ignore rules$/,
    full: "git could not check ignore rules",
    short: "Git couldn’t check ignore rules",
  },
  // 214
  {
    re: /^folder not found$/,
    full: "folder not found",
    short: "Folder not found",
  },
  // 215
  {
    re: /^contains a git repository or worktree; remove it through git first: (?<dir>.+)$/,
    full: "contains a git repository or worktree; remove it through git first: {dir}",
    short: "Contains a git worktree",
    paths: ["dir"],
    code: ["dir"],
  },
  // 216
  {
    re: /^contains git data not seen by discovery: (?<dir>.+)$/,
    full: "contains git data not seen by discovery: {dir}",
    short: "Contains git data",
    paths: ["dir"],
    code: ["dir"],
  },
  // 217
  {
    re: /^changed (?<h>\d+) hours ago; it may still be needed$/,
    full: "changed {h} hours ago; it may still be needed",
    short: (v, context) => context.changedMs != null ? translate("Changed {ago}", { ago: relativeTime(context.changedMs) }) : translate("Changed {n} h ago", { n: v.h }),
  },
  // 218
  {
    re: /^this is the repository's main checkout$/,
    full: "this is the repository’s main checkout",
    short: "The repository’s main checkout",
  },
  // 219
  {
    re: /^the folder is already gone; prune the leftover git metadata instead$/,
    full: "the folder is already gone; prune the leftover git metadata instead",
    short: "Its folder is gone",
  },
  // 220
  {
    re: /^its link to the repository is broken \(repository moved\?\); repair it first so git can check it$/,
    full: "its link to the repository is broken (repository moved?); repair it first so git can check it",
    short: "Its repository moved",
  },
  // 221
  {
    re: /^its repository was not found, so its changes cannot be checked$/,
    full: "its repository was not found, so its changes cannot be checked",
    short: "Its repository wasn’t found",
  },
  // 222
  {
    re: /^locked by a Claude Code session that is no longer running \(pid (?<pid>\d+)\); the lock is lifted right before removing, and put back if git does not remove it$/,
    full: "locked by a Claude Code session that is no longer running (pid {pid}); the lock is lifted right before removing, and put back if git does not remove it",
    short: "Its Claude Code session is gone",
  },
  // 223
  {
    re: /^(?<repo>.+) no longer lists it as a worktree; git cannot remove it, so the folder itself goes$/,
    full: "{repo} no longer lists it as a worktree; git cannot remove it, so the folder itself goes",
    short: "Git no longer lists it",
    paths: ["repo"],
    code: ["repo"],
  },
  // 224
  {
    re: /^its files could not be compared with the repository$/,
    full: "its files could not be compared with the repository",
    short: "Its files couldn’t be compared",
  },
  // 225
  {
    re: /^(?<n>\d+) files? whose content is nowhere in the repository: (?<names>.+)$/,
    full: "",
    short: "",
    count: { name: "n", one: ["{n} file whose content is nowhere in the repository: {names}", "{n} file only here"], other: ["{n} files whose content is nowhere in the repository: {names}", "{n} files only here"] },
    code: ["names"],
  },
  // 226
  {
    re: /^locked in git; git keeps locked entries \((?<why>.*)\)$/,
    full: "locked in git; git keeps locked entries ({why})",
    short: "Locked in git",
  },
  // 227
  {
    re: /^locked in git: (?<why>.+)$/,
    full: "locked in git: {why}",
    short: "Locked in git",
  },
  // 228
  {
    re: /^locked in git$/,
    full: "locked in git",
    short: "Locked in git",
  },
  // 229
  {
    re: /^contains submodules; git would require --force$/,
    full: "contains submodules; git would require --force",
    short: "Contains submodules",
  },
  // 230
  {
    re: /^git status could not be read$/,
    full: "git status could not be read",
    short: "Git status couldn’t be read",
  },
  // 231
  {
    re: /^(?<n>\d+) files? with conflicts$/,
    full: "",
    short: "",
    count: { name: "n", one: ["{n} file with conflicts", "{n} file with conflicts"], other: ["{n} files with conflicts", "{n} files with conflicts"] },
  },
  // 232
  {
    re: /^(?<n>\d+) staged changes?$/,
    full: "",
    short: "",
    count: { name: "n", one: ["{n} staged change", "{n} staged change"], other: ["{n} staged changes", "{n} staged changes"] },
  },
  // 233
  {
    re: /^(?<n>\d+) modified files?$/,
    full: "",
    short: "",
    count: { name: "n", one: ["{n} modified file", "{n} modified file"], other: ["{n} modified files", "{n} modified files"] },
  },
  // 234
  {
    re: /^(?<n>\d+) untracked files?$/,
    full: "",
    short: "",
    count: { name: "n", one: ["{n} untracked file", "{n} untracked file"], other: ["{n} untracked files", "{n} untracked files"] },
  },
  // 235
  {
    re: /^ignored but likely valuable: (?<file>.+) \((?<what>[^()]+)\)$/,
    full: "ignored but likely valuable: {file} ({what})",
    short: (v) => translate("Holds {name} ({what})", { name: v.fileLeaf, what: v.what }),
    paths: ["file"],
    code: ["file"],
    words: ["what"],
  },
  // 236
  {
    re: /^ignored files git would delete without asking: (?<files>.+)$/,
    full: "ignored files git would delete without asking: {files}",
    short: (v) => translate("Git would also delete {files}", { files: v.files }),
    code: ["files"],
  },
  // 237
  {
    re: /^(?<n>\d+) unpushed commits? on a detached HEAD would become unreachable$/,
    full: "",
    short: "",
    count: { name: "n", one: ["{n} unpushed commit on a detached HEAD would become unreachable", "{n} unpushed commit"], other: ["{n} unpushed commits on a detached HEAD would become unreachable", "{n} unpushed commits"] },
  },
  // 238
  {
    re: /^(?<n>\d+) unpushed commits? stays? on branch (?<branch>.+) after removal$/,
    full: "",
    short: "",
    count: { name: "n", one: ["{n} unpushed commit stays on branch {branch} after removal", "{n} unpushed commit stays on its branch"], other: ["{n} unpushed commits stay on branch {branch} after removal", "{n} unpushed commits stay on their branch"] },
    code: ["branch"],
  },
  // 239
  {
    re: /^could not tell whether HEAD exists on any remote$/,
    full: "could not tell whether HEAD exists on any remote",
    short: "Couldn’t check the remote",
  },
  // 240
  {
    re: /^branch has no upstream$/,
    full: "branch has no upstream",
    short: "No upstream branch",
  },
  // 241
  {
    re: /^remote information is (?<d>\d+) days old$/,
    full: "remote information is {d} days old",
    short: (v) => translate("Remote info is {d} days old", { d: v.d }),
  },
  // 242
  {
    re: /^remote information has never been fetched here$/,
    full: "remote information has never been fetched here",
    short: "Never fetched here",
  },
  // 243
  {
    re: /^repository has stashes; they are kept$/,
    full: "repository has stashes; they are kept",
    short: "Its stashes are kept",
  },
  // 244
  {
    re: /^detached HEAD$/,
    full: "detached HEAD",
    short: "Detached HEAD",
  },
  // 245
  {
    re: /^contains another repository or worktree: (?<dir>.+)$/,
    full: "contains another repository or worktree: {dir}",
    short: "Contains another repository",
    paths: ["dir"],
    code: ["dir"],
  },
  // 246
  {
    re: /^Codex keeps its 15 newest worktrees and snapshots them before deleting$/,
    full: "Codex keeps its 15 newest worktrees and snapshots them before deleting",
    short: "Codex manages these",
  },
  // 247
  {
    re: /^Cursor removes its worktrees on its own schedule$/,
    full: "Cursor removes its worktrees on its own schedule",
    short: "Cursor manages these",
  },
  // 248
  {
    re: /^the worktree folder still exists; nothing to prune$/,
    full: "the worktree folder still exists; nothing to prune",
    short: "Its folder still exists",
  },
  // 249
  {
    re: /^the repository is outside the folders you allowed$/,
    full: "the repository is outside the folders you allowed",
    short: "Its repository is outside your folders",
  },
  // 250
  {
    re: /^repository unknown$/,
    full: "repository unknown",
    short: "Repository unknown",
  },
  // 251
  {
    re: /^the folder was on an external volume that may just be unmounted$/,
    full: "the folder was on an external volume that may just be unmounted",
    short: "Its volume may just be unmounted",
  },
  // 252
  {
    re: /^only git metadata is removed; no files are deleted$/,
    full: "only git metadata is removed; no files are deleted",
    short: "Only git records change",
  },
  // 253
  {
    re: /^the link is not broken in a way repair can fix$/,
    full: "the link is not broken in a way repair can fix",
    short: "Repair can’t fix this link",
  },
  // 254
  {
    re: /^the repository side of the link was not found$/,
    full: "the repository side of the link was not found",
    short: "The repository side is missing",
  },
  // 255
  {
    re: /^the worktree is outside the folders you allowed$/,
    full: "the worktree is outside the folders you allowed",
    short: "Outside your folders",
  },
  // 256
  {
    re: /^`claude purge --dry-run` could not list what would be deleted$/,
    full: "{cmd} could not list what would be deleted",
    short: "claude purge couldn’t list it",
    code: ["cmd"],
  },
  // 257
  {
    re: /^also purges (?<n>\d+) project\(s\) in folders below this one$/,
    full: "",
    short: "",
    count: { name: "n", one: ["also purges {n} project in folders below this one", "Also purges {n} folder below"], other: ["also purges {n} projects in folders below this one", "Also purges {n} folders below"] },
  },
  // 258
  {
    re: /^claude purge found nothing to delete$/,
    full: "claude purge found nothing to delete",
    short: "Nothing to purge",
  },
  // 259
  {
    re: /^runs `claude purge`: transcripts, memory and history of this project are deleted and cannot be resumed$/,
    full: "runs {cmd}: transcripts, memory and history of this project are deleted and cannot be resumed",
    short: "Runs claude purge",
    code: ["cmd"],
  },
  // 260
  {
    re: /^conversations are packed into an archive in Quorvel's folder, checked, then moved to the Trash; memory stays; `claude --resume` can't open them until they are put back$/,
    full: "conversations are packed into an archive in Quorvel's folder, checked, then moved to the Trash; memory stays; claude --resume can't open them until they are put back",
    short: "Archived, memory stays",
  },
  // 261
  {
    re: /^there is no place to keep the archive$/,
    full: "there is no place to keep the archive",
    short: "No place for the archive",
  },
  // 262
  {
    re: /^there are no conversations to archive$/,
    full: "there are no conversations to archive",
    short: "Nothing to archive",
  },
  // 263
  {
    re: /^(?<agent>.+?) isn't on this (?<machine>Mac|computer) any more; everything it kept here goes too$/,
    full: "{agent} isn’t on this Mac any more; everything it kept here goes too",
    short: (v) => translate("{agent} is no longer on this Mac", { agent: v.agent }),
  },
  // 264
  {
    re: /^looked for (?<list>.+) and found none$/,
    full: "looked for {list} and found none",
    short: "Not found on this Mac",
  },
  // 265
  {
    re: /^holds (?<n>\d+) git repositor(?:y|ies) of its own \((?:a snapshot|snapshots)\); (?:it goes|they go) too$/,
    full: "",
    short: "",
    count: { name: "n", one: ["holds {n} git repository of its own (a snapshot); it goes too", "Holds {n} snapshot repository"], other: ["holds {n} git repositories of its own (snapshots); they go too", "Holds {n} snapshot repositories"] },
  },
  // 266
  {
    re: /^holds (?<n>\d+) files? that looks? valuable(?::|, such as) (?<file>.+)$/,
    full: "",
    short: "",
    count: { name: "n", one: ["holds {n} file that looks valuable: {file}", "Holds a file that looks valuable"], other: ["holds {n} files that look valuable, such as {file}", "Holds files that look valuable"] },
    paths: ["file"],
    code: ["file"],
  },
  // 267
  {
    re: /^no longer left behind: its agent is on this (?<machine>Mac|computer) again$/,
    full: "no longer left behind: its agent is on this Mac again",
    short: "Its agent is back",
  },
  // 268
  {
    re: /^(?<proc>.+?) \((?<pid>\d+|\?)\) runs a script from here$/,
    full: "{process} runs a script from here",
    short: (v) => translate("{name} runs a script from here", { name: v.proc }),
    code: ["process"],
  },
  // 269
  {
    re: /^files its (?<n>\d+) local Cowork tasks? (?:was|were) working on go too; (?:its|their) history stays$/,
    full: "",
    short: "",
    count: { name: "n", one: ["files its {n} local Cowork task was working on go too; its history stays", "Its task’s working files go"], other: ["files its {n} local Cowork tasks were working on go too; their history stays", "Its tasks’ working files go"] },
  },
  // 270
  {
    re: /^its session ran in the Claude desktop app or Cowork; Claude Code keeps it at any age unless desktopSessionCleanupPeriodDays is set$/,
    full: "its session ran in the Claude desktop app or Cowork; Claude Code keeps it at any age unless desktopSessionCleanupPeriodDays is set",
    short: "Desktop session: Claude Code keeps it",
  },
  // 271
  {
    re: /^its session ran in the Claude desktop app or Cowork; Claude Code deletes it after (?<d>\d+) days \(desktopSessionCleanupPeriodDays\)$/,
    full: "its session ran in the Claude desktop app or Cowork; Claude Code deletes it after {d} days (desktopSessionCleanupPeriodDays)",
    short: (v) => translate("Desktop session: deleted after {d} days", { d: v.d }),
  },
  // 272
  {
    re: /^Deleted with the transcript after (?<days>\d+) days \(cleanupPeriodDays\), desktop app and Cowork sessions are kept at any age unless desktopSessionCleanupPeriodDays is set; ended sessions may be cleaned earlier after review$/,
    full: "Deleted with the transcript after {days} days (cleanupPeriodDays), desktop app and Cowork sessions are kept at any age unless desktopSessionCleanupPeriodDays is set; ended sessions may be cleaned earlier after review",
    short: (v) => translate("Deleted after {days} days; desktop sessions are kept", { days: v.days }),
  },
  // 273
  {
    re: /^Deleted with the transcript after (?<days>\d+) days \(cleanupPeriodDays\), desktop app and Cowork sessions after (?<d>\d+) days \(desktopSessionCleanupPeriodDays\); ended sessions may be cleaned earlier after review$/,
    full: "Deleted with the transcript after {days} days (cleanupPeriodDays), desktop app and Cowork sessions after {d} days (desktopSessionCleanupPeriodDays); ended sessions may be cleaned earlier after review",
    short: (v) => translate("Deleted after {days} days; desktop sessions after {d} days", { days: v.days, d: v.d }),
  },
  // 274
  {
    re: /^holds (?<n>\d+) pasted images?; (?:it|they) won't show if you resume the session$/,
    full: "",
    short: "",
    count: { name: "n", one: ["holds {n} pasted image; it won’t show if you resume the session", "Holds {n} pasted image"], other: ["holds {n} pasted images; they won’t show if you resume the session", "Holds {n} pasted images"] },
  },
  // 275
  {
    re: /^Claude downloads it again \(about 1\.3 GB\) the next time Cowork needs it, and needs 15 GB free for that$/,
    full: "Claude downloads it again (about 1.3 GB) the next time Cowork needs it, and needs 15 GB free for that",
    short: "Downloads 1.3 GB again when needed",
  },
  // 276
  {
    re: /^several GB to download again on the next Kotlin\/Native build$/,
    full: "several GB to download again on the next Kotlin/Native build",
    short: "Several GB to download again",
  },
  // 277
  {
    re: /^(?<n>\d+) unpushed commits? on a detached HEAD, but their changes are already in (?<base>\S+) \((?<how>[^()]+)\)$/,
    full: "",
    short: "",
    count: { name: "n", one: ["{n} unpushed commit on a detached HEAD, but its changes are already in {base} ({how})", "Its changes are already in {base}"], other: ["{n} unpushed commits on a detached HEAD, but their changes are already in {base} ({how})", "Their changes are already in {base}"] },
    code: ["base"],
    words: ["how"],
  },
  // 278
  {
    re: /^its changes are already in (?<base>\S+) \((?<how>[^(),]+)\)$/,
    full: "its changes are already in {base} ({how})",
    short: (v) => translate("Already in {base}", { base: v.base }),
    code: ["base"],
    words: ["how"],
  },
  // 279
  {
    re: /^its changes are already in (?<base>\S+) \((?<how>[^(),]+), (?<when>[^()]*)\); git calls it unmerged, so it is deleted with `git update-ref -d`$/,
    full: "its changes are already in {base} ({how}, {when}); git calls it unmerged, so it is deleted with git update-ref -d",
    short: (v) => translate("Already in {base}", { base: v.base }),
    code: ["base"],
    words: ["how"],
  },
  // 280
  {
    re: /^and (?<n>\d+) more like the above$/,
    full: "and {n} more like the above",
    short: (v) => translate("And {n} more like these", { n: v.n }),
  },
];
