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
