#!/usr/bin/python3
"""The simulated receiver's network front.

Listens on the box's public ports (telnet 23, FTP 21, web 80) and forwards
every byte to the real servers inside the box, which listen on inner ports of
the same address. It is where network faults are injected: the box's fault
file is read for every chunk, so faults set on a running box apply at once.
FTP passive replies (227, 229) are rewritten so that data connections pass
through here too.

Run by boxsim: boxproxy.py ADDR FAULT_FILE LOG_FILE PORT:INNER_PORT:KIND...
with KIND telnet, ftp or http.

Fault file lines ("key value"):
  telnet_drop_after N   cut a telnet connection once the box sent N bytes
  telnet_drop_on TEXT   cut a telnet connection right after the box sent TEXT
  ftp_drop_after N      cut an FTP data connection after N bytes
  ftp_drop_on TEXT      cut the FTP control connection after a reply with TEXT
  slow BYTES_PER_SECOND pace every connection to this rate
"""
import asyncio
import os
import re
import socket
import sys
import time

CHUNK = 65536
DROP_AFTER = {"telnet": "telnet_drop_after", "ftpdata": "ftp_drop_after"}
DROP_ON = {"telnet": "telnet_drop_on", "ftp": "ftp_drop_on"}


class Faults:
    def __init__(self, path):
        self.path = path
        self.stamp = None
        self.values = {}

    def get(self, key):
        try:
            st = os.stat(self.path)
            stamp = (st.st_mtime_ns, st.st_size)
        except FileNotFoundError:
            stamp = None
        if stamp != self.stamp:
            self.stamp = stamp
            self.values = {}
            if stamp:
                with open(self.path, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        line = line.rstrip("\n")
                        if line and not line.startswith("#"):
                            k, _, v = line.partition(" ")
                            self.values[k] = v
        return self.values.get(key)

    def number(self, key):
        v = self.get(key)
        try:
            return int(v) if v is not None else None
        except ValueError:
            return None


def tcp_option(writer, option):
    sock = writer.get_extra_info("socket")
    if sock is not None:
        try:
            sock.setsockopt(socket.IPPROTO_TCP, option, 1)
        except OSError:
            pass


def no_delay(writer):
    """Sends small writes at once: with Nagle's algorithm a reply waits for the
    peer's delayed acknowledgement of the previous one (40 ms and more)."""
    tcp_option(writer, socket.TCP_NODELAY)


def quick_ack(writer):
    """Acknowledges what was read at once. The box's servers do not turn
    Nagle's algorithm off, so each small write of theirs (the echo, then the
    prompt) waits for the acknowledgement of the one before, which Linux
    delays by 40 ms on a connection that only receives."""
    tcp_option(writer, socket.TCP_QUICKACK)


class Proxy:
    def __init__(self, addr, faults, log_path):
        self.addr = addr
        self.faults = faults
        self.log_path = log_path

    def log(self, text):
        with open(self.log_path, "a", encoding="utf-8") as f:
            f.write(f"{time.time():.3f} {text}\n")

    async def pace(self, n):
        rate = self.faults.number("slow")
        if rate and rate > 0:
            await asyncio.sleep(n / rate)

    async def pipe(self, kind, reader, writer, from_box, peer_writer, state):
        """Copies one direction; returns when either side ends or a fault cuts."""
        pending = b""
        try:
            while True:
                data = await reader.read(CHUNK if kind != "ftp" or not from_box else 4096)
                if not data:
                    break
                if from_box:
                    quick_ack(peer_writer)
                if kind == "ftp" and from_box:
                    pending += data
                    lines = pending.split(b"\n")
                    pending = lines.pop()
                    data = b"".join([await self.rewrite_reply(l + b"\n") for l in lines])
                    if not data:
                        continue
                state["bytes"] += len(data)
                cut = None
                limit = None
                if kind == "ftpdata" or (kind == "telnet" and from_box):
                    limit = self.faults.number(DROP_AFTER[kind])
                if limit is not None and state["bytes"] >= limit:
                    data = data[: max(0, len(data) - (state["bytes"] - limit))]
                    cut = f"after {limit} bytes"
                text = self.faults.get(DROP_ON[kind]) if from_box and kind in DROP_ON else None
                if text:
                    state["tail"] = (state["tail"] + data)[-(len(text) + CHUNK):]
                    at = state["tail"].find(text.encode())
                    if at >= 0:
                        keep = len(data) - (len(state["tail"]) - at - len(text))
                        data = data[: max(0, keep)]
                        cut = f"on {text!r}"
                await self.pace(len(data))
                if data:
                    writer.write(data)
                    await writer.drain()
                if cut:
                    self.log(f"{kind} dropped {cut}")
                    writer.transport.abort()
                    peer_writer.transport.abort()
                    return
        except (ConnectionError, OSError):
            pass
        finally:
            if kind == "ftp" and pending and not writer.is_closing():
                try:
                    writer.write(pending)
                except (ConnectionError, OSError):
                    pass
            try:
                writer.close()
            except (ConnectionError, OSError):
                pass

    async def rewrite_reply(self, line):
        """Points passive replies at a listener of ours that forwards to the box."""
        m = re.match(rb"227 (.*)\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)(.*)", line, re.S)
        if m:
            port = int(m.group(6)) * 256 + int(m.group(7))
            ours = await self.data_listener(port)
            h = self.addr.replace(".", ",")
            return b"227 %s(%s,%d,%d)%s" % (m.group(1), h.encode(), ours // 256, ours % 256, m.group(8))
        m = re.match(rb"229 (.*)\(\|\|\|(\d+)\|\)(.*)", line, re.S)
        if m:
            ours = await self.data_listener(int(m.group(2)))
            return b"229 %s(|||%d|)%s" % (m.group(1), ours, m.group(3))
        return line

    async def data_listener(self, box_port):
        done = asyncio.get_running_loop().create_future()

        async def accept(reader, writer):
            server.close()
            await self.bridge("ftpdata", reader, writer, box_port)
            if not done.done():
                done.set_result(None)

        server = await asyncio.start_server(accept, self.addr, 0)
        port = server.sockets[0].getsockname()[1]

        async def expire():
            await asyncio.sleep(60)
            server.close()

        asyncio.ensure_future(expire())
        return port

    async def bridge(self, kind, c_reader, c_writer, inner_port):
        no_delay(c_writer)
        try:
            b_reader, b_writer = await asyncio.open_connection(self.addr, inner_port)
        except OSError as e:
            self.log(f"{kind} can't reach the box: {e}")
            c_writer.transport.abort()
            return
        no_delay(b_writer)
        state = {"bytes": 0, "tail": b""}
        await asyncio.gather(
            self.pipe(kind, c_reader, b_writer, False, c_writer, {"bytes": 0, "tail": b""}),
            self.pipe(kind, b_reader, c_writer, True, b_writer, state),
        )

    async def serve(self, port, inner_port, kind):
        async def accept(reader, writer):
            await self.bridge(kind, reader, writer, inner_port)

        return await asyncio.start_server(accept, self.addr, port, reuse_address=True)


async def main(argv):
    addr, fault_file, log_file = argv[1:4]
    proxy = Proxy(addr, Faults(fault_file), log_file)
    servers = []
    for spec in argv[4:]:
        port, inner, kind = spec.split(":")
        servers.append(await proxy.serve(int(port), int(inner), kind))
    # Tell boxsim that every port listens.
    print("ready", flush=True)
    await asyncio.gather(*(s.serve_forever() for s in servers))


if __name__ == "__main__":
    try:
        asyncio.run(main(sys.argv))
    except KeyboardInterrupt:
        pass
