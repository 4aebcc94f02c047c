// The break handler's deferral: a break that comes inside a step which must
// not be cut in two is handled when the step ends, exactly once; outside
// one it is handled at once. Each case runs in a child: the steps mark
// their progress on standard error, the handler writes its message on
// standard output and ends the child with 255.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/break_handler.h"
#include "support/child_capture.h"

namespace {

void Mark(const char* text) {
  if (write(STDERR_FILENO, text, strlen(text)) < 0) _exit(98);
}

void OnFirstUser(int signal) {
  if (BreakDeferIfHeld(signal)) return;
  Mark("[usr1]");
}

struct DeferralCase {
  const char* Label;
  std::function<void()> Body;
  const char* Err;  // the marks, in order
  int Exit;
};

TEST(BreakHandler, DeferralHoldsTheSignalToTheStepsEnd) {
  const DeferralCase cases[] = {
      {"BreakOutsideAStepEndsAtOnce",
       [] {
         raise(SIGINT);
         Mark("[after]");
       },
       "", 255},
      {"BreakInsideAStepEndsAtItsEnd",
       [] {
         {
           BreakDeferral step;
           raise(SIGTERM);
           Mark("[step done]");
         }
         Mark("[after]");
       },
       "[step done]", 255},
      {"NestedStepsEndAtTheOutermost",
       [] {
         {
           BreakDeferral outer;
           {
             BreakDeferral inner;
             raise(SIGHUP);
             Mark("[inner]");
           }
           Mark("[outer]");
         }
         Mark("[after]");
       },
       "[inner][outer]", 255},
      {"TwoBreaksInsideAStepEndOnce",
       [] {
         {
           BreakDeferral step;
           raise(SIGINT);
           raise(SIGQUIT);
           Mark("[step done]");
         }
         Mark("[after]");
       },
       "[step done]", 255},
      {"AnotherHandlerDefersThroughTheSameStep",
       [] {
         signal(SIGUSR1, OnFirstUser);
         raise(SIGUSR1);
         {
           BreakDeferral step;
           raise(SIGUSR1);
           Mark("[step done]");
         }
         Mark("[after]");
       },
       "[usr1][step done][usr1][after]", 0},
  };
  for (const DeferralCase& c : cases) {
    const voktest::ChildResult r = voktest::RunInChild([&c] {
      InstallBreakHandler();
      c.Body();
    });
    EXPECT_EQ(r.Err, c.Err) << c.Label;
    EXPECT_EQ(r.ExitCode, c.Exit) << c.Label;
    EXPECT_EQ(r.Out, c.Exit == 255 ? "\nUser break\n" : "") << c.Label;
  }
}

}  // namespace
