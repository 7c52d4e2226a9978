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

    def __init__(self, wait):
        self.dir = tempfile.TemporaryDirectory(prefix="kv3demolog.")
        d = self.dir.name
        self.socket_path = os.path.join(d, "log")
        self.ready = os.path.join(d, "ready")
        console = os.path.join(d, "console")
        os.mkfifo(console)
        pid_file = os.path.join(d, "gateway.pid")
        with open(pid_file, "w") as f:
            f.write("%d 0\n" % os.getpid())
        self.out_path = os.path.join(d, "out")
        self.out = open(self.out_path, "wb")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", LISTENER, "--socket=" + self.socket_path, "--wait=%g" % wait, self.ready, console,
             pid_file, os.path.join(d, "none.pid")], stdout=self.out)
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


class DemoTerminal(unittest.TestCase):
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
