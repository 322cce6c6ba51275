// Rendering of text tables (see text_table.h).
#include "npu-utils/src/text_table.h"

#include <algorithm>
#include <string_view>

namespace npu_utils {
namespace {

// Display width of a line: code points, so a multi-byte character such as
// "×" takes one column.
std::size_t width_of(std::string_view line) {
  return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// One cell placed in the grid.
struct Placed {
  std::vector<std::string_view> lines;
  std::size_t first_col;
  std::size_t span;
  std::size_t width;  // widest line
};

}  // namespace

std::string TextTable::render() const {
  if (rows_.empty()) return "";
  // Place every cell; a row's columns run from 0 to the sum of its spans.
  std::vector<std::vector<Placed>> grid;
  std::size_t num_cols = 0;
  for (const auto& row : rows_) {
    std::vector<Placed> placed;
    std::size_t col = 0;
    for (const auto& cell : row) {
      Placed p{split_lines(cell.text), col, std::max<std::size_t>(cell.col_span, 1), 0};
      for (auto line : p.lines) p.width = std::max(p.width, width_of(line));
      col += p.span;
      placed.push_back(std::move(p));
    }
    num_cols = std::max(num_cols, col);
    grid.push_back(std::move(placed));
  }
  for (auto& row : grid) {
    std::size_t col = row.empty() ? 0 : row.back().first_col + row.back().span;
    for (; col < num_cols; ++col) row.push_back(Placed{{""}, col, 1, 0});
  }

  // Column widths (inner, padding included): single cells first, then each
  // spanning cell widens its columns evenly when they are too narrow
  // together. Narrow spans go first so wide ones see their final needs.
  std::vector<std::size_t> widths(num_cols, 0);
  std::vector<const Placed*> spanning;
  for (const auto& row : grid) {
    for (const auto& p : row) {
      if (p.span == 1) {
        widths[p.first_col] = std::max(widths[p.first_col], p.width + 2 * padding_);
      } else {
        spanning.push_back(&p);
      }
    }
  }
  std::stable_sort(spanning.begin(), spanning.end(),
                   [](const Placed* a, const Placed* b) { return a->span < b->span; });
  for (const Placed* p : spanning) {
    // Inner width of the joined columns: their widths plus the borders
    // between them.
    std::size_t joined = p->span - 1;
    for (std::size_t c = 0; c < p->span; ++c) joined += widths[p->first_col + c];
    const std::size_t needed = p->width + 2 * padding_;
    if (joined >= needed) continue;
    const std::size_t extra = needed - joined;
    for (std::size_t c = 0; c < p->span; ++c) {
      widths[p->first_col + c] += extra / p->span + (c < extra % p->span ? 1 : 0);
    }
  }
  auto inner_width = [&](const Placed& p) {
    std::size_t w = p.span - 1;
    for (std::size_t c = 0; c < p.span; ++c) w += widths[p.first_col + c];
    return w;
  };

  // A border line: '+' where a cell edge of the row above or below meets it.
  auto border = [&](const std::vector<Placed>* above, const std::vector<Placed>* below) {
    std::vector<bool> edge(num_cols + 1, false);
    edge[0] = edge[num_cols] = true;
    for (const auto* row : {above, below}) {
      if (row == nullptr) continue;
      for (const auto& p : *row) edge[p.first_col] = true;
    }
    std::string line = "+";
    for (std::size_t c = 0; c < num_cols; ++c) {
      line.append(widths[c], '-');
      line += edge[c + 1] ? '+' : '-';
    }
    return line;
  };

  std::string out;
  for (std::size_t r = 0; r < grid.size(); ++r) {
    out += border(r == 0 ? nullptr : &grid[r - 1], &grid[r]);
    out += '\n';
    std::size_t height = 1;
    for (const auto& p : grid[r]) height = std::max(height, p.lines.size());
    for (std::size_t l = 0; l < height; ++l) {
      out += '|';
      for (const auto& p : grid[r]) {
        const std::string_view text = l < p.lines.size() ? p.lines[l] : std::string_view{};
        const std::size_t room = inner_width(p) - width_of(text);
        const std::size_t left = room / 2;
        out.append(left, ' ');
        out += text;
        out.append(room - left, ' ');
        out += '|';
      }
      out += '\n';
    }
  }
  out += border(&grid.back(), nullptr);
  return out;
}

}  // namespace npu_utils
