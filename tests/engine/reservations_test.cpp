#include "engine/reservations.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(ReservationsTest, FollowsStatusFolderAndNameAndCountsSharedKeys) {
  Reservations r;
  Reservations::Claim a, b, done;
  r.Sync(a, StatusPaused, "/d", "x.zip");
  r.Sync(b, StatusQueued, "/d", "X.ZIP");  // same file on a case-insensitive system
  r.Sync(done, StatusCompleted, "/d", "y.zip");
  const std::string key = PathKey("/d", "x.zip");
  EXPECT_EQ(r.Keys(), PathKeys{key});

  // A key two records claim stays reserved when either one is left out or released.
  EXPECT_TRUE(r.ReservedByOthers(key, a));
  EXPECT_TRUE(r.CopyWithout(a).contains(key));
  r.With(a, [&](const PathKeys& keys) { EXPECT_TRUE(keys.contains(key)); });

  r.Sync(b, StatusQueued, "/d", "z.zip");  // renamed
  EXPECT_FALSE(r.ReservedByOthers(key, a));
  EXPECT_FALSE(r.CopyWithout(a).contains(key));
  r.With(a, [&](const PathKeys& keys) { EXPECT_FALSE(keys.contains(key)); });
  EXPECT_TRUE(r.Keys().contains(key));  // restored after the call

  r.Sync(a, StatusCompleted, "/d", "x.zip");
  r.Release(b);
  EXPECT_TRUE(r.Keys().empty());
}

}  // namespace
}  // namespace engine
