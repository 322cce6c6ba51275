"""Checks a Chrome trace file as a trace viewer loads it: a strict JSON array
of records with known phases, numeric times, integer ids, async begins and
ends in pairs, and children inside their parents (the checker of the
telemetry tests, for the files the profiler writes)."""
import json
from collections import Counter


def _strict_constant(name):
    raise ValueError(f"{name} is not JSON")


def check_trace(text, parents_present=True):
    """The records of a sound trace; raises AssertionError saying what is wrong."""
    records = json.loads(text, parse_constant=_strict_constant)
    assert isinstance(records, list), "not an array"
    spans = {}
    open_async = Counter()
    for e in records:
        assert isinstance(e, dict), "a record is not an object"
        ph = e.get("ph")
        assert ph in ("X", "b", "e", "M"), f"unknown phase {ph}"
        assert _is_int(e.get("pid")), "pid is not an integer"
        if ph == "M":
            assert "tid" not in e or _is_int(e["tid"]), "tid is not an integer"
            continue
        assert _is_int(e.get("tid")), "tid is not an integer"
        assert _is_number(e.get("ts")), "ts is not a number"
        args = e.get("args", {})
        span_id = args.get("span_id", "")
        spans[span_id] = (int(args.get("start_ts", "0")), int(args.get("end_ts", "0")),
                          args.get("parent_span_id", ""))
        if ph == "X":
            assert _is_number(e.get("dur")) and e["dur"] >= 0, "dur missing or negative"
        else:
            key = (e.get("cat", ""), e.get("id", ""), e.get("name", ""))
            open_async[key] += 1 if ph == "b" else -1
            assert open_async[key] >= 0, "an async end before its begin"
    assert all(n == 0 for n in open_async.values()), "an async begin without its end"
    for span_id, (start, end, parent) in spans.items():
        if parent == "0000000000000000":
            continue
        if parent not in spans:
            assert not parents_present, f"parent {parent} of {span_id} is missing"
            continue
        assert spans[parent][0] <= start and end <= spans[parent][1], \
            f"span {span_id} lies outside its parent"
    return records


def _is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def _is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)
