// WriteBehind: a second thread that finishes the output files, so that the
// main thread decodes the next entry while the system writes, dates and
// closes the last one.
//
// What the writer does for a file is what the end of an entry did on the
// main thread: the buffered bytes written out (a failed write asks
// Retry/Abort as before), the mode and the time set through the descriptor,
// the descriptor closed, the name withdrawn from the break handler, the File
// deleted. Everything the user sees stays in today's order because the main
// thread waits for the writer (Drain) before anything it shows or changes:
// every console text of the main thread passes Drain first (the extractor's
// console route), and so does every file-system step of the next entry. While
// the writer works, the main thread only reads the archive and decodes, with
// its console texts collected (AheadCapture) and shown after the Drain.
//
// At most one file is in the writer's hands: Finish waits for the one before.
//
// Ends the writer may meet: a Terminate on the writer thread (Abort at the
// Retry/Abort question, a failed close) is carried out by the main thread at
// its next Drain, after the writer has printed its messages; the writer stops
// where it is. Break signals are blocked on the writer, so the break handler
// runs on the main thread; its stop hook halts the writer before the handler
// prints (a signal the writer waits in, async-signal-safe on both sides).
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "platform/dos_time.h"

class File;

namespace WriteBehind {

// Starts the writer if it is not running; false when no thread could be made
// (the caller then finishes its files itself).
bool Start();
bool Started();
// Hands `file` over (the writer owns it from here on): written out, given
// `permissions` (byMode) or the mapping of DOS `attributes`, dated and closed
// on the writer thread. The writer never allocates or frees: the closed File
// (its buffer kept) waits to be taken back by Reuse.
void Finish(File* file, DosTime time, bool byMode, mode_t permissions, uint32_t attributes);
// A File the writer has closed, for the next output (the caller owns it);
// null when there is none. Waits for the writer first.
File* Reuse();
// Returns when the writer holds no file. A Terminate the writer met is
// carried out here, on the calling thread.
void Drain();
// The writer holds a file (a quick look, without waiting).
bool Busy();

}  // namespace WriteBehind
