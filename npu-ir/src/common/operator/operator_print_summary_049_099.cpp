// Summary forms of operator kinds 49 to 99: the kind name, then the kind's
// parameters line by line (tensor indices are left out).
#include <fmt/format.h>

#include "npu-ir/src/common/operator/operator_print_detail.h"

namespace npu_ir::op::print {

// Follows the same contract as the function for kinds 0 to 48: it appends to out without clearing
// it and returns true, or returns false with out untouched when the kind lies outside 49 to 99.
// Kind 54 with perm 0, 2, 1 adds its name and then "perm: [0, 2, 1]" on a second line, with no
// line feed after it.
bool write_summary_049_099(std::string& out, const OperatorOption& option) {
  const std::string_view name = option.name();
  switch (option.kind()) {
    case 54:
      out += fmt::format("{}\nperm: {}", name, list(kind<54>(option).perm));
      return true;
    case 57:
      out += fmt::format("{}\naxes: {}", name, list(kind<57>(option).axes));
      return true;
    case 58:
      out += fmt::format("{}\naxes: {}", name, list(kind<58>(option).axes));
      return true;
    case 59:
      out += fmt::format("{}\naxis: {}", name, kind<59>(option).axis);
      return true;
    case 60:
      out += fmt::format("{}\naxis: {}", name, kind<60>(option).axis);
      return true;
    case 61:
      out += fmt::format("{}\noriginal_input_shape: {}", name,
                         display(kind<61>(option).original_input_shape));
      return true;
    case 62: {
      const auto& k = kind<62>(option);
      out += fmt::format("{}\noffset: {}\nheights: {}", name, k.offset, list(k.heights));
      return true;
    }
    case 64:
      // This text ends in a line feed, which most cases leave out, so a caller that adds its own
      // gets a blank line after it.
      out += fmt::format("{}\naxis: {}\n", name, display(kind<64>(option).axis));
      return true;
    case 65:
      // The text is a literal, not the name from the option, so a renamed kind would still print
      // "Move" here. It also ends in a line feed, as kind 64 does.
      out += "Move\n";
      return true;
    case 66: {
      const auto& k = kind<66>(option);
      out += fmt::format("{}\n{}\nstride: {}, dilation: {}", name, npu_utils::debug(k.padding),
                         display(k.stride), display(k.dilation));
      return true;
    }
    case 67: {
      const auto& k = kind<67>(option);
      out += fmt::format("{}\naxis: {}\nselect_last_index: {}", name, k.axis,
                         boolean(k.select_last_index));
      return true;
    }
    case 70:
      // alpha takes the f64 form where the other scalars of this function take the f32 one. The
      // helper has to match the field's width, since 0.1 held as a float is not the same number as
      // 0.1 held as a double.
      out += fmt::format("{}\nalpha: {}", name, npu_utils::display_f64(kind<70>(option).alpha));
      return true;
    case 72:
      out += fmt::format("{}\naxes: {}", name, list(kind<72>(option).axes));
      return true;
    case 73: {
      const auto& k = kind<73>(option);
      // The name is inserted as it is, without quotes or escapes, so a line feed inside it would
      // start a new line of the summary.
      out += fmt::format("{}\nname: {}\noutput_is_returned: {}", name, k.name,
                         boolean(k.output_is_returned));
      return true;
    }
    case 74: {
      const auto& k = kind<74>(option);
      // The shape is printed in its debug form, whereas kinds 61 and 81 use display for theirs.
      out += fmt::format("{}\noriginal_shape: {}\naxis: {}\nselect_last_index: {}", name,
                         npu_utils::debug(k.original_shape), k.axis, boolean(k.select_last_index));
      return true;
    }
    case 75:
      out += fmt::format("{}\nvalid_slice_height: {}", name, kind<75>(option).valid_slice_height);
      return true;
    case 76:
      out += fmt::format("{}\nis_upward: {}", name, boolean(kind<76>(option).is_upward));
      return true;
    case 77: {
      const auto& k = kind<77>(option);
      out +=
          fmt::format("{}\naxis: {}\nepsilon: {}", name, k.axis, npu_utils::display_f32(k.epsilon));
      return true;
    }
    case 78:
      out += fmt::format("{}\naxis: {}", name, kind<78>(option).axis);
      return true;
    case 81: {
      const auto& k = kind<81>(option);
      // These are the same three lines that binary_shapes writes for kinds 8 and 10, so a change
      // of layout there has to be repeated here.
      out += fmt::format(
          "{}\noriginal_lhs_shape: {}\noriginal_rhs_shape: {}\noriginal_output_shape: {}", name,
          display(k.original_lhs_shape), display(k.original_rhs_shape),
          display(k.original_output_shape));
      return true;
    }
    case 89: {
      const auto& k = kind<89>(option);
      // The list form quotes each input equation, and the single output equation goes through
      // debug_str instead of being inserted raw.
      out += fmt::format("{}\ninput_equations: {}\noutput_equation: {}", name,
                         list(k.input_equations), npu_utils::debug_str(k.output_equation));
      return true;
    }
    case 92:
      out += fmt::format("{}\nepsilon: {}", name, npu_utils::display_f32(kind<92>(option).epsilon));
      return true;
    case 93: {
      const auto& k = kind<93>(option);
      out += fmt::format("{}\naxis: {}\nreduction_type: {}", name, k.axis, debug(k.reduction_type));
      return true;
    }
    case 96: {
      const auto& k = kind<96>(option);
      // The three modes are enums and print through their codec's debug form; the flag and the two
      // floats use the helpers for their own types. Arguments are matched to the placeholders by
      // position, so a reordered line needs its argument moved too.
      out += fmt::format(
          "{}\ncoordinate_transformation_mode: {}\ncubic_coeff_a : {}\nexclude_outside: {}\n"
          "extrapolation_value: {}\nmode: {}\nnearest_mode: {}",
          name, debug(k.coordinate_transformation_mode), npu_utils::display_f32(k.cubic_coeff_a),
          boolean(k.exclude_outside), npu_utils::display_f32(k.extrapolation_value), debug(k.mode),
          debug(k.nearest_mode));
      return true;
    }
    case 97: {
      const auto& k = kind<97>(option);
      // Padding, stride and dilation are lists here, so each prints in brackets, unlike the
      // display forms used for stride and dilation in kind 66. The punctuation matches kind 3,
      // including the comma after the clipping.
      out += fmt::format("{}\n{}\nstride: {}, dilation: {},\nclipping: {},\ngroups: {}", name,
                         list(k.general_padding), list(k.general_stride), list(k.general_dilation),
                         display(k.clipping), k.groups);
      return true;
    }
    case 98: {
      const auto& k = kind<98>(option);
      out += fmt::format("{}\n{}\nstride: {}, dilation: {},\nclipping: {}", name,
                         list(k.general_padding), list(k.general_stride), list(k.general_dilation),
                         display(k.clipping));
      return true;
    }
    case 99: {
      const auto& k = kind<99>(option);
      out += fmt::format("{}\ndegree: {}, target: {}", name, k.degree, k.target_address);
      return true;
    }
    default: {
      const std::uint32_t k = option.kind();
      // Both bounds are needed because kinds below 49 also land in this default. Kind 63 has no
      // case and prints its name alone; kinds 48 and 100 fall through to false.
      if (k >= 49 && k <= 99) {
        out += name;
        return true;
      }
      return false;
    }
  }
}

}  // namespace npu_ir::op::print
