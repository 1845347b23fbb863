#pragma once
// How texts name this computer, its file manager and the desktop program on macOS. Plain
// literals, so a text is joined with them where it is written, constant tables included; CMake
// puts the platform's own copy of this header on the include path.

#define QUORVEL_THIS_COMPUTER "this Mac"
#define QUORVEL_FILE_MANAGER "the Finder"
#define QUORVEL_DESKTOP_PROGRAM "the Quorvel app"
// The file manager as the subject of a sentence, and the computer as the user's own.
#define QUORVEL_FILE_MANAGER_SUBJECT "Finder"
#define QUORVEL_YOUR_COMPUTER "your Mac"
// The system as the one that refused a program something, the hint that follows such a refusal
// (the setting that grants a program more), and the name the problem report gives the system's
// version.
#define QUORVEL_SYSTEM_SUBJECT "macOS"
#define QUORVEL_ACCESS_HINT "; Full Disk Access may be needed"
#define QUORVEL_SYSTEM_VERSION_LABEL "macOS"
