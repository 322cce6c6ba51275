// The error record's display and debug forms.
#include "npu-ir/src/oskavel_ir/error_record.h"

#include <cstddef>

namespace npu_ir {

namespace {

// Context lines are held innermost first; `level` counts how many of them
// (from the outermost) are already printed.
void write_level(npu_utils::Formatter& f, const npu_utils::Error& e, std::size_t level);

struct Level {
  const npu_utils::Error& error;
  std::size_t level;
};

void debug_fmt(npu_utils::Formatter& f, const Level& l) {
  write_level(f, l.error, l.level);
}

void write_level(npu_utils::Formatter& f, const npu_utils::Error& e, std::size_t level) {
  const auto& contexts = e.contexts();
  if (level < contexts.size()) {
    const std::string& msg = contexts[contexts.size() - 1 - level];
    npu_utils::DebugStruct(f, "Error")
        .field("msg", msg)
        .field("source", Level{e, level + 1})
        .finish();
    return;
  }
  if (e.source() == nullptr) {
    f.write(npu_utils::debug_str(e.message()));
    return;
  }
  npu_utils::DebugStruct(f, "Error")
      .field("msg", e.message())
      .field("source", Level{*e.source(), 0})
      .finish();
}

}  // namespace

std::string error_display(const npu_utils::Error& e) {
  return e.to_string();
}

void write_error_debug(npu_utils::Formatter& f, const npu_utils::Error& e) {
  write_level(f, e, 0);
}

std::string error_debug(const npu_utils::Error& e, bool alternate) {
  npu_utils::Formatter f(alternate);
  write_error_debug(f, e);
  return f.take();
}

}  // namespace npu_ir
