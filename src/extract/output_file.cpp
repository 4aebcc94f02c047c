// CreateOutputFile: the output file of an entry and the overwrite question.
#include "extract/output_file.h"

#include <errno.h>
#include <string.h>

#include "base/console.h"
#include "base/error_state.h"
#include "base/prompts.h"
#include "extract/run_options.h"
#include "platform/beneath.h"
#include "platform/filesys.h"
#include "platform/paths.h"
#include "platform/shown_name.h"

namespace {

enum { ANSWER_YES = 1, ANSWER_NO, ANSWER_ALL, ANSWER_NEVER, ANSWER_RENAME, ANSWER_QUIT };

// Replaces name with the answer typed at Rename: a bare name keeps the
// directory of the current name. The answer is typed in the system's form
// ('/' separators) and kept inside the current directory like an entry name.
// An answer that comes to nothing, or a result that would not fit, leaves the
// current name as it is (and the question is asked again).
void ApplyRename(char* name, char* answer) {
  for (char* c = answer; *c != 0; c++)
    if (*c == '/') *c = '\\';
  SafeRelativePath(answer, answer);
  if (IsNothingPath(answer)) return;
  char result[FILE_NAME_MAX];
  if (NamePart(answer) == answer) {
    DirPart(name, result);
    const size_t dir = strlen(result);
    if (dir + strlen(answer) >= FILE_NAME_MAX) return;
    strcpy(result + dir, answer);
  } else {
    CopyText(result, answer, sizeof result);
  }
  strcpy(name, result);
}

}  // namespace

bool CreateOutputFile(RunOptions* options, File* file, char* name, WideChar* wideName, int mode,
                      bool* rejected) {
  *rejected = false;
  // One pass per name: a Rename starts again with the new one.
  for (;;) {
    // The directories on the way are made as needed (announced), and a link
    // or a file among them refuses the name: nothing is created through it.
    OutputParent parent;
    if (parent.Resolve(name, true) != BENEATH_OK) return false;
    // The common case, a name not taken yet, costs one system call.
    if (file->CreateNewAt(parent.Fd, parent.Leaf, name, wideName)) return true;
    if (errno != EEXIST) return false;
    bool renamed = false;
    while (!renamed && NameTakenAt(parent.Fd, parent.Leaf)) {
      if (mode == OVW_NEVER) {
        *rejected = true;
        return false;
      }
      if (mode == OVW_ALL) break;
      if (mode == OVW_KEEP) {
        ReportError("\n%s already exists", ShownName(name).Text());
        return false;
      }
      PrintErr("\n\n%s already exists. Overwrite it ?", ShownName(name).Text());
      const int answer = AskChoice("_Yes_No_All_nEver_Rename_Quit");
      if (answer == ANSWER_YES) break;
      if (answer == ANSWER_ALL) {
        options->OverwriteMode = OVW_ALL;
        break;
      }
      if (answer == ANSWER_NO || (answer == 0 && InputEnded())) {
        *rejected = true;
        return false;
      }
      if (answer == ANSWER_NEVER) {
        *rejected = true;
        options->OverwriteMode = OVW_NEVER;
        return false;
      }
      if (answer == ANSWER_RENAME) {
        PrintOut("\nEnter new name: ");
        char answerName[FILE_NAME_MAX];
        ReadLine(answerName, sizeof answerName);
        StripLineEnd(answerName);
        if (answerName[0] == 0 && InputEnded()) {
          *rejected = true;
          return false;
        }
        ApplyRename(name, answerName);
        if (wideName != nullptr) wideName[0] = 0;
        renamed = true;
        continue;
      }
      if (answer == ANSWER_QUIT) ErrState.Terminate(XC_BREAK);
      // No choice recognised: ask again while the file exists.
    }
    if (renamed) continue;
    // Yes or All: what holds the name is replaced by a new file (a regular
    // file of ours is rewritten), never written through.
    return file->ReplaceAt(parent.Fd, parent.Leaf, name, wideName);
  }
}
