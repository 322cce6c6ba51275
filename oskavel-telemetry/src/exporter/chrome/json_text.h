// The compact JSON text the trace writer needs: strings with the
// standard escapes (invalid UTF-8 becomes U+FFFD) and numbers in their
// shortest round-trip form, integral values with ".0", non-finite as null.
#pragma once

#include <string>
#include <string_view>

namespace oskavel_telemetry::chrome {

void append_json_string(std::string& out, std::string_view text);
void append_json_number(std::string& out, double value);

}  // namespace oskavel_telemetry::chrome
