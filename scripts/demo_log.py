"""The demo gateway's terminal: its output, and its log lines on a machine without
a system log daemon.

The gateway writes its banner and the lines of its start-up script into the
console, a FIFO that this program copies to its standard output as it comes.

The gateway logs through syslog(3) to the socket /dev/log. Where no daemon listens
there, the lines go nowhere: this listener takes the socket for as long as it runs,
prints every message without its priority prefix, and removes the socket at its
end. Where a daemon listens, it only says where the lines go. A log line never
breaks into a line of the gateway's output: it waits until that line has ended
(or has stood unfinished for half a second, when it is ended first).

Run with Debian's /usr/bin/python3:
    demo_log.py [--socket=<path>] [--wait=<seconds>] <ready-file> <console>
                <pid-file> [--output=<file>]...
--socket names another log socket than /dev/log, --wait another time a log line
waits for an unfinished line than half a second (both for tests). The ready file
is written once the console is open and the socket listens (or once there is no
socket to take). Each pid file holds a gateway's process id and start time (the
22nd field of its /proc stat) once that gateway runs: the demo's own, whose output
is the console, and the one zkreboot restarted, whose output goes to the file that
--output after its pid file names. Only the lines of those processes and of their
workers are shown, not those of other programs that log meanwhile. SIGTERM (or
SIGHUP, the terminal gone) ends it, after what the console still holds, and gives
the socket back.

A gateway is a supervising process (the one its pid file names) and the worker it
forks, which runs the apps. When the worker ends with a status other than 0 (a line
of the start-up script or an app started with "&" failed), the supervisor, as on the
device, only blinks the status LED: nothing serves any more, and the terminal would
seem to hang. The listener says so once, and where the gateway's lines that say why
are (above, or in its output file): at the supervisor's own log line of the worker's
status, or, where the log lines go elsewhere, once the supervisor has had no worker
for a few seconds.
"""
import os
import re
import select
import signal
import socket
import sys
import time

LOG = "/dev/log"
# How long a log line waits for an unfinished line of the gateway's output.
OPEN_LINE_WAIT = 0.5
# How often the gateways' processes are looked at, and how long a supervising
# process runs without its worker before it is taken for stopped: one that ends
# normally ends within moments of its worker.
WATCH_EVERY = 0.25
STOPPED_AFTER = 5.0


def ready(path, note):
    with open(path, "w") as f:
        f.write(note + "\n")


def parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def runs(pid, start):
    """Whether the process runs that started at start (clock ticks after boot)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[0] != "Z" and fields[19] == start
    except (OSError, IndexError):
        return False


def children(pids):
    """The processes whose parent is one of pids, each with its parent; None when
    /proc cannot be read."""
    try:
        names = os.listdir("/proc")
    except OSError:
        return None
    found = {}
    for name in names:
        if name.isdigit():
            parent = parent_of(int(name))
            if parent in pids:
                found[int(name)] = parent
    return found


def status_meaning(status, where):
    """What a worker's wait status (as the supervisor logs it) says."""
    if status & 0x7F:
        number = status & 0x7F
        try:
            name = signal.Signals(number).name
        except ValueError:
            name = "signal %d" % number
        return "killed by %s" % name
    code = status >> 8
    if code == 1:
        return "exit code 1: a line of its start-up script or an app started with & failed, as %s say" % where
    return "exit code %d" % code


def stopped_text(status, output):
    """What the terminal says of a gateway stopped; output: the file its output goes
    to, None for this terminal."""
    where = "the lines above" if output is None else "the lines of its output " + output
    if status is None:
        ended = ("a status other than 0 (exit code 1 when a line of its start-up script or an app started with & "
                 "failed, as %s say; the gateway's log line \"Child process terminated with status: <n>\" gives it)"
                 % where)
    else:
        ended = "status %d (%s)" % (status, status_meaning(status, where))
    return ("The gateway has stopped: its worker process ended with " + ended + ". As on the device, its "
            "supervising process only blinks the status LED now, and nothing serves; Ctrl-C ends the demo.")


class Gateways:
    """The demo's gateways, by their pid files: whose log lines are theirs, and which
    has stopped, told once.

    A gateway's lines are those of its supervising process (the one its pid file
    names) and of the worker it forks. A worker is remembered once seen: its last
    lines (a failed app's end among them) come as a rule once it has ended, when it
    is no longer the supervisor's child, and are still the gateway's. It is
    forgotten at the supervisor's line of its end, after which nothing of it comes.
    """

    def __init__(self, terminal, gateways):
        """gateways: each gateway's pid file and the file its output goes to (None:
        the console, shown here)."""
        self.terminal = terminal
        self.gateways = gateways
        self.workers = {}
        self.workerless_since = {}
        self.told = set()

    def records(self):
        """Each gateway's process id, start time and output, as its pid file holds them."""
        found = {}
        for pid_file, output in self.gateways:
            try:
                with open(pid_file) as f:
                    pid, start = f.read().split()[:2]
                found[int(pid)] = (start, output)
            except (OSError, ValueError):
                pass
        return found

    def sent(self, text):
        """Whether a log message is one of a gateway's."""
        sender = re.search(r"\[(\d+)\]: ", text)
        if not sender:
            return False
        pid = int(sender.group(1))
        if pid in self.workers:
            return True
        supervisors = self.records()
        if pid in supervisors:
            return True
        parent = parent_of(pid)
        if parent in supervisors:
            self.workers[pid] = parent
            return True
        return False

    def logged_status(self, pid, status):
        for worker in [w for w, supervisor in self.workers.items() if supervisor == pid]:
            del self.workers[worker]
        # The supervisor's own word: 0 is a gateway that ends as it was asked to.
        if status != 0:
            self.tell(pid, status)
        else:
            self.told.add(pid)

    def look(self):
        now = time.monotonic()
        records = self.records()
        running = {pid for pid, (start, _) in records.items() if runs(pid, start)}
        found = children(running)
        if found is not None:
            self.workers.update(found)
        for pid in records:
            if pid in self.told or pid not in running or found is None or pid in found.values():
                self.workerless_since.pop(pid, None)
                continue
            since = self.workerless_since.setdefault(pid, now)
            if now - since >= STOPPED_AFTER:
                self.tell(pid, None)

    def tell(self, pid, status):
        if pid not in self.told:
            self.told.add(pid)
            self.terminal.say(stopped_text(status, self.records().get(pid, (None, None))[1]))


def take_log_socket(path):
    """The bound log socket (None when there is none to take) and the note to show."""
    if os.path.exists(path):
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            probe.connect(path)
            return None, "The gateway's log lines go to the system log (see journalctl -f or /var/log/syslog)."
        except OSError:
            return None, "Nothing listens on " + path + ": the gateway's log lines are lost."
        finally:
            probe.close()
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        sock.bind(path)
    except OSError as e:
        sock.close()
        return None, ("No system log daemon runs here and " + path + " cannot be made (" + e.strerror +
                      "): run the demo as root to see the gateway's log lines.")
    os.chmod(path, 0o666)
    return sock, "No system log daemon runs here: the gateway's log lines show below, marked \"log:\"."


class Terminal:
    """The standard output, shared by the gateway's output and the log lines."""

    def __init__(self, open_line_wait):
        self.open_line_wait = open_line_wait
        self.out = sys.stdout.buffer
        self.line_open = False
        self.last_output = 0.0
        self.held = []

    def output(self, data):
        self.out.write(data)
        self.out.flush()
        self.line_open = not data.endswith(b"\n")
        self.last_output = time.monotonic()

    def log(self, text):
        self.say("log: " + text)

    def say(self, line):
        self.held.append((line + "\n").encode("utf-8", "replace"))
        self.release()

    def wait(self):
        """Seconds until held log lines may end an unfinished line; None: no wait."""
        if not self.held:
            return None
        return max(0.0, self.last_output + self.open_line_wait - time.monotonic())

    def release(self, now=False):
        if not self.held:
            return
        if self.line_open and not now and self.wait() > 0:
            return
        if self.line_open:
            self.out.write(b"\n")
            self.line_open = False
        self.out.write(b"".join(self.held))
        self.out.flush()
        self.held = []


def show_log(sock, terminal, gateways):
    """Shows the next message of the log socket if a gateway sent it."""
    text = sock.recv(65536).decode("utf-8", "replace")
    if gateways.sent(text):
        terminal.log(re.sub(r"^<\d+>", "", text).rstrip("\n"))
        ended = re.search(r"\[(\d+)\]: .*Child process terminated with status: (-?\d+)", text)
        if ended:
            gateways.logged_status(int(ended.group(1)), int(ended.group(2)))


def main():
    args = sys.argv[1:]
    log_path, open_line_wait = LOG, OPEN_LINE_WAIT
    while args and args[0].startswith("--"):
        option = args.pop(0)
        if option.startswith("--socket="):
            log_path = option[len("--socket="):]
        elif option.startswith("--wait="):
            open_line_wait = float(option[len("--wait="):])
        else:
            print("demo_log.py: unknown option " + option, file=sys.stderr)
            return 2
    ready_file, console_path = args[0], args[1]
    # Each pid file, with the output file that follows it where there is one.
    gateway_args = []
    for arg in args[2:]:
        if arg.startswith("--output=") and gateway_args:
            gateway_args[-1] = (gateway_args[-1][0], arg[len("--output="):])
        else:
            gateway_args.append((arg, None))
    # Read and write: the FIFO stays open across the gateways that write into it,
    # and opening it waits for no writer.
    console = os.open(console_path, os.O_RDWR | os.O_NONBLOCK)
    # SIGTERM wakes the wait through a pipe of its own.
    stopping = []
    wake_read, wake_write = os.pipe()
    os.set_blocking(wake_write, False)
    signal.set_wakeup_fd(wake_write)
    for ending in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(ending, lambda *_: stopping.append(True))
    sock, note = take_log_socket(log_path)
    terminal = Terminal(open_line_wait)
    gateways = Gateways(terminal, gateway_args)
    try:
        ready(ready_file, note)
        sources = [console, wake_read] + ([sock] if sock else [])
        while not stopping:
            held = terminal.wait()
            readable, _, _ = select.select(sources, [], [], WATCH_EVERY if held is None else min(held, WATCH_EVERY))
            if console in readable:
                try:
                    data = os.read(console, 65536)
                except BlockingIOError:
                    data = b""
                if data:
                    terminal.output(data)
            if sock is not None and sock in readable:
                show_log(sock, terminal, gateways)
            gateways.look()
            terminal.release()
        # What is left, in the order it came as far as can be told.
        while True:
            try:
                data = os.read(console, 65536)
            except BlockingIOError:
                break
            if not data:
                break
            terminal.output(data)
        if sock is not None:
            sock.setblocking(False)
            try:
                while True:
                    show_log(sock, terminal, gateways)
            except BlockingIOError:
                pass
        terminal.release(now=True)
    except OSError:
        pass  # the terminal is gone
    finally:
        if sock is not None:
            os.unlink(log_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
