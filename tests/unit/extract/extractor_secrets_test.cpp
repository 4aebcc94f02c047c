// The extractor's copy of the password is wiped however the run ends: by
// the destructor, by a fatal error (ErrorState::Terminate, which leaves
// through exit() and never unwinds the stack) and by a user break. The
// Extractor is placed in memory shared with a child process, the child
// types a password into it and ends one way or another, and this process
// then looks at the bytes the child left.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "base/break_handler.h"
#include "base/error_state.h"
#include "crypto/key_cache.h"
#include "extract/extractor.h"

namespace {

const char* const SECRET = "typed at the prompt";

class ExtractorSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    memory = mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
  }
  void TearDown() override { munmap(memory, SIZE); }

  // In the child: an extractor in the shared memory holding the password.
  Extractor* Fill() {
#if defined(__SANITIZE_ADDRESS__)
    // The child ends without destroying the object, as a fatal error does:
    // what it owns stays reachable through the shared memory.
    __lsan_register_root_region(memory, SIZE);
#endif
    // As main does: a break wipes what the key cache tracks.
    SetBreakWipeHook(KeyCacheWipe);
    Extractor* e = new (memory) Extractor;
    strcpy(e->Password, SECRET);
    return e;
  }
  // Whether the object's bytes still hold the password, read in this
  // process after the child ended.
  bool PasswordLeft() const {
    return memmem(memory, sizeof(Extractor), SECRET, strlen(SECRET)) != nullptr;
  }

  static constexpr size_t SIZE = 1 << 20;
  void* memory = nullptr;
};

TEST_F(ExtractorSecrets, FatalErrorWipesThePassword) {
  ASSERT_GE(SIZE, sizeof(Extractor));
  EXPECT_EXIT(
      {
        Fill();
        ErrState.Terminate(XC_BADCRC);
      },
      ::testing::ExitedWithCode(XC_BADCRC), "");
  EXPECT_FALSE(PasswordLeft());
}

TEST_F(ExtractorSecrets, UserBreakWipesThePassword) {
  EXPECT_EXIT(
      {
        Fill();
        OnBreak(SIGINT);
      },
      ::testing::ExitedWithCode(XC_BREAK), "");
  EXPECT_FALSE(PasswordLeft());
}

TEST_F(ExtractorSecrets, DestructorWipesThePassword) {
  EXPECT_EXIT(
      {
        Fill()->~Extractor();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(PasswordLeft());
}

// Control: an exit that skips every clean-up leaves the bytes, so the checks
// above can fail.
TEST_F(ExtractorSecrets, QuickExitLeavesThePassword) {
  EXPECT_EXIT(
      {
        Fill();
        _exit(4);
      },
      ::testing::ExitedWithCode(4), "");
  EXPECT_TRUE(PasswordLeft());
}

}  // namespace
