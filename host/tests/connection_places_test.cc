// The places and the idle registry of serve's engine on their own: who gets
// a place and when, and which idle connections are closed. The callbacks
// here record what they were asked to do.
#include "host/serve/connection_places.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brixa::host {
namespace {

TEST(ConnectionPlacesTest, PlacesGoInTheOrderTheyWereAskedFor) {
  ConnectionPlaces places(2, 100);
  std::vector<std::string> granted;
  auto ask = [&](const std::string& name) { return places.Take([&granted, name] { granted.push_back(name); }); };
  EXPECT_TRUE(ask("a"));
  EXPECT_TRUE(ask("b"));
  EXPECT_FALSE(ask("c"));
  EXPECT_FALSE(ask("d"));
  EXPECT_EQ(places.waiting(), 2u);
  places.Release();
  EXPECT_EQ(granted, (std::vector<std::string>{"c"}));
  places.Release();
  places.Release();  // nobody waits: the place is free again
  EXPECT_EQ(granted, (std::vector<std::string>{"c", "d"}));
  EXPECT_TRUE(ask("e"));
  EXPECT_FALSE(ask("f"));
  // A stop: the waiting get theirs, and every later caller at once.
  places.OpenAll();
  EXPECT_EQ(granted, (std::vector<std::string>{"c", "d", "f"}));
  EXPECT_TRUE(ask("g"));
}

TEST(ConnectionPlacesTest, BeyondTheBoundTheOldestIdleIsClosed) {
  ConnectionPlaces places(1, 3);
  std::vector<int> closed;
  std::vector<ConnectionPlaces::IdleKey> keys;
  auto mark = [&](int name) {
    keys.push_back(places.MarkIdle([&closed, name](ConnectionPlaces::Callback then) {
      closed.push_back(name);
      if (then) then();
    }));
  };
  for (int name = 0; name < 3; ++name) mark(name);
  EXPECT_TRUE(closed.empty());
  places.Unmark(keys[0]);  // its first byte came: no longer idle
  mark(3);
  EXPECT_TRUE(closed.empty());
  mark(4);
  EXPECT_EQ(closed, (std::vector<int>{1}));
  places.Unmark(keys[1]);  // already closed: ignored
  EXPECT_EQ(places.idle(), 3u);
  mark(5);
  EXPECT_EQ(closed, (std::vector<int>{1, 2}));
}

// Out of descriptors: the oldest are closed, and the accept waits for the
// last of their closes, which may finish in any order.
TEST(ConnectionPlacesTest, CloseOldestRunsItsSequelOnceTheLastIsClosed) {
  ConnectionPlaces places(1, 100);
  std::vector<ConnectionPlaces::Callback> pending;  // closes asked for, not yet done
  std::vector<int> asked;
  for (int name = 0; name < 5; ++name) {
    places.MarkIdle([&, name](ConnectionPlaces::Callback then) {
      asked.push_back(name);
      pending.push_back(std::move(then));
    });
  }
  int sequels = 0;
  EXPECT_TRUE(places.CloseOldest(3, [&sequels] { ++sequels; }));
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
  pending[2]();
  pending[0]();
  EXPECT_EQ(sequels, 0);
  pending[1]();
  EXPECT_EQ(sequels, 1);
  EXPECT_EQ(places.idle(), 2u);
  EXPECT_TRUE(places.CloseOldest(10, [&sequels] { ++sequels; }));
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(places.CloseOldest(1, [&sequels] { ++sequels; }));
}

}  // namespace
}  // namespace brixa::host
