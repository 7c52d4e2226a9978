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
once there is no socket to take). Each pid file holds a gateway's process id (its
first word) once that gateway runs: the demo's own, and the one zkreboot
restarted. Only the lines of those processes and of their children are shown, not
those of other programs that log meanwhile. SIGTERM (or SIGHUP, the terminal
gone) ends it, after what the console still holds, and gives the socket back.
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


def ready(path, note):
    with open(path, "w") as f:
        f.write(note + "\n")


def parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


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
        self.held.append(("log: " + text + "\n").encode("utf-8", "replace"))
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


def show_log(sock, terminal, pid_files):
    """Shows the next message of the log socket if the gateway sent it."""
    text = sock.recv(65536).decode("utf-8", "replace")
    if from_gateway(text, pid_files):
        terminal.log(re.sub(r"^<\d+>", "", text).rstrip("\n"))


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
    try:
        ready(ready_file, note)
        sources = [console, wake_read] + ([sock] if sock else [])
        while not stopping:
            readable, _, _ = select.select(sources, [], [], terminal.wait())
            if console in readable:
                try:
                    data = os.read(console, 65536)
                except BlockingIOError:
                    data = b""
                if data:
                    terminal.output(data)
            if sock is not None and sock in readable:
                show_log(sock, terminal, pid_files)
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
                    show_log(sock, terminal, pid_files)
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
