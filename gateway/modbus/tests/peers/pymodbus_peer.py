"""pymodbus masters against the gateway's slaves (the map of device/master.ini).

    pymodbus_peer.py tcp <port>       Modbus TCP
    pymodbus_peer.py rtu-tcp <port>   RTU frames inside TCP
    pymodbus_peer.py serial <device>  RTU on a serial line (a socat pseudo-terminal)
    pymodbus_peer.py stalled <port> <log> <ms>
                                      stalled clients: run against a gateway with
                                      a request limit of <ms>, whose log is <log>
    pymodbus_peer.py cap <port> <rtu port> <log>
                                      the connection cap: run against a gateway
                                      whose request and idle limits outlast the
                                      test, whose log is <log>

Run with Debian's /usr/bin/python3 and its python3-pymodbus. Exits 0 when every
check passed.
"""
import socket
import struct
import sys
import time

from pymodbus.client import ModbusSerialClient, ModbusTcpClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.pdu import ExceptionResponse

failures = []


def check(ok, what):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        failures.append(what)


def registers(client, address, count):
    rr = client.read_holding_registers(address, count, slave=1)
    return None if rr.isError() else list(rr.registers)


def exception_code(rr):
    return rr.exception_code if isinstance(rr, ExceptionResponse) else None


def words(fmt, value):
    raw = struct.pack(fmt, value)
    return [int.from_bytes(raw[i:i + 2], "big") for i in range(0, len(raw), 2)]


def value_of(fmt, regs):
    return struct.unpack(fmt, b"".join(r.to_bytes(2, "big") for r in regs))[0]


def conversions(client):
    check(registers(client, 0, 1) == [1234], "INT16")
    check(value_of(">i", registers(client, 20, 2)) == -100000, "INT32")
    check(registers(client, 22, 2) == [0x5678, 0x1234], "INT32 words swapped")
    check(value_of(">f", registers(client, 30, 2)) == 3.5, "FLOAT")
    # Bytes and words swapped: the IEEE single in little-endian byte order.
    check(value_of("<f", registers(client, 32, 2)) == -1.25, "FLOAT little-endian")
    check(value_of(">d", registers(client, 40, 4)) == -2.25, "DOUBLE")
    check(value_of(">8s", registers(client, 50, 4)) == b"ABCDEFGH", "STRING")
    rr = client.read_input_registers(0, 1, slave=1)
    check(not rr.isError() and rr.registers == [1234], "input register")
    rr = client.read_coils(0, 2, slave=1)
    check(not rr.isError() and rr.bits[:2] == [True, False], "coils")
    rr = client.read_discrete_inputs(0, 2, slave=1)
    check(not rr.isError() and rr.bits[:2] == [True, False], "discrete inputs")

    writes = [
        (2, [4321], "write INT16"),
        (2, list(range(100, 110)), "write 10 registers"),
        (20, words(">i", -7654321), "write INT32"),
        (22, [0x4567, 0x0123], "write INT32 words swapped"),
        (30, words(">f", -12.75), "write FLOAT"),
        (32, words("<f", 0.5), "write FLOAT little-endian"),
        (40, words(">d", 3.141592653589793), "write DOUBLE"),
        (50, words(">8s", b"WXYZ1234"), "write STRING"),
    ]
    for address, values, what in writes:
        rr = client.write_registers(address, values, slave=1)
        check(not rr.isError() and registers(client, address, len(values)) == values, what)
    rr = client.write_register(3, 77, slave=1)
    check(not rr.isError() and registers(client, 3, 1) == [77], "write single register")
    rr = client.write_coil(1, True, slave=1)
    check(not rr.isError() and client.read_coils(0, 2, slave=1).bits[:2] == [True, True], "write coil")
    rr = client.write_coils(0, [False, True], slave=1)
    check(not rr.isError() and client.read_coils(0, 2, slave=1).bits[:2] == [False, True], "write coils")

    # The values the map started with, for the next master.
    restore = [(2, [0] * 10), (20, words(">i", -100000)), (22, [0x5678, 0x1234]), (30, words(">f", 3.5)),
               (32, words("<f", -1.25)), (40, words(">d", -2.25)), (50, words(">8s", b"ABCDEFGH"))]
    for address, values in restore:
        check(not client.write_registers(address, values, slave=1).isError(), "restore %d" % address)
    check(not client.write_coils(0, [True, False], slave=1).isError(), "restore the coils")

    check(exception_code(client.read_holding_registers(100, 1, slave=1)) == 2, "exception 2: unmapped register")
    check(exception_code(client.write_register(1, 99, slave=1)) == 2, "exception 2: read-only tag")
    check(registers(client, 1, 1) == [7], "the read-only tag kept its value")
    check(exception_code(client.read_holding_registers(0, 126, slave=1)) == 3, "exception 3: 126 registers")
    check(exception_code(client.read_coils(0, 2001, slave=1)) == 3, "exception 3: 2001 coils")


def run_tcp(port, framer=None):
    kwargs = {"framer": framer} if framer else {}
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=5, **kwargs)
    check(client.connect(), "connect")
    conversions(client)
    client.close()


def run_serial(device):
    client = ModbusSerialClient(port=device, baudrate=19200, timeout=3)
    check(client.connect(), "open " + device)
    conversions(client)
    client.close()


def read_once(port, source=None, framer=None):
    kwargs = {"framer": framer} if framer else {}
    if source:
        kwargs["source_address"] = (source, 0)
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=30, retries=0, **kwargs)
    try:
        if not client.connect():
            return False
        return registers(client, 0, 1) == [1234]
    except Exception:  # a closed connection shows as an exception in some versions
        return False
    finally:
        client.close()


def closed_by_gateway(sock, seconds):
    sock.settimeout(seconds)
    try:
        return sock.recv(64) == b""
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True


def nothing_received(sock):
    """Whether the connection is open with nothing received on it."""
    try:
        sock.recv(1, socket.MSG_DONTWAIT)
        return False
    except BlockingIOError:
        return True
    except OSError:
        return False


def await_true(condition, seconds=60):
    until = time.monotonic() + seconds
    while not condition():
        if time.monotonic() >= until:
            return False
        time.sleep(0.005)
    return True


def unread_by_gateway(port, client):
    """The bytes that the gateway's end of the connection from the client's port has
    not read, from the kernel's table; None while it shows no such connection."""
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            local, remote, queues = fields[1], fields[2], fields[4]
            if int(local.split(":")[1], 16) == port and int(remote.split(":")[1], 16) == client:
                return int(queues.split(":")[1], 16)
    return None


def logged(log, text):
    """How many lines of the gateway's log hold text."""
    with open(log, errors="replace") as lines:
        return sum(text in line for line in lines)


def stalled_client(port):
    """A client that sends a header announcing 5 bytes and 2 of them, then stalls;
    and whether the gateway has read what it sent (so that it is in the middle of a
    request, and the daemon's listen backlog never overflows)."""
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(bytes.fromhex("000100000006010300"))
    client = s.getsockname()[1]
    return s, await_true(lambda: unread_by_gateway(port, client) == 0)


def run_stalled(port, log, limit_ms):
    # A begun frame must be whole within the request limit: the stalled clients are
    # let go, each with a log line that names the limit.
    stalled = []
    taken_in = True
    for _ in range(3):
        s, read = stalled_client(port)
        stalled.append(s)
        taken_in = taken_in and read
    check(taken_in, "the gateway reads what each stalled client sent")
    check(all(closed_by_gateway(s, 120) for s in stalled), "stalled clients are closed after the request limit")
    slow = "mbtcpsl: Slow connection closed: no whole request within %d ms" % limit_ms
    check(await_true(lambda: logged(log, slow) == 3), "each stalled client closed for the request limit")
    for s in stalled:
        s.close()
    check(read_once(port), "a master is served after them")


def run_cap(port, rtu_port, log):
    # 100 clients in the middle of a request hold every place for as long as the
    # test runs, however long a loaded machine takes to make them: the gateway's
    # limits outlast it. Each waits until the gateway has read what it sent.
    stalled = []
    taken_in = True
    for _ in range(100):
        s, read = stalled_client(port)
        stalled.append(s)
        taken_in = taken_in and read
    check(taken_in, "the gateway reads what each of 100 stalled clients sent")
    refused = "mbtcpsl: Connection closed: 100 connections are served already"
    extra = socket.create_connection(("127.0.0.1", port))
    check(closed_by_gateway(extra, 60) and await_true(lambda: logged(log, refused) == 1),
          "the 101st connection of the same address is closed at once")
    extra.close()
    master = socket.create_connection(("127.0.0.1", port))
    master.sendall(bytes.fromhex("000200000006010300000001"))
    check(closed_by_gateway(master, 60) and await_true(lambda: logged(log, refused) == 2),
          "no master of that address is served while 100 connections are open")
    master.close()
    check(all(nothing_received(s) for s in stalled), "the 100 stalled clients are still open meanwhile")
    check(logged(log, "Slow connection closed") == 0, "no connection was closed for its slowness")
    # A master of another address takes a place of the address that holds them all,
    # on the Modbus TCP port and on the RTU-in-TCP port, which shares the cap.
    check(read_once(port, "127.0.0.2"), "a master of another address is served")
    check(read_once(rtu_port, "127.0.0.2", ModbusRtuFramer), "an RTU master of another address is served")
    # The stalled clients gone, their places are free again.
    for s in stalled:
        s.close()
    served = False
    for _ in range(50):
        served = read_once(port)
        if served:
            break
        time.sleep(0.2)
    check(served, "a master is served again")


def main():
    mode, target = sys.argv[1], sys.argv[2]
    if mode == "tcp":
        run_tcp(int(target))
    elif mode == "rtu-tcp":
        run_tcp(int(target), ModbusRtuFramer)
    elif mode == "serial":
        run_serial(target)
    elif mode == "stalled":
        run_stalled(int(target), sys.argv[3], int(sys.argv[4]))
    elif mode == "cap":
        run_cap(int(target), int(sys.argv[3]), sys.argv[4])
    else:
        sys.exit(__doc__)
    print("%d failed" % len(failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
