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
