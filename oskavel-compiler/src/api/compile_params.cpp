// Path settings of the compile parameters.
#include "oskavel-compiler/src/api/compile_params.h"

#include "npu-utils/src/utf8.h"

namespace oskavel_compiler {

// Checks the path's native bytes, taken without conversion, before the assignment, so an early
// return leaves any earlier text in the slot.
npu_utils::Result<void> set_path_text(std::optional<std::string>& slot,
                                      const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!npu_utils::is_valid_utf8(text)) return npu_utils::fail(std::string(kPathNotUtf8));
  slot = text;
  return {};
}

}  // namespace oskavel_compiler
