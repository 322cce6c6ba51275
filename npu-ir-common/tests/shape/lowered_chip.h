// Test fixture: a chip configuration with the sizes the lowered-shape tests
// use, installed for the test's scope.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "npu-config/src/global_config.h"

namespace npu_ir_common::testing {

inline npu_config::Config lowered_test_chip() {
  npu_config::Config c;
  c.mac_width = 32;
  c.shift_register_width = 32;
  c.num_slices = 8;
  c.sram_access_width = 8;
  c.num_table_ports = 2;
  c.fetch_network_width = 16;
  return c;
}

class LoweredChip : public ::testing::Test {
 protected:
  void use(npu_config::Config c) {
    guard_.reset();
    guard_ = std::make_unique<npu_config::ScopedGlobalConfig>(c);
  }
  void SetUp() override { use(lowered_test_chip()); }
  void TearDown() override { guard_.reset(); }

 private:
  std::unique_ptr<npu_config::ScopedGlobalConfig> guard_;
};

}  // namespace npu_ir_common::testing
