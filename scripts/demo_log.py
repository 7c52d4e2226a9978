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
    demo_log.py [--socket=<path>] [--wait=<seconds>] <ready-file> <console> <pid-file>...
--socket names another log socket than /dev/log, --wait another time a log line
waits for an unfinished line than half a second (both for tests). The ready file is written once the console is open and the socket listens (or
once there is no socket to take). Each pid file holds a gateway's process id and
start time (the 22nd field of its /proc stat) once that gateway runs: the demo's
own, and the one zkreboot restarted. Only the lines of those processes and of their
children are shown, not those of other programs that log meanwhile. SIGTERM (or SIGHUP, the terminal
gone) ends it, after what the console still holds, and gives the socket back.

A gateway is a supervising process (the one its pid file names) and the worker it
forks, which runs the apps. When the worker ends with a status other than 0 (a line
of the start-up script or an app started with "&" failed), the supervisor, as on the
device, only blinks the status LED: nothing serves any more, and the terminal would
seem to hang. The listener says so once: at the supervisor's own log line of the
worker's status, or, where the log lines go elsewhere, once the supervisor has had
no worker for a few seconds.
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


def has_child(pid):
    try:
        names = os.listdir("/proc")
    except OSError:
        return True
    return any(name.isdigit() and parent_of(int(name)) == pid for name in names)


def status_meaning(status):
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
        return "exit code 1: a line of its start-up script or an app started with & failed, as the lines above say"
    return "exit code %d" % code


def stopped_text(status):
    if status is None:
        ended = ("a status other than 0 (exit code 1 when a line of its start-up script or an app started with & "
                 "failed, as the lines above say; the gateway's log line \"Child process terminated with status: "
                 "<n>\" gives it)")
    else:
        ended = "status %d (%s)" % (status, status_meaning(status))
    return ("The gateway has stopped: its worker process ended with " + ended + ". As on the device, its "
            "supervising process only blinks the status LED now, and nothing serves; Ctrl-C ends the demo.")


class Watch:
    """Tells once of each gateway whose worker has ended, leaving its supervisor."""

    def __init__(self, terminal, pid_files):
        self.terminal = terminal
        self.pid_files = pid_files
        self.workerless_since = {}
        self.told = set()

    def logged_status(self, pid, status):
        # The supervisor's own word: 0 is a gateway that ends as it was asked to.
        if status != 0:
            self.tell(pid, status)
        else:
            self.told.add(pid)

    def look(self):
        now = time.monotonic()
        for pid, start in records(self.pid_files):
            if pid in self.told or not runs(pid, start) or has_child(pid):
                self.workerless_since.pop(pid, None)
                continue
            since = self.workerless_since.setdefault(pid, now)
            if now - since >= STOPPED_AFTER:
                self.tell(pid, None)

    def tell(self, pid, status):
        if pid not in self.told:
            self.told.add(pid)
            self.terminal.say(stopped_text(status))


def records(pid_files):
    """Each gateway's process id and start time, as its pid file holds them."""
    found = set()
    for pid_file in pid_files:
        try:
            with open(pid_file) as f:
                pid, start = f.read().split()[:2]
            found.add((int(pid), start))
        except (OSError, ValueError):
            pass
    return found


def gateways(pid_files):
    found = set()
    for pid_file in pid_files:
        try:
            with open(pid_file) as f:
                found.add(int(f.read().split()[0]))
        except (OSError, ValueError, IndexError):
            pass
    return found


def from_gateway(text, pid_files):
    sender = re.search(r"\[(\d+)\]: ", text)
    if not sender:
        return False
    pid = int(sender.group(1))
    known = gateways(pid_files)
    return pid in known or parent_of(pid) in known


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


def show_log(sock, terminal, pid_files, watch):
    """Shows the next message of the log socket if the gateway sent it."""
    text = sock.recv(65536).decode("utf-8", "replace")
    if from_gateway(text, pid_files):
        terminal.log(re.sub(r"^<\d+>", "", text).rstrip("\n"))
        ended = re.search(r"\[(\d+)\]: .*Child process terminated with status: (-?\d+)", text)
        if ended:
            watch.logged_status(int(ended.group(1)), int(ended.group(2)))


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
    ready_file, console_path, pid_files = args[0], args[1], args[2:]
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
    watch = Watch(terminal, pid_files)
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
                show_log(sock, terminal, pid_files, watch)
            watch.look()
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
                    show_log(sock, terminal, pid_files, watch)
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
