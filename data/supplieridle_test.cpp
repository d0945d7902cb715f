/*
 * Drives the idle runner by calling Step() directly, so no event loop is needed. Counters captured
 * by reference show how often the handler or driver was entered. The cases cover the Done flag,
 * re-entry, exceptions and waking.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "data/supplieridle.h"

namespace {

TEST(SupplierIdle, HandlerThatSetsDoneRunsOnce) {
  int calls = 0;
  TIdleThread idle([&](bool& done) {
    ++calls;
    done = true;
  });
  for (int i = 0; i < 5; ++i) idle.Step();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(idle.Done());
}

TEST(SupplierIdle, MissingHandlerCountsAsDone) {
  TIdleThread idle(nullptr);
  EXPECT_TRUE(idle.Step());
  EXPECT_TRUE(idle.Done());
  EXPECT_FALSE(idle.Step());
}

TEST(SupplierIdle, HandlerLeavingDoneFalseKeepsRunning) {
  int calls = 0;
  // The first two calls leave done False and the third sets it, so the other seven steps return
  // without entering the handler.
  TIdleThread idle([&](bool& done) { done = ++calls >= 3; });
  for (int i = 0; i < 10; ++i) idle.Step();
  EXPECT_EQ(calls, 3);
}

TEST(SupplierIdle, StepIsNotReenteredWhileBusy) {
  TIdleThread* self = nullptr;
  int calls = 0;
  // Starts True so that the later check proves the inner Step() returned False.
  bool innerRan = true;
  TIdleThread idle([&](bool& done) {
    ++calls;
    EXPECT_TRUE(self->Busy());
    innerRan = self->Step();  // e.g. a dialog inside the handler processing events
    done = true;
  });
  self = &idle;
  idle.Step();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(innerRan);
  EXPECT_FALSE(idle.Busy());
}

TEST(SupplierIdle, ExceptionIsSwallowedAndBusyCleared) {
  int calls = 0;
  TIdleThread idle([&](bool&) {
    ++calls;
    throw std::runtime_error("boom");
  });
  EXPECT_NO_THROW(idle.Step());
  EXPECT_FALSE(idle.Busy());
  // A second entry proves that the throw left neither Busy nor Done set.
  EXPECT_NO_THROW(idle.Step());
  EXPECT_EQ(calls, 2);
}

TEST(SupplierIdle, ClearingDoneWakesTheDriver) {
  struct Driver : TIdleDriver {
    int* wakes;
    explicit Driver(int* w) : wakes(w) {}
    void Wake() override { ++*wakes; }
  };
  int wakes = 0, made = 0;
  const TIdleDriverFactory makeDriver = [&](TIdleThread&) {
    ++made;
    return std::make_unique<Driver>(&wakes);
  };
  {
    // The inner scope ends the runner and its driver before the counts are checked; the counters
    // outlive both.
    int calls = 0;
    TIdleThread idle(
        [&](bool& done) {
          ++calls;
          done = true;
        },
        makeDriver);
    idle.Step();
    idle.SetDone(false);
    idle.SetDone(false);  // already False: no second wake
    idle.Step();
    EXPECT_EQ(calls, 2);
  }
  EXPECT_EQ(made, 1);
  EXPECT_EQ(wakes, 1);
}

}  // namespace
