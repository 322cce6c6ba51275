/* The C interface of the hardware library liboskavel_hal.so: its 33
 * functions (in lookup order), the records they exchange, and the result
 * codes the runtime gives a meaning to. The runtime binds to these names at
 * run time; the simulated library implements them. Sizes and offsets are
 * part of the contract and checked at compile time. */
#ifndef OSKAVEL_HAL_ABI_H
#define OSKAVEL_HAL_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque device handle made by create_npu. */
typedef struct oskavel_npu* oskavel_npu_t;

/* Result codes with a meaning for the runtime; 0 is success. */
enum {
  OSKAVEL_HAL_OK = 0,
  OSKAVEL_HAL_INTERRUPTED = 10, /* a wait ended by npu_interrupt */
  OSKAVEL_HAL_TIMED_OUT = 13,   /* a wait reached its deadline */
  OSKAVEL_HAL_BAD_COUNT = 38,   /* (runtime side) a pop reported more records than asked */
  OSKAVEL_HAL_NO_MEMORY = 12,   /* DRAM exhausted */
  OSKAVEL_HAL_FAULT = 14,       /* an access outside every DRAM allocation */
  OSKAVEL_HAL_BUSY = 16,        /* the device node is held by another user */
  OSKAVEL_HAL_NO_DEVICE = 19,   /* no such device, or the device was lost */
  OSKAVEL_HAL_INVALID = 22,     /* a malformed argument, program or operand */
  OSKAVEL_HAL_UNSUPPORTED = 95  /* an operation this library does not offer */
};

/* The device configuration record: the chip configuration's 50 fields in
 * declaration order, little-endian (212 bytes), then 4 reserved zero bytes. */
#define OSKAVEL_HAL_CONFIG_SIZE 216
typedef struct oskavel_hal_config {
  uint8_t bytes[OSKAVEL_HAL_CONFIG_SIZE];
} oskavel_hal_config_t;
/* Byte offsets of the fields the runtime reads. */
#define OSKAVEL_HAL_CONFIG_SIZE_DRAM 8                 /* u64 */
#define OSKAVEL_HAL_CONFIG_SIZE_DRAM_BULK 16           /* u32 */
#define OSKAVEL_HAL_CONFIG_SRAM_SLICE 24               /* u32 */
#define OSKAVEL_HAL_CONFIG_OPERAND_QUEUE_DEPTH 48      /* u32 */
#define OSKAVEL_HAL_CONFIG_NUM_SLICES 72               /* u32 */
#define OSKAVEL_HAL_CONFIG_PROFILING_FREQUENCY_MHZ 132 /* u32 */
#define OSKAVEL_HAL_CONFIG_ARCHITECTURE_ID 148         /* i32 */

/* One finished commit: the device address naming the output, and its size. */
typedef struct oskavel_commit_info {
  uint64_t addr;
  uint64_t size;
} oskavel_commit_info_t;

/* Up to eight host segments copied in one vector call. */
#define OSKAVEL_IO_VECTOR_CAPACITY 8
typedef struct oskavel_io_segment {
  uint64_t host_addr;
  uint32_t len;
  uint32_t reserved;
} oskavel_io_segment_t;
typedef struct oskavel_io_vector_batch {
  oskavel_io_segment_t entries[OSKAVEL_IO_VECTOR_CAPACITY];
  uint32_t count;
  uint32_t reserved;
} oskavel_io_vector_batch_t;

/* A wait with this time-out has no deadline. */
#define OSKAVEL_HAL_NO_TIMEOUT UINT64_MAX

/* 1-4: identity texts, owned by the library. */
typedef const char* (*oskavel_get_hal_type_fn)(void);
typedef const char* (*oskavel_version_fn)(void);
typedef const char* (*oskavel_git_short_hash_fn)(void);
typedef const char* (*oskavel_build_timestamp_fn)(void);
/* 5-7: open, close, configuration. */
typedef int32_t (*oskavel_create_npu_fn)(const char* devname, oskavel_npu_t* out);
typedef int32_t (*oskavel_destroy_npu_fn)(oskavel_npu_t npu);
typedef int32_t (*oskavel_npu_get_config_fn)(oskavel_npu_t npu, oskavel_hal_config_t* out);
/* 8-9: commits. */
typedef int32_t (*oskavel_npu_wait_for_commit_fn)(oskavel_npu_t npu, oskavel_commit_info_t* out,
                                                  uint64_t timeout_ms);
typedef int32_t (*oskavel_npu_wait_for_commit_all_fn)(oskavel_npu_t npu,
                                                      oskavel_commit_info_t* array,
                                                      uint64_t capacity, uint64_t timeout_ms,
                                                      uint32_t* out_count);
/* 10: program. */
typedef int32_t (*oskavel_npu_program_binary_fn)(oskavel_npu_t npu, const uint8_t* binary,
                                                 uint32_t len);
/* 11-16: copies. */
typedef int32_t (*oskavel_npu_write_to_dram_fn)(oskavel_npu_t npu, uint64_t dest, const void* src,
                                                uint32_t len);
typedef int32_t (*oskavel_npu_write_to_dram_vector_fn)(oskavel_npu_t npu, uint64_t dest,
                                                       const oskavel_io_vector_batch_t* batch,
                                                       uint64_t count);
typedef int32_t (*oskavel_npu_read_from_dram_fn)(oskavel_npu_t npu, uint64_t src, uint32_t len,
                                                 void* dst);
typedef int32_t (*oskavel_npu_read_from_dram_vector_fn)(oskavel_npu_t npu, uint64_t src,
                                                        const oskavel_io_vector_batch_t* batch,
                                                        uint64_t count);
typedef int32_t (*oskavel_npu_write_to_sram_fn)(oskavel_npu_t npu, uint64_t dest, const void* src,
                                                uint32_t len);
typedef int32_t (*oskavel_npu_read_from_sram_fn)(oskavel_npu_t npu, uint64_t src, uint32_t len,
                                                 void* dst);
/* 17-21: memory. */
typedef int32_t (*oskavel_npu_dram_alloc_fn)(oskavel_npu_t npu, uint64_t size, uint64_t* out);
typedef int32_t (*oskavel_npu_read_pc_fn)(oskavel_npu_t npu, uint32_t pe_id, uint32_t* out);
typedef int32_t (*oskavel_npu_dram_free_fn)(oskavel_npu_t npu, uint64_t addr);
typedef int32_t (*oskavel_npu_buffer_alloc_fn)(oskavel_npu_t npu, uint64_t size, void** out);
typedef int32_t (*oskavel_npu_buffer_free_fn)(oskavel_npu_t npu, void* buffer);
/* 22-24: task operands. */
typedef int32_t (*oskavel_npu_send_operand_scalar_fn)(oskavel_npu_t npu, uint32_t pe_id,
                                                      uint32_t task_info_index,
                                                      uint32_t operand_index, uint32_t operand);
typedef int32_t (*oskavel_npu_send_operand_triple_fn)(oskavel_npu_t npu, uint32_t pe_id,
                                                      uint32_t task_info_index, uint32_t operand1,
                                                      uint32_t operand2, uint32_t operand3);
typedef int32_t (*oskavel_npu_send_operand_memory_fn)(oskavel_npu_t npu, uint32_t pe_id,
                                                      uint32_t task_info_index,
                                                      const uint32_t* operands, uint32_t count);
/* 25-27: control. */
typedef int32_t (*oskavel_npu_interrupt_fn)(oskavel_npu_t npu);
typedef int32_t (*oskavel_npu_get_param_fn)(oskavel_npu_t npu, uint32_t key, uint64_t* out);
typedef int32_t (*oskavel_npu_set_param_fn)(oskavel_npu_t npu, uint32_t key, uint64_t value);
/* 28-31: profile queues. */
typedef int32_t (*oskavel_npu_profile_queue_alloc_fn)(oskavel_npu_t npu, uint32_t pe_id,
                                                      uint32_t queue, uint32_t entries);
typedef int32_t (*oskavel_npu_profile_queue_dealloc_fn)(oskavel_npu_t npu, uint32_t pe_id,
                                                        uint32_t queue);
typedef int32_t (*oskavel_npu_get_profile_queue_base_fn)(oskavel_npu_t npu, uint32_t pe_id,
                                                         uint32_t queue, uint64_t* out);
typedef int32_t (*oskavel_npu_profile_queue_pop_fn)(oskavel_npu_t npu, uint32_t pe_id,
                                                    uint32_t queue, uint64_t* buffer,
                                                    uint32_t* inout_count);
/* 32-33: power. */
typedef int32_t (*oskavel_npu_enter_idle_fn)(oskavel_npu_t npu);
typedef int32_t (*oskavel_npu_exit_idle_fn)(oskavel_npu_t npu);

/* The 33 names in lookup order. */
#define OSKAVEL_HAL_FUNCTIONS(X)                                                                   \
  X(get_hal_type)                                                                                  \
  X(version) X(git_short_hash) X(build_timestamp) X(create_npu) X(destroy_npu) X(npu_get_config)   \
      X(npu_wait_for_commit) X(npu_wait_for_commit_all) X(npu_program_binary) X(npu_write_to_dram) \
          X(npu_write_to_dram_vector) X(npu_read_from_dram) X(npu_read_from_dram_vector)           \
              X(npu_write_to_sram) X(npu_read_from_sram) X(npu_dram_alloc) X(npu_read_pc)          \
                  X(npu_dram_free) X(npu_buffer_alloc) X(npu_buffer_free)                          \
                      X(npu_send_operand_scalar) X(npu_send_operand_triple)                        \
                          X(npu_send_operand_memory) X(npu_interrupt) X(npu_get_param)             \
                              X(npu_set_param) X(npu_profile_queue_alloc)                          \
                                  X(npu_profile_queue_dealloc) X(npu_get_profile_queue_base)       \
                                      X(npu_profile_queue_pop) X(npu_enter_idle) X(npu_exit_idle)
#define OSKAVEL_HAL_FUNCTION_COUNT 33

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define OSKAVEL_HAL_STATIC_ASSERT static_assert
#else
#define OSKAVEL_HAL_STATIC_ASSERT _Static_assert
#endif
OSKAVEL_HAL_STATIC_ASSERT(sizeof(oskavel_hal_config_t) == 216, "config record is 216 bytes");
OSKAVEL_HAL_STATIC_ASSERT(sizeof(oskavel_commit_info_t) == 16, "commit record is 16 bytes");
OSKAVEL_HAL_STATIC_ASSERT(offsetof(oskavel_commit_info_t, addr) == 0, "addr first");
OSKAVEL_HAL_STATIC_ASSERT(offsetof(oskavel_commit_info_t, size) == 8, "size second");
OSKAVEL_HAL_STATIC_ASSERT(sizeof(oskavel_io_segment_t) == 16, "segment is 16 bytes");
OSKAVEL_HAL_STATIC_ASSERT(offsetof(oskavel_io_segment_t, len) == 8, "segment length at 8");
OSKAVEL_HAL_STATIC_ASSERT(sizeof(oskavel_io_vector_batch_t) == 136, "vector batch is 136 bytes");
OSKAVEL_HAL_STATIC_ASSERT(offsetof(oskavel_io_vector_batch_t, count) == 128, "count at 128");

#endif /* OSKAVEL_HAL_ABI_H */
