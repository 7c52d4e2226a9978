"""Shows the demo gateway's log lines on a machine without a system log daemon.

The gateway logs through syslog(3) to the socket /dev/log. Where no daemon listens
there, the lines go nowhere: this listener takes the socket for as long as it runs,
prints every message without its priority prefix, and removes the socket at its
end. Where a daemon listens, it only says where the lines go and ends.

Run with Debian's /usr/bin/python3: demo_log.py <ready-file> <pid-file>... The
ready file is written once the socket listens (or once there is nothing to do).
Each pid file holds a gateway's process id (its first word) once that gateway
runs: the demo's own, and the one zkreboot restarted. Only the lines of those
processes and of their children are shown, not those of other programs that log
meanwhile.
"""
import os
import re
import signal
import socket
import sys

LOG = "/dev/log"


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


def main():
    ready_file, pid_files = sys.argv[1], sys.argv[2:]
    if os.path.exists(LOG):
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            probe.connect(LOG)
            note = "The gateway's log lines go to the system log (see journalctl -f or /var/log/syslog)."
        except OSError:
            note = "Nothing listens on " + LOG + ": the gateway's log lines are lost."
        ready(ready_file, note)
        return 0
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        sock.bind(LOG)
    except OSError as e:
        ready(ready_file, "No system log daemon runs here and " + LOG + " cannot be made (" + e.strerror +
              "): run the demo as root to see the gateway's log lines.")
        return 0

    def stop(*_):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    try:
        os.chmod(LOG, 0o666)
        ready(ready_file, "No system log daemon runs here: the gateway's log lines show below, marked \"log:\".")
        while True:
            text = sock.recv(65536).decode("utf-8", "replace")
            if from_gateway(text, pid_files):
                print("log: " + re.sub(r"^<\d+>", "", text).rstrip("\n"), flush=True)
    finally:
        os.unlink(LOG)
    return 0


if __name__ == "__main__":
    sys.exit(main())
