// Caller identification over a made-up process table: ancestry walks, the cache and its
// guards, and the creator records of surface creation.
#include "caller_identity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/fake_process_table.hpp"

namespace {

using vuk::test::FakeProcessTable;
using vukd::CallerIdentity;
using vukd::CreatorRecords;

struct Fixture {
  FakeProcessTable table;
  std::vector<std::pair<uint32_t, uint64_t>> panes;  // pane pid -> surface
  double now = 10'000;
  CallerIdentity ids{[this] { return panes; }, table, [this] { return now; }};
};

// A chain pid 100 <- 101 <- ... of `length` processes under init, each the parent of the next.
void chain(FakeProcessTable& t, uint32_t first, int length) {
  t.add(first, 1);
  for (int i = 1; i < length; ++i) t.add(first + i, first + i - 1);
}

TEST(CallerIdentity, AncestryWalk) {
  struct Case {
    const char* name;
    int depth;          // generations between caller and pane process (0 = the pane itself)
    bool found;
  };
  for (const Case& c : {Case{"pane itself", 0, true}, Case{"tool in agent in pane", 2, true},
                        Case{"31 generations up", 31, true}, Case{"32 generations up", 32, false}}) {
    Fixture f;
    chain(f.table, 100, 40);
    f.panes = {{100, 7}};
    auto a = f.ids.resolve_surface_by_ancestry(100 + c.depth);
    EXPECT_EQ(a.found, c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(a.surface, 7u) << c.name;
    }
    EXPECT_TRUE(a.start_known);
  }
}

TEST(CallerIdentity, WalkStopsAtOrphansSelfParentsAndInit) {
  Fixture f;
  f.panes = {{1, 9}, {0, 9}};  // even a "pane" at pid 0 or 1 is never reached through a parent
  f.table.add(50, std::nullopt);  // no parent
  f.table.add(60, 60);            // its own parent
  f.table.add(70, 1);             // child of init
  f.table.add(80, 0);
  for (uint32_t pid : {50u, 60u, 70u, 80u, 999u}) {
    auto a = f.ids.resolve_surface_by_ancestry(pid);
    EXPECT_FALSE(a.found) << pid;
    EXPECT_EQ(a.start_known, pid != 999u) << pid;
  }
}

TEST(CallerIdentity, PaneProcessWinsOverJobEntry) {
  Fixture f;
  f.table.add(200, 1);
  f.table.add(300, 1);
  f.table.add(301, 300);
  f.panes = {{200, 3}};
  f.ids.add_job_pid(200, 4);
  f.ids.add_job_pid(300, 5);
  EXPECT_EQ(f.ids.resolve_surface_by_ancestry(200).surface, 3u);
  auto job = f.ids.resolve_surface_by_ancestry(301);
  EXPECT_TRUE(job.found);
  EXPECT_EQ(job.surface, 5u);
}

TEST(CallerIdentity, NegativeEntryDroppedWhenGenerationMoves) {
  Fixture f;
  f.table.add(100, 1);
  f.table.add(101, 100);
  EXPECT_FALSE(f.ids.resolve_caller_surface(101));
  f.panes = {{100, 12}};
  // Cached negative answer still holds while nothing new can give a seat.
  EXPECT_FALSE(f.ids.resolve_caller_surface(101));
  f.ids.bump_generation();
  EXPECT_EQ(f.ids.resolve_caller_surface(101), 12u);
}

TEST(CallerIdentity, PositiveEntryOutlivesPaneForAMinuteUnlessPidReused) {
  Fixture f;
  f.table.add(100, 1);
  f.table.add(101, 100, 5000);
  f.panes = {{100, 12}};
  EXPECT_EQ(f.ids.resolve_caller_surface(101), 12u);
  f.panes.clear();
  f.ids.bump_generation();  // positive entries ignore the generation
  f.now += 59;
  EXPECT_EQ(f.ids.resolve_caller_surface(101), 12u);
  f.now += 1;  // 60 s old: recomputed
  EXPECT_FALSE(f.ids.resolve_caller_surface(101));

  // Reused pid: same id, different start time.
  Fixture g;
  g.table.add(100, 1);
  g.table.add(101, 100, 5000);
  g.panes = {{100, 12}};
  EXPECT_EQ(g.ids.resolve_caller_surface(101), 12u);
  g.table.add(101, 1, 5001);
  EXPECT_FALSE(g.ids.resolve_caller_surface(101));

  // A process that is gone keeps its entry.
  Fixture h;
  h.table.add(100, 1);
  h.table.add(101, 100, 5000);
  h.panes = {{100, 12}};
  EXPECT_EQ(h.ids.resolve_caller_surface(101), 12u);
  h.table.remove(101);
  EXPECT_EQ(h.ids.resolve_caller_surface(101), 12u);
}

TEST(CallerIdentity, CacheHitsSkipTheFullSnapshot) {
  Fixture f;
  f.table.add(100, 1);
  f.panes = {{100, 1}};
  f.ids.resolve_caller_surface(100);
  f.ids.resolve_caller_surface(100);
  EXPECT_EQ(f.table.snapshots, 1);
  // A fresh resolution drops the entry and does not store its answer.
  f.ids.fresh_caller_surface(100);
  EXPECT_EQ(f.table.snapshots, 2);
  EXPECT_EQ(f.ids.cache_size(), 0u);
}

TEST(CallerIdentity, CacheEvictsOldestBeyond4096) {
  Fixture f;
  for (uint32_t pid = 1000; pid < 1000 + 4097; ++pid) {
    f.now += 0.001;
    f.ids.resolve_caller_surface(pid);
  }
  EXPECT_EQ(f.ids.cache_size(), 4096u);
  const int before = f.table.snapshots;
  f.ids.resolve_caller_surface(1000 + 4096);  // the newest is still cached
  EXPECT_EQ(f.table.snapshots, before);
  f.ids.resolve_caller_surface(1000);  // the oldest was evicted
  EXPECT_EQ(f.table.snapshots, before + 1);
}

TEST(CallerIdentity, ParentOfRealCaller) {
  EXPECT_FALSE(vukd::caller_parent_process(std::nullopt));
  auto p = vukd::caller_parent_process(static_cast<uint32_t>(::getpid()));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->pid, static_cast<uint32_t>(::getppid()));
  auto parent = vuk::observe_process(::getppid());
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(p->start_micros, parent->start_micros());
}

TEST(CallerIdentity, SnapshotProcessesListsReadableFolders) {
  FakeProcessTable t;
  t.add(10, 1, 1, "/a");
  t.add(11, 1, 1);
  auto m = vukd::snapshot_processes(t, {10, 11, 12});
  EXPECT_EQ(m, (std::map<uint32_t, std::string>{{10, "/a"}}));
}

TEST(CreatorRecords, RecentSeatsAndCreatorProcessesAge) {
  FakeProcessTable t;
  double now = 50'000;
  CreatorRecords r(t, [&] { return now; });
  t.add(500, 1, 777);
  r.record_creator_surface(1, 9);
  r.record_surface_creator(1, 500);
  r.record_surface_creator(2, 501);  // exited before the record: no start time
  EXPECT_FALSE(r.creator_processes().at(2).start.has_value());
  EXPECT_EQ(r.creator_processes().at(1).start, 777u);

  now += 119.9;
  r.record_creator_surface(3, 9);
  EXPECT_EQ(r.recent_creator_seats().count(1), 1u);
  now = 50'000 + 120;
  r.record_creator_surface(4, 9);
  EXPECT_EQ(r.recent_creator_seats().count(1), 0u);

  now = 50'000 + 1799;
  r.record_surface_creator(5, 500);
  EXPECT_EQ(r.creator_processes().count(1), 1u);
  now = 50'000 + 1800;
  r.record_surface_creator(6, 500);
  EXPECT_EQ(r.creator_processes().count(1), 0u);
}

TEST(CreatorRecords, CallerMatchAndLiveness) {
  FakeProcessTable t;
  CreatorRecords r(t, [] { return 1.0; });
  t.add(500, 1, 777);
  r.record_surface_creator(1, 500);
  r.record_surface_creator(2, 501);
  EXPECT_TRUE(r.creator_record_for_caller(false, 500u, 1));
  EXPECT_FALSE(r.creator_record_for_caller(true, 500u, 1));   // a pane is never "the creator"
  EXPECT_FALSE(r.creator_record_for_caller(false, std::nullopt, 1));
  EXPECT_FALSE(r.creator_record_for_caller(false, 501u, 1));
  EXPECT_TRUE(r.creator_process_live(false, 500u, 1));
  EXPECT_FALSE(r.creator_process_live(false, 501u, 2));  // no start time recorded
  t.add(500, 1, 778);  // the id now belongs to another process
  EXPECT_FALSE(r.creator_process_live(false, 500u, 1));
  t.remove(500);
  EXPECT_FALSE(r.creator_process_live(false, 500u, 1));
}

}  // namespace
