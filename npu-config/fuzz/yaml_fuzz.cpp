// Fuzzes the YAML readers of the chip configuration: any input must give a
// record or an error value, never a crash, a hang or a stop.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "npu-config/src/config_file.h"
#include "npu-config/src/config_yaml.h"
#include "npu-config/src/presets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto direct = npu_config::Config::from_yaml_str(text);
  if (direct) {
    // What the writer emits reads back to the same record.
    auto again = npu_config::Config::from_yaml_str(npu_config::config_to_yaml(*direct));
    if (!again || !(*again == *direct)) __builtin_trap();
  }
  (void)npu_config::config_from_file_text(text, npu_config::tamrel_preset(),
                                          npu_config::Config::check_version);
  return 0;
}
