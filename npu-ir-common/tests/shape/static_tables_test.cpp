/*
 * Checks the fixed axis orders: their contents, their positions, and that an accessor hands out
 * one shared object. A table pairs each accessor with its printed form and serves both the plain
 * comparison and the check at process exit. The other tests cover comparison by position and calls
 * from several threads.
 */
#include "npu-ir-common/src/shape/static_tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace npu_ir_common {
namespace {

// Holds the accessor and not the set, so the table is a compile-time constant and an order is
// built only when get is called. The exit test relies on this.
struct Order {
  const AxisSet& (*get)();
  const char* printed;
};
constexpr Order kOrders[] = {
    {NHWC_AXES, "[N,H,W,C]"},
    {NCHW_AXES, "[N,C,H,W]"},
    {CHWN_AXES, "[C,H,W,N]"},
    {NHCW_AXES, "[N,H,C,W]"},
    {NHGCW_AXES, "[N,H,G,C,W]"},
    {NHWGC_AXES, "[N,H,W,G,C]"},
    {NGCHW_AXES, "[N,G,C,H,W]"},
    {N_HO_CO_H_W_C_AXES, "[N,Ho,Co,H,W,C]"},
    {N_HO_CO_H_C_W_AXES, "[N,Ho,Co,H,C,W]"},
    {N_CO_HO_C_H_W_AXES, "[N,Co,Ho,C,H,W]"},
    {N_HO_CO_C_H_W_AXES, "[N,Ho,Co,C,H,W]"},
    {N_HO_CO_W_C_H_AXES, "[N,Ho,Co,W,C,H]"},
    {N_HO_CO_W_H_C_AXES, "[N,Ho,Co,W,H,C]"},
    {N_HO_CO_C_W_H_AXES, "[N,Ho,Co,C,W,H]"},
    {N_HO_GO_CO_H_W_C_AXES, "[N,Ho,Go,Co,H,W,C]"},
    {HO_GO_CO_NO_WO_W_AXES, "[Ho,Go,Co,No,Wo,W]"},
    {HO_GO_WO_W_H_C_AXES, "[Ho,Go,Wo,W,H,C]"},
};

TEST(StaticTables, Orders) {
  for (const Order& c : kOrders) {
    EXPECT_EQ(fmt::format("{}", c.get()), c.printed);
    EXPECT_EQ(&c.get(), &c.get()) << c.printed;  // one shared value
  }
}

// Threads may still compute with the orders while the process exits: they
// outlive the static destructors. The check is registered before the orders
// are made, so it runs after what exit() destroys of them.
TEST(StaticTablesProcess, OrdersOutliveTheStaticDestructors) {
  // The threadsafe style runs the binary again for this test alone, so orders built by earlier
  // tests in this process do not exist in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          // The handler can still read kOrders, a constant with nothing to destroy.
          bool ok = true;
          for (const Order& c : kOrders) ok = ok && fmt::format("{}", c.get()) == c.printed;
          // _Exit ends the process at once with the verdict, in place of the status 2 passed to
          // exit. A status of 2 would mean the handler never ran.
          std::_Exit(ok ? 0 : 1);
        });
        for (const Order& c : kOrders) (void)c.get();
        std::exit(2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StaticTables, NdimAndBiasPositions) {
  EXPECT_EQ(NHWC_NDIM(), 4u);
  EXPECT_EQ(bias_height_outer_position(), 0u);
  EXPECT_EQ(bias_group_outer_position(), 1u);
  EXPECT_EQ(bias_width_position(), 3u);
  EXPECT_EQ(bias_height_position(), 4u);
  EXPECT_EQ(HO_GO_WO_W_H_C_AXES().position_of(Axis::WidthOuter), 2u);
  EXPECT_EQ(HO_GO_WO_W_H_C_AXES().position_of(Axis::Channel), 5u);
}

TEST(StaticTables, MatchingIsPositional) {
  // The sets compared below hold the same four axes in different orders, so they would be equal if
  // order did not count. A prefix is unequal too.
  AxisSet nhwc{Axis::Batch, Axis::Height, Axis::Width, Axis::Channel};
  EXPECT_EQ(nhwc, NHWC_AXES());
  EXPECT_NE(nhwc, NCHW_AXES());
  EXPECT_NE(nhwc, CHWN_AXES());
  EXPECT_NE(nhwc, NHCW_AXES());
  EXPECT_NE(N_HO_CO_H_W_C_AXES(), N_HO_CO_H_C_W_AXES());
  AxisSet prefix{Axis::Batch, Axis::Height, Axis::Width};
  EXPECT_NE(prefix, NHWC_AXES());
}

TEST(StaticTables, ConcurrentFirstUseSeesOneBuiltValue) {
  // Sized up front, so each thread writes a slot of its own and no element moves. The slots are
  // read only after the joins.
  std::vector<const AxisSet*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &N_HO_GO_CO_H_W_C_AXES(); });
  }
  for (auto& t : threads) t.join();
  for (const AxisSet* s : seen) {
    EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(s->size(), 7u);
  }
}

}  // namespace
}  // namespace npu_ir_common
