// The wire codec of the chip configuration that a compiled program's
// description embeds: the record's fixed 212-byte binary form.
#pragma once

#include "npu-config/src/config.h"
#include "npu-ir/src/codec/codec.h"

NPU_CODEC_DECLARE(npu_config::Config);
