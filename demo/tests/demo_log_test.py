"""The demo's terminal (scripts/demo_log.py): the gateway's output as it comes, and
each log line of the gateway between whole lines of it, never inside one.

    demo_log_test.py <demo_log.py>

The listener runs on a socket and a console FIFO of the test's own; the test is the
gateway: it writes the console and sends its log lines as syslog(3) does, with its
own process id.
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

LISTENER = sys.argv.pop(1) if len(sys.argv) > 1 else None


def await_true(check, seconds=30):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if check():
            return True
        time.sleep(0.05)
    return check()


class Terminal:
    """demo_log.py on a console and a socket of a temporary directory."""

    def __init__(self, wait, gateways=()):
        """gateways: further gateways' records ("<pid> <start time>"), or records
        with the file their output goes to."""
        self.dir = tempfile.TemporaryDirectory(prefix="kv3demolog.")
        d = self.dir.name
        self.socket_path = os.path.join(d, "log")
        self.ready = os.path.join(d, "ready")
        console = os.path.join(d, "console")
        os.mkfifo(console)
        pid_files = []
        for n, gateway in enumerate(["%d 0" % os.getpid()] + list(gateways)):
            record, output = gateway if isinstance(gateway, tuple) else (gateway, None)
            pid_files.append(os.path.join(d, "gateway%d.pid" % n))
            with open(pid_files[-1], "w") as f:
                f.write(record + "\n")
            if output:
                pid_files.append("--output=" + output)
        self.out_path = os.path.join(d, "out")
        self.out = open(self.out_path, "wb")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", LISTENER, "--socket=" + self.socket_path, "--wait=%g" % wait, self.ready, console]
            + pid_files + [os.path.join(d, "none.pid")], stdout=self.out)
        assert await_true(lambda: os.path.exists(self.ready) and os.path.getsize(self.ready) > 0), "not ready"
        self.console = os.open(console, os.O_WRONLY)
        self.log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.log.connect(self.socket_path)

    def write(self, data):
        os.write(self.console, data)

    def send(self, text, pid=None):
        self.log.send(("<30>Dec 15 09:00:00 KV3+[%d]: %s" % (pid or os.getpid(), text)).encode())

    def shown(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def end(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)
        os.close(self.console)
        self.log.close()
        self.out.close()
        text = self.shown()
        self.dir.cleanup()
        return text


class Supervisor:
    """A process that stands for a gateway's supervising process: with or without a
    worker (a child), and its record as the demo writes it."""

    def __init__(self, worker):
        command = "sleep 600 & wait" if worker else "exec sleep 600"
        self.process = subprocess.Popen(["/bin/sh", "-c", command])
        if worker:
            assert await_true(lambda: self.children()), "no worker"

    def children(self):
        return [name for name in os.listdir("/proc") if name.isdigit() and self.parent_of(int(name))]

    def parent_of(self, pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return int(f.read().rsplit(")", 1)[1].split()[1]) == self.process.pid
        except (OSError, ValueError, IndexError):
            return False

    def record(self, start=None):
        with open("/proc/%d/stat" % self.process.pid) as f:
            return "%d %s" % (self.process.pid, start or f.read().rsplit(")", 1)[1].split()[19])

    def end(self):
        for child in self.children():
            os.kill(int(child), signal.SIGKILL)
        self.process.kill()
        self.process.wait()


class DemoTerminal(unittest.TestCase):
    def test_a_gateway_whose_worker_has_ended_is_told_stopped_once(self):
        # Its worker gone: told with the status the supervisor logs, or without it
        # where no such line comes, and where the lines that say why are: above, or
        # in the file its output goes to (a gateway that zkreboot restarted). A
        # worker that runs, an end with status 0 and a record of another process
        # (its start time not the record's) are not told.
        logged, silent, restarted, serving, ended_well, other = (Supervisor(False), Supervisor(False),
                                                                 Supervisor(False), Supervisor(True),
                                                                 Supervisor(False), Supervisor(False))
        everyone = (logged, silent, restarted, serving, ended_well, other)
        told = b"The gateway has stopped: "
        t = None
        try:
            t = Terminal(wait=0.2, gateways=[logged.record(), silent.record(),
                                             (restarted.record(), "/run/hosts/127.0.0.1/gateway.log"),
                                             serving.record(), ended_well.record(), other.record(start="1")])
            t.send("{1} Child process terminated with status: 256", pid=logged.process.pid)
            t.send("{1} Child process terminated with status: 256", pid=restarted.process.pid)
            t.send("{1} Child process terminated with status: 0", pid=ended_well.process.pid)
            self.assertTrue(await_true(lambda: t.shown().count(told) >= 3, seconds=120), t.shown())
        finally:
            text = t.end() if t else b""
            for s in everyone:
                s.end()
        lines = [line for line in text.split(b"\n") if line.startswith(told)]
        self.assertEqual(lines, [
            told + b"its worker process ended with status 256 (exit code 1: a line of its start-up script or an app "
            b"started with & failed, as the lines above say). As on the device, its supervising process only "
            b"blinks the status LED now, and nothing serves; Ctrl-C ends the demo.",
            told + b"its worker process ended with status 256 (exit code 1: a line of its start-up script or an app "
            b"started with & failed, as the lines of its output /run/hosts/127.0.0.1/gateway.log say). As on the "
            b"device, its supervising process only blinks the status LED now, and nothing serves; Ctrl-C ends the "
            b"demo.",
            told + b"its worker process ended with a status other than 0 (exit code 1 when a line of its start-up "
            b"script or an app started with & failed, as the lines above say; the gateway's log line \"Child process "
            b"terminated with status: <n>\" gives it). As on the device, its supervising process only blinks the "
            b"status LED now, and nothing serves; Ctrl-C ends the demo."], text)

    def test_the_last_lines_of_a_worker_that_has_ended_are_shown(self):
        # A worker's last log lines (a failed app's "Terminated [49]") reach the
        # listener as a rule once the worker has ended, before its supervisor's line
        # of that end: they are still the gateway's.
        supervisor = subprocess.Popen(["/bin/sh", "-c", "sleep 600 & echo $!; wait $!; exec sleep 600"],
                                      stdout=subprocess.PIPE)
        worker = int(supervisor.stdout.readline())
        ended = b"log: Dec 15 09:00:00 KV3+[%d]: {2} xml: Terminated [49]\n" % worker
        t = None
        try:
            with open("/proc/%d/stat" % supervisor.pid) as f:
                start = f.read().rsplit(")", 1)[1].split()[19]
            t = Terminal(wait=0.2, gateways=["%d %s" % (supervisor.pid, start)])
            t.send("{2} xml: Started", pid=worker)
            self.assertTrue(await_true(lambda: b"xml: Started" in t.shown()), t.shown())
            os.kill(worker, signal.SIGKILL)
            self.assertTrue(await_true(lambda: not os.path.exists("/proc/%d" % worker)), "the worker runs on")
            t.send("{2} xml: Terminated [49]", pid=worker)
            t.send("{1} Child process terminated with status: 256", pid=supervisor.pid)
            self.assertTrue(await_true(lambda: b"The gateway has stopped" in t.shown()), t.shown())
        finally:
            text = t.end() if t else b""
            supervisor.kill()
            supervisor.wait()
            supervisor.stdout.close()
        self.assertIn(ended + b"log: Dec 15 09:00:00 KV3+[%d]: {1} Child process terminated with status: 256\n"
                      % supervisor.pid, text)

    def test_a_log_line_waits_for_the_end_of_the_gateways_line(self):
        t = Terminal(wait=600)
        t.write(b"\r\n1.rshell: ")
        self.assertTrue(await_true(lambda: t.shown().endswith(b"1.rshell: ")), t.shown())
        t.send("{7} inetd: Listening on port 5504")
        t.send("{7} from another program", pid=1)  # not the gateway's: not shown
        t.write(b"inetd -p= intercom &")
        self.assertTrue(await_true(lambda: t.shown().endswith(b"intercom &")), t.shown())
        t.write(b"\r\n1.rshell: db -l\r\n")
        t.send("{8} db: Started")
        self.assertTrue(await_true(lambda: t.shown().endswith(b"db: Started\n")), t.shown())
        self.assertEqual(t.end(), b"\r\n1.rshell: inetd -p= intercom &\r\n1.rshell: db -l\r\n"
                                  b"log: Dec 15 09:00:00 KV3+[%d]: {7} inetd: Listening on port 5504\n"
                                  b"log: Dec 15 09:00:00 KV3+[%d]: {8} db: Started\n" % (os.getpid(), os.getpid()))

    def test_a_line_left_unfinished_is_ended_before_a_log_line(self):
        t = Terminal(wait=0.2)
        t.write(b"1.rshell: ")
        self.assertTrue(await_true(lambda: t.shown() == b"1.rshell: "), t.shown())
        t.send("{7} rshell: Started")
        self.assertTrue(await_true(lambda: t.shown().endswith(b"rshell: Started\n")), t.shown())
        t.write(b"hist\r\n")
        self.assertEqual(t.end(), b"1.rshell: \nlog: Dec 15 09:00:00 KV3+[%d]: {7} rshell: Started\nhist\r\n"
                         % os.getpid())

    def test_what_the_console_holds_at_the_end_is_shown_and_the_socket_given_back(self):
        t = Terminal(wait=600)
        t.write(b"1.rshell: ")
        t.send("{7} last words")
        socket_path = t.socket_path
        text = t.end()
        self.assertEqual(text, b"1.rshell: \nlog: Dec 15 09:00:00 KV3+[%d]: {7} last words\n" % os.getpid())
        self.assertFalse(os.path.exists(socket_path))


if __name__ == "__main__":
    unittest.main()
