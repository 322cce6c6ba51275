// The event and span macros. Each use is a static callsite; its arguments are
// evaluated, and its message formatted, only when the callsite is enabled.
#pragma once

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "oskavel-telemetry/src/callsite.h"
#include "oskavel-telemetry/src/span.h"

// Applies a macro to each argument (up to 64).
#define OSK_TEL_PARENS ()
// A macro cannot expand itself within one scan, so the list is walked by scanning the text again
// and again. Each of these layers nests the next one three times, and each scan lets
// OSK_TEL_FOR_EACH_HELPER take further arguments.
#define OSK_TEL_EXPAND(...) OSK_TEL_EXPAND3(OSK_TEL_EXPAND3(OSK_TEL_EXPAND3(__VA_ARGS__)))
#define OSK_TEL_EXPAND3(...) OSK_TEL_EXPAND2(OSK_TEL_EXPAND2(OSK_TEL_EXPAND2(__VA_ARGS__)))
#define OSK_TEL_EXPAND2(...) OSK_TEL_EXPAND1(OSK_TEL_EXPAND1(OSK_TEL_EXPAND1(__VA_ARGS__)))
#define OSK_TEL_EXPAND1(...) __VA_ARGS__
// An empty list expands to nothing, which is what lets FIELDS be ().
#define OSK_TEL_FOR_EACH(macro, ...) \
  __VA_OPT__(OSK_TEL_EXPAND(OSK_TEL_FOR_EACH_HELPER(macro, __VA_ARGS__)))
// Handles a1 and leaves the rest for a later scan. OSK_TEL_FOR_EACH_AGAIN is followed by
// OSK_TEL_PARENS rather than by a parenthesis, so it is not yet a call. For the list a, b the
// first scan yields macro(a) and OSK_TEL_FOR_EACH_AGAIN () (macro, b); the next one turns that
// into the helper's call for b. Writing the helper's name here directly would stop the recursion
// after one step.
#define OSK_TEL_FOR_EACH_HELPER(macro, a1, ...) \
  macro(a1) __VA_OPT__(OSK_TEL_FOR_EACH_AGAIN OSK_TEL_PARENS(macro, __VA_ARGS__))
#define OSK_TEL_FOR_EACH_AGAIN() OSK_TEL_FOR_EACH_HELPER

// Takes off the outer parentheses when written directly before them: OSK_TEL_STRIP (("k", v),
// ("n", w)) becomes the two arguments ("k", v), ("n", w).
#define OSK_TEL_STRIP(...) __VA_ARGS__
// A pair must have exactly two parts. Commas inside parentheses are fine, as in ("k", f(a, b)),
// but one between template arguments splits the value unless it is wrapped in parentheses of its
// own.
#define OSK_TEL_FIRST(a, b) a
#define OSK_TEL_SECOND(a, b) b
// The comma ends each entry, so a list may be followed by nothing, as in an event's arrays, or by
// one more entry, as in a span's names.
#define OSK_TEL_NAME(pair) OSK_TEL_FIRST pair,
#define OSK_TEL_VALUE(pair) ::oskavel_telemetry::to_field_value(OSK_TEL_SECOND pair),
// Names and values are both made from the same FIELDS in the same order; the index is all that
// ties a value to its name.
#define OSK_TEL_NAMES(FIELDS) OSK_TEL_FOR_EACH(OSK_TEL_NAME, OSK_TEL_STRIP FIELDS)
#define OSK_TEL_VALUES(FIELDS) OSK_TEL_FOR_EACH(OSK_TEL_VALUE, OSK_TEL_STRIP FIELDS)
// A span's values, in order, each into its field.
#define OSK_TEL_SET_VALUE(pair)                                                 \
  osk_tel_values_.set(osk_tel_i_, osk_tel_names_[osk_tel_i_],                   \
                      ::oskavel_telemetry::to_span_value(OSK_TEL_SECOND pair)); \
  ++osk_tel_i_;
// Expands to statements, not to a list, and works only where osk_tel_values_, osk_tel_names_ and
// osk_tel_i_ are in scope. The index grows by one per pair, so the values are evaluated from left
// to right.
#define OSK_TEL_SET_VALUES(FIELDS) OSK_TEL_FOR_EACH(OSK_TEL_SET_VALUE, OSK_TEL_STRIP FIELDS)

// An event: OSK_EVENT(level, target, (("name", value), ...), "format {}", args...).
// FIELDS is () when there are none. The message is the first field.
#define OSK_EVENT(LEVEL, TARGET, FIELDS, ...)                                                   \
  do {                                                                                          \
    static constexpr ::std::string_view osk_tel_names_[] = {"message", OSK_TEL_NAMES(FIELDS)};  \
    static constinit ::oskavel_telemetry::Callsite osk_tel_callsite_{                           \
        ::oskavel_telemetry::Metadata{"event", TARGET, LEVEL, ::oskavel_telemetry::Kind::Event, \
                                      osk_tel_names_, __FILE__, __LINE__}};                     \
    if (::oskavel_telemetry::event_callsite_enabled(osk_tel_callsite_)) {                       \
      const ::oskavel_telemetry::FieldValue osk_tel_values_[] = {                               \
          ::oskavel_telemetry::FieldValue::display(::fmt::format(__VA_ARGS__)),                 \
          OSK_TEL_VALUES(FIELDS)};                                                              \
      ::oskavel_telemetry::dispatch_event(osk_tel_callsite_, osk_tel_values_);                  \
    }                                                                                           \
  } while (false)

// The short forms take no fields: the names are just "message" and the one value is the formatted
// text. TARGET goes into a constinit callsite, so it must be a constant expression; a target
// computed at run time does not compile.
#define OSK_ERROR(TARGET, ...) OSK_EVENT(::oskavel_telemetry::Level::Error, TARGET, (), __VA_ARGS__)
#define OSK_WARN(TARGET, ...) OSK_EVENT(::oskavel_telemetry::Level::Warn, TARGET, (), __VA_ARGS__)
#define OSK_INFO(TARGET, ...) OSK_EVENT(::oskavel_telemetry::Level::Info, TARGET, (), __VA_ARGS__)
// log_level_from gives Info (3) at most, and Debug is 4. With a logging subscriber at such a
// level, this event passes only for the target "telemetry", and then it is not printed.
#define OSK_DEBUG(TARGET, ...) OSK_EVENT(::oskavel_telemetry::Level::Debug, TARGET, (), __VA_ARGS__)
#define OSK_TRACE(TARGET, ...) OSK_EVENT(::oskavel_telemetry::Level::Trace, TARGET, (), __VA_ARGS__)

// An event whose level is known only at run time: one callsite per level.
#define OSK_EVENT_AT(LEVEL_VALUE, TARGET, FIELDS, ...)                             \
  do {                                                                             \
    switch (LEVEL_VALUE) {                                                         \
      case ::oskavel_telemetry::Level::Error:                                      \
        OSK_EVENT(::oskavel_telemetry::Level::Error, TARGET, FIELDS, __VA_ARGS__); \
        break;                                                                     \
      case ::oskavel_telemetry::Level::Warn:                                       \
        OSK_EVENT(::oskavel_telemetry::Level::Warn, TARGET, FIELDS, __VA_ARGS__);  \
        break;                                                                     \
      case ::oskavel_telemetry::Level::Info:                                       \
        OSK_EVENT(::oskavel_telemetry::Level::Info, TARGET, FIELDS, __VA_ARGS__);  \
        break;                                                                     \
      case ::oskavel_telemetry::Level::Debug:                                      \
        OSK_EVENT(::oskavel_telemetry::Level::Debug, TARGET, FIELDS, __VA_ARGS__); \
        break;                                                                     \
      case ::oskavel_telemetry::Level::Trace:                                      \
        OSK_EVENT(::oskavel_telemetry::Level::Trace, TARGET, FIELDS, __VA_ARGS__); \
        break;                                                                     \
    }                                                                              \
  } while (false)

// A span (an expression of type Span): OSK_SPAN(level, target, "name", (("k", v), ...)).
// OSK_SPAN_WITH takes SpanOptions first: an explicit or no parent, explicit times.
#define OSK_SPAN_WITH(OPTIONS, LEVEL, TARGET, NAME, FIELDS)                                   \
  ([&]() -> ::oskavel_telemetry::Span {                                                       \
    static constexpr ::std::string_view osk_tel_names_[] = {                                  \
        OSK_TEL_NAMES(FIELDS)::std::string_view{}};                                           \
    static constexpr ::std::span<const ::std::string_view> osk_tel_fields_(                   \
        osk_tel_names_, ::std::size(osk_tel_names_) - 1);                                     \
    static constinit ::oskavel_telemetry::Callsite osk_tel_callsite_{                         \
        ::oskavel_telemetry::Metadata{                                                        \
            NAME, TARGET, LEVEL, ::oskavel_telemetry::Kind::Span, osk_tel_fields_, __FILE__,  \
            __LINE__, ::oskavel_telemetry::target_layers_field_of(osk_tel_fields_)}};         \
    auto* osk_tel_thread_ = ::oskavel_telemetry::span_callsite_enabled(osk_tel_callsite_);    \
    if (osk_tel_thread_ == nullptr) return ::oskavel_telemetry::Span();                       \
    ::oskavel_telemetry::SpanFieldValues<::std::size(osk_tel_names_) - 1> osk_tel_values_;    \
    [[maybe_unused]] ::std::size_t osk_tel_i_ = 0;                                            \
    OSK_TEL_SET_VALUES(FIELDS)                                                                \
    return ::oskavel_telemetry::new_span(*osk_tel_thread_, osk_tel_callsite_,                 \
                                         osk_tel_values_.view(), OPTIONS);                    \
  }())

// The names array ends with an empty entry that is not counted, because an array cannot have size
// zero: two fields make 3 entries and a count of 2, no fields 1 entry and a count of 0. The values
// are evaluated inside a lambda that captures by reference and runs at once, so a return within a
// value would leave only the lambda.
#define OSK_SPAN(LEVEL, TARGET, NAME, FIELDS) \
  OSK_SPAN_WITH(::oskavel_telemetry::SpanOptions{}, LEVEL, TARGET, NAME, FIELDS)
// Keep the result in a variable: an unnamed handle drops its reference at the end of the
// statement, which closes the span unless something else holds it.
#define OSK_INFO_SPAN(TARGET, NAME, FIELDS) \
  OSK_SPAN(::oskavel_telemetry::Level::Info, TARGET, NAME, FIELDS)
#define OSK_DEBUG_SPAN(TARGET, NAME, FIELDS) \
  OSK_SPAN(::oskavel_telemetry::Level::Debug, TARGET, NAME, FIELDS)
// Only LevelFilter::Trace admits this level: 5 is at most 5, but not at most Debug's 4. A refused
// callsite gives a disabled Span, which can still be entered and recorded to without effect.
#define OSK_TRACE_SPAN(TARGET, NAME, FIELDS) \
  OSK_SPAN(::oskavel_telemetry::Level::Trace, TARGET, NAME, FIELDS)
