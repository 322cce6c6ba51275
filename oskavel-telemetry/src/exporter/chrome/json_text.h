// The compact JSON text the trace writer needs: strings with the
// standard escapes (invalid UTF-8 becomes U+FFFD) and numbers in their
// shortest round-trip form, integral values with ".0", non-finite as null.
#pragma once

#include <string>
#include <string_view>

namespace oskavel_telemetry::chrome {

__extension__ typedef __int128 i128;

void append_json_string(std::string& out, std::string_view text);
void append_json_number(std::string& out, double value);
// `append_json_number(out, nanos / 1000.0)`, the same text: a trace time in
// microseconds from whole nanoseconds, written from its digits.
void append_json_micros(std::string& out, i128 nanos);

}  // namespace oskavel_telemetry::chrome
