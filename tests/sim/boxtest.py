"""Helpers for the simulator's tests: a box per test class on an address from
the shared pool, a small telnet client that speaks like the desktop program's,
and curl for FTP and HTTP."""
import fcntl
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
BOXSIM = os.path.join(REPO, "sim", "boxsim")
BUILD = os.environ.get("BOXSIM_BUILD", os.path.join(REPO, "build"))

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240

# The address pool every test process shares, the C++ tests too
# (tests/support/SimAddress.h): a lock file per address, held with flock.
POOL_FOLDER = "/tmp/brindlewick-sim-addresses"
POOL = [f"127.0.2.{n}" for n in range(1, 65)]
BOX_PORTS = (23, 21, 80, 2323, 2121, 8080)


def boxsim(command, *args, check=True, timeout=60, text=True):
    # Options before the arguments: after exec's "--" they would be the command's.
    return subprocess.run([BOXSIM, command, "--build", BUILD, *args], check=check, timeout=timeout,
                          capture_output=True, text=text)


def listening(addr, port):
    try:
        socket.create_connection((addr, port), 1).close()
        return True
    except OSError:
        return False


class AddressLease:
    """A loopback address of the pool nobody else holds and nothing listens on."""

    def __init__(self, timeout=120):
        try:
            os.mkdir(POOL_FOLDER, 0o777)
            os.chmod(POOL_FOLDER, 0o1777)
        except FileExistsError:
            pass
        first = os.getpid() % len(POOL)
        end = time.time() + timeout
        while True:
            for addr in POOL[first:] + POOL[:first]:
                fd = os.open(os.path.join(POOL_FOLDER, addr + ".lock"), os.O_RDONLY | os.O_CREAT | os.O_CLOEXEC, 0o644)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    if not any(listening(addr, p) for p in BOX_PORTS):
                        self.fd, self.addr = fd, addr
                        return
                except BlockingIOError:
                    pass
                os.close(fd)
            if time.time() > end:
                raise AssertionError(f"can't lease a simulator address: every lock in {POOL_FOLDER} is held")
            time.sleep(0.2)

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class Box:
    """A box on an address leased from the pool until remove()."""

    def __init__(self, model="dm500", *options):
        self.lease = AddressLease()
        self.addr = self.lease.addr
        self.model = model
        self.options = list(options)
        self.state = tempfile.mkdtemp(prefix="boxsim-test-")

    def start(self):
        r = boxsim("start", "--model", self.model, "--addr", self.addr, "--state", self.state, *self.options,
                   check=False)
        if r.returncode != 0:
            raise AssertionError(f"box did not start: {r.stdout}{r.stderr}")
        return self

    def stop(self):
        boxsim("stop", "--state", self.state, check=False)

    def remove(self):
        self.stop()
        shutil.rmtree(self.state, ignore_errors=True)
        self.lease.release()

    def run(self, command, *args, **kw):
        return boxsim(command, "--state", self.state, *args, **kw)

    def sh(self, script, timeout=30):
        """Runs a shell line inside the box (not through telnet)."""
        return self.run("exec", "--", "/bin/sh", "-c", script, timeout=timeout)

    def fault(self, *args):
        self.run("fault", *args)

    def status(self):
        return self.run("status", check=False).stdout.strip()

    def boots(self):
        """How many times the box booted so far."""
        with open(os.path.join(self.state, "run", "boot.log")) as f:
            return sum(1 for line in f if line.split()[1:] == ["boot"])

    def wait_up(self, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            if self.status().startswith("running"):
                try:
                    with socket.create_connection((self.addr, 23), 1) as s:
                        s.settimeout(2)
                        if b"login" in read_until_text(s, b"login", 2):
                            return
                except OSError:
                    pass
            time.sleep(0.2)
        raise AssertionError(f"box {self.addr} did not come back: {self.status()}")

    def ftp_url(self, path, user="root", password="tulipcat"):
        return f"ftp://{user}:{password}@{self.addr}{path}"

    def curl(self, *args, check=True):
        return subprocess.run(["curl", "-sS", "--max-time", "30", *args], capture_output=True, check=check)


def read_until_text(sock, text, timeout):
    data = b""
    end = time.time() + timeout
    while text not in data and time.time() < end:
        r, _, _ = select.select([sock], [], [], max(0, end - time.time()))
        if not r:
            break
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


class Telnet:
    """Refuses every option but the server's echo and go-ahead suppression,
    like the desktop program's client (terminal type VT100, no local echo)."""

    def __init__(self, addr, port=23, timeout=5):
        self.sock = socket.create_connection((addr, port), timeout)
        self.buf = b""
        self.closed = False

    def close(self):
        self.sock.close()

    def _feed(self, data):
        out = bytearray()
        i = 0
        while i < len(data):
            b = data[i]
            if b == IAC and i + 1 < len(data):
                cmd = data[i + 1]
                if cmd in (DO, DONT, WILL, WONT) and i + 2 < len(data):
                    opt = data[i + 2]
                    if cmd == DO:
                        reply = WILL if opt == 24 else WONT
                    elif cmd == WILL:
                        reply = DO if opt in (1, 3) else DONT
                    else:
                        reply = None
                    if reply:
                        self.sock.sendall(bytes([IAC, reply, opt]))
                    i += 3
                    continue
                if cmd == SB:
                    end = data.find(bytes([IAC, SE]), i)
                    if data[i + 2] == 24:  # terminal type asked
                        self.sock.sendall(bytes([IAC, SB, 24, 0]) + b"VT100" + bytes([IAC, SE]))
                    i = len(data) if end < 0 else end + 2
                    continue
                if cmd == IAC:
                    out.append(IAC)
                i += 2
                continue
            out.append(b)
            i += 1
        return bytes(out)

    def read_until(self, pattern, timeout=5):
        """Text up to and including pattern (bytes or regex); raises on time-out or close."""
        end = time.time() + timeout
        rx = re.compile(pattern) if isinstance(pattern, bytes) else pattern
        while True:
            m = rx.search(self.buf)
            if m:
                text, self.buf = self.buf[: m.end()], self.buf[m.end():]
                return text
            left = end - time.time()
            if left <= 0:
                raise TimeoutError(f"no {pattern!r} in {self.buf!r}")
            r, _, _ = select.select([self.sock], [], [], left)
            if r:
                chunk = self.sock.recv(4096)
                if not chunk:
                    self.closed = True
                    raise ConnectionError(f"connection closed; got {self.buf!r}")
                self.buf += self._feed(chunk)

    def send(self, line):
        self.sock.sendall(line.encode() + b"\r")

    def login(self, user="root", password="tulipcat"):
        self.read_until(b"login")
        self.send(user)
        if password is not None:
            self.read_until(b"Password")
            self.send(password)
        self.read_until(rb"[#$>] $")
        self.send('PS1="KX>"')
        self.read_until(b"\r\nKX>")
        return self

    def run(self, command, timeout=10):
        """Output of a command line, without the echoed line and the prompt."""
        self.send(command)
        text = self.read_until(b"KX>", timeout).decode(errors="replace")
        lines = text.replace("\r", "").split("\n")
        return "\n".join(lines[1:-1]) + ("\n" if len(lines) > 2 else "")


def read_png(path):
    """(width, height, rows of (r, g, b) or (r, g, b, a)) of an 8-bit RGB or RGBA PNG without interlace,
    checking every chunk's CRC."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert zlib.crc32(kind + body) == crc, f"bad CRC in {kind}"
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    n = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), width * n
    rows, above = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride if kind else 0):
            a = line[i - n] if i >= n else 0
            b, c = above[i], above[i - n] if i >= n else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + n]) for x in range(0, stride, n)])
        above = line
    return width, height, rows


class BoxTest(unittest.TestCase):
    """A box started once for the class; MODEL and OPTIONS say which."""
    MODEL = "dm500"
    OPTIONS = ()

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("the simulator needs root")
        cls.box = Box(cls.MODEL, *cls.OPTIONS)
        try:
            cls.box.start()
        except BaseException:
            cls.box.remove()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.box.remove()

    def telnet(self, **kw):
        t = Telnet(self.box.addr)
        self.addCleanup(t.close)
        return t.login(**kw)
