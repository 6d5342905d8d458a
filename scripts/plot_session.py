"""Draws one picture of a testbed session from the game's --trace file (and its --events
file): the size and its target per tick, the walking speed and the logged speed, and the
events between ticks as numbered marks. A file that is not what the game writes is
refused with one message naming its line and column, and no picture is written.
Run through scripts/plot-session.sh; needs python3-matplotlib (scripts/install-deps.sh).
Exit status: 0 drawn; 1 the picture could not be drawn; 2 a usage error or a refused file."""

import math
import os
import re
import sys
import tempfile
import textwrap

USAGE = "usage: plot-session.sh [--events EVENTS.csv] [--title TEXT] [--linear] TRACE.csv OUT.png"

# The trace's columns as testbed/game/trace.cpp writes them; everything below reads them by
# name. Every column but the tick and the session's own two is an engine value, which a row
# holds all of or none of (no live character).
TRACE_COLUMNS = (
    "tick,scale_x,scale_y,scale_z,f198,f19C,f1A0,f1DC,f1E0,f1E4,f1EC,f248,"
    "vel_x,vel_y,vel_z,speed,target,logged_speed"
).split(",")
SESSION_COLUMNS = ("tick", "target", "logged_speed")
SIZE_COLUMN = "scale_x"
WALK_COLUMN = "f1DC"
EVENTS_HEADER = "after_tick,event,count"

NUMBER = re.compile(r"-?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?")
TICK = re.compile(r"[0-9]+")
EVENT = re.compile(r"[a-z][-a-z]*( [0-9A-Za-z]+)?")
COUNT = re.compile(r"[1-9][0-9]*")
CONTROL = re.compile(r"[\x00-\x1f\x7f]")
TITLE_CONTROL = re.compile(r"[\x00-\x09\x0b-\x1f\x7f]")  # a line break stays one


class Refused(Exception):
    pass


def say(text):
    # Bytes as they came: names and cells are shown as the file holds them.
    sys.stderr.buffer.write(("plot-session: " + text + "\n").encode("latin-1", "replace"))
    sys.stderr.flush()


def fail(text):
    say(text)
    sys.exit(2)


def shown(text):
    text = CONTROL.sub("?", text)
    if len(text) > 40:
        text = text[:40] + "..."
    return "'" + text + "'"


def lines_of(path):
    """The file's lines as awk reads them: split at LF, one CR before it dropped."""
    with open(path, "rb") as file:
        data = file.read().decode("latin-1")
    lines = data.split("\n")
    if lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line for line in lines]


def cells_of(line):
    # awk's NF: an empty line has no cells.
    return line.split(",") if line != "" else []


def number_text(value):
    """A count or tick as awk prints it; an unset one is empty."""
    return "" if value is None else str(value)


class Trace:
    def __init__(self):
        self.ticks = 0
        self.rows = []  # (tick, size or None, target, walk or None, logged or None)
        self.low = {}
        self.high = {}
        self.nonpositive = set()
        self.sizes = 0
        self.speeds = 0

    def track(self, series, value):
        value = float(value)
        if value <= 0:
            self.nonpositive.add(series)
        if series not in self.low or value < self.low[series]:
            self.low[series] = value
        if series not in self.high or value > self.high[series]:
            self.high[series] = value


def read_trace(path):
    def refuse(where, problem):
        raise Refused(f"{path}, {where}: {problem}")

    header = ",".join(TRACE_COLUMNS)
    lines = lines_of(path)
    if not lines:
        refuse("line 1", "the file is empty; a trace starts with the header " + header)
    names = cells_of(lines[0])
    if len(names) != len(TRACE_COLUMNS):
        refuse(
            "line 1",
            f"the header has {len(names)} columns, a trace has {len(TRACE_COLUMNS)} ({header})",
        )
    for i, (name, wanted) in enumerate(zip(names, TRACE_COLUMNS), start=1):
        if name != wanted:
            refuse(f"line 1, column {i}", f"{shown(name)} where a trace has {shown(wanted)}")
    at = {name: i for i, name in enumerate(TRACE_COLUMNS)}
    engine = [name for name in TRACE_COLUMNS if name not in SESSION_COLUMNS]

    trace = Trace()
    previous = None
    for number, line in enumerate(lines[1:], start=2):
        cells = cells_of(line)

        def cell(name):
            return f"line {number}, column {at[name] + 1} ({name})"

        if len(cells) != len(TRACE_COLUMNS):
            refuse(f"line {number}", f"{len(cells)} cells, a trace row has {len(TRACE_COLUMNS)}")
        row = dict(zip(TRACE_COLUMNS, cells))
        if not TICK.fullmatch(row["tick"]):
            refuse(cell("tick"), shown(row["tick"]) + " is not a tick number")
        if int(row["tick"]) != trace.ticks + 1:
            refuse(cell("tick"), f"tick {row['tick']} follows tick {number_text(previous)}")
        trace.ticks = previous = int(row["tick"])
        present = 0
        for name in engine:
            if row[name] == "":
                continue
            if not NUMBER.fullmatch(row[name]):
                refuse(cell(name), shown(row[name]) + " is not a number")
            present += 1
        if present not in (0, len(engine)):
            for name in engine:
                if row[name] == "":
                    refuse(cell(name), "empty while the row holds other engine values")
        if not NUMBER.fullmatch(row["target"]):
            refuse(cell("target"), shown(row["target"]) + " is not a number")
        logged = row["logged_speed"]
        if logged != "" and not NUMBER.fullmatch(logged):
            refuse(cell("logged_speed"), shown(logged) + " is not a number")
        size = walk = None
        if present:
            size, walk = float(row[SIZE_COLUMN]), float(row[WALK_COLUMN])
            trace.track("size", size)
            trace.track("speed", walk)
            trace.sizes += 1
        trace.track("size", row["target"])
        if logged != "":
            trace.track("speed", logged)
            trace.speeds += 1
        trace.rows.append(
            (trace.ticks, size, float(row["target"]), walk, float(logged) if logged else None)
        )
    if trace.ticks == 0:
        refuse(f"line {len(lines) + 1}", "no tick rows after the header")
    return trace


def read_events(path, ticks):
    """The events grouped by the tick they follow: [(tick, "text, text x2"), ...]."""

    def refuse(where, problem):
        raise Refused(f"{path}, {where}: {problem}")

    lines = lines_of(path)
    if not lines:
        refuse("line 1", "the file is empty; events start with the header " + EVENTS_HEADER)
    if lines[0] != EVENTS_HEADER:
        refuse("line 1", f"the header is {shown(lines[0])}; events start with {EVENTS_HEADER}")
    groups = []
    at = None
    for number, line in enumerate(lines[1:], start=2):
        cells = cells_of(line)

        def cell(column, name):
            return f"line {number}, column {column} ({name})"

        if len(cells) != 3:
            refuse(f"line {number}", f"{len(cells)} cells, an events row has 3")
        after, event, count = cells
        if not TICK.fullmatch(after):
            refuse(cell(1, "after_tick"), shown(after) + " is not a tick number")
        if int(after) < (at or 0):
            refuse(cell(1, "after_tick"), f"tick {after} comes after tick {number_text(at)}")
        if int(after) > ticks:
            refuse(
                cell(1, "after_tick"),
                f"tick {after} is past the trace, which ends at tick {ticks}",
            )
        if not EVENT.fullmatch(event):
            refuse(cell(2, "event"), shown(event) + " is not an event of the game")
        if not COUNT.fullmatch(count):
            refuse(cell(3, "count"), shown(count) + " is not a count")
        text = event if count == "1" else f"{event} \u00d7{count}"
        if groups and groups[-1][0] == int(after):
            groups[-1] = (groups[-1][0], groups[-1][1] + ", " + text)
        else:
            groups.append((int(after), text))
        at = int(after)
    return groups


class Axis:
    """The time axis. Each event group is a mark between two ticks; unless linear, the
    stretch between two marks takes room as the square root of its ticks, so that a few
    ticks between close events stay visible beside hundreds of quiet ones."""

    def __init__(self, ticks, groups, linear):
        width = (lambda span: span) if linear else math.sqrt
        self.bound = [0.0] + [at + 0.5 for at, _ in groups] + [ticks + 1.0]
        self.pos = [0.0]
        for k in range(len(self.bound) - 1):
            self.pos.append(self.pos[k] + width(self.bound[k + 1] - self.bound[k]))
        self.total = self.pos[-1]

    def place(self, u):
        k = 0
        while k < len(self.bound) - 2 and u > self.bound[k + 1]:
            k += 1
        lo, hi = self.bound[k], self.bound[k + 1]
        return self.pos[k] + (u - lo) / (hi - lo) * (self.pos[k + 1] - self.pos[k])

    def tick_labels(self, ticks, groups):
        """Axis numbers: the ticks events follow, the last tick, then round numbers between,
        none closer than 3.5 % of the axis to one already there."""
        chosen = []

        def offer(tick):
            x = self.place(tick)
            if all((x - other) ** 2 >= (0.035 * self.total) ** 2 for other, _ in chosen):
                chosen.append((x, tick))

        for at, _ in groups:
            if at > 0:
                offer(at)
        offer(ticks)
        offer(0)
        step = 1
        while step * 8 < ticks:
            step = int(step * 2.5) if str(step).startswith("2") else step * 2
        for t in range(step, ticks, step):
            offer(t)
        return chosen


def y_axis(panel, low, high, nonpositive):
    """A range of more than a factor of 20 reads better on a log scale, which needs positive
    values; either way the curves keep a little room from the frame."""
    from matplotlib.ticker import FixedLocator, NullLocator

    if not nonpositive and high > 20 * low:
        low, high = low / 1.4, high * 1.4
        panel.set_yscale("log")
        panel.set_ylim(low, high)
        values = []
        power = int(math.log10(low)) - 1
        while 10**power <= high:
            for m in (1, 2, 5):
                v = m * 10**power
                if low <= v <= high:
                    values.append(v)
            power += 1
        panel.yaxis.set_major_locator(FixedLocator(values))
        panel.yaxis.set_minor_locator(NullLocator())
        panel.set_yticklabels([f"{v:g}" for v in values])
        return
    if high > low:
        pad = (high - low) * 0.06
    else:
        pad = abs(high) * 0.1 if high != 0 else 1
    panel.set_ylim(low - pad, high + pad)


def draw(trace, groups, title, linear, out):
    try:
        import matplotlib
    except ImportError:
        fail("matplotlib is missing: bash scripts/install-deps.sh installs python3-matplotlib")
    matplotlib.use("Agg")
    from matplotlib import pyplot

    axis = Axis(trace.ticks, groups, linear)
    xs = [axis.place(tick) for tick, *_ in trace.rows]
    nan = float("nan")
    figure = pyplot.figure(figsize=(16, 10), dpi=100)
    # Texts are data: no math, no markup.
    title = TITLE_CONTROL.sub("?", title.replace("\r", ""))
    # A long line is folded to the picture's width rather than cut at its edges.
    title = "\n".join(
        textwrap.fill(line, 150, break_on_hyphens=False) or line for line in title.split("\n")
    )
    figure.suptitle(title, fontsize=13, parse_math=False)
    size_panel = figure.add_axes((0.06, 0.53, 0.62, 0.33))
    speed_panel = figure.add_axes((0.06, 0.08, 0.62, 0.41), sharex=size_panel)

    # The target changes between ticks: its step stands on the mark of the keys that moved it.
    target_x, target_y = [], []
    for (tick, _, target, _, _), x in zip(trace.rows, xs):
        if target_y and target != target_y[-1]:
            step = axis.place(tick - 0.5)
            target_x += [step, step]
            target_y += [target_y[-1], target]
        target_x.append(x)
        target_y.append(target)
    if trace.sizes:
        size_panel.plot(xs, [r[1] if r[1] is not None else nan for r in trace.rows], "-o",
                        lw=2, ms=2, color="#1b9e77", label="size (actor scale after each tick)")
    # The target is drawn over the size, so that both show.
    size_panel.plot(target_x, target_y, "--", lw=2, color="#d95f02",
                    label="target (from the keys pressed)")
    if trace.sizes:
        speed_panel.plot(xs, [r[3] if r[3] is not None else nan for r in trace.rows], "-o",
                         lw=2, ms=2, color="#7570b3",
                         label="walking speed (f1DC after each tick)")
    if trace.speeds:
        speed_panel.plot(xs, [r[4] if r[4] is not None else nan for r in trace.rows], "o",
                         mfc="none", ms=6, mew=1.5, color="#e7298a",
                         label="logged speed (the velocity its tick began with)")

    size_panel.set_ylabel("size")
    speed_panel.set_ylabel("speed")
    y_axis(size_panel, trace.low.get("size", 0), trace.high.get("size", 1),
           "size" in trace.nonpositive or "size" not in trace.low)
    if trace.sizes or trace.speeds:
        y_axis(speed_panel, trace.low.get("speed", 0), trace.high.get("speed", 1),
               "speed" in trace.nonpositive or "speed" not in trace.low)
    else:
        speed_panel.set_ylim(-1, 2)

    # Event marks in both panels; numbers of marks closer than 1.5 % of the axis climb a
    # row, so they stay apart.
    row, last = 0, None
    shown_lines = 29  # lines of the event list that fit beside the picture
    for i, (at, text) in enumerate(groups, start=1):
        x = axis.pos[i]
        row = (row + 1) % 4 if last is not None and x - last < 0.015 * axis.total else 0
        last = x
        for panel in (size_panel, speed_panel):
            panel.axvline(x, color="#9a9a9a", ls=":", lw=1, zorder=0)
        size_panel.text(x, 1.03 + 0.055 * row, str(i), transform=size_panel.get_xaxis_transform(),
                        ha="center", fontsize=9, color="#404040", parse_math=False)
        if i <= shown_lines:
            where = "before tick 1" if at == 0 else f"after tick {at}"
            entry = f"{i:2d}  {where}: {text}"
            if len(entry) > 72:
                entry = entry[:69] + "..."
            figure.text(0.70, 0.735 - 0.0225 * (i - 1), CONTROL.sub("?", entry), fontsize=9,
                        parse_math=False)
    if groups:
        figure.text(0.70, 0.765, "events (marks in both panels):", fontsize=11)
    if len(groups) > shown_lines:
        figure.text(0.70, 0.735 - 0.0225 * shown_lines,
                    f"... and {len(groups) - shown_lines} more", fontsize=10)

    labels = axis.tick_labels(trace.ticks, groups)
    speed_panel.set_xlim(0, axis.total)
    speed_panel.set_xticks([x for x, _ in labels], [str(t) for _, t in labels])
    size_panel.tick_params(labelbottom=False)
    xlabel = "tick"
    if not linear and groups:
        xlabel = ("tick (between two marks the ticks take room as the square root of their "
                  "number; --linear draws them evenly)")
    speed_panel.set_xlabel(xlabel)
    for panel in (size_panel, speed_panel):
        panel.grid(color="#e0e0e0")
    # The keys stand beside the panels, above the event list, where they hide no curve.
    size_panel.legend(loc="upper left", bbox_to_anchor=(0.695, 0.92),
                      bbox_transform=figure.transFigure, frameon=False)
    if trace.sizes or trace.speeds:
        speed_panel.legend(loc="upper left", bbox_to_anchor=(0.695, 0.855),
                           bbox_transform=figure.transFigure, frameon=False)

    folder = os.path.dirname(out) or "."
    handle, picture = tempfile.mkstemp(prefix=".session-", suffix=".png", dir=folder)
    os.close(handle)
    try:
        figure.savefig(picture, format="png")
        os.replace(picture, out)
    except Exception as error:  # whatever stops the drawing, no half picture stays
        if os.path.exists(picture):
            os.unlink(picture)
        say(f"{error}")
        say("matplotlib could not draw the picture")
        sys.exit(1)


def main(argv):
    events = None
    title = None
    linear = False
    positional = []
    i = 0
    while i < len(argv):
        argument = argv[i]
        if argument == "--events":
            if i + 1 >= len(argv):
                fail("--events needs a file")
            events = argv[i + 1]
            i += 2
        elif argument == "--title":
            if i + 1 >= len(argv):
                fail("--title needs a text")
            title = argv[i + 1]
            i += 2
        elif argument == "--linear":
            linear = True
            i += 1
        elif argument in ("-h", "--help"):
            print(USAGE)
            return 0
        elif argument.startswith("-"):
            fail(f"unknown option '{argument}'; {USAGE}")
        else:
            positional.append(argument)
            i += 1
    if len(positional) != 2:
        fail(USAGE)
    trace_path, out = positional
    if not title:
        title = os.path.basename(trace_path)

    for path in [trace_path] + ([events] if events else []):
        if not os.path.exists(path):
            fail(f"{path}: no such file")
        if not os.path.isfile(path):
            fail(f"{path} is not a regular file")
        if not os.access(path, os.R_OK):
            fail(f"cannot read {path}")
    folder = os.path.dirname(out) or "."
    if not os.path.isdir(folder):
        fail(f"there is no folder {folder} for the picture")
    if os.path.isdir(out):
        fail(f"{out} is a folder; give the picture's file name, e.g. {out}/session.png")

    try:
        trace = read_trace(trace_path)
        groups = read_events(events, trace.ticks) if events else []
    except Refused as refusal:
        fail(str(refusal))
    draw(trace, groups, title, linear, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
