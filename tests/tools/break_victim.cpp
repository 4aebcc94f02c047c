// A program for the user-break tests: it installs the break handler, creates
// files through File::Create and leaves them unfinished, then waits for the
// test's signal.
//
//   break_victim DIR COUNT [echo]
//
// DIR receives part0 .. part(COUNT-1) (created, left open), done (created and
// closed) and keeps kept (must exist beforehand; opened for update, not
// created). With "echo" the terminal echo of standard input is switched off
// first, as the password prompt does. The wipe hook reports on standard
// error, and "ready\n" on standard error tells the test to send its signal.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "base/break_handler.h"
#include "base/console.h"
#include "platform/file.h"

static void ReportWipe() {
  static const char text[] = "wiped\n";
  if (write(2, text, sizeof(text) - 1) < 0) _exit(3);
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  InstallBreakHandler();
  SetBreakWipeHook(ReportWipe);
  const std::string dir = argv[1];
  const int count = atoi(argv[2]);
  if (argc > 3 && strcmp(argv[3], "echo") == 0 && !DisableInputEcho()) return 4;

  File done;
  if (!done.Create((dir + "\\done").c_str(), nullptr)) return 5;
  done.Write("finished", 8);
  done.Close();
  File kept;
  if (!kept.Open((dir + "\\kept").c_str(), nullptr, true)) return 6;

  File* parts = new File[count > 0 ? count : 1];
  for (int i = 0; i < count; i++) {
    if (!parts[i].Create((dir + "\\part" + std::to_string(i)).c_str(), nullptr)) return 7;
    parts[i].Write("unfinished data", 15);
  }
  PrintOut("\nworking");
  static const char ready[] = "ready\n";
  if (write(2, ready, sizeof(ready) - 1) < 0) return 8;
  for (;;) pause();
}
