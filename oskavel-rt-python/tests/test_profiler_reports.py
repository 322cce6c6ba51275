"""The profiler's five reports as they reach file descriptor 1, against
goldens: over the CSV the native exporter writes for a profiled run (the
telemetry tests' fixture), over 1000 inferences and over a profile without
spans. Set OSKAVEL_UPDATE_GOLDENS=1 to write the goldens anew."""
import os
import pathlib

import pytest

from conftest import ROOT, run_python

FIXTURE = ROOT / "oskavel-telemetry" / "tests" / "data" / "profile.csv"
GOLDEN = pathlib.Path(__file__).parent / "data" / "profiler_reports.txt"
REPORTS = ("print_npu_operators", "print_npu_executions", "print_external_operators",
           "print_inferences", "print_summary")
HEADER = ("trace_id,parent_span_id,span_id,start,end,cat,name,thread.id,dram_base,pe_index,"
          "execution_index,instruction_index,operator_index\n")
# What a data-frame profile leaves set when it ends.
SETTINGS = {"OSKAVEL_FMT_MAX_ROWS": "-1", "OSKAVEL_FMT_MAX_COLS": "-1",
            "OSKAVEL_FMT_HIDE_COLUMN_TYPES": "1", "OSKAVEL_FMT_HIDE_SHAPE": "1"}


@pytest.fixture
def tables(monkeypatch):
    for name, value in SETTINGS.items():
        monkeypatch.setenv(name, value)
    import oskavel._profiler as tables
    return tables


def inferences_csv(count):
    rows = [HEADER]
    for i in range(1, count + 1):
        start = 1765000000000000000 + i * 10_000_000
        rows.append(f"{i:032x},{0:016x},{i:016x},{start},{start + i * 1000},Runtime,Inference,"
                    f"3,,,,,\n")
    return "".join(rows).encode()


def printed(tables, table, capfd, reports=REPORTS):
    out = []
    for report in reports:
        getattr(tables, report)(table)
        first = capfd.readouterr().out
        getattr(tables, report)(table)  # the same again
        assert capfd.readouterr().out == first
        out.append(f"--- {report}\n{first}")
    return "".join(out)


def test_reports_match_the_goldens(tables, capfd):
    cases = {"profiled run": (FIXTURE.read_bytes(), REPORTS),
             "1000 inferences": (inferences_csv(1000), ("print_summary",)),
             "no span": (HEADER.encode(), REPORTS)}
    text = ""
    for name, (data, reports) in cases.items():
        table = tables.load(data)
        kept = table.to_pylist()
        text += f"=== {name}\n" + printed(tables, table, capfd, reports)
        assert table.to_pylist() == kept  # the stored table is unchanged
    if os.environ.get("OSKAVEL_UPDATE_GOLDENS") == "1":
        GOLDEN.parent.mkdir(exist_ok=True)
        GOLDEN.write_text(text)
    assert text == GOLDEN.read_text()


def test_printer_settings_and_cells(tables, monkeypatch):
    import pyarrow as pa
    table = pa.table({"name": ["a", None, "wide 表", "two\nlines"],
                      "mean": [1.24, None, 3.0, 10.0], "n": [1, 22, None, 4]})
    whole = tables.format_table(table)
    assert whole == (
        "┌─────────┬──────┬────┐\n"
        "│ name    ┆ mean ┆  n │\n"
        "╞═════════╪══════╪════╡\n"
        "│ a       ┆  1.2 ┆  1 │\n"
        "│         ┆      ┆ 22 │\n"
        "│ wide 表 ┆  3.0 ┆    │\n"
        "│ two     ┆ 10.0 ┆  4 │\n"
        "│ lines   ┆      ┆    │\n"
        "└─────────┴──────┴────┘\n")
    for name in SETTINGS:
        monkeypatch.delenv(name)
    monkeypatch.setenv("OSKAVEL_FMT_MAX_ROWS", "2")
    monkeypatch.setenv("OSKAVEL_FMT_MAX_COLS", "2")
    assert tables.format_table(table) == (
        "shape: (4, 3)\n"
        "┌───────┬───┬─────┐\n"
        "│ name  ┆ … ┆   n │\n"
        "│ ---   ┆   ┆ --- │\n"
        "│ str   ┆   ┆ i64 │\n"
        "╞═══════╪═══╪═════╡\n"
        "│ a     ┆ … ┆   1 │\n"
        "│ …     ┆ … ┆   … │\n"
        "│ two   ┆ … ┆   4 │\n"
        "│ lines ┆   ┆     │\n"
        "└───────┴───┴─────┘\n")


def test_summary_of_1000_inferences(tables, capfd):
    tables.print_summary(tables.load(inferences_csv(1000)))
    lines = capfd.readouterr().out.splitlines()
    assert lines[:3] == ["=" * 48, "  Inference Results Summary", "=" * 48]
    assert lines[3] == "Inference counts" + " " * 14 + "  : 1000"
    assert [line[:5] for line in lines[8:]] == ["90.0 ", "95.0 ", "97.0 ", "99.0 ", "99.9 "]
    # Linear interpolation: the 0.9 quantile of 1000..1000000 lies at 899.1.
    assert lines[8] == "90.0 percentile Latency (ns)    : 900100"


def test_query_failures_and_an_unreadable_file(tables):
    import pyarrow as pa
    error = tables.ProfilerError
    odd = pa.table({"cat": pa.array([1, 2]), "name": ["a", "b"]})
    for report in REPORTS:
        with pytest.raises(error, match="^Failed to execute expression on dataframe: "):
            getattr(tables, report)(odd)
    with pytest.raises(error, match="^Failed to parse csv file: "):
        tables.load(b"")
    with pytest.raises(error, match="^Failed to parse csv file: "):
        tables.load(HEADER.encode() + b"x,y,z,notanumber,2,,,,,,,,\n")
    with pytest.raises(error, match="^Failed to execute expression on dataframe: "):
        tables.load(b"a,b\n1,2\n")


def test_frames_of_the_fixture(tables):
    table = tables.load(FIXTURE.read_bytes())
    df = tables.frame(table)
    assert len(df) == table.num_rows
    npu = tables.frame(table, "cat", "NPU")
    assert set(npu["cat"]) == {"NPU"} and npu["pe_index"].notna().all()
    record = df[df["name"] == "warm-up"].iloc[0]
    assert record["cat"] == "" and record["pe_index"] is __import__("pandas").NA
    assert df.loc[df["name"] == "IoWait", "dram_base"].isna().all()
    assert list(tables.frame(table, "name", "Mul, \"half\"\nscaled")["operator_index"]) == [1]


def test_reports_follow_what_python_printed_before():
    r = run_python(f"""
import oskavel._profiler as t
print("before", end="")
t.print_summary(t.load({HEADER.encode()!r}))
print("after")
""")
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("before" + "=" * 48 + "\n") and r.stdout.endswith(": 0\nafter\n")


def test_column_helpers_and_a_dictionary_column(tables):
    import pyarrow as pa
    columns = [pa.array(["a"]), pa.array(["b"]).dictionary_encode(), pa.array([1]),
               pa.array(["c"]).dictionary_encode()]
    assert tables.categorical_column_positions(columns) == [1, 3]
    assert tables.categorical_column_positions([]) == []
    assert tables.text_column_values(iter(["x", "y", "x"])) == ["x", "y", "x"]
    assert tables.float_column_values(iter([])) == []
    assert tables.float_column_values(iter([3, 1.5])) == [3.0, 1.5]
    # A table from elsewhere with a dictionary-encoded column still converts.
    table = tables.load(FIXTURE.read_bytes())
    table = table.set_column(6, "name", table["name"].dictionary_encode())
    df = tables.frame(table, "cat", "Runtime")
    assert list(df["name"].astype(str))[:2] == ["Schedule", "Add"]
