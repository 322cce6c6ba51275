// Summary forms of operator kinds 0 to 48: the kind name, then the kind's
// parameters line by line (tensor indices are left out).
#include <fmt/format.h>

#include "npu-ir/src/common/operator/operator_print_detail.h"

namespace npu_ir::op::print {
namespace {

// The shared body of the pooling kinds 0 and 1.
template <typename K>
void pool(std::string& out, std::string_view name, const K& k) {
  // The padding has no label, so the second line of the text is its bare debug form. No line feed
  // ends the body, which lets kind 1 append one more line of its own.
  out += fmt::format("{}\n{}\nstride: {}\nkernel: {}\nclipping: {}\ndilation: {}", name,
                     npu_utils::debug(k.padding), display(k.stride), display(k.kernel),
                     display(k.clipping), display(k.dilation));
}

// The element-wise low-level kinds with three original shapes.
template <typename K>
void binary_shapes(std::string& out, std::string_view name, const K& k) {
  // Each shape goes through display, which picks its overload by the field's type, so a record
  // holding LabeledShape and one holding TaggedShape can both use this body.
  out +=
      fmt::format("{}\noriginal_lhs_shape: {}\noriginal_rhs_shape: {}\noriginal_output_shape: {}",
                  name, display(k.original_lhs_shape), display(k.original_rhs_shape),
                  display(k.original_output_shape));
}

// The low-level convolutions, kinds 22 and 23.
template <typename K>
void low_level_conv(std::string& out, std::string_view name, const K& k) {
  // Stride and dilation share one line, while every other parameter gets its own. The record must
  // have an original_bias_shape field to fit this template; kind 36 prints no bias shape and so
  // formats its text in its own case.
  out += fmt::format(
      "{}\nhorizontal_padding: {}\nstride: {}, dilation: {}\noriginal_input_shape: {}\n"
      "original_filter_shape: {}\noriginal_bias_shape: {}\noriginal_output_shape: {}\n"
      "clipping: {}",
      name, pair(k.horizontal_padding), display(k.stride), display(k.dilation),
      display(k.original_input_shape), display(k.original_filter_shape),
      display(k.original_bias_shape), display(k.original_output_shape), display(k.clipping));
}

// Joins the pairs into one bracketed list: {1, 2} and {0, 3} give "[(1, 2), (0, 3)]". An empty
// vector gives "[]", because both brackets are added outside the loop.
std::string pad_list(const std::vector<PadPair>& pads) {
  std::string out = "[";
  for (std::size_t i = 0; i < pads.size(); ++i) {
    // The separator goes in front of every pair but the first, so no comma trails the last one.
    if (i > 0) out += ", ";
    out += pair(pads[i]);
  }
  out += "]";
  return out;
}

}  // namespace

// Appends the summary to out and never clears it, so text already there stays in front. The result
// tells whether the kind belongs to the range 0 to 48: true means the summary was written, false
// means out was left as it was, so a caller can still offer the option to the function of another
// range. Each case passes its own number to kind<N>, and the two must stay equal when a case is
// copied or renumbered.
bool write_summary_000_048(std::string& out, const OperatorOption& option) {
  const std::string_view name = option.name();
  switch (option.kind()) {
    case 0:
      pool(out, name, kind<0>(option));
      return true;
    case 1: {
      const auto& k = kind<1>(option);
      pool(out, name, k);
      // The pooling body ends without a line feed, so this line has to bring its own in front.
      out += "\npad_value: " + npu_utils::debug(k.pad_value);
      return true;
    }
    case 2: {
      const auto& k = kind<2>(option);
      // Kinds 2, 3 and 4 look alike but differ in their punctuation: kind 2 has no comma after the
      // clipping, kind 3 has one, and kind 4 stops at the clipping without a groups line. Folding
      // them into one helper would change the printed text.
      out += fmt::format("{}\n{}\nstride: {}, dilation: {},\nclipping: {}\ngroups: {}", name,
                         npu_utils::debug(k.padding), display(k.stride), display(k.dilation),
                         display(k.clipping), k.groups);
      return true;
    }
    case 3: {
      const auto& k = kind<3>(option);
      out += fmt::format("{}\n{}\nstride: {}, dilation: {},\nclipping: {},\ngroups: {}", name,
                         npu_utils::debug(k.padding), display(k.stride), display(k.dilation),
                         display(k.clipping), k.groups);
      return true;
    }
    case 4: {
      const auto& k = kind<4>(option);
      out += fmt::format("{}\n{}\nstride: {}, dilation: {},\nclipping: {}", name,
                         npu_utils::debug(k.padding), display(k.stride), display(k.dilation),
                         display(k.clipping));
      return true;
    }
    case 5: {
      const auto& k = kind<5>(option);
      // The axis goes to fmt directly here, while kind 11 needs display for its axis; the field's
      // type decides which form fits.
      out += fmt::format("{}\nbeta: {}\naxis: {}", name, npu_utils::display_f32(k.beta), k.axis);
      return true;
    }
    case 8:
      binary_shapes(out, name, kind<8>(option));
      return true;
    case 10:
      binary_shapes(out, name, kind<10>(option));
      return true;
    case 11:
      out += fmt::format("{}\naxis: {}", name, display(kind<11>(option).axis));
      return true;
    case 14:
      out += fmt::format("{}\nclipping: {}", name, display(kind<14>(option).clipping));
      return true;
    case 15:
      out += fmt::format("{}\nclipping: {}", name, display(kind<15>(option).clipping));
      return true;
    case 17: {
      const auto& k = kind<17>(option);
      out += fmt::format("{}\noffset: {}\nsteps: {}", name, list(k.offset), list(k.steps));
      return true;
    }
    case 19: {
      const auto& k = kind<19>(option);
      // The pads use pad_list, which writes each pair through pair(), and the fill value uses its
      // debug form.
      out +=
          fmt::format("{}\npad: {}\nvalue: {}", name, pad_list(k.pad), npu_utils::debug(k.value));
      return true;
    }
    case 20: {
      const auto& k = kind<20>(option);
      // Writes the same layout as the shared transpose body in the detail header, so a change to
      // one has to be repeated in the other to keep the kinds alike.
      out += fmt::format("{}\ninput_slice: {}\noutput_slice: {}", name, list(k.input_slice),
                         list(k.output_slice));
      return true;
    }
    case 21:
      // The list is labelled "output_slice" although the field is output_pad.
      out += fmt::format("{}\noutput_slice: {}", name, list(kind<21>(option).output_pad));
      return true;
    case 22:
      low_level_conv(out, name, kind<22>(option));
      return true;
    case 23:
      low_level_conv(out, name, kind<23>(option));
      return true;
    case 24: {
      const auto& k = kind<24>(option);
      // Two separate fields are shown as one pair: a top of 1 and a bottom of 2 read "padding: (1,
      // 2)".
      out += fmt::format("{}\npadding: ({}, {})", name, k.padding_top, k.padding_bottom);
      return true;
    }
    case 25: {
      const auto& k = kind<25>(option);
      out += fmt::format("{}\noffset: {}\nsize: {}", name, k.offset, k.size);
      return true;
    }
    case 26:
      // The operations follow the name without a label, here and in kind 27.
      out += fmt::format("{}\n{}", name, display(kind<26>(option).operations));
      return true;
    case 27:
      out += fmt::format("{}\n{}", name, display(kind<27>(option).operations));
      return true;
    case 32: {
      const auto& k = kind<32>(option);
      out += fmt::format("{}\naxes: {}\nclipping: {}", name, list(k.axes), display(k.clipping));
      return true;
    }
    case 33:
      out += fmt::format("{}\nclipping: {}", name, display(kind<33>(option).clipping));
      return true;
    case 35: {
      const auto& k = kind<35>(option);
      out += fmt::format("{}\nalpha: {}\nbeta: {}\ntrans_a: {}\ntrans_b : {}", name,
                         npu_utils::display_f32(k.alpha), npu_utils::display_f32(k.beta),
                         boolean(k.trans_a), boolean(k.trans_b));
      return true;
    }
    case 36: {
      const auto& k = kind<36>(option);
      // Follows the layout of low_level_conv minus the bias line. That helper reads
      // original_bias_shape, so passing this record to it would require the field.
      out += fmt::format(
          "{}\nhorizontal_padding: {}\nstride: {}, dilation: {}\noriginal_input_shape: {}\n"
          "original_filter_shape: {}\noriginal_output_shape: {}\nclipping: {}",
          name, pair(k.horizontal_padding), display(k.stride), display(k.dilation),
          display(k.original_input_shape), display(k.original_filter_shape),
          display(k.original_output_shape), display(k.clipping));
      return true;
    }
    case 42:
      out += fmt::format("{}\noriginal_input_shape: {}", name,
                         display(kind<42>(option).original_input_shape));
      return true;
    case 44: {
      const auto& k = kind<44>(option);
      out += fmt::format("{}\noriginal_input_shape: {}\noriginal_output_shape: {}", name,
                         display(k.original_input_shape), display(k.original_output_shape));
      return true;
    }
    case 45:
      out += fmt::format("{}\nname: {}", name, kind<45>(option).name);
      return true;
    case 46:
      out += fmt::format("{}\nname: {}", name, kind<46>(option).name);
      return true;
    case 47:
      out += fmt::format("{}\nmode: {}", name, depth_space(kind<47>(option).mode));
      return true;
    case 48: {
      const auto& k = kind<48>(option);
      // Unlike the other kinds here, the name is followed by a colon, and both parameters share
      // the second line.
      out += fmt::format("{}:\naxis: {}, offset: {}", name, display(k.axis), k.offset);
      return true;
    }
    default:
      // Kinds of this range without a case of their own, such as 6 or 9, print their name alone
      // and still count as handled. Only the upper bound is tested because the range starts at 0.
      // A new kind with parameters needs a case above, or its parameters silently stay out of the
      // summary.
      if (option.kind() <= 48) {
        out += name;
        return true;
      }
      // Reached from kind 49 upwards, before anything has been appended.
      return false;
  }
}

}  // namespace npu_ir::op::print
