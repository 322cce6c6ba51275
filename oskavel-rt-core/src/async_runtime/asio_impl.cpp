// Asio's own compiled parts (error categories, io_context, schedulers,
// any_io_executor), built once here instead of inline in every file that
// includes Asio: the library is built with ASIO_SEPARATE_COMPILATION.
#include <asio/impl/src.hpp>

// Asio's inline allocation functions must be configured as in every other
// unit (the build defines the choice for all of them).
#if !defined(ASIO_HAS_STD_ALIGNED_ALLOC)
#error "Asio's aligned allocation is configured apart from the other units"
#endif
