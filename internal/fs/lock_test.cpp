/*
 * Checks the lock wait's timeout, its handover and a failed open within one process, where two
 * opens of the same path conflict as two processes would.
 */
#include "internal/fs/lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "testing/test_temp_dir.h"

namespace quorvel::fs {
namespace {

using namespace std::chrono_literals;

TEST(LockExclusive, SecondHolderWaitsBoundedThenFails) {
  TestTempDir dir;
  const std::string path = dir / "update.lock";
  // A zero wait still makes one attempt, since the deadline is checked only after a failed try.
  auto first = LockExclusive(path, 0ms);
  ASSERT_TRUE(first) << first.error().message;

  const auto start = std::chrono::steady_clock::now();
  auto second = LockExclusive(path, 150ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second);
  // The text the update's log line shows (docs/update.md).
  EXPECT_EQ(second.error().message,
            "lock " + path + ": still held by another process after 150 ms");
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 5s);
}

TEST(LockExclusive, WaiterGetsTheLockOnceItIsReleased) {
  TestTempDir dir;
  const std::string path = dir / "update.lock";
  // An optional lets the releaser thread destroy the lock, closing its file, while this scope is
  // still waiting.
  std::optional<FileLock> first;
  {
    auto taken = LockExclusive(path, 0ms);
    ASSERT_TRUE(taken) << taken.error().message;
    first = std::move(*taken);
  }
  // Timed from before the releaser starts, so that a busy machine can only make the wait longer.
  const auto start = std::chrono::steady_clock::now();
  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    first.reset();
  });
  auto second = LockExclusive(path, 10s);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Joined before the assertion, which returns on failure: destroying a joinable thread would
  // terminate the program.
  releaser.join();
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_GE(waited, 200ms);
}

TEST(LockExclusive, MissingDirectoryIsAnOpenError) {
  TestTempDir dir;
  auto lock = LockExclusive(dir / "no-such-dir\\update.lock", 0ms);
  ASSERT_FALSE(lock);
  // Searching back from position 0 matches only a prefix, so the error must come from opening, not
  // locking.
  EXPECT_EQ(lock.error().message.rfind("open ", 0), 0u) << lock.error().message;
}

}  // namespace
}  // namespace quorvel::fs
