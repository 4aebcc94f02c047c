// The user-break handler: SIGINT and SIGTERM end the process with status 255
// after removing the output files still being written.
//
// The handler runs in the middle of whatever the program was doing, so it
// does only async-signal-safe things: write(2) of "\nUser break\n" to
// standard output, unlink(2) of the names kept for it by File::Create (copies
// it reads without locking), the terminal's echo restored when a password was
// being read, the key-cache wipe hook, and _exit(255).
#pragma once

void InstallBreakHandler();
void OnBreak(int signal);

// A function the handler calls before it exits, to wipe key material. It
// must itself be async-signal-safe (plain stores, no allocation, no locks).
// Null removes it.
typedef void (*BreakWipeHook)();
void SetBreakWipeHook(BreakWipeHook hook);
