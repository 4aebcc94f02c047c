// The list command (stub until the extraction layer lands).
#pragma once

struct RunOptions;

void ListCommand(RunOptions* options);
