// WriteBehind: a second thread that carries out, in order, what the user
// sees and what reaches the disk of each extracted entry, while the main
// thread reads the archive and decodes the entries after it.
//
// The main thread decodes an entry into memory (AheadCapture: its pieces and
// the console texts of its decoding) and queues a task for it; the writer
// then does for that entry exactly what the main thread did before: the
// overwrite question, the file made, its line, the pieces written, the CRC
// verdict, the mode, time and close. The tasks run one after another in the
// order queued, so the transcript and the file system change in today's
// order. Whatever the main thread shows or changes itself (a header error, a
// volume change, a question, a directory, an entry decoded in its turn) it
// does only after Drain, with the writer idle: its console, Record and
// Terminate routes drain first (see extractor.cpp).
//
// At most QUEUE_TASKS tasks wait; Post waits for room (a full queue, until
// half of it is done).
//
// Ends the writer may meet: a Terminate on the writer thread (Quit at the
// overwrite question, Abort at Retry/Abort, a failed close) stops the writer
// where it is, after its messages; the main thread carries the Terminate out
// at its next Post or Drain, and nothing queued after it runs. Break signals
// are blocked on the writer, so the break handler runs on the main thread;
// its stop hook halts the writer before the handler prints (BREAK_STOP_SIGNAL,
// held back by the writer's BreakDeferral sections like the break itself).
#pragma once

namespace WriteBehind {

enum { QUEUE_TASKS = 64 };

typedef void (*Task)(void* arg);

// Starts the writer if it is not running; false when no thread could be made
// (the caller then does everything itself).
bool Start();
bool Started();
// Waits until fewer than QUEUE_TASKS tasks are queued or running, so that
// the caller may fill the slot of the task posted QUEUE_TASKS posts ago.
void WaitRoom();
// Waits until at least one of the tasks queued now has finished (until half
// of them have, once it sleeps); a Terminate the writer met is carried out.
void WaitProgress();
// Queues task(arg) behind every task queued before.
void Post(Task task, void* arg);
// Returns when every task queued has run. A Terminate the writer met is
// carried out here, on the calling thread.
void Drain();
// The writer met a Terminate (carried out, or to be carried out, here).
bool Ended();
// A task is queued or running (a quick look, without waiting).
bool Busy();

}  // namespace WriteBehind
