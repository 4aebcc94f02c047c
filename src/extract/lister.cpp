#include "extract/lister.h"

void ListCommand(RunOptions*) {}
