#!/usr/bin/python3
"""squashfs3.py DIR FILE: a big-endian squashfs 3.1 file system of DIR in FILE,
as the receivers' firmware carries it (their kernels read 3.x; today's
mksquashfs writes only 4.0). zlib, 64 KiB blocks, no fragments, every file
its own inode (hard links are copied). Run as root to keep owners."""
import os
import stat
import struct
import sys
import zlib

BLOCK_SIZE, BLOCK_LOG = 65536, 16
METADATA_SIZE = 8192
NO_FRAG = 1 << 4
INVALID_FRAG = 0xFFFFFFFF
INVALID_BLK = 0xFFFFFFFFFFFFFFFF
DIR, FILE, SYMLINK, BLKDEV, CHRDEV, FIFO, SOCKET = 1, 2, 3, 4, 5, 6, 7
SUPER_SIZE = 119


def bits(*fields):
    """Packs (value, width) pairs most significant bit first, as a big-endian
    compiler lays out the bit fields of the on-disk structures."""
    n = total = 0
    for value, width in fields:
        n = n << width | (value & ((1 << width) - 1))
        total += width
    assert total % 8 == 0
    return n.to_bytes(total // 8, "big")


def compressed(data):
    """zlib when it saves room, else the bytes as they are (flag set by the caller)."""
    z = zlib.compress(data, 9)
    return (z, True) if len(z) < len(data) else (data, False)


class Metadata:
    """A metadata stream (inodes or directories): 8 KiB blocks, each behind a
    16-bit length whose top bit marks a stored (uncompressed) block."""

    def __init__(self):
        self.out, self.pending = bytearray(), bytearray()

    def position(self):
        return len(self.out), len(self.pending)

    def add(self, data):
        self.pending += data
        while len(self.pending) >= METADATA_SIZE:
            self._flush(METADATA_SIZE)

    def _flush(self, n):
        block, self.pending = bytes(self.pending[:n]), self.pending[n:]
        body, packed = compressed(block)
        self.out += struct.pack(">H", len(body) | (0 if packed else 0x8000)) + body

    def finish(self):
        if self.pending:
            self._flush(len(self.pending))
        return bytes(self.out)


class Writer:
    def __init__(self, top):
        self.top = top
        self.data = bytearray()  # after the superblock
        self.inodes, self.dirs = Metadata(), Metadata()
        self.uids, self.gids = [], []
        self.count = 0

    def index(self, table, value):
        if value not in table:
            if len(table) >= 255:
                raise SystemExit("squashfs3: more than 255 owners")
            table.append(value)
        return table.index(value)

    def number(self, path):
        """Inode numbers in the order the inodes are written (children first)."""
        self.count += 1
        return self.count

    def base(self, kind, st, number):
        return bits((kind, 4), (stat.S_IMODE(st.st_mode), 12), (self.index(self.uids, st.st_uid), 8),
                    (self.index(self.gids, st.st_gid), 8), (int(st.st_mtime) & 0xFFFFFFFF, 32), (number, 32))

    def put_inode(self, data):
        block, offset = self.inodes.position()
        self.inodes.add(data)
        return block, offset

    def file_blocks(self, path):
        start = SUPER_SIZE + len(self.data)
        sizes = []
        with open(path, "rb") as f:
            while True:
                chunk = f.read(BLOCK_SIZE)
                if not chunk:
                    break
                body, packed = compressed(chunk)
                self.data += body
                sizes.append(len(body) | (0 if packed else 1 << 24))
        return start, sizes

    def entry(self, path, parent_number):
        """Writes the inode of PATH (a directory with everything below it);
        returns (inode type, inode number, (block, offset))."""
        st = os.lstat(path)
        if stat.S_ISDIR(st.st_mode):
            return self.directory(path, st, parent_number)
        number = self.number(path)
        if stat.S_ISREG(st.st_mode):
            start, sizes = self.file_blocks(path)
            body = self.base(FILE, st, number) + struct.pack(">QIII", start, INVALID_FRAG, 0, st.st_size) + \
                b"".join(struct.pack(">I", s) for s in sizes)
            kind = FILE
        elif stat.S_ISLNK(st.st_mode):
            target = os.fsencode(os.readlink(path))
            body = self.base(SYMLINK, st, number) + struct.pack(">IH", 1, len(target)) + target
            kind = SYMLINK
        elif stat.S_ISBLK(st.st_mode) or stat.S_ISCHR(st.st_mode):
            kind = BLKDEV if stat.S_ISBLK(st.st_mode) else CHRDEV
            rdev = (os.major(st.st_rdev) & 0xFF) << 8 | (os.minor(st.st_rdev) & 0xFF)
            body = self.base(kind, st, number) + struct.pack(">IH", 1, rdev)
        else:
            kind = FIFO if stat.S_ISFIFO(st.st_mode) else SOCKET
            body = self.base(kind, st, number) + struct.pack(">I", 1)
        return kind, number, self.put_inode(body)

    def directory(self, path, st, parent_number):
        names = sorted(os.fsencode(n) for n in os.listdir(path))
        # The parent's number is only known once the children have theirs: the
        # directory takes its number first and passes it down.
        number = self.number(path)
        children = []
        for name in names:
            children.append((name, *self.entry(os.path.join(os.fsencode(path), name), number)))
        listing_block, listing_offset = self.dirs.position()
        listing = bytearray()
        i = 0
        while i < len(children):
            # One header per run of entries whose inodes share a metadata block.
            run = [children[i]]
            while (i + len(run) < len(children) and len(run) < 256 and
                   children[i + len(run)][3][0] == run[0][3][0] and
                   abs(children[i + len(run)][2] - run[0][2]) < 32768):
                run.append(children[i + len(run)])
            listing += bits((len(run) - 1, 8), (run[0][3][0], 32), (run[0][2], 32))
            for name, kind, child, (block, offset) in run:
                listing += bits((offset, 13), (kind, 3), (len(name) - 1, 8), (child - run[0][2], 16)) + name
            i += len(run)
        self.dirs.add(bytes(listing))
        nlink = 2 + sum(1 for c in children if c[1] == DIR)
        body = self.base(DIR, st, number) + bits((nlink, 32), (len(listing) + 3, 19), (listing_offset, 13),
                                                 (listing_block, 32), (parent_number, 32))
        return DIR, number, self.put_inode(body)

    def write(self, out):
        # The root's parent is one past the last inode, as mksquashfs numbers it.
        total = sum(1 for _ in walk(self.top))
        _, _, (block, offset) = self.entry(self.top, total + 1)
        assert self.count == total
        inode_start = SUPER_SIZE + len(self.data)
        inode_table = self.inodes.finish()
        dir_start = inode_start + len(inode_table)
        dir_table = self.dirs.finish()
        fragment_start = dir_start + len(dir_table)
        uid_start = fragment_start
        owners = b"".join(struct.pack(">I", v) for v in self.uids + self.gids)
        guid_start = uid_start + 4 * len(self.uids)
        used = uid_start + len(owners)
        low = lambda v: v & 0xFFFFFFFF
        root = block << 16 | offset
        sb = struct.pack(">IIIIIIIHHHHBBBIQIIIQQQQQQQ", 0x73717368, total, low(used), low(uid_start), low(guid_start),
                         low(inode_start), low(dir_start), 3, 1, BLOCK_SIZE & 0xFFFF, BLOCK_LOG, NO_FRAG,
                         len(self.uids), len(self.gids), int(os.stat(self.top).st_mtime), root, BLOCK_SIZE, 0,
                         low(fragment_start), used, uid_start, guid_start, inode_start, dir_start, fragment_start,
                         INVALID_BLK)
        assert len(sb) == SUPER_SIZE
        image = sb + bytes(self.data) + inode_table + dir_table + owners
        image += b"\0" * (-len(image) % 4096)
        with open(out, "wb") as f:
            f.write(image)
        return used


def walk(top):
    yield top
    if os.path.isdir(top) and not os.path.islink(top):
        for name in os.listdir(top):
            yield from walk(os.path.join(top, name))


if __name__ == "__main__":
    if len(sys.argv) != 3 or not os.path.isdir(sys.argv[1]):
        sys.exit("usage: squashfs3.py DIR FILE")
    Writer(sys.argv[1]).write(sys.argv[2])
