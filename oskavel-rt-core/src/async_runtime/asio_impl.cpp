// Asio's own compiled parts (error categories, io_context, schedulers,
// any_io_executor), built once here instead of inline in every file that
// includes Asio: the library is built with ASIO_SEPARATE_COMPILATION.
#include <asio/impl/src.hpp>
