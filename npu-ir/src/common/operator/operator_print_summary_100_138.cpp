// Summary forms of operator kinds 100 to 138: the kind name, then the kind's
// parameters line by line (tensor indices are left out); the nested
// programs and commands print in their own display or debug forms.
#include <fmt/format.h>

#include "npu-ir-common/src/velkops/aten_operator.h"
#include "npu-ir-common/src/velkops/primitive_operator.h"
#include "npu-ir/src/common/operator/operator_print_detail.h"
#include "npu-ir/src/tu_ops/corvanta/command.h"
#include "npu-ir/src/vector_ops/pass_ops.h"

namespace npu_ir::op::print {
namespace {

// Works for a record with input_slice and output_slice that list() accepts; the name comes from
// the caller, so the helper is not tied to one kind. The text is appended without a final newline.
template <typename K>
void transpose(std::string& out, std::string_view name, const K& k) {
  out += fmt::format("{}\ninput_slice: {}\noutput_slice: {}", name, list(k.input_slice),
                     list(k.output_slice));
}

// Shared by kinds 109 and 110, which differ here only in the name passed in. The comma after beta
// is part of the printed text and comes before the line break, unlike the other summaries.
template <typename K>
void exps(std::string& out, std::string_view name, const K& k) {
  out += fmt::format("{}\nbeta: {},\ntarget_axis_indices: {}", name, npu_utils::display_f32(k.beta),
                     list(k.target_axis_indices));
}

}  // namespace

// Appends to out and keeps what it already holds. The result is true once a summary has been
// written; for a kind outside the range it is false and out is left untouched, so a caller can
// tell that nothing was printed.
bool write_summary_100_138(std::string& out, const OperatorOption& option) {
  const std::string_view name = option.name();
  // The switch tests the kind at run time, while the number in kind<N> picks the record type at
  // compile time, so the two must agree in every case.
  switch (option.kind()) {
    case 100:
      out += fmt::format("{}\nmode: {}", name, depth_space(kind<100>(option).mode));
      return true;
    // The parameters share one line here, which starts with a space and separates them with a
    // comma.
    case 106: {
      const auto& k = kind<106>(option);
      out +=
          fmt::format("{}\n shape: {}, permutation: {}", name, list(k.shape), list(k.permutation));
      return true;
    }
    case 107: {
      const auto& k = kind<107>(option);
      out += fmt::format(
          "{}\ninput_equation: {}\nfilter_equation: {}\noutput_equation: {}\n"
          "input_broadcast: {}\nfilter_broadcast: {}\noutput_broadcast: {}",
          name, list(k.input_equation), list(k.filter_equation), list(k.output_equation),
          letters(k.input_broadcast), letters(k.filter_broadcast), letters(k.output_broadcast));
      return true;
    }
    case 108: {
      const auto& k = kind<108>(option);
      out += fmt::format("{}\naxis: {}\nvalid_size: {}\nmask_value: {}", name, display(k.axis),
                         k.valid_size, npu_utils::display_f32(k.mask_value));
      return true;
    }
    case 109:
      exps(out, name, kind<109>(option));
      return true;
    case 110:
      exps(out, name, kind<110>(option));
      return true;
    // Prints the same axis line as exps, but has no beta line and so cannot go through that
    // helper.
    case 111:
      out += fmt::format("{}\ntarget_axis_indices: {}", name,
                         list(kind<111>(option).target_axis_indices));
      return true;
    // The nested ops are dereferenced without a check, so they must be present; the same holds for
    // inner in kinds 124, 128 and 130.
    case 112:
      out += fmt::format("{}\nops: {}", name, debug(*kind<112>(option).ops));
      return true;
    case 119:
      out +=
          fmt::format("{}\nepsilon: {}", name, npu_utils::display_f32(kind<119>(option).epsilon));
      return true;
    // The text is a literal, so it does not follow option.name().
    case 120:
      out += "TensorDmaIdentity";
      return true;
    case 121: {
      const auto& k = kind<121>(option);
      out += fmt::format("{}\noffset: {}\naxis: {}", name, list(k.offset), display(k.axis));
      return true;
    }
    // The prefix takes the place of the kind name, and the inner command's own display form
    // follows on the same line.
    case 124:
      out += fmt::format("Corvanta::{}", *kind<124>(option).inner);
      return true;
    case 127: {
      const auto& k = kind<127>(option);
      out += fmt::format("{}\ntail_padding: {}\nslidings: {}", name, pair(k.tail_padding),
                         list(k.slidings));
      return true;
    }
    case 128:
      out += fmt::format("{}\n{}", name, *kind<128>(option).inner);
      return true;
    case 130:
      out += fmt::format("{}\n{}", name, *kind<130>(option).inner);
      return true;
    case 131:
      transpose(out, name, kind<131>(option));
      return true;
    case 132: {
      const auto& k = kind<132>(option);
      out += fmt::format("{}\noriginal_shape: {}\noriginal_reduce_start_axis: {}\nepsilon: {}",
                         name, display(k.original_shape), k.original_reduce_start_axis,
                         npu_utils::display_f32(k.epsilon));
      return true;
    }
    case 133: {
      const auto& k = kind<133>(option);
      // The one kind whose clipping prints in its debug form.
      out += fmt::format("{}\npaddings: {}\nstrides: {}\ndilations: {}\nclipping: {}\ngroups: {}",
                         name, list(k.paddings), list(k.strides), list(k.dilations),
                         npu_utils::debug(k.clipping), k.groups);
      return true;
    }
    // Close to kind 132, but the axis label differs and beta stands where epsilon does, so the two
    // formats are not interchangeable.
    case 134: {
      const auto& k = kind<134>(option);
      out += fmt::format("{}\noriginal_shape: {}\noriginal_reduce_axis: {}\nbeta: {}", name,
                         display(k.original_shape), k.original_reduce_axis,
                         npu_utils::display_f32(k.beta));
      return true;
    }
    case 135:
    case 136:
      // Gelu is the only activation function.
      out += fmt::format("{}\nactivation_function: Gelu", name);
      return true;
    default: {
      const std::uint32_t k = option.kind();
      // Kinds in range without a case, such as 101, print their name alone, while 99 or
      // kOperatorKindCount itself gives false. A kind added below the count also lands here, and
      // its parameters stay out of the summary until it gets a case.
      if (k >= 100 && k < kOperatorKindCount) {
        out += name;
        return true;
      }
      return false;
    }
  }
}

}  // namespace npu_ir::op::print
