// Building a model's metadata from its slice of a compiled program.
#include "oskavel-compiler/src/metadata/model_metadata.h"

#include "npu-utils/src/invariant.h"
#include "oskavel-compiler/src/metadata/compiled_program.h"

namespace oskavel_compiler {

namespace {

using NameMap = std::unordered_map<std::string, std::pair<std::uint64_t, std::size_t>>;

// Cuts one model's part out of a compiled program that stores the tensors of all its models in
// flat lists. `create` takes the input and output slices first, turns their name maps round into
// tensor index to name, and uses that to name the descriptors it builds. `inputs` and `outputs`
// later resolve the stored indices against those descriptors. An index or range that does not fit
// stops through `invariant_failed`.
template <typename T>
const T& at(const std::vector<T>& v, std::size_t i) {
  if (i >= v.size()) {
    npu_utils::invariant_failed(
        fmt::format("index out of bounds: the len is {} but the index is {}", v.size(), i));
  }
  return v[i];
}

// The model's slice [a, b) of the program's indices and names.
void take_slice(const std::vector<std::uint64_t>& offsets, std::size_t i,
                const std::vector<TensorIndex>& indices,
                const std::vector<std::optional<std::string>>& names,
                std::vector<std::uint64_t>& ids, NameMap& by_name) {
  // Model i owns the range between two neighbouring offsets, so the list needs one entry more than
  // there are models: offsets 0, 2, 5 give model 1 the range [2, 5).
  const std::uint64_t a = at(offsets, i);
  const std::uint64_t b = at(offsets, i + 1);
  if (a > b || b > indices.size()) {
    npu_utils::invariant_failed(
        fmt::format("range end index {} out of range for slice of length {}", b, indices.size()));
  }
  ids.assign(indices.begin() + static_cast<std::ptrdiff_t>(a),
             indices.begin() + static_cast<std::ptrdiff_t>(b));
  // A program whose names could not be read has none: every input and
  // output is then unnamed.
  if (names.empty()) return;
  // The names run parallel to the indices but are a separate list, so their length needs its own
  // check before the loop reads them.
  if (b > names.size()) {
    npu_utils::invariant_failed(
        fmt::format("range end index {} out of range for slice of length {}", b, names.size()));
  }
  for (std::uint64_t k = a; k < b; ++k) {
    const auto& name = names[k];
    // The position counts from the start of the model's slice: with a = 2, k = 4 is stored as
    // position 2. An unnamed tensor is left out of the map but still takes up a position; if a
    // name repeats, the later tensor wins.
    if (name) by_name[*name] = {indices[k], static_cast<std::size_t>(k - a)};
  }
}

// The pointers lead into `tensors` itself, so they must not outlive the metadata they came from.
// Adding other tensors does not move the existing elements.
std::vector<const TensorDesc*> descriptors(
    const std::unordered_map<std::uint64_t, TensorDesc>& tensors,
    const std::vector<std::uint64_t>& ids) {
  std::vector<const TensorDesc*> out;
  out.reserve(ids.size());
  for (std::uint64_t id : ids) {
    auto it = tensors.find(id);
    if (it == tensors.end()) npu_utils::invariant_failed("no entry found for key");
    out.push_back(&it->second);
  }
  return out;
}

}  // namespace

ModelMetadata ModelMetadata::create(const CompiledProgram& program, std::size_t i) {
  ModelMetadata m;
  take_slice(program.input_offsets, i, program.inputs, program.input_names, m.input_ids,
             m.inputs_by_name);
  take_slice(program.output_offsets, i, program.outputs, program.output_names, m.output_ids,
             m.outputs_by_name);

  std::unordered_map<std::uint64_t, std::string> tensor_names;
  tensor_names.reserve(m.inputs_by_name.size() + m.outputs_by_name.size());
  for (const auto& [name, entry] : m.inputs_by_name) tensor_names[entry.first] = name;
  // Outputs come second, so a tensor that is both input and output gets its output name.
  for (const auto& [name, entry] : m.outputs_by_name) tensor_names[entry.first] = name;

  m.tensors.reserve(program.tensors.size());
  // Covers every tensor of the program, not just this model's. Each name is taken out of the map
  // once used, so that whatever is left afterwards belongs to no tensor.
  for (const auto& [index, info] : program.tensors) {
    std::optional<std::string> name;
    if (auto it = tensor_names.find(index); it != tensor_names.end()) {
      name = std::move(it->second);
      tensor_names.erase(it);
    }
    m.tensors.insert_or_assign(index, TensorDesc(info, std::move(name)));
  }
  // A name left over means a named input or output has no tensor record. Unnamed ones are not
  // caught here but when `inputs` or `outputs` looks them up.
  if (!tensor_names.empty())
    npu_utils::invariant_failed("assertion failed: tensor_names.is_empty()");

  const ModelSourceInfo& source = at(program.sources, i);
  m.source_size = source.size;
  m.source_path = source.path;
  return m;
}

std::vector<const TensorDesc*> ModelMetadata::inputs() const {
  return descriptors(tensors, input_ids);
}

std::vector<const TensorDesc*> ModelMetadata::outputs() const {
  return descriptors(tensors, output_ids);
}

}  // namespace oskavel_compiler
