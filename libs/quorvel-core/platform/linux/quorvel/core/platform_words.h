#pragma once
// How texts name this computer, its file manager and the desktop program on Linux. Plain
// literals, so a text is joined with them where it is written, constant tables included; CMake
// puts the platform's own copy of this header on the include path.

#define QUORVEL_THIS_COMPUTER "this computer"
#define QUORVEL_FILE_MANAGER "the file manager"
#define QUORVEL_DESKTOP_PROGRAM "the Quorvel desktop program"
// The file manager as the subject of a sentence, and the computer as the user's own.
#define QUORVEL_FILE_MANAGER_SUBJECT "The file manager"
#define QUORVEL_YOUR_COMPUTER "your computer"
// The system as the one that refused a program something, the hint that follows such a refusal
// (none here: no setting grants a program more), and the word the problem report puts before
// the system's name and version (the distribution's, "System Debian GNU/Linux 12 (bookworm)").
#define QUORVEL_SYSTEM_SUBJECT "the system"
#define QUORVEL_ACCESS_HINT ""
#define QUORVEL_SYSTEM_VERSION_LABEL "System"
