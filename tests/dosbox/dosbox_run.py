#!/usr/bin/env python3
"""Runs DOS programs in DOSBox, headless, and watches what they do.

Every run gets a private Xvfb (found free with -displayfd), a temporary folder
that becomes drive C:, a fixed `cycles` setting and a deadline. The caller
names the machine type and the [autoexec] lines, then sends keys, takes
pictures with DOSBox's own capture (Ctrl+F5) and reads the lines that the batch
appended to C:\\RES.TXT. Only the processes started here are ended, by their
process ids.

DOSBox 0.74's shell has no %errorlevel%: `errorlevel_lines(tag)` gives the
`if errorlevel N` lines that record it, `Session.errorlevel(tag)` reads them
back. (`if errorlevel N echo x>F` creates F even when false, so every line
appends to the one file and the harness reads what was appended.)

As a program:

    dosbox_run.py --machine vgaonly --file build/ZUV.COM --run ZUV.COM \\
        --picture 4:bars --key 6:Escape --out pictures

runs ZUV.COM, saves a picture taken 4 s after the start as pictures/bars.png,
sends Esc at 6 s, and prints the errorlevel once the program has ended (the
batch then ends DOSBox).
"""

import argparse
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

RESULT_FILE = "RES.TXT"

# What DOSBox writes when it cannot open its window; it may exit 0 afterwards.
DISPLAY_FAILURES = (
    "could not initialize video",
    "can't init sdl",
    "couldn't set video mode",
    "could not set windowed video mode",
    "unable to open display",
    "cannot open display",
    "no available video device",
    "exit to error",
)


class Skip(Exception):
    """The run cannot happen here (a tool is missing): a skip, never a pass."""


class DosBoxError(Exception):
    """DOSBox did not do what the run needed (no window, a deadline passed)."""


# ---------------------------------------------------------------------------
# Pictures

class Picture:
    """An RGB picture: rows of width * 3 bytes."""

    def __init__(self, width, height, rows, path=None):
        self.width = width
        self.height = height
        self.rows = rows
        self.path = path
        self.name = os.path.splitext(os.path.basename(path))[0] if path else "picture"

    def pixel(self, x, y):
        row = self.rows[y]
        return (row[3 * x], row[3 * x + 1], row[3 * x + 2])

    def row_pixels(self, y, step=1, offset=0):
        row = self.rows[y]
        return [(row[3 * x], row[3 * x + 1], row[3 * x + 2])
                for x in range(offset, self.width, step)]

    def region_colours(self, x0, y0, x1, y1):
        """The set of colours in columns x0..x1-1 of rows y0..y1-1."""
        found = set()
        for y in range(y0, y1):
            row = self.rows[y]
            for x in range(x0, x1):
                found.add((row[3 * x], row[3 * x + 1], row[3 * x + 2]))
        return found


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def png_parts(path):
    """A whole PNG file's header fields (IHDR), palette (PLTE, or None) and
    image data chunks; ValueError for a file that is not one or is cut
    short."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos = 8
    idat = []
    palette = None
    header = None
    ended = False
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length:
            break
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            ended = True
            break
    if header is None or not ended:
        raise ValueError(f"{path}: incomplete PNG file")
    return header, palette, idat


def read_png(path):
    """Decodes an 8-bit, non-interlaced PNG (grey, RGB, palette, with or
    without alpha) into a Picture; alpha is dropped."""
    header, palette, idat = png_parts(path)
    width, height, depth, colour_type, _, _, interlace = header
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour_type)
    if depth != 8 or interlace != 0 or channels is None:
        raise ValueError(f"{path}: unsupported PNG (depth {depth}, type {colour_type})")
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    pos = 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + previous[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                up_left = previous[i - channels] if i >= channels else 0
                line[i] = (line[i] + _paeth(left, previous[i], up_left)) & 0xFF
        elif kind != 0:
            raise ValueError(f"{path}: bad PNG filter {kind}")
        previous = line
        if colour_type == 2:
            rgb = bytes(line)
        elif colour_type == 6:
            rgb = bytes(b for i, b in enumerate(line) if i % 4 != 3)
        elif colour_type == 3:
            rgb = b"".join(palette[3 * i:3 * i + 3] for i in line)
        else:
            grey = line[::channels]
            rgb = bytes(v for g in grey for v in (g, g, g))
        rows.append(rgb)
    return Picture(width, height, rows, path)


# ---------------------------------------------------------------------------
# Batch lines

def mark_line(text):
    """An [autoexec] line that appends `text` to the result file."""
    return f"echo {text} >>C:\\{RESULT_FILE}"


def errorlevel_lines(tag, highest=3):
    """The lines to put right after a program: "<tag> ran", then one line per
    errorlevel 1..highest that it reached. Errorlevels above `highest` read as
    `highest`."""
    lines = [mark_line(f"{tag} ran")]
    for n in range(1, highest + 1):
        lines.append(f"if errorlevel {n} echo {tag} errorlevel {n} >>C:\\{RESULT_FILE}")
    return lines


# ---------------------------------------------------------------------------
# Tools

def find_tools():
    """The programs a run needs; raises Skip naming what is missing."""
    tools = {}
    for name in ("dosbox", "Xvfb", "xdotool"):
        path = shutil.which(name)
        if path is None:
            raise Skip(f"{name} is not installed (scripts/setup.sh installs it)")
        tools[name] = path
    return tools


def _run_tool(argv, env, timeout):
    return subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, check=False)


def _end_process(proc, grace=3.0):
    """Ends one process that this harness started (and its process group,
    which it alone leads)."""
    if proc is None or proc.poll() is not None:
        return
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, grace)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(timeout=wait)
            return
        except subprocess.TimeoutExpired:
            pass


# ---------------------------------------------------------------------------
# A run

DOSBOX_CONFIG = """\
[sdl]
fullscreen=false
fulldouble=false
output=surface
autolock=false
usescancodes=false
waitonerror=false

[dosbox]
machine={machine}
captures={captures}
memsize=16

[render]
frameskip=0
aspect=false
scaler=none

[cpu]
core=normal
cputype={cputype}
cycles={cycles}

[mixer]
nosound=true

[midi]
mpu401=none
mididevice=none

[sblaster]
sbtype=none

[gus]
gus=false

[speaker]
pcspeaker=false
tandy=off
disney=false

[joystick]
joysticktype=none

[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled

[dos]
keyboardlayout=none

[ipx]
ipx=false

[autoexec]
@echo off
mount c "{drive}"
c:
{autoexec}
exit
"""


_live_sessions = set()


def close_all_sessions(*_):
    """Ends every run still going (on SIGTERM, say): their DOSBox and Xvfb,
    and their temporary folders."""
    for session in list(_live_sessions):
        session.close()


class Session:
    """One DOSBox run. Use as a context manager:

        with Session("vgaonly", ["ZUV.COM"] + errorlevel_lines("zuv"),
                     files={"ZUV.COM": path}) as box:
            box.wait_for_line("zuv ran")
            print(box.errorlevel("zuv"))

    `files` maps DOS names to host paths or bytes, copied into C: before the
    start. `out_dir`, when given, receives the pictures, the DOSBox log and the
    result file. Nothing waits past `deadline` seconds from the start."""

    def __init__(self, machine, autoexec, files=None, cycles="fixed 3000", cputype="386",
                 out_dir=None, deadline=55.0, attempts=3, window_timeout=15.0):
        self.machine = machine
        self.autoexec = list(autoexec)
        self.files = dict(files or {})
        self.cycles = cycles
        self.cputype = cputype
        self.out_dir = out_dir
        self.deadline_seconds = deadline
        self.attempts = attempts
        self.window_timeout = window_timeout
        self.tools = find_tools()
        self.temp = None
        self.xvfb = None
        self.dosbox = None
        self.window = None
        self.env = None
        self.deadline = None
        self.pictures = 0
        self.attempt_logs = []

    # -- life cycle ---------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
        self.deadline = time.monotonic() + self.deadline_seconds
        _live_sessions.add(self)
        for attempt in range(1, self.attempts + 1):
            self._prepare()
            problem = self._launch()
            if problem is None:
                return
            self.attempt_logs.append(f"attempt {attempt}: {problem}\n{self.log()}")
            self._stop_processes()
            self._keep_outputs(f"attempt{attempt}-")
            shutil.rmtree(self.temp, ignore_errors=True)
            self.temp = None
            if time.monotonic() > self.deadline - 10:
                break
        _live_sessions.discard(self)
        raise DosBoxError("DOSBox did not open its window:\n" + "\n".join(self.attempt_logs))

    def close(self):
        _live_sessions.discard(self)
        self._stop_processes()
        if self.temp is not None:
            self._keep_outputs("")
            shutil.rmtree(self.temp, ignore_errors=True)
            self.temp = None

    def _prepare(self):
        self.temp = tempfile.mkdtemp(prefix="zuv-dosbox-")
        self.drive = os.path.join(self.temp, "c")
        self.captures = os.path.join(self.temp, "captures")
        self.home = os.path.join(self.temp, "home")
        for d in (self.drive, self.captures, self.home):
            os.mkdir(d)
        for name, content in self.files.items():
            target = os.path.join(self.drive, name)
            if isinstance(content, (bytes, bytearray)):
                with open(target, "wb") as f:
                    f.write(content)
            else:
                shutil.copyfile(content, target)
        self.config = os.path.join(self.temp, "dosbox.conf")
        with open(self.config, "w", newline="\n") as f:
            f.write(DOSBOX_CONFIG.format(machine=self.machine, captures=self.captures,
                                         cputype=self.cputype, cycles=self.cycles,
                                         drive=self.drive, autoexec="\n".join(self.autoexec)))
        self.log_path = os.path.join(self.temp, "dosbox.log")

    def _launch(self):
        """Starts Xvfb and DOSBox and finds the window; returns None, or what
        went wrong."""
        display = self._start_xvfb()
        if display is None:
            return "Xvfb did not start"
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        env.update(DISPLAY=f":{display}", HOME=self.home, SDL_AUDIODRIVER="dummy",
                   SDL_VIDEODRIVER="x11")
        self.env = env
        log = open(self.log_path, "wb")
        try:
            self.dosbox = subprocess.Popen(
                [self.tools["dosbox"], "-conf", self.config], cwd=self.temp, env=env,
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
        finally:
            log.close()
        until = min(time.monotonic() + self.window_timeout, self.deadline)
        while time.monotonic() < until:
            if self.dosbox.poll() is not None:
                return f"DOSBox exited with status {self.dosbox.returncode} before its window appeared"
            if any(p in self.log().lower() for p in DISPLAY_FAILURES):
                return "DOSBox could not open its display"
            try:
                found = _run_tool([self.tools["xdotool"], "search", "--class", "dosbox"],
                                  env, timeout=5)
            except subprocess.TimeoutExpired:
                found = None
            if found is not None and found.returncode == 0:
                ids = found.stdout.split()
                if ids:
                    self.window = ids[-1].decode()
                    return None
            time.sleep(0.2)
        return "no DOSBox window appeared in time"

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                [self.tools["Xvfb"], "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
        finally:
            os.close(write_fd)
        text = b""
        until = time.monotonic() + 10
        try:
            while not text.endswith(b"\n") and time.monotonic() < until:
                ready, _, _ = select.select([read_fd], [], [], 0.5)
                if ready:
                    chunk = os.read(read_fd, 64)
                    if not chunk:
                        break
                    text += chunk
        finally:
            os.close(read_fd)
        if not text.strip().isdigit():
            _end_process(self.xvfb)
            self.xvfb = None
            return None
        return int(text.strip())

    def _stop_processes(self):
        _end_process(self.dosbox)
        _end_process(self.xvfb)
        self.dosbox = None
        self.xvfb = None
        self.window = None

    def _keep_outputs(self, prefix):
        if not self.out_dir or self.temp is None:
            return
        os.makedirs(self.out_dir, exist_ok=True)
        for source, name in ((self.log_path, "dosbox.log"),
                             (os.path.join(self.drive, RESULT_FILE), RESULT_FILE)):
            if os.path.exists(source):
                shutil.copyfile(source, os.path.join(self.out_dir, prefix + name))

    # -- reading ------------------------------------------------------------

    def remaining(self):
        return self.deadline - time.monotonic()

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def file(self, name):
        """The bytes of a file on drive C:, or None. DOS names are upper case."""
        for entry in os.listdir(self.drive):
            if entry.upper() == name.upper():
                with open(os.path.join(self.drive, entry), "rb") as f:
                    return f.read()
        return None

    def lines(self):
        """The lines appended to C:\\RES.TXT so far."""
        data = self.file(RESULT_FILE) or b""
        return [line.strip() for line in data.decode("latin-1").splitlines() if line.strip()]

    def errorlevel(self, tag):
        """The errorlevel recorded by `errorlevel_lines(tag)`, or None if the
        program has not returned."""
        lines = self.lines()
        if f"{tag} ran" not in lines:
            return None
        return sum(1 for line in lines if line.startswith(f"{tag} errorlevel "))

    def running(self):
        return self.dosbox is not None and self.dosbox.poll() is None

    # -- waiting ------------------------------------------------------------

    def sleep(self, seconds):
        if seconds > self.remaining():
            raise DosBoxError("the run's deadline passed")
        time.sleep(seconds)

    def wait_for_line(self, text, timeout=20.0):
        """Waits until `text` is among the result lines."""
        until = time.monotonic() + min(timeout, max(self.remaining(), 0))
        while True:
            if text in self.lines():
                return
            if not self.running():
                if text in self.lines():
                    return
                raise DosBoxError(f"DOSBox ended before {text!r} was recorded; "
                                  f"recorded: {self.lines()}")
            if time.monotonic() > until:
                raise DosBoxError(f"{text!r} was not recorded in time; recorded: {self.lines()}")
            time.sleep(0.1)

    def wait_exit(self, timeout=20.0):
        """Waits for DOSBox to end by itself; returns its exit status."""
        try:
            return self.dosbox.wait(timeout=min(timeout, max(self.remaining(), 0.1)))
        except subprocess.TimeoutExpired:
            raise DosBoxError("DOSBox did not end in time") from None

    # -- acting -------------------------------------------------------------

    def key(self, *keys):
        """Sends keys (X key names: Escape, space, a, ctrl+F5) to the window,
        one after the other."""
        if not self.running():
            raise DosBoxError(f"DOSBox is not running (keys {keys})")
        result = _run_tool([self.tools["xdotool"], "key", "--delay", "60", "--window",
                            self.window, *keys], self.env, timeout=10)
        if result.returncode != 0:
            # A key that ends DOSBox (the last `pause`) takes its window away
            # before xdotool sends the key's release: that key did arrive.
            try:
                self.dosbox.wait(timeout=1.0)
                return
            except subprocess.TimeoutExpired:
                pass
            errors = [line for line in result.stderr.decode(errors="replace").splitlines()
                      if "XGetInputFocus" not in line]
            raise DosBoxError(f"xdotool could not send {keys}: {' / '.join(errors)}")

    def capture(self, name):
        """Takes a picture with DOSBox's own capture and returns it. The
        picture is what DOSBox drew in one frame: on vgaonly one image row per
        scanline."""
        before = set(os.listdir(self.captures))
        self.key("ctrl+F5")
        until = time.monotonic() + min(10.0, max(self.remaining(), 0))
        while time.monotonic() < until:
            new = sorted(set(os.listdir(self.captures)) - before)
            pngs = [n for n in new if n.lower().endswith(".png")]
            if pngs:
                path = os.path.join(self.captures, pngs[0])
                try:
                    picture = read_png(path)
                except (ValueError, zlib.error, OSError):
                    time.sleep(0.1)  # still being written
                    continue
                self.pictures += 1
                picture.name = name
                if self.out_dir:
                    os.makedirs(self.out_dir, exist_ok=True)
                    kept = os.path.join(self.out_dir, f"{name}.png")
                    shutil.copyfile(path, kept)
                    picture.path = kept
                os.remove(path)
                return picture
            time.sleep(0.1)
        raise DosBoxError(f"DOSBox made no picture for {name!r}")


# ---------------------------------------------------------------------------
# Command line

def _timed(value):
    seconds, _, what = value.partition(":")
    if not what:
        raise argparse.ArgumentTypeError(f"{value!r}: expected SECONDS:WHAT")
    return float(seconds), what


def end_on_signals(also=None):
    """SIGTERM and SIGINT end the runs still going (and call `also`), then
    the program."""
    def handler(signum, _frame):
        close_all_sessions()
        if also:
            also()
        os._exit(128 + signum)
    signal.signal(signal.SIGTERM, handler)
    signal.signal(signal.SIGINT, handler)


def main(argv=None):
    end_on_signals()
    parser = argparse.ArgumentParser(description="Run a DOS program in DOSBox, headless.")
    parser.add_argument("--machine", default="vgaonly")
    parser.add_argument("--cycles", default="fixed 3000")
    parser.add_argument("--file", action="append", default=[],
                        help="a host file to copy to C: (repeatable)")
    parser.add_argument("--run", action="append", default=[],
                        help="an [autoexec] line; a program line is followed by its errorlevel")
    parser.add_argument("--key", action="append", default=[], type=_timed,
                        help="SECONDS:KEY, seconds after the start")
    parser.add_argument("--picture", action="append", default=[], type=_timed,
                        help="SECONDS:NAME, a picture saved as NAME.png in --out")
    parser.add_argument("--out", default=".", help="folder for the pictures and the log")
    parser.add_argument("--timeout", type=float, default=55.0)
    args = parser.parse_args(argv)

    autoexec = []
    for i, line in enumerate(args.run):
        autoexec.append(line)
        autoexec.extend(errorlevel_lines(f"line{i + 1}"))
    events = sorted([(t, "key", k) for t, k in args.key] +
                    [(t, "picture", n) for t, n in args.picture])
    files = {os.path.basename(p).upper(): p for p in args.file}
    try:
        with Session(args.machine, autoexec, files=files, cycles=args.cycles,
                     out_dir=args.out, deadline=args.timeout) as box:
            started = time.monotonic()
            for at, kind, what in events:
                delay = started + at - time.monotonic()
                if delay > 0:
                    box.sleep(delay)
                if kind == "key":
                    box.key(what)
                else:
                    picture = box.capture(what)
                    print(f"picture {picture.path}: {picture.width} x {picture.height}")
            if args.run:
                box.wait_for_line(f"line{len(args.run)} ran", timeout=box.remaining())
                box.wait_exit()
            for i in range(len(args.run)):
                print(f"{args.run[i]}: errorlevel {box.errorlevel(f'line{i + 1}')}")
    except Skip as e:
        print(f"skipped: {e}")
        return 77
    except DosBoxError as e:
        print(f"failed: {e}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
