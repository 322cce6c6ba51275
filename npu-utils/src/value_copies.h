// Copies, moves and destruction of a record declared in its class and
// defined once, `= default`, in one .cpp file. For records built on
// std::variant: every file that copies, moves or destroys one would otherwise
// compile the variant's visiting code for every alternative and every record
// nested in them (seconds of compile time per file at -O0).
#pragma once

// In the class body of T (a class that is no aggregate: declaring these makes
// it none).
#define NPU_COPIES_OUT_OF_LINE(T) \
  T();                            \
  T(const T&);                    \
  T(T&&) noexcept;                \
  T& operator=(const T&);         \
  T& operator=(T&&) noexcept;     \
  ~T()

// In one .cpp file, in T's namespace.
#define NPU_COPIES_DEFINE(T)               \
  T::T() = default;                        \
  T::T(const T&) = default;                \
  T::T(T&&) noexcept = default;            \
  T& T::operator=(const T&) = default;     \
  T& T::operator=(T&&) noexcept = default; \
  T::~T() = default;
