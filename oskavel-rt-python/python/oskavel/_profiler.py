"""Tables of `oskavel.runtime.profiler.profile` (private): the CSV file of a
data-frame profile loaded into a pyarrow Table, pandas frames of it, the
printed reports and the Chrome trace made from it afterwards.

The native module imports this on first use (pyarrow then; pandas when a
frame or a Chrome trace is asked for) and gives it `ProfilerError`.
"""
import json
import os
import sys
import unicodedata

import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.csv as pa_csv


class ProfilerError(Exception):
    """Replaced by the native module's class when it imports this module."""


# The profile's columns with fixed types: a profile holding no span, or whose
# device columns fill late, reads the same as any other.
TEXT_COLUMNS = ("trace_id", "parent_span_id", "span_id", "cat", "name")
DEVICE_COLUMNS = ("dram_base", "pe_index", "execution_index", "instruction_index",
                  "operator_index")
INTEGER_COLUMNS = ("start", "end", "thread.id") + DEVICE_COLUMNS

PERCENTILES = (0.5, 0.9, 0.95, 0.97, 0.99, 0.999)

# The printer's settings (environment variables, read when printing).
MAX_ROWS = "OSKAVEL_FMT_MAX_ROWS"
MAX_COLS = "OSKAVEL_FMT_MAX_COLS"
HIDE_COLUMN_TYPES = "OSKAVEL_FMT_HIDE_COLUMN_TYPES"
HIDE_SHAPE = "OSKAVEL_FMT_HIDE_SHAPE"


# --- loading ------------------------------------------------------------------

def _parse(data):
    types = {name: pa.string() for name in TEXT_COLUMNS}
    types.update({name: pa.int64() for name in INTEGER_COLUMNS})
    table = pa_csv.read_csv(
        pa.BufferReader(data),
        parse_options=pa_csv.ParseOptions(newlines_in_values=True),
        convert_options=pa_csv.ConvertOptions(
            column_types=types, null_values=[""], strings_can_be_null=True,
            quoted_strings_can_be_null=False))
    # Every span has a name: an empty field is an empty name (a record's),
    # not a missing one, in the frames, the filters and the Chrome export.
    at = table.schema.get_field_index("name")
    if at >= 0 and table.column(at).null_count:
        table = table.set_column(at, "name", pc.fill_null(table.column(at), ""))
    return table


def _with_dur(table):
    return table.append_column("dur", pc.subtract_checked(table["end"], table["start"]))


def read(data):
    """The CSV text as a Table with "dur" (end - start) last; errors are
    pyarrow's."""
    return _with_dur(_parse(data))


def load(data):
    """`read`, its failures as ProfilerError."""
    try:
        table = _parse(data)
    except pa.ArrowException as e:
        raise ProfilerError(f"Failed to parse csv file: {e}") from None
    try:
        return _with_dur(table)
    except (pa.ArrowException, KeyError) as e:
        raise ProfilerError(f"Failed to execute expression on dataframe: {_error_text(e)}") from None


def _error_text(e):
    return e.args[0] if isinstance(e, KeyError) and e.args else str(e)


# --- column helpers -------------------------------------------------------------

def categorical_column_positions(columns):
    """Positions (ascending) of the dictionary-encoded columns among `columns`
    (pyarrow arrays or fields)."""
    return [i for i, column in enumerate(columns) if pa.types.is_dictionary(column.type)]


def text_column_values(values):
    """The texts of a column, in row order."""
    return [value for value in values]


def float_column_values(values):
    """The floats of a column, in row order."""
    return [float(value) for value in values]


# --- frames ---------------------------------------------------------------------

def frame(table, column=None, value=None):
    """A pandas DataFrame of the table, or of its rows whose `column` equals
    the text `value`."""
    if column is not None:
        try:
            table = table.filter(pc.equal(table[column], pa.scalar(value, pa.string())))
        except (pa.ArrowException, KeyError) as e:
            raise ProfilerError(f"Invalid column name: {_error_text(e)}") from None
    positions = categorical_column_positions(table.schema)
    for i in positions:
        kind = pa.dictionary(pa.int64(), pa.large_string())
        table = table.set_column(i, table.field(i).name, table.column(i).cast(kind))
    return convert_type(table.to_pandas(integer_object_nulls=True))


def convert_type(df):
    """The fixed pandas types: cat as text ("" when missing), the device
    columns as nullable integers."""
    df = df.astype({"cat": "string", **{name: "Int64" for name in DEVICE_COLUMNS}})
    df["cat"] = df["cat"].fillna("")
    return df


# --- the printer ----------------------------------------------------------------

def _setting(name, default):
    try:
        return int(os.environ.get(name, ""))
    except ValueError:
        return default


def _width(text):
    if text.isascii():
        return len(text)
    width = 0
    for ch in text:
        if unicodedata.combining(ch):
            continue
        width += 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
    return width


def _cells(column):
    """The cells of a column as texts: integers in decimal, reals with one
    decimal, missing values empty."""
    kind = column.type
    if pa.types.is_floating(kind):
        return ["" if v is None else f"{v:.1f}" for v in column.to_pylist()]
    if pa.types.is_boolean(kind):
        return ["" if v is None else ("true" if v else "false") for v in column.to_pylist()]
    return column.cast(pa.string()).fill_null("").to_pylist()


def _type_name(kind):
    names = {pa.int64(): "i64", pa.int32(): "i32", pa.float64(): "f64", pa.string(): "str",
             pa.large_string(): "str", pa.bool_(): "bool"}
    return names.get(kind, str(kind))


def _elide(count, limit):
    """Positions shown of `count`, with None where the rest is left out."""
    if limit < 0 or count <= limit:
        return list(range(count))
    head = (limit + 1) // 2
    return list(range(head)) + [None] + list(range(count - (limit - head), count))


def format_table(table):
    """The table as a box-drawn text, every cell whole (its lines one under
    the other), numbers right-aligned; ends with a line break."""
    rows = _elide(table.num_rows, _setting(MAX_ROWS, 8))
    cols = _elide(table.num_columns, _setting(MAX_COLS, 8))
    show_types = os.environ.get(HIDE_COLUMN_TYPES) != "1"
    headers, columns, aligns = [], [], []
    for c in cols:
        if c is None:
            headers.append(["…"])
            columns.append(["…"] * len(rows))
            aligns.append(False)
            continue
        field = table.schema.field(c)
        cells = _cells(table.column(c))
        if len(rows) < len(cells):
            cells = ["…" if r is None else cells[r] for r in rows]
        headers.append(field.name.split("\n") +
                       (["---", _type_name(field.type)] if show_types else []))
        columns.append(cells)
        aligns.append(pa.types.is_integer(field.type) or pa.types.is_floating(field.type))
    # Plain cells (one ASCII line each, nearly all of them) are measured and
    # padded by str's own methods.
    plain = ["\n" not in "".join(cells) and "".join(cells).isascii() for cells in columns]
    widths = []
    for header, cells, is_plain in zip(headers, columns, plain):
        longest = max(map(len, cells), default=0) if is_plain else max(
            (_width(line) for cell in cells for line in cell.split("\n")), default=0)
        widths.append(max([longest] + [_width(t) for t in header]))

    def pad(text, width, right):
        fill = " " * (width - _width(text))
        return fill + text if right else text + fill

    def row_lines(cells_of_row):
        parts_of_row = [cell.split("\n") for cell in cells_of_row]
        out = []
        for k in range(max(len(parts) for parts in parts_of_row)):
            parts = [pad(p[k] if k < len(p) else "", w, right)
                     for p, w, right in zip(parts_of_row, widths, aligns)]
            out.append("│ " + " ┆ ".join(parts) + " │")
        return out

    def border(left, mid, right, fill):
        return left + mid.join(fill * (w + 2) for w in widths) + right

    lines = []
    if os.environ.get(HIDE_SHAPE) != "1":
        lines.append(f"shape: ({table.num_rows}, {table.num_columns})")
    lines.append(border("┌", "┬", "┐", "─"))
    height = max(len(h) for h in headers) if headers else 1
    lines += row_lines(["\n".join(h + [""] * (height - len(h))) for h in headers])
    lines.append(border("╞", "╪", "╡", "═"))
    if all(plain):
        padded = [[c.rjust(w) for c in cells] if right else [c.ljust(w) for c in cells]
                  for cells, w, right in zip(columns, widths, aligns)]
        lines += ["│ " + " ┆ ".join(parts) + " │" for parts in zip(*padded)]
    else:
        for i in range(len(rows)):
            lines += row_lines([cells[i] for cells in columns])
    lines.append(border("└", "┴", "┘", "─"))
    return "\n".join(lines) + "\n"


def _write_stdout(text):
    """To file descriptor 1 itself, after what Python has buffered."""
    sys.stdout.flush()
    data = memoryview(text.encode())
    while data:
        data = data[os.write(1, data):]


# --- reports --------------------------------------------------------------------

def _query(build):
    try:
        return build()
    except (pa.ArrowException, KeyError, TypeError) as e:
        raise ProfilerError(
            f"Failed to execute expression on dataframe: {_error_text(e)}") from None


def _category(table, cat):
    return table.filter(pc.equal(table["cat"], cat))


def _without_names(table, names):
    return table.filter(pc.invert(pc.is_in(table["name"], value_set=pa.array(names))))


def npu_operators_table(table):
    def build():
        device = _without_names(_category(table, "NPU"), ["Task", "Load", "Store"])
        groups = device.group_by("name", use_threads=False).aggregate(
            [("dur", "mean"), ("span_id", "count")])
        # Equal means in name order, so that a report reads the same each time.
        groups = groups.sort_by([("dur_mean", "descending"), ("name", "ascending")])
        return pa.table({"name": groups["name"], "average_elapsed (ns)": groups["dur_mean"],
                         "count": groups["span_id_count"]})
    return _query(build)


def npu_executions_table(table):
    def build():
        device = _category(table, "NPU")
        executions = device.filter(pc.is_null(device["instruction_index"]))
        executions = executions.append_column(
            "__order", pa.array(range(executions.num_rows), pa.int64()))
        children = _without_names(device, ["Execution", "Load", "Store"])
        children = children.select(["parent_span_id", "pe_index", "execution_index", "dur"])
        sums = children.group_by(["parent_span_id", "pe_index", "execution_index"],
                                 use_threads=False).aggregate([("dur", "sum")])
        sums = sums.rename_columns(["dur" if n == "dur_sum" else n for n in sums.column_names])
        joined = executions.join(sums, keys="span_id", right_keys="parent_span_id",
                                 join_type="inner", right_suffix="_right", use_threads=False)
        # A join gives its rows in no set order: the executions' own.
        joined = joined.sort_by("__order")
        total, run = joined["dur"], joined["dur_right"]
        return pa.table({"trace_id": joined["trace_id"], "span_id": joined["span_id"],
                         "pe_index": joined["pe_index"],
                         "execution_index": joined["execution_index"],
                         "NPU Total": total, "NPU Run": run,
                         "NPU IoWait": pc.subtract(total, run)})
    return _query(build)


def external_operators_table(table):
    def build():
        host = _category(table, "Runtime")
        host = host.filter(pc.is_valid(host["operator_index"]))
        return host.select(["trace_id", "span_id", "thread.id", "name", "operator_index", "dur"])
    return _query(build)


def inferences_table(table):
    def build():
        host = _category(table, "Runtime")
        return host.filter(pc.equal(host["name"], "Inference")).select(
            ["trace_id", "span_id", "thread.id", "dur"])
    return _query(build)


def print_npu_operators(table):
    _write_stdout(format_table(npu_operators_table(table)))


def print_npu_executions(table):
    _write_stdout(format_table(npu_executions_table(table)))


def print_external_operators(table):
    _write_stdout(format_table(external_operators_table(table)))


def print_inferences(table):
    _write_stdout(format_table(inferences_table(table)))


def describe(values):
    """Statistics of a numeric column, one row each: count, null_count, mean,
    std, min, the percentiles of PERCENTILES (linear interpolation), max;
    columns "describe" (their names) and "dur" (64-bit floats, missing where
    there is no value)."""
    quantiles = pc.quantile(values, q=list(PERCENTILES), interpolation="linear").to_pylist()
    if not quantiles:
        quantiles = [None] * len(PERCENTILES)
    stats = [pc.count(values).as_py(), values.null_count, pc.mean(values).as_py(),
             pc.stddev(values, ddof=1).as_py(), pc.min(values).as_py(), *quantiles,
             pc.max(values).as_py()]
    names = ["count", "null_count", "mean", "std", "min",
             *[f"{p * 100:g}%" for p in PERCENTILES], "max"]
    return pa.table({"describe": pa.array(names, pa.string()),
                     "dur": pa.array(stats, pa.float64())})


def summary_text(table):
    durations = _query(lambda: inferences_table(table)["dur"])
    try:
        stats = describe(durations)
    except (pa.ArrowException, TypeError) as e:
        raise ProfilerError(f"Failed to create summary: {e}") from None
    names = text_column_values(stats["describe"].to_pylist())
    values = float_column_values(0.0 if v is None else v for v in stats["dur"].to_pylist())
    value = dict(zip(names, values))
    rule = "=" * 48
    lines = [rule, "  Inference Results Summary", rule]
    for label, key in (("Inference counts", "count"), ("Min latency (ns)", "min"),
                       ("Max latency (ns)", names[-1]), ("Mean latency (ns)", "mean"),
                       ("Median latency (ns)", "50%")):
        lines.append(f"{label:<30}  : {value[key]:.0f}")
    for p, v in zip(PERCENTILES[1:], values[6:11]):
        lines.append(f"{p * 100:.1f} {'percentile Latency (ns)':<27}: {v:.0f}")
    return "\n".join(lines) + "\n"


def print_summary(table):
    _write_stdout(summary_text(table))


# --- Chrome trace ---------------------------------------------------------------

NPU_THREADS = 10000000


def _ints(series):
    """A nullable integer column as Python ints and None (json takes no
    numpy or pandas scalar)."""
    return [None if v is None or v is _na() else int(v) for v in series.tolist()]


def _na():
    import pandas
    return pandas.NA


def export_chrome_trace(data, filename):
    """Writes the CSV text `data` (a trailing partial line left out: the
    profile may still be writing) as a Chrome trace to `filename`."""
    end = data.rfind(b"\n")
    if end >= 0:
        data = data[:end + 1]
    write_chrome_trace(frame(read(data)), filename)


def write_chrome_trace(df, filename):
    """Chrome trace events of a profile's DataFrame: one complete event per
    row (device rows on thread 10000000 + pe_index), then a thread name per
    processing element."""
    if len(df) == 0:
        print("DataFrame is empty.")
        return
    pid = os.getpid()
    starts = _ints(df["start"])
    first = min(starts)
    columns = zip(df["name"].tolist(), df["cat"].tolist(), starts, _ints(df["dur"]),
                  _ints(df["thread.id"]), _ints(df["pe_index"]), _ints(df["execution_index"]),
                  _ints(df["instruction_index"]), _ints(df["operator_index"]))
    events = []
    elements = {}
    for name, cat, start, dur, thread, pe, execution, instruction, operator in columns:
        event = {"name": "" if name is None else name, "cat": cat, "ph": "X",
                 "ts": (start - first) / 1000.0, "dur": dur / 1000.0, "pid": pid, "tid": thread}
        if cat == "Qel":
            if operator is not None:
                event["args"] = {"operator_index": str(operator)}
        elif cat == "NPU":
            args = {key: str(v) for key, v in (("pe_index", pe), ("execution_index", execution),
                                                ("instruction_index", instruction))
                    if v is not None}
            if pe is not None:
                event["tid"] = pe + NPU_THREADS
                elements.setdefault(pe, None)
            if args:
                event["args"] = args
        events.append(event)
    for pe in elements:
        events.append({"ph": "M", "name": "thread_name", "pid": pid, "tid": pe + NPU_THREADS,
                       "args": {"name": f"NPU {pe}"}})
    text = json.dumps(events, allow_nan=False)
    with open(filename, "w") as f:
        f.write(text)
    print("Export trace event format completed.")
