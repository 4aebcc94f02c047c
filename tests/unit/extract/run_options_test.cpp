// The RunOptions record: its initial values and the wipe of the password.
#include <gtest/gtest.h>
#include <string.h>

#include <new>

#include "extract/run_options.h"

namespace {

TEST(RunOptions, InitialValues) {
  RunOptions options;
  EXPECT_EQ(options.Command, 'X');
  EXPECT_FALSE(options.TestOnly);
  EXPECT_EQ(options.OverwriteMode, OVW_ASK);
  EXPECT_EQ(options.Password[0], 0);
  EXPECT_EQ(options.Masks.ItemCount, 0);
  EXPECT_EQ(options.Archives.ItemCount, 0);
}

TEST(RunOptions, DestructionWipesThePassword) {
  alignas(RunOptions) unsigned char storage[sizeof(RunOptions)];
  RunOptions* options = new (storage) RunOptions;
  strcpy(options->Password, "correct horse");
  options->Archives.Add("self", nullptr);
  const size_t offset = size_t(reinterpret_cast<unsigned char*>(options->Password) - storage);
  options->~RunOptions();
  for (size_t i = 0; i < PASSWORD_MAX; i++) ASSERT_EQ(storage[offset + i], 0) << i;
}

}  // namespace
