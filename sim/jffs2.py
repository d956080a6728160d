#!/usr/bin/env python3
"""The box's data partition as files: a JFFS2 image read into a folder, and a
folder written back as a JFFS2 image.

The host's kernel can't mount JFFS2, so the simulator extracts the partition
when the box mounts it and builds it again at unmount.

    jffs2.py extract IMAGE DIR
    jffs2.py build DIR IMAGE --size BYTES --eraseblock BYTES [--big-endian]

Extraction reads the image the way a mounting kernel does: nodes whose CRCs
fail are ignored, the highest version of a name or of a byte range wins, and
a name that nothing readable stands behind is left out.
"""
import argparse
import os
import stat
import struct
import subprocess
import sys
import tempfile
import zlib

MKFS = "/usr/sbin/mkfs.jffs2"
PAGE_SIZE = 4096

MAGIC = 0x1985
NODE_ACCURATE = 0x2000
COMPAT_MASK = 0xC000
FEATURE_INCOMPAT = 0xC000
DIRENT = 0xE001
INODE = 0xE002
XATTR = 0xE008
XREF = 0xE009

HEADER_SIZE = 12
DIRENT_SIZE = 40
INODE_SIZE = 68

COMPR_NONE, COMPR_ZERO, COMPR_RTIME, COMPR_ZLIB = 0x00, 0x01, 0x02, 0x06
COMPR_NAMES = {0x03: "rubinmips", 0x04: "copy", 0x05: "dynrubin", 0x07: "lzo"}

ROOT_INO = 1


class Jffs2Error(Exception):
    pass


def crc32(data):
    """The kernel's crc32(0, ...): no inversion before or after, unlike zlib's."""
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def pad4(n):
    return (n + 3) & ~3


class Dirent:
    __slots__ = ("pino", "version", "ino", "type", "name", "offset")

    def __init__(self, pino, version, ino, type_, name, offset):
        self.pino, self.version, self.ino, self.type = pino, version, ino, type_
        self.name, self.offset = name, offset


class DataNode:
    __slots__ = ("ino", "version", "mode", "uid", "gid", "isize", "atime", "mtime", "ctime",
                 "start", "dsize", "compr", "data", "offset")

    def __init__(self, fields, data, offset):
        (self.ino, self.version, self.mode, self.uid, self.gid, self.isize, self.atime,
         self.mtime, self.ctime, self.start, self.dsize, self.compr) = fields
        self.data, self.offset = data, offset


def _endianness(data):
    """The byte order of the first node whose header checks, None for an image without one."""
    best = None
    for e in (">", "<"):
        ofs = _next_header(data, 0, e)
        if ofs is not None and (best is None or ofs < best[0]):
            best = (ofs, e)
    return best and best[1]


def _header_ok(data, ofs, e):
    _, nodetype, totlen, hdr_crc = struct.unpack_from(e + "HHII", data, ofs)
    # An obsoleted node had its ACCURATE bit cleared after the CRC was taken.
    return crc32(struct.pack(e + "HHI", MAGIC, nodetype | NODE_ACCURATE, totlen)) == hdr_crc


def _next_header(data, ofs, e):
    """Offset of the next 4-aligned node header at or after ofs whose CRC checks.

    The kernel steps 4 bytes past anything that is not a good header; jumping
    from magic to magic lands on the same offsets, only faster."""
    magic = struct.pack(e + "H", MAGIC)
    end = len(data) - HEADER_SIZE
    while True:
        ofs = data.find(magic, ofs)
        if ofs < 0 or ofs > end:
            return None
        if ofs & 3:
            ofs = pad4(ofs)
        elif _header_ok(data, ofs, e):
            return ofs
        else:
            ofs += 4


def scan(data):
    """The image's readable nodes: (byte order, dirents, inode nodes).

    Raises Jffs2Error for a node type that a kernel would refuse to mount."""
    data = bytes(data)
    e = _endianness(data)
    dirents, inodes = [], []
    if e is None:
        return None, dirents, inodes
    hdr = struct.Struct(e + "HHI")
    dirent_fields = struct.Struct(e + "IIIIBB2xII")
    inode_fields = struct.Struct(e + "IIIHHIIIIIIIBBHII")
    ofs = 0
    while True:
        ofs = _next_header(data, ofs, e)
        if ofs is None:
            break
        _, nodetype, totlen = hdr.unpack_from(data, ofs)
        if totlen < HEADER_SIZE or ofs + totlen > len(data):
            ofs += 4
            continue
        node = data[ofs:ofs + totlen]
        if not nodetype & NODE_ACCURATE:
            pass
        elif nodetype == DIRENT:
            d = _dirent(node, dirent_fields, ofs)
            if d:
                dirents.append(d)
        elif nodetype == INODE:
            n = _inode(node, inode_fields, ofs)
            if n:
                inodes.append(n)
        elif nodetype in (XATTR, XREF):
            pass  # extended attributes are not kept in the folder
        elif nodetype & COMPAT_MASK == FEATURE_INCOMPAT:
            raise Jffs2Error(f"node type 0x{nodetype:04x} at 0x{ofs:x} is not known; a kernel would not mount this")
        # Cleanmarkers, padding, summaries and other compatible nodes hold no files.
        ofs += pad4(totlen)
    return e, dirents, inodes


def _dirent(node, fields, ofs):
    if len(node) < DIRENT_SIZE:
        return None
    pino, version, ino, _mctime, nsize, type_, node_crc, name_crc = fields.unpack_from(node, 12)
    if crc32(node[:DIRENT_SIZE - 8]) != node_crc or DIRENT_SIZE + nsize > len(node):
        return None
    name = node[DIRENT_SIZE:DIRENT_SIZE + nsize]
    if crc32(name) != name_crc:
        return None
    name = name.split(b"\0", 1)[0]  # the kernel cuts a name at a zero byte
    return Dirent(pino, version, ino, type_, name, ofs)


def _inode(node, fields, ofs):
    if len(node) < INODE_SIZE:
        return None
    f = fields.unpack_from(node, 12)
    (ino, version, mode, uid, gid, isize, atime, mtime, ctime, start, csize, dsize, compr,
     _usercompr, _flags, data_crc, node_crc) = f
    if crc32(node[:INODE_SIZE - 8]) != node_crc or INODE_SIZE + csize > len(node) or ino == 0:
        return None
    data = node[INODE_SIZE:INODE_SIZE + csize]
    if crc32(data) != data_crc:
        return None
    return DataNode((ino, version, mode, uid, gid, isize, atime, mtime, ctime, start, dsize, compr),
                    data, ofs)


def _rtime(src, dsize):
    # Pairs of a byte and how many bytes to repeat from after that byte's last
    # occurrence. Written for speed: it is the one decoder run in Python.
    out = bytearray()
    positions = [0] * 256
    outpos = 0
    pairs = iter(src)
    for value, repeat in zip(pairs, pairs):
        out.append(value)
        outpos += 1
        back = positions[value]
        positions[value] = outpos
        if repeat:
            if back + repeat <= outpos:
                out += out[back:back + repeat]
            else:  # the run overlaps what it writes: the bytes since back, again and again
                seg = out[back:outpos]
                out += (seg * (repeat // len(seg) + 1))[:repeat]
            outpos += repeat
    if outpos < dsize:
        raise ValueError("rtime data ends early")
    return bytes(out[:dsize])


def _zlib(src, dsize):
    # Like the kernel: a zlib header is skipped and the stream read raw, so the
    # trailing Adler-32 is never asked for.
    if len(src) >= 2 and src[0] & 0x0F == 8 and ((src[0] << 8) | src[1]) % 31 == 0:
        d = zlib.decompressobj(-15)
        src = src[2:]
    else:
        d = zlib.decompressobj()
    return d.decompress(src, dsize)


def _node_data(node, path):
    """The node's bytes, uncompressed."""
    try:
        if node.compr == COMPR_NONE:
            out = node.data
        elif node.compr == COMPR_ZERO:
            out = bytes(node.dsize)
        elif node.compr == COMPR_RTIME:
            out = _rtime(node.data, node.dsize)
        elif node.compr == COMPR_ZLIB:
            out = _zlib(node.data, node.dsize)
        else:
            name = COMPR_NAMES.get(node.compr, f"type {node.compr}")
            raise Jffs2Error(f"inode {node.ino} ({_show(path)}): {name} compression is not supported")
    except (ValueError, zlib.error) as err:
        raise Jffs2Error(f"inode {node.ino} ({_show(path)}): node at 0x{node.offset:x} does not decompress: {err}")
    if len(out) != node.dsize:
        raise Jffs2Error(f"inode {node.ino} ({_show(path)}): node at 0x{node.offset:x} holds "
                         f"{len(out)} bytes, not {node.dsize}")
    return out


def _show(path):
    return "/" + os.fsdecode(path) if path else "/"


class File:
    """One inode as a mount shows it."""

    def __init__(self, ino, latest):
        self.ino = ino
        self.mode = latest.mode
        self.uid, self.gid = latest.uid, latest.gid
        self.atime, self.mtime = latest.atime, latest.mtime
        self.data = b""
        self.rdev = 0


def _read_file(ino, nodes, path, e):
    """The inode from its nodes (version order), None when the kernel could not read it."""
    latest = nodes[-1]
    f = File(ino, latest)
    kind = stat.S_IFMT(latest.mode)
    if kind in (stat.S_IFREG, stat.S_IFLNK):
        buf = bytearray()
        for n in nodes:
            if n.dsize == 0:
                continue
            data = _node_data(n, path)
            end = n.start + n.dsize
            if len(buf) < end:
                buf.extend(bytes(end - len(buf)))
            buf[n.start:end] = data
        # As the kernel truncates its fragment tree: to the latest isize, and
        # never past the last byte a node still holds.
        del buf[latest.isize:]
        f.data = bytes(buf)
    elif kind in (stat.S_IFCHR, stat.S_IFBLK):
        dev = _node_data(latest, path)
        if len(dev) == 2:
            v = struct.unpack(e + "H", dev)[0]
            f.rdev = os.makedev((v >> 8) & 0xFF, v & 0xFF)
        elif len(dev) == 4:
            v = struct.unpack(e + "I", dev)[0]
            f.rdev = os.makedev((v & 0xFFF00) >> 8, (v & 0xFF) | ((v >> 12) & 0xFFF00))
        else:
            return None
    elif kind not in (stat.S_IFDIR, stat.S_IFIFO, stat.S_IFSOCK):
        return None
    return f


def read_tree(data):
    """The files of an image: (root, entries), entries a list of (path, File) with
    parents before their children; root is None when the image has no node for
    the top folder, and paths are bytes relative to it."""
    e, dirents, inodes = scan(data)
    by_ino = {}
    for n in sorted(inodes, key=lambda n: (n.version, n.offset)):
        by_ino.setdefault(n.ino, []).append(n)
    children = {}
    for d in sorted(dirents, key=lambda d: (d.version, d.offset)):
        children.setdefault(d.pino, {})[d.name] = d  # the highest version of a name wins

    def load(ino, path):
        nodes = by_ino.get(ino)
        if nodes:
            return _read_file(ino, nodes, path, e)
        if ino in children:
            # No readable node but names below it: the kernel shows a folder.
            latest = DataNode((ino, 0, stat.S_IFDIR | 0o755, 0, 0, 0, 0, 0, 0, 0, 0, 0), b"", 0)
            return File(ino, latest)
        return None

    root = None
    if ROOT_INO in by_ino:
        root = load(ROOT_INO, b"")
        if root is not None and not stat.S_ISDIR(root.mode):
            root = None
    entries = []
    seen_dirs = {ROOT_INO}
    loaded = {}
    stack = [(ROOT_INO, b"")]
    while stack:
        dir_ino, dir_path = stack.pop()
        names = children.get(dir_ino, {})
        for name in sorted(names, reverse=True):
            d = names[name]
            if d.ino == 0 or not name or name in (b".", b"..") or b"/" in name:
                continue
            path = dir_path + b"/" + name if dir_path else name
            if d.ino not in loaded:
                loaded[d.ino] = load(d.ino, path)
            f = loaded[d.ino]
            if f is None:
                continue
            if stat.S_ISDIR(f.mode):
                if d.ino in seen_dirs:
                    continue  # a folder's second name, or a loop: its files are written once
                seen_dirs.add(d.ino)
                stack.append((d.ino, path))
            entries.append((path, f))
    entries.sort(key=lambda pf: pf[0].split(b"/"))
    return root, entries


def extract(image, dest):
    """Write the files of IMAGE (a path or the image's bytes) into the folder
    dest, which must be empty or missing."""
    if isinstance(image, (bytes, bytearray, memoryview)):
        data = bytes(image)
    else:
        with open(image, "rb") as fh:
            data = fh.read()
    root, entries = read_tree(data)
    dest = os.fsencode(dest)
    os.makedirs(dest, exist_ok=True)
    if os.listdir(dest):
        raise Jffs2Error(f"{os.fsdecode(dest)} is not empty")
    as_root = os.geteuid() == 0
    first_path = {}
    made = []
    for path, f in entries:
        full = os.path.join(dest, path)
        kind = stat.S_IFMT(f.mode)
        try:
            if f.ino in first_path:
                os.link(first_path[f.ino], full, follow_symlinks=False)
                continue
            if kind == stat.S_IFDIR:
                os.mkdir(full, 0o700)
            elif kind == stat.S_IFREG:
                fd = os.open(full, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
                with os.fdopen(fd, "wb") as fh:
                    fh.write(f.data)
            elif kind == stat.S_IFLNK:
                os.symlink(f.data, full)
            elif kind == stat.S_IFIFO:
                os.mkfifo(full, 0o600)
            else:
                os.mknod(full, kind | 0o600, f.rdev)
        except OSError as err:
            raise Jffs2Error(f"cannot create {_show(path)}: {err.strerror}")
        first_path[f.ino] = full
        made.append((full, f))
    if root is not None:
        made.insert(0, (dest, root))
    # Children before their folder: without root, a folder we may not search
    # would keep us from its children.
    for full, f in reversed(made):
        link = stat.S_ISLNK(f.mode)
        if as_root:
            os.chown(full, f.uid, f.gid, follow_symlinks=False)
        if not link:
            os.chmod(full, stat.S_IMODE(f.mode))  # after chown, which drops set-id bits
        os.utime(full, ns=(f.atime * 10**9, f.mtime * 10**9), follow_symlinks=False)


def build(src, image, size, eraseblock, big_endian=False, squash_owners=None, mkfs=MKFS):
    """Write the folder src as a JFFS2 image of exactly size bytes into the file image.

    Owners are kept when we run as root, as extract() gives them back then;
    otherwise every file belongs to root, as on the box."""
    if eraseblock <= 0 or size <= 0 or size % eraseblock:
        raise Jffs2Error(f"partition size {size} is not a whole number of {eraseblock}-byte erase blocks")
    if not os.path.isdir(src):
        raise Jffs2Error(f"{src} is not a folder")
    if squash_owners is None:
        squash_owners = os.geteuid() != 0
    out_dir = os.path.dirname(os.path.abspath(image))
    fd, tmp = tempfile.mkstemp(prefix=".jffs2-", dir=out_dir)
    os.close(fd)
    try:
        cmd = [mkfs, "--root", src, "--output", tmp,
               "--big-endian" if big_endian else "--little-endian",
               f"--eraseblock={eraseblock}", f"--pagesize={PAGE_SIZE}", f"--pad={size}",
               "--disable-compressor=lzo"]
        if squash_owners:
            cmd.append("--squash-uids")
        run = subprocess.run(cmd, capture_output=True, text=True, errors="replace")
        if run.returncode != 0:
            msg = " ".join(run.stderr.split()) or f"exit status {run.returncode}"
            raise Jffs2Error(f"mkfs.jffs2 failed: {msg}")
        used = os.path.getsize(tmp)
        if used > size:
            raise Jffs2Error(f"{src} holds too much: its image takes {used} bytes, the partition has {size}")
        os.replace(tmp, image)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(2, f"jffs2: {message}\n")


def _bytes(text):
    return int(text, 0)


def main(argv=None):
    p = _Parser(prog="jffs2.py", description="JFFS2 images of the box's data partition")
    sub = p.add_subparsers(dest="command", required=True)
    x = sub.add_parser("extract", help="write the files of IMAGE into the empty folder DIR")
    x.add_argument("image")
    x.add_argument("dir")
    b = sub.add_parser("build", help="write DIR as a JFFS2 image of the partition's size")
    b.add_argument("dir")
    b.add_argument("image")
    b.add_argument("--size", type=_bytes, required=True)
    b.add_argument("--eraseblock", type=_bytes, required=True)
    b.add_argument("--big-endian", action="store_true")
    args = p.parse_args(argv)
    try:
        if args.command == "extract":
            extract(args.image, args.dir)
        else:
            build(args.dir, args.image, args.size, args.eraseblock, args.big_endian)
    except (Jffs2Error, OSError) as err:
        msg = str(err) if isinstance(err, Jffs2Error) else f"{err.filename or ''}: {err.strerror}"
        print(f"jffs2: {msg}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
