// Questions to the user.
//
// A question is a list of choices in one string, each introduced by '_'
// ("_Retry_Abort"). AskChoice picks a hot key per choice, shows the choices on
// standard error ("[R]etry, [A]bort"), reads one line of standard input and
// returns the 1-based number of the choice whose hot key was typed, or 0.
// Callers print their question text themselves.
//
// Every answer is one line of standard input. When standard input is at its
// end (closed, or a pipe that ran dry) ReadKey and ReadLine return at once
// with an empty answer: ReadKey yields 0, which matches no choice, so
// AskChoice returns 0; callers that would ask again check InputEnded() and
// take their safe answer instead of looping.
#pragma once

#include <stddef.h>

enum { MAX_CHOICES = 10, CHOICE_LEN = 40 };
enum { PROMPT_ENTRY = 1, PROMPT_HEADERS = 2 };

// Shows the choices and reads the answer: 1.. for a choice, 0 for no match.
int AskChoice(const char* choices);

// Reads one line (at most 79 characters of it) and returns its first
// character; '\n' for an empty line, 0 at the end of input. The rest of a
// longer line stays for the next read.
char ReadKey();

// Reads one line into buffer, keeping at most size-2 characters (the line feed
// counts when it fits), then strips trailing CR and LF. At the end of input
// the buffer is empty.
void ReadLine(char* buffer, size_t size);

// "\nEnter password for NAME: " on standard error, then one line read without
// echo when standard input is a terminal. Always true.
bool ReadPassword(int kind, const char* name, char* buffer, size_t size);

// True once a read of standard input has met its end.
bool InputEnded();
