"""The profiler's classes and a profile's lifecycle, on record spans alone
(no runtime): states and their texts, the output file and its descriptors,
frames, Chrome files; once-per-process settings in child processes."""
import os
import time

import pytest

from chrome_trace_check import check_trace
from conftest import run_python

pytestmark = pytest.mark.timeout(60)


@pytest.fixture
def profiler(native):
    return native.profiler


def profiler_error():
    """ProfilerError is bound to no name: the class of what a profile raises."""
    from oskavel.native_runtime.profiler import profile
    p = profile()
    try:
        p.__exit__(None, None, None)
    except Exception as e:  # noqa: BLE001
        return type(e)
    raise AssertionError("no error")


def collected(profiler, *names, resource=None, **kwargs):
    """A data-frame profile holding one record span per name."""
    p = profiler.profile(resource or profiler.Resource.All, profiler.RecordFormat.PandasDataFrame,
                         **kwargs)
    with p:
        for name in names:
            with p.record(name):
                pass
    return p


def test_resource_and_record_format_are_named_integers(profiler):
    Resource, RecordFormat = profiler.Resource, profiler.RecordFormat
    assert profiler.__all__ == ["profile", "RecordFormat", "Resource"]
    assert [repr(m) for m in (Resource.Cpu, Resource.Npu, Resource.All)] == \
        ["Resource.Cpu", "Resource.Npu", "Resource.All"]
    assert repr(RecordFormat.PandasDataFrame) == "RecordFormat.PandasDataFrame"
    assert [int(m) for m in (Resource.Cpu, Resource.Npu, Resource.All)] == [0, 1, 2]
    assert int(RecordFormat.ChromeTrace) == 0 and int(RecordFormat.PandasDataFrame) == 1
    assert Resource.Cpu == 0 and Resource.Npu == 1 and Resource.All != 1
    assert Resource.Npu == Resource.Npu and Resource.Npu != Resource.All
    assert (Resource.Cpu == "0") is False and (RecordFormat.ChromeTrace == Resource.Cpu) is False
    assert Resource.All.valid_cats() == ["NPU", "Runtime"]
    assert Resource.Cpu.valid_cats() == ["Runtime"] and Resource.Npu.valid_cats() == ["NPU"]
    with pytest.raises(TypeError):
        Resource.Cpu < Resource.Npu  # noqa: B015
    for cls in (Resource, RecordFormat):
        with pytest.raises(TypeError, match="^No constructor defined$"):
            cls()
    assert not profiler.profile.__doc__
    assert profiler.profile.__text_signature__ == "(resource=..., format=..., **kwargs)"


def test_arguments_of_a_profile_and_its_methods(profiler):
    with pytest.raises(TypeError, match="argument 'resource'"):
        profiler.profile(resource=None)
    with pytest.raises(TypeError, match="argument 'format'"):
        profiler.profile(profiler.Resource.Cpu, 1)
    profiler.profile(color=1)  # other keywords are ignored
    with pytest.raises(AttributeError):
        profiler.profile(file=object())
    p = profiler.profile()
    with pytest.raises(TypeError, match="argument 'name'"):
        p.record(b"x")
    with pytest.raises(TypeError, match="argument 'column'"):
        p.get_pandas_dataframe_with_filter(1, "x")
    with pytest.raises(TypeError, match="argument 'filename'"):
        p.export_chrome_trace(None)


def test_text_arguments_that_are_no_valid_text_say_which(profiler):
    # A lone surrogate has no UTF-8 form: the cast failed with RuntimeError
    # "Unable to cast Python instance of type <class 'str'> to C++ type '?'".
    p = profiler.profile()
    calls = [("name", lambda text: p.record(text)),
             ("column", lambda text: p.get_pandas_dataframe_with_filter(text, "x")),
             ("value", lambda text: p.get_pandas_dataframe_with_filter("name", text)),
             ("filename", lambda text: p.export_chrome_trace(text))]
    for name, call in calls:
        with pytest.raises(ValueError, match=f"^argument '{name}' is no valid text: 'utf-8' "
                           "codec can't encode character '\\\\ud800' in position 1"):
            call("a\ud800")


def test_states_and_their_texts(profiler):
    error = profiler_error()
    assert error.__module__ == "runtime" and error.__name__ == "ProfilerError"
    assert issubclass(error, Exception) and not issubclass(error, profiler.profile)
    p = profiler.profile(profiler.Resource.Cpu, profiler.RecordFormat.PandasDataFrame)
    for method in (p.pause, p.resume):
        with pytest.raises(BaseException, match="^Profiler is not enabled yet$") as info:
            method()
        assert not isinstance(info.value, Exception)  # the internal failure
    with pytest.raises(error, match="^DataFrame is empty.$"):
        p.get_pandas_dataframe()
    with pytest.raises(error, match="^Profiler context is ended without enabled$"):
        p.__exit__(None, None, None)
    assert p.__enter__() is p
    with pytest.raises(error, match="^Profiler is already enabled$"):
        p.__enter__()
    p.pause()
    p.pause()
    p.resume()
    p.resume()
    with pytest.raises(error, match="^DataFrame is empty.$"):
        p.print_summary()
    assert p.__exit__(1, 2, 3) is None
    with pytest.raises(error, match="^Profiler context is ended without enabled$"):
        p.__exit__(None, None, None)
    with pytest.raises(error, match="^Profiler is already enabled$"):
        p.__enter__()
    with pytest.raises(BaseException, match="^Profiler is not enabled yet$"):
        p.pause()
    assert len(p.get_pandas_dataframe()) == 0


def test_a_profile_past_the_most_enabled_at_once_says_so_and_enters_later():
    # Each enabled profile holds one of the 128 ids of the layer registry
    # (an OSKAVEL_PROFILER_OUTPUT_PATH trace takes one too): the 129th
    # failed with an internal failure (not an Exception) quoting the
    # registry's assertion, and was never enterable again ("Profiler is
    # already enabled").
    r = run_python("""
from oskavel.native_runtime.profiler import profile
entered = []
while len(entered) < 200:
    p = profile()
    try:
        p.__enter__()
    except BaseException as e:
        print(len(entered), isinstance(e, Exception), type(e).__name__, e)
        break
    entered.append(p)
entered.pop().__exit__(None, None, None)
print(p.__enter__() is p)
p.__exit__(None, None, None)
for q in entered:
    q.__exit__(None, None, None)
""")
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        "128 True ProfilerError At most 128 profiles can be enabled at once", "True"]


def test_an_exception_in_the_block_passes_and_the_profile_ends(profiler):
    p = profiler.profile(profiler.Resource.Cpu, profiler.RecordFormat.PandasDataFrame)
    with pytest.raises(KeyError):
        with p:
            with p.record("before"):
                pass
            raise KeyError("mine")
    assert list(p.get_pandas_dataframe()["name"]) == ["before"]


def test_record_spans_enter_exit_and_pause(profiler):
    error = profiler_error()
    p = profiler.profile(profiler.Resource.All, profiler.RecordFormat.PandasDataFrame)
    outside = p.record("made before")
    with p:
        with outside:
            pass
        twice = p.record("twice")
        assert twice.__enter__() is twice
        twice.__enter__()  # closes the first span
        twice.__exit__(None, None, None)
        with pytest.raises(error, match="^ProfilerRecordObject is exited without entered$"):
            twice.__exit__(None, None, None)
        p.pause()
        with p.record("paused"):
            pass
        p.resume()
        with twice:  # entered again after its exit
            pass
    names = list(p.get_pandas_dataframe()["name"])
    assert names == ["made before", "twice", "twice", "twice"]
    assert type(outside).__name__ == "ProfilerRecordObject"
    assert not hasattr(profiler, "ProfilerRecordObject")


def test_frames_types_missing_values_filters_and_independence(profiler):
    error = profiler_error()
    p = collected(profiler, "a", "b, \"c\"\nd")
    df = p.get_pandas_dataframe()
    assert list(df.columns) == [
        "trace_id", "parent_span_id", "span_id", "start", "end", "cat", "name", "thread.id",
        "dram_base", "pe_index", "execution_index", "instruction_index", "operator_index", "dur"]
    assert str(df["cat"].dtype) == "string" and list(df["cat"]) == ["", ""]
    for column in ("dram_base", "pe_index", "execution_index", "instruction_index",
                   "operator_index"):
        assert str(df[column].dtype) == "Int64"
        assert df[column].isna().all()
    assert list(df["name"]) == ["a", "b, \"c\"\nd"]
    assert (df["dur"] == df["end"] - df["start"]).all() and (df["dur"] >= 0).all()
    assert df["parent_span_id"].iloc[0] == "0" * 16 and len(df["trace_id"].iloc[0]) == 32

    again = p.get_pandas_dataframe()
    again.loc[0, "name"] = "changed"
    assert p.get_pandas_dataframe().equals(df)
    assert list(p.get_pandas_dataframe_with_filter("name", "a")["name"]) == ["a"]
    assert len(p.get_pandas_dataframe_with_filter("cat", "NPU")) == 0
    assert len(p.get_npu_pandas_dataframe()) == 0 and len(p.get_cpu_pandas_dataframe()) == 0
    with pytest.raises(error, match="^Invalid column name: .*nope"):
        p.get_pandas_dataframe_with_filter("nope", "x")
    with pytest.raises(error, match="^Invalid column name: "):
        p.get_pandas_dataframe_with_filter("pe_index", "3")


def test_an_empty_record_name_is_an_empty_text_everywhere(profiler, tmp_path, capfd):
    # Its CSV field is empty, as a missing value's is: the frames, the
    # filters and the Chrome export all take it for the text "" (a missing
    # value made it NaN, and the export failed on it).
    p = collected(profiler, "", "a", "NaN", "")
    assert list(p.get_pandas_dataframe()["name"]) == ["", "a", "NaN", ""]
    assert len(p.get_pandas_dataframe_with_filter("name", "")) == 2
    p.export_chrome_trace(str(tmp_path / "trace.json"))
    assert capfd.readouterr().out == "Export trace event format completed.\n"
    names = [e["name"] for e in check_trace((tmp_path / "trace.json").read_text())]
    assert names == ["", "a", "NaN", ""]


def test_the_profile_reads_its_own_descriptor(profiler, tmp_path):
    error = profiler_error()
    # A descriptor number that is not open fails at the duplicate.
    fd = os.open(tmp_path / "gone", os.O_CREAT | os.O_RDWR)
    os.close(fd)

    class Closed:
        def fileno(self):
            return fd

    with pytest.raises(error, match="^EBADF: Bad file number$"):
        profiler.profile(file=Closed())

    # The caller closes its file (open for writing only) and the number goes
    # to another file: the profile still reads its own.
    f = open(tmp_path / "spans.csv", "w")
    number = f.fileno()
    p = profiler.profile(profiler.Resource.All, profiler.RecordFormat.PandasDataFrame, file=f)
    f.close()
    other = os.open(tmp_path / "other", os.O_CREAT | os.O_RDWR)
    os.write(other, b"not,a\nprofile\n")
    try:
        with p:
            with p.record("kept"):
                pass
        assert list(p.get_pandas_dataframe()["name"]) == ["kept"]
        assert (tmp_path / "spans.csv").read_text().startswith("trace_id,parent_span_id,")
        assert os.fstat(other).st_size == 14 and (other != number or os.lseek(other, 0, 1) == 14)
    finally:
        os.close(other)


def test_a_data_frame_profile_says_when_its_file_cannot_be_read_back(profiler):
    # A pipe or a device takes the rows but keeps none: the table failed as
    # "Failed to parse csv file: Empty CSV file", the export with "ESPIPE:
    # Illegal seek" or "DataFrame is empty.".
    error = profiler_error()
    text = "the profile's file is not a regular file, so its spans cannot be read back"
    read_fd, write_fd = os.pipe()
    targets = [("a pipe", os.fdopen(write_fd, "w")), ("a device", open(os.devnull, "w"))]
    try:
        for _, f in targets:
            p = profiler.profile(profiler.Resource.All, profiler.RecordFormat.PandasDataFrame,
                                 file=f)
            with pytest.raises(error, match="^Failed to parse csv file: " + text + "$"):
                with p:
                    with p.record("region"):
                        pass
                    with pytest.raises(OSError, match="^" + text + "$"):
                        p.export_chrome_trace(os.devnull)
            with pytest.raises(error, match="^DataFrame is empty.$"):
                p.get_pandas_dataframe()
    finally:
        for _, f in targets:
            f.close()
        os.close(read_fd)


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def test_a_temporary_file_closes_with_its_profile_a_callers_never(profiler, tmp_path):
    # The table reader keeps descriptors of its own for the process (a wake-up pipe).
    collected(profiler, "warm-up")
    before = open_descriptors()
    p = collected(profiler, "x")
    assert open_descriptors() > before
    del p
    assert open_descriptors() == before
    # An ended profile's writer lets its copy of the file go at once, not
    # at the next span of every thread that saw it.
    p = collected(profiler, "x")
    assert open_descriptors() == before + 1
    del p
    with open(tmp_path / "mine.csv", "w+") as f:
        p = collected(profiler, "x", file=f)
        del p
        assert open_descriptors() == before + 1
        os.fstat(f.fileno())
        f.seek(0)
        assert f.read().count("\n") == 2


def test_a_profile_whose_file_cannot_be_written_whole_fails_at_its_end(tmp_path):
    # The export stops at the first failed write and only logs it: the
    # profile ended as if whole, its Chrome trace cut short and its table
    # cut or unreadable ("Failed to parse csv file"). On a full device, and
    # in a child whose files may not grow past 64 KiB (3000 spans are more):
    r = run_python(f"""
import resource
from oskavel.native_runtime.profiler import profile, RecordFormat, Resource
def ended(p):
    try:
        with p:
            for i in range(3000):
                with p.record(f'region {{i}}'):
                    pass
        return 'ended'
    except Exception as e:
        return f'{{type(e).__name__}}: {{e}}'
with open('/dev/full', 'w') as f:
    print(ended(profile(Resource.All, RecordFormat.ChromeTrace, file=f)))
resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 16, resource.RLIM_INFINITY))
with open({str(tmp_path / "trace.json")!r}, 'w') as f:
    print(ended(profile(Resource.All, RecordFormat.ChromeTrace, file=f)))
p = profile(Resource.All, RecordFormat.PandasDataFrame)
print(ended(p))
try:
    p.get_pandas_dataframe()
except Exception as e:
    print(e)
resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
p = profile(Resource.All, RecordFormat.PandasDataFrame)
print(ended(p), len(p.get_pandas_dataframe()))
""")
    cut = "ProfilerError: The profile is incomplete: failed to write the profile's file: "
    assert r.stdout.splitlines() == [
        cut + "No space left on device (os error 28)",
        cut + "File too large (os error 27)",
        cut + "File too large (os error 27)",
        "DataFrame is empty.",
        "ended 3000",
    ], r.stdout + r.stderr


def test_a_child_forked_in_a_profile_leaves_the_parents_profile_whole(tmp_path):
    # The child has none of the profile's export thread: its spans went to
    # queues nobody reads, its end of the profile (a sys.exit leaving the
    # block) flushed the parent's buffered trace text into the shared file
    # again, with a closing bracket (the parent's file no longer JSON), and
    # its exit then waited for ever on the condition that thread had waited
    # on at the fork. Now the child's copy of the profile records nothing
    # and ends at once; the parent's profile goes on whole.
    r = run_python(f"""
import json, os, signal, sys, time
from oskavel.native_runtime.profiler import profile, Resource, RecordFormat

def forked_in(p, path):
    with p:
        for i in range(20):
            with p.record(f"parent {{i}}"):
                pass
        time.sleep(0.05)  # exported: in the writer's buffer
        pid = os.fork()
        if pid == 0:
            with p.record("child"):
                pass
            sys.exit(0)
        for _ in range(2000):
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            time.sleep(0.01)
        else:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            status = "hung"
        with p.record("parent after"):
            pass
    return status

with open({str(tmp_path / "trace.json")!r}, "w") as f:
    status = forked_in(profile(Resource.All, file=f), f)
events = json.load(open({str(tmp_path / "trace.json")!r}))
spans = [e["name"] for e in events if e["ph"] == "X"]
print(status, spans[-2:], len(spans))
p = profile(Resource.All, RecordFormat.PandasDataFrame)
status = forked_in(p, None)
print(status, list(p.get_pandas_dataframe()["name"])[-2:])
""")
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["0 ['parent 19', 'parent after'] 21",
                                     "0 ['parent 19', 'parent after']"], r.stdout + r.stderr


def test_chrome_profiles_write_sound_files_with_record_spans(profiler, tmp_path):
    for resource in (profiler.Resource.Cpu, profiler.Resource.Npu, profiler.Resource.All):
        path = tmp_path / f"{int(resource)}.json"
        with open(path, "w") as f:
            with profiler.profile(resource, file=f) as p:
                with p.record("region"):
                    pass
            with pytest.raises(profiler_error(), match="^DataFrame is empty.$"):
                p.get_pandas_dataframe()
        records = check_trace(path.read_text())
        regions = [r for r in records if r.get("name") == "region"]
        assert len(regions) == 1 and regions[0]["ph"] == "X" and regions[0].get("cat", "") == ""
    # A profile that is never entered leaves a file without events.
    with open(tmp_path / "idle.json", "w") as f:
        p = profiler.profile(file=f)
        del p
    assert [r for r in check_trace((tmp_path / "idle.json").read_text()) if r["ph"] != "M"] == []


@pytest.mark.parametrize("mode", ["w", "a", "w+"])
def test_a_profile_writes_after_what_its_file_object_buffers(profiler, tmp_path, mode):
    # The profile writes through a copy of the file's descriptor: text the
    # caller wrote before it and Python still buffered reached the file after
    # the trace's closing bracket (or the table's rows), and a data-frame
    # profile read the caller's text back as rows of its own.
    Resource, RecordFormat = profiler.Resource, profiler.RecordFormat
    cases = [("before the profile", RecordFormat.ChromeTrace),
             ("between its making and its entry", RecordFormat.ChromeTrace),
             ("before the profile", RecordFormat.PandasDataFrame)]
    for when, fmt in cases:
        path = tmp_path / "out.txt"
        path.write_text("kept\n" if mode == "a" else "")
        with open(path, mode) as f:
            f.write("header\n")
            p = profiler.profile(Resource.All, fmt, file=f)
            if when != "before the profile":
                f.write("header\n")
            with p:
                with p.record("region"):
                    pass
            # The file object writes on after the profile's text.
            end = f.tell()
            f.write("footer\n")
            if fmt == RecordFormat.PandasDataFrame:
                assert list(p.get_pandas_dataframe()["name"]) == ["region"], when
                p.export_chrome_trace(str(tmp_path / "frame.json"))
                assert [e["name"] for e in check_trace((tmp_path / "frame.json").read_text())] \
                    == ["region"]
        text = path.read_text()
        lead = ("kept\n" if mode == "a" else "") + \
            ("header\n" if when == "before the profile" else "header\nheader\n")
        assert text.startswith(lead) and text.endswith("footer\n"), (mode, when, text)
        assert len(text.encode()) == end + len("footer\n"), (mode, when)
        body = text[len(lead):-len("footer\n")]
        if fmt == RecordFormat.ChromeTrace:
            regions = [r for r in check_trace(body) if r.get("name") == "region"]
            assert len(regions) == 1, (mode, when)
        else:
            assert body.startswith("trace_id,") and body.count("\n") == 2, (mode, body)


def written_lines(f, count):
    """Waits until the exporter thread has written `count` lines; their end."""
    deadline = time.monotonic() + 10
    while os.pread(f.fileno(), 1 << 16, 0).count(b"\n") < count:
        assert time.monotonic() < deadline, "the exporter wrote nothing"
        time.sleep(0.005)
    return os.lseek(f.fileno(), 0, os.SEEK_CUR)


def test_export_chrome_trace(profiler, tmp_path, capfd):
    empty = profiler.profile(profiler.Resource.All, profiler.RecordFormat.PandasDataFrame)
    with empty:
        pass
    empty.export_chrome_trace(str(tmp_path / "none.json"))
    assert capfd.readouterr().out == "DataFrame is empty.\n"
    assert not (tmp_path / "none.json").exists()

    f = open(tmp_path / "spans.csv", "w+")
    p = profiler.profile(profiler.Resource.All, profiler.RecordFormat.PandasDataFrame, file=f)
    with p:
        with p.record("first"):
            pass
        # While the profile collects: what it has written so far, the offset
        # it shares with the exporter kept.
        offset = written_lines(f, 2)
        p.export_chrome_trace(str(tmp_path / "early.json"))
        assert os.lseek(f.fileno(), 0, os.SEEK_CUR) == offset
        with p.record("second"):
            pass
    f.close()
    assert capfd.readouterr().out == "Export trace event format completed.\n"
    early = check_trace((tmp_path / "early.json").read_text())
    assert [e["name"] for e in early] == ["first"]
    for _ in range(2):
        p.export_chrome_trace(str(tmp_path / "late.json"))
    assert capfd.readouterr().out == "Export trace event format completed.\n" * 2
    late = check_trace((tmp_path / "late.json").read_text())
    assert [e["name"] for e in late] == ["first", "second"]
    assert late[0]["ts"] == 0.0 and late[0]["pid"] == os.getpid() and "args" not in late[0]
    assert list(late[0]) == ["name", "cat", "ph", "ts", "dur", "pid", "tid"]

    chrome = tmp_path / "chrome.json"
    with open(chrome, "w") as f:
        with profiler.profile(file=f) as c:
            pass
    with pytest.raises(Exception) as info:  # noqa: PT011
        c.export_chrome_trace(str(tmp_path / "from_chrome.json"))
    assert not isinstance(info.value, profiler_error())


def test_printer_settings_are_set_by_data_frame_profiles_only():
    r = run_python("""
import os
from oskavel.native_runtime.profiler import profile, Resource, RecordFormat
names = ("OSKAVEL_FMT_MAX_ROWS", "OSKAVEL_FMT_MAX_COLS", "OSKAVEL_FMT_HIDE_COLUMN_TYPES",
         "OSKAVEL_FMT_HIDE_SHAPE")
with profile():
    pass
print([os.environ.get(n) for n in names], [os.getenv(n) for n in names])
with profile(Resource.Cpu, RecordFormat.PandasDataFrame):
    pass
print([os.environ.get(n) for n in names])
import ctypes
print(ctypes.CDLL(None).getenv(b"OSKAVEL_FMT_MAX_ROWS") != 0)
""", env={n: None for n in ("OSKAVEL_FMT_MAX_ROWS", "OSKAVEL_FMT_MAX_COLS",
                                "OSKAVEL_FMT_HIDE_COLUMN_TYPES", "OSKAVEL_FMT_HIDE_SHAPE")})
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["[None, None, None, None] [None, None, None, None]",
                                     "['-1', '-1', '1', '1']", "True"]
