// Our own declaration of the slice of ONNX Runtime's C interface (function
// table of API version 15) that the binding calls: the API base, the
// allocator record, opaque handles, published enumerations and one typed
// alias per table slot, with the slot's index in the table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace onnxrt::c {

// Opaque handles: only ever pointed to.
struct OrtApi;
// A null pointer of this type means success. A non-null one belongs to the caller: check_status
// copies its code and message first and then releases it, because the message text lives inside
// the status.
struct OrtStatus;
struct OrtEnv;
struct OrtSessionOptions;
struct OrtSession;
struct OrtRunOptions;
// OrtSession::run reinterprets a span of the C++ wrapper as an array of pointers to this type, so
// the wrapper must stay exactly one pointer in size.
struct OrtValue;
struct OrtMemoryInfo;
// The session type queries hand this record to the caller, who must give it back through
// ReleaseTypeInfo.
struct OrtTypeInfo;
// Ownership depends on the source: CastTypeInfoToTensorInfo yields a const view into its
// OrtTypeInfo, which must not be released or outlive that record, while GetTensorTypeAndShape
// yields a separate record for ReleaseTensorTypeAndShapeInfo.
struct OrtTensorTypeAndShapeInfo;

// Plain C enumerations: passed as int-sized values.
enum OrtErrorCode : int {
  // A successful call returns a null status instead of this code, so check_status treats a
  // non-null status carrying it as a broken invariant.
  ORT_OK = 0,
  ORT_FAIL = 1,
  ORT_INVALID_ARGUMENT = 2,
  ORT_NO_SUCHFILE = 3,
  ORT_NO_MODEL = 4,
  ORT_ENGINE_ERROR = 5,
  ORT_RUNTIME_EXCEPTION = 6,
  ORT_INVALID_PROTOBUF = 7,
  ORT_MODEL_LOADED = 8,
  ORT_NOT_IMPLEMENTED = 9,
  ORT_INVALID_GRAPH = 10,
  // error_code_name uses these numbers as array positions, so a further code needs its string at
  // the matching index. The fixed int base lets an unlisted number such as 12 pass through, and it
  // prints as "ORT_ERROR_CODE(12)".
  ORT_EP_FAIL = 11,
};
// These values go out as the environment's threshold and come back as the severity of each line
// given to forward_log.
enum OrtLoggingLevel : int {
  ORT_LOGGING_LEVEL_VERBOSE = 0,
  ORT_LOGGING_LEVEL_INFO = 1,
  ORT_LOGGING_LEVEL_WARNING = 2,
  ORT_LOGGING_LEVEL_ERROR = 3,
  // log_level_of has no case for this value, so it shares the default branch with ERROR.
  ORT_LOGGING_LEVEL_FATAL = 4,
};
enum OrtAllocatorType : int { OrtDeviceAllocator = 0, OrtArenaAllocator = 1 };
enum OrtMemType : int { OrtMemTypeDefault = 0 };
using ONNXTensorElementDataType = int;
using ONNXType = int;

struct OrtApiBase {
  // Returns null when the library does not offer the requested version; load() turns that into an
  // IoError.
  const OrtApi* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};
using OrtGetApiBaseFn = const OrtApiBase* (*)();

// The leading members of the allocator record, which every version keeps.
struct OrtAllocator {
  // Member order and types are binary layout. On a 64-bit platform padding follows this field, so
  // Alloc sits at offset 8 and Free at 16; moving a member would make calls jump through the wrong
  // pointer.
  std::uint32_t version;
  void* (*Alloc)(OrtAllocator* self, std::size_t size);
  // Memory must return to the allocator that supplied it: name_locked copies each name and then
  // passes the raw pointer here with the same record.
  void (*Free)(OrtAllocator* self, void* p);
  const OrtMemoryInfo* (*Info)(const OrtAllocator* self);
};

// load() requests this version, and a library that cannot supply it is refused. Raising the number
// therefore shuts out older libraries even if no new slot is used.
inline constexpr std::uint32_t kApiVersion = 15;

// One alias per slot we call; `Slot<Fn, N>` ties it to its index.
template <typename Fn, std::size_t N>
struct Slot {
  using type = Fn;
  // detail::table_entry reads the table as an array of pointers at this index, and fn casts the
  // entry to `type`. With 8-byte pointers, ReleaseStatus at 93 is read from byte offset 744. The
  // compiler cannot check either half of the pair: a wrong index or signature still builds and
  // calls something else.
  static constexpr std::size_t index = N;
};

using GetErrorCode = Slot<OrtErrorCode (*)(const OrtStatus*), 1>;
using GetErrorMessage = Slot<const char* (*)(const OrtStatus*), 2>;
using CreateEnv = Slot<OrtStatus* (*)(OrtLoggingLevel, const char*, OrtEnv**), 3>;
// (param, severity, category, log id, code location, message)
using OrtLoggingFunction = void (*)(void*, OrtLoggingLevel, const char*, const char*, const char*,
                                    const char*);
using CreateEnvWithCustomLogger =
    Slot<OrtStatus* (*)(OrtLoggingFunction, void*, OrtLoggingLevel, const char*, OrtEnv**), 4>;
using DisableTelemetryEvents = Slot<OrtStatus* (*)(const OrtEnv*), 6>;
using CreateSessionFromArray = Slot<OrtStatus* (*)(const OrtEnv*, const void*, std::size_t,
                                                   const OrtSessionOptions*, OrtSession**),
                                    8>;
using Run = Slot<OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const*,
                                const OrtValue* const*, std::size_t, const char* const*,
                                std::size_t, OrtValue**),
                 9>;
using CreateSessionOptions = Slot<OrtStatus* (*)(OrtSessionOptions**), 10>;
using SetIntraOpNumThreads = Slot<OrtStatus* (*)(OrtSessionOptions*, int), 24>;
using CountFn = OrtStatus* (*)(const OrtSession*, std::size_t*);
using SessionGetInputCount = Slot<CountFn, 30>;
using SessionGetOutputCount = Slot<CountFn, 31>;
using SessionGetOverridableInitializerCount = Slot<CountFn, 32>;
using SessionGetInputTypeInfo =
    Slot<OrtStatus* (*)(const OrtSession*, std::size_t, OrtTypeInfo**), 33>;
using SessionGetOutputTypeInfo =
    Slot<OrtStatus* (*)(const OrtSession*, std::size_t, OrtTypeInfo**), 34>;
using NameFn = OrtStatus* (*)(const OrtSession*, std::size_t, OrtAllocator*, char**);
using CreateRunOptions = Slot<OrtStatus* (*)(OrtRunOptions**), 39>;
using RunOptionsSetRunLogSeverityLevel = Slot<OrtStatus* (*)(OrtRunOptions*, int), 41>;
using SessionGetInputName = Slot<NameFn, 36>;
using SessionGetOutputName = Slot<NameFn, 37>;
using SessionGetOverridableInitializerName = Slot<NameFn, 38>;
using CreateTensorWithDataAsOrtValue =
    Slot<OrtStatus* (*)(const OrtMemoryInfo*, void*, std::size_t, const std::int64_t*, std::size_t,
                        ONNXTensorElementDataType, OrtValue**),
         49>;
using GetTensorMutableData = Slot<OrtStatus* (*)(OrtValue*, void**), 51>;
using CastTypeInfoToTensorInfo =
    Slot<OrtStatus* (*)(const OrtTypeInfo*, const OrtTensorTypeAndShapeInfo**), 55>;
using GetOnnxTypeFromTypeInfo = Slot<OrtStatus* (*)(const OrtTypeInfo*, ONNXType*), 56>;
using GetTensorElementType =
    Slot<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, ONNXTensorElementDataType*), 60>;
using GetDimensionsCount = Slot<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::size_t*), 61>;
using GetDimensions =
    Slot<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::int64_t*, std::size_t), 62>;
using GetTensorShapeElementCount =
    Slot<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::size_t*), 64>;
using GetTensorTypeAndShape =
    Slot<OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo**), 65>;
using CreateCpuMemoryInfo = Slot<OrtStatus* (*)(OrtAllocatorType, OrtMemType, OrtMemoryInfo**), 69>;
using GetAllocatorWithDefaultOptions = Slot<OrtStatus* (*)(OrtAllocator**), 78>;
using ReleaseEnv = Slot<void (*)(OrtEnv*), 92>;
using ReleaseStatus = Slot<void (*)(OrtStatus*), 93>;
using ReleaseMemoryInfo = Slot<void (*)(OrtMemoryInfo*), 94>;
using ReleaseSession = Slot<void (*)(OrtSession*), 95>;
using ReleaseValue = Slot<void (*)(OrtValue*), 96>;
using ReleaseRunOptions = Slot<void (*)(OrtRunOptions*), 97>;
using ReleaseTypeInfo = Slot<void (*)(OrtTypeInfo*), 98>;
using ReleaseTensorTypeAndShapeInfo = Slot<void (*)(OrtTensorTypeAndShapeInfo*), 99>;
using ReleaseSessionOptions = Slot<void (*)(OrtSessionOptions*), 100>;

}  // namespace onnxrt::c
