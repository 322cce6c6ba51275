// Loading a TFLite model: the flatbuffer verifier over our schema subset,
// the one-subgraph rule, the index checks an interpreter would make, and the
// description kept beside the bytes.
#include "npu-ir/src/tflite/tflite_model.h"

#include <algorithm>
#include <cstring>

#include "npu-ir/src/tflite/tflite_schema_generated.h"
#include "npu-utils/src/printed.h"

namespace npu_ir::tflite {

// Loads a TFLite file into aligned storage, checks it and copies its tables out, so that the
// accessors read plain vectors and strings instead of walking the flatbuffer. Loading runs in a
// fixed order: size limit, copy, verifier, subgraph count, extraction, index check, each step
// relying on the ones before it. Copies of a model share one constant Contents, and the spans,
// references and pointers handed out stay good while some copy still holds it.
struct TfliteModel::Contents {
  // The file, in 8-byte words: the flatbuffer reader and its verifier need
  // the buffer aligned for the widest scalar, whatever the caller's bytes were.
  std::vector<std::uint64_t> words;
  // The file's length in bytes; `words` is rounded up and may end in as many as 7 bytes that are
  // not part of the file.
  std::size_t size = 0;
  std::uint32_t version = 0;
  std::string description;
  std::vector<OperatorCodeInfo> operator_codes;
  std::vector<std::size_t> buffer_sizes;
  SubgraphInfo subgraph;

  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(words.data()); }
};

namespace {

// Flatbuffers gives a null pointer for an absent field. An absent text becomes an empty string and
// can no longer be told from one that was stored empty.
std::string text_of(const flatbuffers::String* s) {
  return s == nullptr ? std::string() : s->str();
}

template <typename T>
std::vector<T> vector_of(const flatbuffers::Vector<T>* v) {
  return v == nullptr ? std::vector<T>() : std::vector<T>(v->begin(), v->end());
}

// With 3 tensors, 0 to 2 pass while -1 and 3 fail.
bool names_tensor(std::int32_t index, std::size_t tensor_count) {
  return index >= 0 && static_cast<std::size_t>(index) < tensor_count;
}

// Every entry names a tensor or is the optional marker.
bool tensor_indices_valid(std::span<const std::int32_t> indices, std::size_t tensor_count) {
  // An empty list passes, so a graph or operator without inputs is accepted.
  return std::ranges::all_of(indices, [&](std::int32_t i) {
    return i == kOptionalTensor || names_tensor(i, tensor_count);
  });
}

TensorInfo tensor_info(const schema::Tensor& t) {
  // The type is kept as its raw 8-bit code, which tensor_type_name() turns into text. The buffer
  // index is copied unchecked and tested later by indices_valid().
  return TensorInfo{text_of(t.name()), vector_of(t.shape()), static_cast<std::int8_t>(t.type()),
                    t.buffer()};
}

OperatorCodeInfo operator_code_info(const schema::OperatorCode& c) {
  // The schema stores the code twice: older files fill only the 8-bit deprecated field, newer ones
  // also the 32-bit field, with 127 in the old one when the code does not fit. The larger value is
  // right in both cases: 3 and an absent 0 give 3, 127 and 150 give 150.
  return OperatorCodeInfo{std::max<std::int32_t>(c.deprecated_builtin_code(), c.builtin_code()),
                          text_of(c.custom_code()), c.version()};
}

SubgraphInfo subgraph_info(const schema::SubGraph& g) {
  SubgraphInfo info;
  info.name = text_of(g.name());
  // An absent table leaves its list empty; indices that point into it are then refused by
  // indices_valid().
  if (g.tensors() != nullptr) {
    info.tensors.reserve(g.tensors()->size());
    for (const schema::Tensor* t : *g.tensors()) info.tensors.push_back(tensor_info(*t));
  }
  info.inputs = vector_of(g.inputs());
  info.outputs = vector_of(g.outputs());
  if (g.operators() != nullptr) {
    info.operators.reserve(g.operators()->size());
    for (const schema::Operator* op : *g.operators()) {
      info.operators.push_back(
          OperatorInfo{op->opcode_index(), vector_of(op->inputs()), vector_of(op->outputs())});
    }
  }
  return info;
}

// What an interpreter checks before it runs anything: every tensor, operator
// code and buffer an index names exists.
bool indices_valid(const SubgraphInfo& g, std::size_t operator_code_count,
                   std::size_t buffer_count) {
  const std::size_t tensors = g.tensors.size();
  if (!tensor_indices_valid(g.inputs, tensors) || !tensor_indices_valid(g.outputs, tensors)) {
    return false;
  }
  // A model without buffers has a count of 0, so even a tensor with buffer index 0 fails.
  const bool buffers_ok =
      std::ranges::all_of(g.tensors, [&](const TensorInfo& t) { return t.buffer < buffer_count; });
  const bool operators_ok = std::ranges::all_of(g.operators, [&](const OperatorInfo& op) {
    return op.opcode_index < operator_code_count && tensor_indices_valid(op.inputs, tensors) &&
           tensor_indices_valid(op.outputs, tensors);
  });
  return buffers_ok && operators_ok;
}

}  // namespace

std::string_view tensor_type_name(std::int8_t type) {
  return schema::EnumNameTensorType(static_cast<schema::TensorType>(type));
}

// An empty Contents instead of a null pointer lets every accessor work on a default model, whose
// bytes() is empty.
TfliteModel::TfliteModel() : contents_(std::make_shared<const Contents>()) {}

TfliteModel::TfliteModel(std::shared_ptr<const Contents> contents)
    : contents_(std::move(contents)) {}

npu_utils::Result<TfliteModel> TfliteModel::load(std::span<const std::uint8_t> bytes) {
  // The verifier stops the process on buffers past the format's 2 GiB limit
  // instead of refusing them; refuse them here.
  if (bytes.size() >= FLATBUFFERS_MAX_BUFFER_SIZE) return npu_utils::fail(std::string(kLoadFailed));
  auto c = std::make_shared<Contents>();
  c->size = bytes.size();
  // Rounds up to whole words: 9 bytes need (9 + 7) / 8 = 2 words. resize() zeroes them, so the 7
  // bytes after the file are zero.
  c->words.resize((bytes.size() + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  // An empty span may hold a null pointer, which memcpy does not allow even for a length of 0.
  if (!bytes.empty()) std::memcpy(c->words.data(), bytes.data(), bytes.size());

  flatbuffers::Verifier verifier(c->data(), c->size);
  // Has to come before GetModel(), which follows the offsets in the file without checking them.
  if (!schema::VerifyModelBuffer(verifier)) return npu_utils::fail(std::string(kLoadFailed));
  const schema::Model& model = *schema::GetModel(c->data());
  // A model with no subgraph fails with the same message as one with several.
  if (model.subgraphs() == nullptr || model.subgraphs()->size() != 1) {
    return npu_utils::fail(std::string(kMultiSubgraphs));
  }

  c->version = model.version();
  c->description = text_of(model.description());
  if (model.operator_codes() != nullptr) {
    for (const schema::OperatorCode* code : *model.operator_codes()) {
      c->operator_codes.push_back(operator_code_info(*code));
    }
  }
  if (model.buffers() != nullptr) {
    for (const schema::Buffer* b : *model.buffers()) {
      // A buffer without data still adds a 0, because positions in this list must equal the buffer
      // indices the tensors use.
      c->buffer_sizes.push_back(b->data() == nullptr ? 0 : b->data()->size());
    }
  }
  c->subgraph = subgraph_info(*model.subgraphs()->Get(0));
  // Works on the extracted lists, so the operator codes and buffer sizes must be complete by now.
  if (!indices_valid(c->subgraph, c->operator_codes.size(), c->buffer_sizes.size())) {
    return npu_utils::fail(std::string(kBuildFailed));
  }
  // The contents are writable only up to here; the model holds them as const.
  return TfliteModel(std::move(c));
}

std::span<const std::uint8_t> TfliteModel::bytes() const {
  return {contents_->data(), contents_->size};
}

std::uint32_t TfliteModel::version() const {
  return contents_->version;
}

const std::string& TfliteModel::description() const {
  return contents_->description;
}

std::span<const OperatorCodeInfo> TfliteModel::operator_codes() const {
  return contents_->operator_codes;
}

std::span<const std::size_t> TfliteModel::buffer_sizes() const {
  return contents_->buffer_sizes;
}

const SubgraphInfo& TfliteModel::subgraph() const {
  return contents_->subgraph;
}

const TensorInfo* TfliteModel::tensor(std::int32_t index) const {
  const auto& tensors = contents_->subgraph.tensors;
  return names_tensor(index, tensors.size()) ? &tensors[static_cast<std::size_t>(index)] : nullptr;
}

namespace {

npu_utils::Result<std::vector<std::string>> names_of(const TfliteModel& model,
                                                     std::span<const std::int32_t> indices) {
  std::vector<std::string> names;
  names.reserve(indices.size());
  for (std::int32_t i : indices) {
    const TensorInfo* t = model.tensor(i);
    // Loading lets the optional marker stand in the input and output lists, so an entry may have
    // no tensor. One such entry fails the whole call, as leaving it out would shift the names
    // after it.
    if (t == nullptr) return npu_utils::fail(std::string(kTensorNotFound));
    names.push_back(t->name);
  }
  return names;
}

}  // namespace

npu_utils::Result<std::vector<std::string>> TfliteModel::input_names() const {
  return names_of(*this, contents_->subgraph.inputs);
}

npu_utils::Result<std::vector<std::string>> TfliteModel::output_names() const {
  return names_of(*this, contents_->subgraph.outputs);
}

bool operator==(const TfliteModel& a, const TfliteModel& b) {
  // Copies of one model share their contents and are equal without a look at the bytes. Separately
  // loaded models compare by file bytes alone, which suffices because the other fields are derived
  // from them.
  return a.contents_ == b.contents_ || std::ranges::equal(a.bytes(), b.bytes());
}

void debug_fmt(npu_utils::Formatter& f, const TfliteModel& model) {
  // Bytes, tensors and operators are printed as counts, which keeps the output short for large
  // models.
  npu_utils::DebugStruct(f, "TfliteModel")
      .field("version", model.version())
      .field("description", model.description())
      .field("bytes", model.bytes().size())
      .field("tensors", model.subgraph().tensors.size())
      .field("operators", model.subgraph().operators.size())
      .finish();
}

}  // namespace npu_ir::tflite
