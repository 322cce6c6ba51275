// The two Python texts the module carries and runs once per process.
#pragma once

namespace oskavel_rt_python {

extern const char* const kEmbeddedTensorSource;
extern const char* const kEmbeddedAsyncSource;

}  // namespace oskavel_rt_python
