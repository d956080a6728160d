"""The data partition's JFFS2 images: sim/jffs2.py against mkfs.jffs2's own
images, damaged images, and nodes appended the way a mounted kernel writes."""
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
JFFS2 = os.path.join(REPO, "sim", "jffs2.py")
sys.path.insert(0, os.path.dirname(JFFS2))
import jffs2  # noqa: E402

MKFS = "/usr/sbin/mkfs.jffs2"
DATA, ERASE = 0x1C0000, 0x20000
ROOT = os.geteuid() == 0
NOBODY = 65534
ORDERS = ((">", "big-endian"), ("<", "little-endian"))
REG = stat.S_IFREG | 0o644


def cli(*args, **kw):
    return subprocess.run([sys.executable, JFFS2, *args], capture_output=True, text=True,
                          errors="replace", timeout=60, **kw)


def mkfs(src, out, e, *options, pad=DATA):
    subprocess.run([MKFS, "-r", src, "-o", out, "-e", str(ERASE), f"--pad={pad}",
                    "-b" if e == ">" else "-l", *options], check=True, capture_output=True)


def walk(top):
    """Every path under top (bytes, relative) with its lstat."""
    top = os.fsencode(top)
    out = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            out[os.path.relpath(full, top)] = (full, os.lstat(full))
    return out


def describe(full, st):
    kind = stat.S_IFMT(st.st_mode)
    if kind == stat.S_IFREG:
        with open(full, "rb") as f:
            return "f", f.read()
    if kind == stat.S_IFLNK:
        return "l", os.readlink(full)
    if kind in (stat.S_IFCHR, stat.S_IFBLK):
        return "c" if kind == stat.S_IFCHR else "b", (os.major(st.st_rdev), os.minor(st.st_rdev))
    return {stat.S_IFDIR: "d", stat.S_IFIFO: "p"}[kind], None


def entry(full, st):
    kind, payload = describe(full, st)
    return kind, stat.S_IMODE(st.st_mode), payload


def tree(top):
    """path -> (kind, permission bits, content / link target / device numbers)."""
    return {p: entry(full, st) for p, (full, st) in walk(top).items()}


def snapshot(top):
    """tree() with owners and mtimes, and the names that share an inode."""
    entries = walk(top)
    detail = {p: entry(full, st) + (st.st_uid, st.st_gid, int(st.st_mtime))
              for p, (full, st) in entries.items()}
    groups = {}
    for p, (full, st) in entries.items():
        if not stat.S_ISDIR(st.st_mode):
            groups.setdefault(st.st_ino, []).append(p)
    return detail, sorted(sorted(g) for g in groups.values() if len(g) > 1)


def make_tree(top):
    """What a box's data partition could hold, with the awkward cases."""
    rng = random.Random(7)

    def put(path, data, mode=0o644, owner=(0, 0)):
        full = os.path.join(top, path)
        with open(full, "wb") as f:
            f.write(data)
        os.chown(full, *owner)
        os.chmod(full, mode)

    for d, mode in ((b"etc/enigma/config/deep", 0o755), (b"bin", 0o755), (b"dev", 0o755),
                    (b"home/user", 0o750), (b"root", 0o700), (b"shared", 0o2775)):
        os.makedirs(os.path.join(top, d), exist_ok=True)
        os.chmod(os.path.join(top, d), mode)
    os.chown(os.path.join(top, b"home/user"), 1000, 100)
    put(b"etc/empty", b"")
    put(b"etc/enigma/config/deep/settings", b"config.timezone=CET\n" * 40)
    put(b"bin/big", rng.randbytes(3 * 4096 + 1000), 0o755)
    put(b"bin/binary", bytes(range(256)) * 20)
    put(b"bin/su", b"\x7fELF" + bytes(100), 0o4755)
    put(b"bin/sg", b"\x7fELF" + bytes(50), 0o2711)
    put(b"etc/secret", b"root:xyz\n", 0o600)
    put(b"home/user/own", b"mine\n", 0o640, (1000, 100))
    with open(os.path.join(top, b"bin/sparse"), "wb") as f:
        f.write(b"A" * 4096)
        f.seek(6 * 4096)
        f.write(b"Z" * 100)
    os.link(os.path.join(top, b"bin/big"), os.path.join(top, b"etc/big-link"))
    for name in (b"with blanks  in it", b"caf\xe9 cr\xe8me", b"n" * 255):
        put(b"shared/" + name, name)
    os.symlink(b"../etc/empty", os.path.join(top, b"bin/rel-link"))
    os.symlink(b"/var/etc/satellites.xml", os.path.join(top, b"bin/dangling"))
    os.lchown(os.path.join(top, b"bin/dangling"), 1000, 100)
    os.mknod(os.path.join(top, b"dev/mtdblock1"), stat.S_IFBLK | 0o600, os.makedev(31, 1))
    os.mknod(os.path.join(top, b"dev/ttyS0"), stat.S_IFCHR | 0o620, os.makedev(4, 64))
    os.mkfifo(os.path.join(top, b"dev/fifo"), 0o600)
    os.chmod(os.path.join(top, b"dev/fifo"), 0o620)
    # A different mtime for each, so that one given to the wrong name shows.
    for i, (full, st) in enumerate(walk(top).values()):
        os.utime(full, (1_100_000_000 + i, 1_100_000_000 + i), follow_symlinks=False)


class TempDir(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="jffs2-test-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def path(self, *names):
        return os.path.join(self.tmp, *names)

    def nobody_dir(self):
        """A folder of another user's, with the command line where that user can read it."""
        os.chmod(self.tmp, 0o755)
        work = self.path("nobody")
        os.mkdir(work)
        os.chown(work, NOBODY, NOBODY)
        shutil.copy(JFFS2, work)
        return work

    def as_nobody(self, *args):
        return subprocess.run(["/usr/bin/python3", self.path("nobody", "jffs2.py"), *args],
                              capture_output=True, text=True, user=NOBODY, timeout=60)

    def fresh(self, name):
        p = self.path(name)
        if os.path.exists(p):
            shutil.rmtree(p)
        return p


@unittest.skipUnless(ROOT, "owners and device nodes need root")
class RoundTrip(TempDir):
    """mkfs.jffs2's images read back into the tree they were made from."""

    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        os.mkdir(self.src)
        make_tree(os.fsencode(self.src))
        self.expected = snapshot(self.src)

    def test_build_then_extract_gives_the_tree_back(self):
        for e, flag in ORDERS:
            with self.subTest(flag):
                image, out = self.path("image"), self.fresh("out")
                opts = ["--big-endian"] if e == ">" else []
                run = cli("build", self.src, image, "--size", hex(DATA), "--eraseblock", hex(ERASE), *opts)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                with open(image, "rb") as f:
                    data = f.read()
                self.assertEqual(len(data), DATA)
                self.assertEqual(data[:2], struct.pack(e + "H", 0x1985))
                run = cli("extract", image, out)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                self.assertEqual(snapshot(out), self.expected)

    def test_every_compression_mkfs_writes(self):
        cases = (("zlib", (), jffs2.COMPR_ZLIB),
                 ("rtime", ("-x", "zlib"), jffs2.COMPR_RTIME),
                 ("none", ("-m", "none"), jffs2.COMPR_NONE))
        for e, flag in ORDERS:
            for name, options, compr in cases:
                with self.subTest(flag, compression=name):
                    image, out = self.path("image"), self.fresh("out")
                    mkfs(self.src, image, e, *options)
                    with open(image, "rb") as f:
                        data = f.read()
                    used = {n.compr for n in jffs2.scan(data)[2] if n.dsize}
                    self.assertIn(compr, used, "the image does not hold what this case is about")
                    jffs2.extract(data, out)
                    self.assertEqual(snapshot(out), self.expected)

    def test_lzo_is_refused_naming_the_file(self):
        image, out = self.path("image"), self.path("out")
        mkfs(self.src, image, ">", "-X", "lzo")
        run = cli("extract", image, out)
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        self.assertRegex(run.stderr, r"inode \d+ \(/[^)]+\): lzo compression")

    def test_built_by_another_user_the_files_belong_to_root(self):
        # Without root, extract cannot give owners back; root owns all on a box.
        work = self.nobody_dir()
        src = os.path.join(work, "src")
        os.mkdir(src)
        with open(os.path.join(src, "f"), "w") as f:
            f.write("x")
        for p in (src, os.path.join(src, "f")):
            os.chown(p, NOBODY, NOBODY)
        image, out = os.path.join(work, "image"), self.path("out")
        run = self.as_nobody("build", src, image, "--size", str(DATA), "--eraseblock", str(ERASE))
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        jffs2.extract(image, out)
        st = os.stat(os.path.join(out, "f"))
        self.assertEqual((st.st_uid, st.st_gid), (0, 0))


def jcrc(data):
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


class Nodes:
    """Nodes as a mounted kernel appends them, in one byte order."""

    def __init__(self, e):
        self.e, self.raw = e, bytearray()

    def _head(self, nodetype, totlen):
        head = struct.pack(self.e + "HHI", 0x1985, nodetype, totlen)
        return head + struct.pack(self.e + "I", jcrc(head))

    def _put(self, node, obsolete):
        if obsolete:  # the kernel clears the ACCURATE bit in place
            nodetype = struct.unpack_from(self.e + "H", node, 2)[0] & ~0x2000
            node = node[:2] + struct.pack(self.e + "H", nodetype) + node[4:]
        self.raw += node + b"\xff" * (-len(node) % 4)
        return self

    def node(self, nodetype, body=b"\0" * 8):
        return self._put(self._head(nodetype, 12 + len(body)) + body, False)

    def dirent(self, pino, version, ino, name, obsolete=False):
        fixed = self._head(0xE001, 40 + len(name))
        fixed += struct.pack(self.e + "IIIIBB2x", pino, version, ino, 0, len(name), 8)
        return self._put(fixed + struct.pack(self.e + "II", jcrc(fixed), jcrc(name)) + name, obsolete)

    def inode(self, ino, version, data=b"", mode=REG, offset=0, isize=None, compr=0, dsize=None,
              mtime=0, obsolete=False, bad_crc=False):
        dsize = len(data) if dsize is None else dsize
        isize = offset + dsize if isize is None else isize
        fixed = self._head(0xE002, 68 + len(data))
        fixed += struct.pack(self.e + "IIIHHIIIIIIIBBH", ino, version, mode, 0, 0, isize,
                             mtime, mtime, mtime, offset, len(data), dsize, compr, 0, 0)
        crc = jcrc(fixed) ^ (1 if bad_crc else 0)
        return self._put(fixed + struct.pack(self.e + "II", jcrc(data), crc) + data, obsolete)


def ghost(e):
    """A partition image as a file's content: a name and its file."""
    return bytes(Nodes(e).dirent(1, 200, 70, b"ghost").inode(70, 1, b"boo").raw)


PAGE1, PAGE2, PAGE3 = b"1" * 4096, b"2" * 4096, b"3" * 1000
BASE = {b"alpha": ("f", 0o644, b"first file"),
        b"bravo": ("f", 0o644, PAGE1 + PAGE2 + PAGE3),
        b"charlie": ("f", 0o644, b"last file"),
        b"delta": ("d", 0o755, None),
        b"delta/x": ("f", 0o644, b"x in delta")}


class Images(TempDir):
    """A small mkfs.jffs2 image, uncompressed so that contents can be found, in
    four erase blocks; changed by each case and read back."""

    @classmethod
    def setUpClass(cls):
        tmp = tempfile.mkdtemp(prefix="jffs2-base-")
        try:
            src = os.path.join(tmp, "src")
            os.makedirs(os.path.join(src, "delta"))
            for path, (kind, mode, content) in BASE.items():
                full = os.path.join(os.fsencode(src), path)
                if kind == "f":
                    with open(full, "wb") as f:
                        f.write(content)
                os.chmod(full, mode)
            cls.base = {}
            for e, _ in ORDERS:
                mkfs(src, os.path.join(tmp, "image"), e, "-m", "none", pad=4 * ERASE)
                with open(os.path.join(tmp, "image"), "rb") as f:
                    cls.base[e] = f.read()
        finally:
            shutil.rmtree(tmp)

    def read_back(self, image):
        out = self.fresh("out")
        jffs2.extract(image, out)
        return tree(out)

    def expect(self, changes, e=">"):
        changes = changes(e) if callable(changes) else changes
        want = dict(BASE)
        for path, entry in changes.items():
            if entry is None:
                del want[path]
            else:
                want[path] = entry
        return want

    def inos(self, e):
        return {d.name: d.ino for d in jffs2.scan(self.base[e])[1]}

    def appended(self, e, nodes):
        """The base image with nodes written after the second block's cleanmarker."""
        img = bytearray(self.base[e])
        at = ERASE + 12
        self.assertEqual(img[at:at + len(nodes.raw)], b"\xff" * len(nodes.raw))
        img[at:at + len(nodes.raw)] = nodes.raw
        return bytes(img)

    def test_the_base_image_reads_back(self):
        for e, flag in ORDERS:
            with self.subTest(flag):
                self.assertEqual(self.read_back(self.base[e]), BASE)

    def test_damaged_nodes_are_ignored_as_the_kernel_does(self):
        def flip(at):
            return lambda img: img[:at(img)] + bytes([img[at(img)] ^ 0x40]) + img[at(img) + 1:]

        page2 = lambda img: img.find(PAGE2)  # noqa: E731
        cases = (
            ("data CRC of a middle page: it reads as zeros", flip(lambda i: page2(i) + 10),
             {b"bravo": ("f", 0o644, PAGE1 + bytes(4096) + PAGE3)}),
            ("data CRC of the last page: the file ends where its data does",
             flip(lambda i: i.find(PAGE3) + 999), {b"bravo": ("f", 0o644, PAGE1 + PAGE2)}),
            ("data CRC of a file's only node: the file is gone",
             flip(lambda i: i.find(b"first file")), {b"alpha": None}),
            ("node CRC of a page's inode node", flip(lambda i: i.find(PAGE1) - 68 + 40),
             {b"bravo": ("f", 0o644, bytes(4096) + PAGE2 + PAGE3)}),
            ("name CRC of a dirent: the name is gone", flip(lambda i: i.find(b"charlie") + 3),
             {b"charlie": None}),
            ("header CRC of the first dirent: the scan finds the next node",
             flip(lambda i: i.find(b"alpha") - 40 + 6), {b"alpha": None}),
            ("cut inside a page: what is before the cut stays", lambda i: i[:page2(i) + 100],
             {b"bravo": ("f", 0o644, PAGE1), b"charlie": None, b"delta": None, b"delta/x": None}),
            ("cut at an erase block", lambda i: i[:ERASE], {}),
        )
        for e, flag in ORDERS:
            for name, damage, changes in cases:
                with self.subTest(flag, case=name):
                    image = damage(self.base[e])
                    self.assertNotEqual(image, self.base[e])
                    self.assertEqual(self.read_back(image), self.expect(changes))

    def test_images_without_a_file(self):
        rng = random.Random(3)
        placeholder = bytearray(b"\xff" * DATA)  # what a new simulated box's partition holds
        placeholder[:64] = struct.pack(">HHI", 0x1985, 0xE001, 64) + rng.randbytes(56)
        cases = (("erased", b"\xff" * DATA),
                 ("zeros", bytes(DATA)),
                 ("random bytes", rng.randbytes(DATA)),
                 ("a node header that does not check", bytes(placeholder)),
                 ("only cleanmarkers", self.base[">"][:12] + b"\xff" * (ERASE - 12)),
                 ("empty file", b""))
        for name, data in cases:
            with self.subTest(name):
                image, out = self.path("image"), self.fresh("out")
                with open(image, "wb") as f:
                    f.write(data)
                run = cli("extract", image, out)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                self.assertEqual(os.listdir(out), [])

    def test_appended_nodes_win_by_version(self):
        def case(name, write, changes):
            return name, write, changes

        cases = (
            case("newer data replaces the file",
                 lambda n, i: n.inode(i[b"alpha"], 10, b"second version"),
                 {b"alpha": ("f", 0o644, b"second version")}),
            case("newer data over part of a page",
                 lambda n, i: n.inode(i[b"bravo"], 10, b"X" * 100, offset=4096 + 50, isize=9192),
                 {b"bravo": ("f", 0o644, PAGE1 + b"2" * 50 + b"X" * 100 + b"2" * 3946 + PAGE3)}),
            case("a later node with an older version loses",
                 lambda n, i: n.inode(i[b"alpha"], 10, b"newest").inode(i[b"alpha"], 9, b"stale"),
                 {b"alpha": ("f", 0o644, b"newest")}),
            case("a metadata node truncates and changes the mode",
                 lambda n, i: n.inode(i[b"bravo"], 10, mode=stat.S_IFREG | 0o600, isize=5000),
                 {b"bravo": ("f", 0o600, PAGE1 + PAGE2[:904])}),
            case("a deleted name disappears", lambda n, i: n.dirent(1, 100, 0, b"alpha"),
                 {b"alpha": None}),
            case("a deletion older than the name does not",
                 lambda n, i: n.dirent(1, 100, 50, b"echo").inode(50, 1, b"new file")
                 .dirent(1, 99, 0, b"echo"),
                 {b"echo": ("f", 0o644, b"new file")}),
            case("a rename into a folder",
                 lambda n, i: n.dirent(i[b"delta"], 100, i[b"charlie"], b"charlie2")
                 .dirent(1, 101, 0, b"charlie"),
                 {b"charlie": None, b"delta/charlie2": ("f", 0o644, b"last file")}),
            case("holes between nodes and a zero node read as zeros",
                 lambda n, i: n.dirent(1, 100, 50, b"gappy")
                 .inode(50, 1, b"A" * 4096, isize=12288)
                 .inode(50, 2, b"C" * 4096, offset=8192, isize=12288)
                 .inode(50, 3, compr=1, dsize=1000, offset=100, isize=12288),
                 {b"gappy": ("f", 0o644, b"A" * 100 + bytes(1000) + b"A" * 2996 + bytes(4096) + b"C" * 4096)}),
            case("zlib and rtime nodes written by a kernel",
                 lambda n, i: n.dirent(1, 100, 50, b"packed")
                 .inode(50, 1, zlib.compress(b"ab" * 2048), compr=6, dsize=4096, isize=8192)
                 .inode(50, 2, b"a\0b\0c\0a\2x\0x\xff", compr=2, dsize=263, offset=4096, isize=4096 + 263),
                 {b"packed": ("f", 0o644, b"ab" * 2048 + b"abcabc" + b"x" * 257)}),
            case("an obsoleted newer node does not count",
                 lambda n, i: n.inode(i[b"alpha"], 10, b"obsoleted", obsolete=True)
                 .dirent(1, 100, 0, b"charlie", obsolete=True), {}),
            case("a newer node whose CRC fails does not count",
                 lambda n, i: n.inode(i[b"alpha"], 10, b"broken", bad_crc=True), {}),
            case("names that would leave the folder are not written",
                 lambda n, i: n.dirent(1, 100, i[b"alpha"], b"../escape").dirent(1, 101, i[b"alpha"], b"a/b")
                 .dirent(1, 102, i[b"alpha"], b".."), {}),
            case("a name is cut at a zero byte", lambda n, i: n.dirent(1, 100, i[b"alpha"], b"nul\0tail"),
                 {b"nul": BASE[b"alpha"]}),
            case("nodes inside a file's data are data, obsoleted or not",
                 lambda n, i: n.dirent(1, 100, 50, b"backup").inode(50, 1, ghost(n.e))
                 .inode(i[b"alpha"], 10, ghost(n.e), obsolete=True),
                 lambda e: {b"backup": ("f", 0o644, ghost(e))}),
            case("a folder whose nodes are all lost still shows what it holds",
                 lambda n, i: n.dirent(1, 100, 60, b"lost").dirent(60, 101, 61, b"inside")
                 .inode(61, 1, b"kept"),
                 {b"lost": ("d", 0o755, None), b"lost/inside": ("f", 0o644, b"kept")}),
            case("nodes a kernel may skip or only read are skipped",
                 lambda n, i: n.node(0x20FF).node(0x60FF).node(0xA0FF).node(0x2004), {}),
        )
        for e, flag in ORDERS:
            for name, write, changes in cases:
                with self.subTest(flag, case=name):
                    image = self.appended(e, write(Nodes(e), self.inos(e)))
                    self.assertEqual(self.read_back(image), self.expect(changes, e))
        self.assertFalse(os.path.exists(self.path("escape")))

    def test_the_top_folder_takes_the_node_a_kernel_wrote_for_it(self):
        # mkfs.jffs2 writes none; a kernel does once the mount point is changed.
        for e, flag in ORDERS:
            with self.subTest(flag):
                out = self.fresh("out")
                nodes = Nodes(e).inode(1, 1, mode=stat.S_IFDIR | 0o750, mtime=1_200_000_000)
                jffs2.extract(self.appended(e, nodes), out)
                st = os.stat(out)
                self.assertEqual((stat.S_IMODE(st.st_mode), st.st_mtime), (0o750, 1_200_000_000))
                self.assertEqual(tree(out), BASE)

    def test_nodes_of_the_other_byte_order_are_not_read(self):
        for e, other in ((">", "<"), ("<", ">")):
            with self.subTest(e):
                image = self.appended(e, Nodes(other).inode(self.inos(e)[b"alpha"], 10, b"wrong order"))
                self.assertEqual(self.read_back(image), BASE)

    @unittest.skipUnless(ROOT, "device nodes need root")
    def test_device_numbers_of_both_sizes(self):
        for e, flag in ORDERS:
            with self.subTest(flag):
                nodes = Nodes(e).dirent(1, 100, 50, b"old").dirent(1, 101, 51, b"new")
                nodes.inode(50, 1, struct.pack(e + "H", 90 << 8 | 3), mode=stat.S_IFCHR | 0o600, isize=0)
                new = (1000 & 0xFF) | (250 << 8) | ((1000 & ~0xFF) << 12)
                nodes.inode(51, 1, struct.pack(e + "I", new), mode=stat.S_IFBLK | 0o600, isize=0)
                got = self.read_back(self.appended(e, nodes))
                self.assertEqual((got[b"old"], got[b"new"]), (("c", 0o600, (90, 3)), ("b", 0o600, (250, 1000))))

    @unittest.skipUnless(ROOT, "running as another user needs root")
    def test_extracting_without_root(self):
        # The files stay the extracting user's, and a folder that user may not
        # search is filled all the same.
        nodes = (Nodes(">").dirent(1, 100, 50, b"locked").inode(50, 1, mode=stat.S_IFDIR | 0o600)
                 .dirent(50, 101, 51, b"inside").inode(51, 1, b"kept", mode=stat.S_IFREG | 0o400))
        work = self.nobody_dir()
        image, out = os.path.join(work, "image"), os.path.join(work, "out")
        with open(image, "wb") as f:
            f.write(self.appended(">", nodes))
        run = self.as_nobody("extract", image, out)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(tree(out), self.expect({b"locked": ("d", 0o600, None),
                                                 b"locked/inside": ("f", 0o400, b"kept")}))
        self.assertEqual({st.st_uid for _, st in walk(out).values()}, {NOBODY})

    def test_a_node_type_a_kernel_refuses_stops_the_extraction(self):
        image, out = self.path("image"), self.path("out")
        with open(image, "wb") as f:
            f.write(self.appended(">", Nodes(">").node(0xE0FF)))
        run = cli("extract", image, out)
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        self.assertIn("0xe0ff", run.stderr)


class CommandLine(TempDir):
    def test_refusals_are_one_line(self):
        os.makedirs(self.path("full", "sub"))
        with open(self.path("image"), "wb") as f:
            f.write(b"\xff" * ERASE)
        cases = (
            ("extract into a folder that holds files", ("extract", self.path("image"), self.path("full")), "not empty"),
            ("extract a missing image", ("extract", self.path("none"), self.path("out")), "No such file"),
            ("a size that is not whole erase blocks",
             ("build", self.path("full"), self.path("img"), "--size", "1000000", "--eraseblock", "0x20000"),
             "erase block"),
            ("build from a missing folder",
             ("build", self.path("none"), self.path("img"), "--size", "0x1c0000", "--eraseblock", "0x20000"),
             "not a folder"),
            ("no size", ("build", self.path("full"), self.path("img"), "--eraseblock", "0x20000"), "--size"),
        )
        for name, args, says in cases:
            with self.subTest(name):
                run = cli(*args)
                self.assertNotEqual(run.returncode, 0)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertIn(says, run.stderr)
        self.assertFalse(os.path.exists(self.path("img")))

    def test_a_folder_too_big_for_the_partition(self):
        src, image = self.path("src"), self.path("image")
        os.mkdir(src)
        with open(os.path.join(src, "recordings"), "wb") as f:
            f.write(random.Random(1).randbytes(DATA + 1))
        with open(image, "wb") as f:
            f.write(b"the partition before")
        run = cli("build", src, image, "--size", hex(DATA), "--eraseblock", hex(ERASE), "--big-endian")
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        self.assertIn("holds too much", run.stderr)
        with open(image, "rb") as f:
            self.assertEqual(f.read(), b"the partition before")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["image", "src"])


class Speed(TempDir):
    def stored_and_zlib(self, src, image):
        rng = random.Random(5)
        os.makedirs(os.path.join(src, "var", "etc"))
        with open(os.path.join(src, "var", "blob"), "wb") as f:
            f.write(rng.randbytes(1100 * 1024))
        for i in range(100):
            with open(os.path.join(src, "var", "etc", f"f{i}.txt"), "w") as f:
                f.write("\n".join(str(n) for n in range(i, 3000)))
        jffs2.build(src, image, DATA, ERASE, big_endian=True)
        return jffs2.COMPR_ZLIB

    def rtime(self, src, image):
        # The slowest: rtime is undone in Python.
        rng = random.Random(6)
        lines = [f"service={rng.randrange(10**5)}:{rng.randrange(10**9):x}\n" * rng.randint(1, 3)
                 for _ in range(200)]
        os.mkdir(src)
        for i in range(230):
            with open(os.path.join(src, f"f{i}.conf"), "w") as f:
                f.write("".join(rng.choice(lines) for _ in range(250)))
        mkfs(src, image, ">", "-x", "zlib")
        return jffs2.COMPR_RTIME

    def test_a_full_partition_extracts_in_well_under_a_second(self):
        # Every mount of the box waits for this.
        for fill in (self.stored_and_zlib, self.rtime):
            with self.subTest(fill.__name__):
                src, image, out = self.fresh("src"), self.path("image"), self.fresh("out")
                compr = fill(src, image)
                with open(image, "rb") as f:
                    data = f.read()
                self.assertEqual(len(data), DATA)
                self.assertGreater(len(data) - data.count(0xFF), DATA * 3 // 4, "the partition is not full")
                self.assertIn(compr, {n.compr for n in jffs2.scan(data)[2]})
                start = time.process_time()  # CPU time: a busy machine does not make it fail
                jffs2.extract(image, out)
                spent = time.process_time() - start
                self.assertEqual(tree(out), tree(src))
                self.assertLess(spent, 0.5)


if __name__ == "__main__":
    unittest.main()
