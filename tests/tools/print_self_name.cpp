// Prints the name the module would use for its own executable, given how it
// was started (argument 0), so that tests can start it in different ways.
#include "base/console.h"
#include "platform/file.h"
#include "platform/filesys.h"

int main(int argc, char** argv) {
  char name[FILE_NAME_MAX];
  ExecutableName(argc > 0 ? argv[0] : nullptr, name, sizeof(name));
  PrintOut("%s", name);
  return 0;
}
