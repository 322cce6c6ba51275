// One message table: the record's field entries, then the named table.
#pragma once

#include "npu-utils/src/protobuf/field_specs.h"

#define NPU_ONNX_PB_TABLE(T, NAME, ...)                                       \
  const npu_utils::protobuf::MessageSpec& proto_spec(std::type_identity<T>) { \
    static constexpr npu_utils::protobuf::FieldSpec fields[] = {__VA_ARGS__}; \
    static constexpr npu_utils::protobuf::MessageSpec spec{NAME, fields};     \
    return spec;                                                              \
  }
