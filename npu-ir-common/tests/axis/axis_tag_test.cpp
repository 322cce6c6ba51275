/*
 * Checks the tags that name an axis: a tag is empty, a plain label, or a label with a stride.
 * Labels follow a small grammar in which suffixes after "/" mark derived parts and "+" joins two
 * labels, and splitting, merging, ancestry and base extraction work on that text. Plain tags
 * record a split in the label, strided ones in the stride, which explains many of the differing
 * results. The last tests search lists by tag equality, where the first match wins.
 */
#include "npu-ir-common/src/axis/axis_tag.h"

#include <gtest/gtest.h>

#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-ir-common/tests/axis/tag_builders.h"
#include "npu-ir-common/tests/stop_text.h"
#include "npu-utils/src/permutation.h"

namespace npu_ir_common {
namespace {

using npu_utils::debug;

using testing::owned_tags::lb;
using testing::owned_tags::ls;
// Both sides of the merge table are compared as text, so a failed row prints readable tags, and a
// missing result cannot be confused with the empty tag, which shows as "None".
std::string show(const std::optional<AxisTag>& t) {
  return t ? debug(*t) : "no result";
}

TEST(AxisTag, PrintedAndDebugForms) {
  EXPECT_EQ(fmt::format("{}", AxisTag()), "None");
  EXPECT_EQ(fmt::format("{}", AxisTag::label("H")), "H");
  EXPECT_EQ(fmt::format("{}", ls("H", 16)), "H_16");
  EXPECT_EQ(debug(AxisTag()), "None");
  EXPECT_EQ(debug(AxisTag::label("H")), "Label { inner: AxisTagLabel { inner: \"H\" } }");
  EXPECT_EQ(debug(ls("H", 16)), "LabelStride { label: AxisTagLabel { inner: \"H\" }, stride: 16 }");
  EXPECT_EQ(debug(AxisTagLabel::fixed("a\"b\\")), "AxisTagLabel { inner: \"a\\\"b\\\\\" }");
  // Controls (C0 and C1) escape; printable non-ASCII letters print as they are.
  EXPECT_EQ(debug(AxisTag::label("a\u0080")),
            "Label { inner: AxisTagLabel { inner: \"a\\u{80}\" } }");
  EXPECT_EQ(debug(AxisTagLabel::fixed("\x1b[H\u0085")),
            "AxisTagLabel { inner: \"\\u{1b}[H\\u{85}\" }");
  EXPECT_EQ(debug(AxisTagLabel::fixed("Höhe_日")), "AxisTagLabel { inner: \"Höhe_日\" }");
  // Escaping belongs to the debug form; plain printing passes the label's bytes through unchanged.
  EXPECT_EQ(fmt::format("{}", AxisTag::label("a\u0080")), "a\u0080");
  EXPECT_EQ(npu_utils::debug_alt(AxisTag::label("H")),
            "Label {\n    inner: AxisTagLabel {\n        inner: \"H\",\n    },\n}");
}

TEST(AxisTag, Constructors) {
  AxisTag seven = AxisTag::from_index(7);
  EXPECT_EQ(seven.label_text(), "7");
  // Index 7 gets a fixed text and index 10 an owned one. Since equality ignores ownership, it has
  // to be checked separately.
  EXPECT_FALSE(seven.get_label()->is_owned());
  AxisTag ten = AxisTag::from_index(10);
  EXPECT_EQ(ten.label_text(), "10");
  EXPECT_TRUE(ten.get_label()->is_owned());
  // The code point is stored as UTF-8: U+00E9 becomes the two bytes C3 A9, and the next two need
  // three and four bytes.
  EXPECT_EQ(AxisTag::from_char(U'\u00e9').label_text(), "\xc3\xa9");
  EXPECT_EQ(AxisTag::from_char(U'\u20ac').label_text().size(), 3u);
  EXPECT_EQ(AxisTag::from_char(U'\U0001F600').label_text().size(), 4u);
  EXPECT_EQ(AxisTag::from_axis(Axis::HeightOuter), AxisTag::label("Ho"));
  EXPECT_EQ(AxisTag().label_text(), "");
  EXPECT_EQ(AxisTag().get_label(), nullptr);
  EXPECT_EQ(ls("H", 3).stride(), 3u);
  EXPECT_EQ(AxisTag::label("H").stride(), std::nullopt);
}

TEST(AxisTag, EqualityHashAndOrderUseTextOnly) {
  AxisTag fixed = AxisTag::label("H");
  AxisTag owned = lb("H");
  EXPECT_EQ(fixed, owned);
  // Tags that compare equal must hash equally, or a hash lookup with a fixed label would miss an
  // entry stored with an owned one.
  EXPECT_EQ(std::hash<AxisTag>{}(fixed), std::hash<AxisTag>{}(owned));
  EXPECT_EQ(fixed <=> owned, std::strong_ordering::equal);
  // A plain label does not imply stride 1, so H and H_1 are different tags.
  EXPECT_NE(AxisTag::label("H"), ls("H", 1));
  EXPECT_NE(ls("H", 1), ls("H", 2));
  EXPECT_EQ(AxisTag(), AxisTag());

  // The kind of tag decides first: empty, then plain, then strided, which puts Z before A_1.
  // Within a kind the text comes next and the stride last, so H_9 precedes W_1.
  EXPECT_LT(AxisTag(), AxisTag::label("Z"));
  EXPECT_LT(AxisTag::label("Z"), ls("A", 1));
  EXPECT_LT(AxisTag::label("H"), AxisTag::label("H/i"));
  EXPECT_LT(AxisTag::label("H/i"), AxisTag::label("W"));
  EXPECT_LT(ls("H", 1), ls("H", 2));
  EXPECT_LT(ls("H", 9), ls("W", 1));
}

TEST(AxisTag, SplitAndSuffixes) {
  // The outer stride is 3 * 4 = 12 and the label stays the same. A plain label has no stride to
  // scale, so the parts are told apart by suffixes, and an empty tag yields two empty ones.
  auto [o1, i1] = ls("H", 3).split(4);
  EXPECT_EQ(o1, ls("H", 12));
  EXPECT_EQ(i1, ls("H", 3));
  auto [o2, i2] = AxisTag::label("H").split(4);
  EXPECT_EQ(o2, lb("H/o"));
  EXPECT_EQ(i2, lb("H/i"));
  auto [o3, i3] = AxisTag().split(4);
  EXPECT_TRUE(o3.is_none() && i3.is_none());

  // The suffix goes on the label and the stride 5 is kept. Tags without a stride give no result.
  EXPECT_EQ(ls("H", 5).with_f_suffix(), ls("H/f", 5));
  EXPECT_EQ(ls("H", 5).with_w_suffix(), ls("H/w", 5));
  EXPECT_EQ(AxisTag::label("H").with_f_suffix(), std::nullopt);
  EXPECT_EQ(AxisTag().with_w_suffix(), std::nullopt);
}

TEST(AxisTag, TryMerge) {
  struct Case {
    AxisTag a, b;
    std::optional<AxisTag> expected;
  };
  // Plain labels are joined with "+". Strided tags join when they form an f/w pair of one base
  // with equal strides; with identical labels, as for C_8 and C_2, the second tag is the result.
  // Plain and strided tags do not mix, and an empty tag yields the other one.
  const Case cases[] = {
      {lb("W/f"), lb("W/w"), lb("W/f+W/w")},
      {lb("W"), lb("H"), lb("W+H")},
      {ls("H/f", 4), ls("H/w", 4), ls("H/f+H/w", 4)},
      {ls("H/f", 4), ls("H/w", 2), std::nullopt},
      {ls("H/f", 4), ls("W/w", 4), std::nullopt},
      {ls("C", 8), ls("C", 2), ls("C", 2)},
      {lb("W"), ls("W", 1), std::nullopt},
      {ls("W", 1), lb("W"), std::nullopt},
      {AxisTag(), AxisTag(), AxisTag()},
      {AxisTag(), ls("C", 3), ls("C", 3)},
      {lb("C"), AxisTag(), lb("C")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(AxisTag::try_merge(c.a, c.b)), show(c.expected))
        << debug(c.a) << " + " << debug(c.b);
  }
  EXPECT_EQ(AxisTag::merge(lb("W"), lb("H")), lb("W+H"));
  // merge() returns the tag directly, so a pair for which try_merge gives nothing stops the call.
  EXPECT_EQ(testing::stop_text([] { AxisTag::merge(lb("W"), ls("W", 1)); }),
            "assertion failed: tags W and W_1 cannot be merged");
}

TEST(AxisTag, AncestryAndBase) {
  // A plain label is an ancestor of itself and of whatever extends it by "/" suffixes, whether or
  // not the descendant has a stride. A strided tag does not cover a plain one.
  EXPECT_TRUE(AxisTag::label("W").is_ancestor_of(ls("W/o", 3)));
  EXPECT_FALSE(ls("W", 1).is_ancestor_of(lb("W/o")));
  EXPECT_FALSE(AxisTag::label("W").is_ancestor_of(lb("W+H")));
  EXPECT_TRUE(AxisTag::label("W").is_ancestor_of(lb("W/o/i")));
  EXPECT_TRUE(AxisTag::label("W").is_ancestor_of(lb("W")));
  EXPECT_FALSE(lb("W/o").is_ancestor_of(lb("W")));
  // Sharing leading characters is not enough; the extension has to begin with "/".
  EXPECT_FALSE(lb("W").is_ancestor_of(lb("Wo")));
  // The empty tag has no label to descend from, so it is not even its own ancestor.
  EXPECT_FALSE(AxisTag().is_ancestor_of(AxisTag()));
  // Between two strided tags the labels decide; the strides 1 and 7 need not agree.
  EXPECT_TRUE(ls("C", 1).is_ancestor_of(ls("C/i", 7)));

  // The whole suffix chain is removed, not just the last part, and the stride goes back to 1
  // instead of staying 16.
  EXPECT_EQ(ls("C/o/i", 16).base(), ls("C", 1));
  EXPECT_EQ(lb("H/f").base(), lb("H"));
  EXPECT_EQ(AxisTag().base(), AxisTag());
}

TEST(AxisTagLabel, Grammar) {
  auto L = [](std::string_view t) { return AxisTagLabel::owned(std::string(t)); };
  EXPECT_EQ(L("H/o/i").base().text(), "H");
  EXPECT_EQ(L("H+W").base().text(), "H+W");
  EXPECT_TRUE(AxisTagLabel::same_base(L("H/o"), L("H/i")));
  // A joined label has no single base, so the answer is false even against itself.
  EXPECT_FALSE(AxisTagLabel::same_base(L("H+W"), L("H+W")));
  EXPECT_FALSE(AxisTagLabel::same_base(L("H"), L("W")));
  EXPECT_TRUE(AxisTagLabel::is_window_pair(L("H/f"), L("H/w")));
  // The final suffixes must be one f and one w, in either order, over the same base. Earlier
  // suffixes are ignored, so H/o/w pairs with H/f.
  EXPECT_TRUE(AxisTagLabel::is_window_pair(L("H/o/w"), L("H/f")));
  EXPECT_FALSE(AxisTagLabel::is_window_pair(L("H/f"), L("H/f")));
  EXPECT_FALSE(AxisTagLabel::is_window_pair(L("H/f"), L("W/w")));
  EXPECT_EQ(label_from_number(3).text(), "3");
  EXPECT_EQ(label_from_number(12).text(), "12");
}

TEST(AxisTag, PositionInLists) {
  std::vector<AxisTagSize> sized{{ls("C", 1), 2}, {AxisTag(), 3}, {AxisTag(), 4}};
  // The label matches but the stride does not, so C_2 is not found at C_1.
  EXPECT_EQ(ls("C", 2).position_in(sized), std::nullopt);
  EXPECT_EQ(AxisTag().position_in(sized), 1u);
  EXPECT_EQ(AxisTag::label("C").position_in(sized), std::nullopt);

  // The tag-size search by name: structural equality, None matching None.
  const std::vector<AxisTagSize> axes{
      {ls("H", 1), 2}, {lb("H"), 3}, {AxisTag(), 4}, {AxisTag(), 5}};
  EXPECT_EQ(axis_position_by_tag(axes, AxisTag()), 2u);
  EXPECT_EQ(axis_position_by_tag(axes, ls("H", 2)), std::nullopt);
  EXPECT_EQ(axis_position_by_tag(axes, ls("H", 1)), 0u);
  EXPECT_EQ(axis_position_by_tag(axes, lb("H")), 1u);
  EXPECT_EQ(axis_position_by_tag({}, AxisTag()), std::nullopt);

  std::vector<AxisTagSizeStride> entries{{lb("H"), 2, 8}, {lb("W"), 4, 1}};
  // The same search works on strided entries; it looks at the tag and leaves the entry's size and
  // stride out of the comparison.
  EXPECT_EQ(AxisTag::label("W").position_in(entries), 1u);
  EXPECT_EQ(AxisTag::label("C").position_in(entries), std::nullopt);

  // A bare list of tags: the first equal one; a stride-carrying tag matches
  // only the same stride, and a label does not match a stride-carrying tag.
  const std::vector<AxisTag> tags{ls("H", 1), ls("H", 4), lb("H"), ls("H", 4)};
  EXPECT_EQ(axis_tag_position(tags, ls("H", 4)), 1u);
  EXPECT_EQ(axis_tag_position(tags, lb("H")), 2u);
  EXPECT_EQ(axis_tag_position(tags, ls("H", 2)), std::nullopt);
  EXPECT_EQ(axis_tag_position({}, AxisTag()), std::nullopt);
}

// The lookup of the permutation positions over axis tags: same variant,
// equal texts, equal strides; the first equal tag wins.
TEST(AxisTag, PermutationLookupTable) {
  using Tags = std::vector<AxisTag>;
  struct Row {
    Tags source;
    AxisTag tag;
    std::optional<std::size_t> position;
  };
  // Each row pairs a list and a tag with the expected position, nullopt standing for no match. H/i
  // is not found under H, because this lookup compares whole texts and knows nothing of ancestry.
  const Row rows[] = {
      {{lb("H"), lb("W"), lb("C")}, lb("C"), 2},
      {{AxisTag::label("H"), lb("W")}, lb("H"), 0},  // fixed and owned texts alike
      {{lb("H"), lb("W"), lb("H")}, lb("H"), 0},
      {{ls("H", 1), ls("H", 2)}, ls("H", 2), 1},
      {{ls("H", 1)}, ls("H", 2), std::nullopt},
      {{ls("H", 1)}, lb("H"), std::nullopt},
      {{lb("H")}, ls("H", 1), std::nullopt},
      {{lb("H"), AxisTag()}, AxisTag(), 1},
      {{lb("H")}, lb("H/i"), std::nullopt},
      {{}, AxisTag(), std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(npu_utils::find_axis_tag_position(row.source, row.tag), row.position)
        << debug(row.tag);
  }
}

}  // namespace
}  // namespace npu_ir_common
