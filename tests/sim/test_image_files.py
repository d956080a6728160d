"""Firmware image files in the box: its own loop device /dev/loop/7, squashfs
mounted from it (the DM7020 only with its module loaded), and `boxsim image
make-img`, whose files, unpacked as the installer does, boot from storage."""
import glob
import hashlib
import os
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import time
import unittest

from boxtest import BOXSIM, BUILD, REPO, Box, BoxTest, boxsim
from test_boot import HOOK_LINE, KXPRO, BootMenuBox, config
from test_boot_dm7020 import INIT7020

SQUASHFS3 = os.path.join(REPO, "sim", "squashfs3.py")
KXCP = os.path.join(BUILD, "receiver-host", "kxcp")
USB = "/dev/scsi/host0/bus0/target0/lun0/disc"
SQUASHFS_AT = 0x120000
# The lines the installer blanks in a firmware's rcS (the data partition on /var, the boot logo).
FIRMWARE_LINES = ("mount -t jffs2 /dev/mtdblock/1 /var", "showlogo /boot/bootlogo.mvi")


def box_loop(box):
    """The machine's loop device behind the box's /dev/loop/7."""
    with open(os.path.join(box.state, "run", "loop7")) as f:
        return f"/dev/loop{f.read().strip()}"


def backing(dev):
    """The file bound to the machine's loop device DEV, "" when unbound."""
    r = subprocess.run(["losetup", "-n", "--raw", "-O", "BACK-FILE", "--list", dev], capture_output=True, text=True)
    return r.stdout.strip()


def put(box, data, path):
    """Writes DATA into the box's file PATH (its /tmp is its own)."""
    r = subprocess.run([BOXSIM, "exec", "--build", BUILD, "--state", box.state, "--", "/bin/sh", "-c",
                        'cat > "$0"', path], input=data, capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr


def tree(top):
    """{path: (kind, mode, owner, content or link)} of everything under TOP."""
    out = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, top)
            if stat.S_ISLNK(st.st_mode):
                what = os.readlink(path)
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    what = hashlib.md5(f.read()).hexdigest()
            else:
                what = None
            out[rel] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid, what)
    return out


def sample_files(top):
    """A small tree with what a firmware has: a big file, a setuid one, links, a device, an empty folder."""
    os.makedirs(os.path.join(top, "lib", "modules"))
    os.makedirs(os.path.join(top, "empty"))
    with open(os.path.join(top, "lib", "libbig.so"), "wb") as f:
        f.write(os.urandom(150000) + bytes(100000))
    with open(os.path.join(top, "lib", "tool"), "w") as f:
        f.write("#!/bin/sh\necho tool\n")
    os.chmod(os.path.join(top, "lib", "tool"), 0o4755)
    os.symlink("lib/tool", os.path.join(top, "tool"))
    os.mknod(os.path.join(top, "console"), 0o600 | stat.S_IFCHR, os.makedev(5, 1))
    for n in range(300):  # a folder listing over several metadata blocks
        with open(os.path.join(top, "lib", "modules", f"m{n:03d}.o"), "w") as f:
            f.write(f"module {n}\n")
    os.chown(os.path.join(top, "lib", "modules", "m007.o"), 500, 42)


def make_squashfs(kind, src, out):
    if kind == "3.1 big-endian":
        subprocess.run(["/usr/bin/python3", SQUASHFS3, src, out], check=True)
    else:
        subprocess.run(["mksquashfs", src, out, "-noappend", "-quiet", "-all-root"], check=True,
                       stdout=subprocess.DEVNULL)


class LoopDeviceTest(BoxTest):
    """The box's own loop device and a squashfs mounted from it, as the installer's script does it."""
    MODEL = "dm7000"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tmp = tempfile.mkdtemp(prefix="boxsim-sqsh-")
        sample_files(os.path.join(cls.tmp, "src"))

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.addCleanup(self.box.sh, "umount /tmp/sqsh 2>/dev/null; losetup -d /dev/loop/7 2>/dev/null; "
                                     "rm -rf /tmp/sqsh /tmp/sqsh.tmp; true")

    def test_loop_7_is_a_loop_device_of_its_own(self):
        dev = box_loop(self.box)
        self.assertGreaterEqual(int(dev[len("/dev/loop"):]), 200, "far from the ones losetup -f hands out")
        host = os.stat(dev)
        inside = self.box.sh("stat -c '%F %t %T' /dev/loop/7").stdout.split()
        self.assertEqual(inside[:2], ["block", "special"])
        self.assertEqual((int(inside[-2], 16), int(inside[-1], 16)), (os.major(host.st_rdev), os.minor(host.st_rdev)))
        self.assertEqual(backing(dev), "")
        r = self.box.sh("dd if=/dev/zero of=/tmp/sqsh.tmp bs=1k count=64 2>/dev/null; losetup /dev/loop/7 "
                        "/tmp/sqsh.tmp && losetup /dev/loop/7")
        self.assertEqual(r.stdout, "/dev/loop/7: 0 /tmp/sqsh.tmp\n", r.stderr)
        self.assertTrue(backing(dev).endswith("/tmp/sqsh.tmp"), backing(dev))
        self.assertEqual(self.box.sh("losetup -d /dev/loop/7; echo $?").stdout, "0\n")
        self.assertEqual(backing(dev), "")

    def test_squashfs_mounts_read_only_and_unmounts(self):
        for kind in ("3.1 big-endian", "4.0"):
            with self.subTest(kind):
                image = os.path.join(self.tmp, kind)
                make_squashfs(kind, os.path.join(self.tmp, "src"), image)
                with open(image, "rb") as f:
                    put(self.box, f.read(), "/tmp/sqsh.tmp")
                r = self.box.sh("losetup /dev/loop/7 /tmp/sqsh.tmp && mkdir /tmp/sqsh && "
                                "mount -t squashfs /dev/loop/7 /tmp/sqsh; echo status=$?; mount | grep /tmp/sqsh")
                lines = r.stdout.splitlines()
                self.assertEqual(lines[0], "status=0", r.stderr)
                self.assertEqual(lines[1].split(" (")[0], "/dev/loop/7 on /tmp/sqsh type squashfs")
                self.assertTrue(lines[1].startswith("/dev/loop/7 on /tmp/sqsh type squashfs (ro"), lines[1])
                # The files as they went in, owners and modes too.
                listing = ("find . | sort | while read -r f; do stat -c '%n %f %u %g' \"$f\"; done; "
                           "md5sum lib/libbig.so lib/tool")
                shown = self.box.sh("cd /tmp/sqsh && " + listing).stdout
                expected = subprocess.run(["/bin/sh", "-c", 'cd "$0" && ' + listing, os.path.join(self.tmp, "src")],
                                          capture_output=True, text=True).stdout
                if kind == "4.0":  # made with -all-root
                    expected = "\n".join(" ".join(l.split()[:2] + ["0", "0"]) if l.startswith(".") else l
                                         for l in expected.splitlines()) + "\n"
                self.assertEqual(shown, expected)
                out = self.box.sh("touch /tmp/sqsh/new 2>&1; losetup -d /dev/loop/7 2>&1; echo status=$?").stdout
                self.assertIn("Read-only file system", out)
                self.assertIn("Device or resource busy", out, "a mounted loop device stays bound")
                self.assertTrue(out.endswith("status=1\n"), out)
                r = self.box.sh("umount /tmp/sqsh && losetup -d /dev/loop/7 && rm -rf /tmp/sqsh /tmp/sqsh.tmp; "
                                "echo status=$?; grep -c sqsh /proc/mounts; true")
                self.assertEqual(r.stdout, "status=0\n0\n", r.stderr)
                self.assertEqual(backing(box_loop(self.box)), "")
                self.assertEqual(os.listdir(os.path.join(self.box.state, "box", "squashfs"))
                                 if os.path.isdir(os.path.join(self.box.state, "box", "squashfs")) else [], [],
                                 "an unpacked squashfs goes with its unmount")

    def test_what_is_no_squashfs_does_not_mount(self):
        cases = [
            ("cramfs", b"\x28\xcd\x3d\x45" + bytes(65532)),
            ("zeros", bytes(65536)),
            ("3.1 cut short", None),
        ]
        for name, data in cases:
            with self.subTest(name):
                if data is None:
                    image = os.path.join(self.tmp, "short")
                    make_squashfs("3.1 big-endian", os.path.join(self.tmp, "src"), image)
                    with open(image, "rb") as f:
                        data = f.read(4096)
                put(self.box, data, "/tmp/sqsh.tmp")
                r = self.box.sh("losetup /dev/loop/7 /tmp/sqsh.tmp; mkdir -p /tmp/sqsh; "
                                "mount -t squashfs /dev/loop/7 /tmp/sqsh; echo status=$?; mount | grep -c /tmp/sqsh; "
                                "losetup -d /dev/loop/7")
                self.assertEqual(r.stdout, "status=255\n0\n")
                self.assertIn("mount: Mounting /dev/loop/7 on /tmp/sqsh failed", r.stderr)

    def test_a_binding_the_box_did_not_make_is_never_touched_from_inside(self):
        # Another program of the machine takes the device while the box leaves it unbound.
        dev = box_loop(self.box)
        other = os.path.join(self.tmp, "other.img")
        with open(other, "wb") as f:
            f.write(bytes(65536))
        subprocess.run(["losetup", dev, other], check=True)
        try:
            r = self.box.sh("losetup -d /dev/loop/7; echo status=$?; losetup /dev/loop/7; "
                            "dd if=/dev/zero of=/tmp/sqsh.tmp bs=1k count=64 2>/dev/null; "
                            "losetup /dev/loop/7 /tmp/sqsh.tmp; echo status=$?")
            self.assertEqual(r.stdout.splitlines()[0], "status=1")
            self.assertEqual(r.stdout.splitlines()[-1], "status=1", "it is bound: busy")
            self.assertIn("No such device or address", r.stderr)
            self.assertEqual(backing(dev), other)
        finally:
            subprocess.run(["losetup", "-d", dev], check=True)


def gone_or_taken(dev):
    """Whether the machine's loop device DEV is gone, or is another box's: boxes
    of tests running beside this one take the lowest free number."""
    end = time.time() + 3
    while True:
        if not os.path.exists(dev):
            return True
        for record in set(glob.glob("/tmp/*/run/loop7") + glob.glob(f"{tempfile.gettempdir()}/*/run/loop7")):
            try:
                with open(record) as f:
                    if f"/dev/loop{f.read().strip()}" == dev:
                        return True
            except OSError:
                pass
        if time.time() > end:
            return False
        time.sleep(0.1)


class LoopCleanupTest(unittest.TestCase):
    """The device and what the box bound to it go at stop, also after a box that was killed."""

    def kill(self, box):
        run = os.path.join(box.state, "run")
        for name in ("supervisor.pid", "unshare.pid", "proxy.pid", "storage.pid"):
            with open(os.path.join(run, name)) as f:
                pid = int(f.read())
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        end = time.time() + 10
        while time.time() < end and box.status() != "stopped":
            time.sleep(0.1)

    def test_stop_and_start_detach_and_give_back_the_device(self):
        for how in ("stop", "kill then stop", "kill then start"):
            with self.subTest(how):
                box = Box("dm7000")
                self.addCleanup(box.remove)
                box.start()
                dev = box_loop(box)
                r = box.sh("dd if=/dev/zero of=/tmp/sqsh.tmp bs=1k count=64 2>/dev/null && "
                           "losetup /dev/loop/7 /tmp/sqsh.tmp")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotEqual(backing(dev), "")
                if how == "stop":
                    box.stop()
                else:
                    self.kill(box)
                    self.assertNotEqual(backing(dev), "", "a killed box leaves the device bound")
                    if how.endswith("stop"):
                        box.stop()
                    else:
                        box.start()
                        # The same number may come back: unbound, for the new boot.
                        self.assertEqual(backing(box_loop(box)), "")
                        self.assertTrue(dev == box_loop(box) or gone_or_taken(dev), f"{dev} is left")
                        box.stop()
                self.assertTrue(gone_or_taken(dev), f"{dev} is left")
                self.assertNotIn(box.state, subprocess.run(["losetup", "-a"], capture_output=True,
                                                           text=True).stdout)
                box.remove()


class Dm7020ModuleTest(BoxTest):
    """The DM7020's kernel has squashfs as a module: it mounts only while the module is loaded."""
    MODEL = "dm7020"

    def test_squashfs_needs_the_module(self):
        with tempfile.TemporaryDirectory() as tmp:
            sample_files(os.path.join(tmp, "src"))
            make_squashfs("3.1 big-endian", os.path.join(tmp, "src"), os.path.join(tmp, "img"))
            with open(os.path.join(tmp, "img"), "rb") as f:
                put(self.box, f.read(), "/tmp/sqsh.tmp")
        put(self.box, os.urandom(4096), "/tmp/squashfs.ko")
        self.addCleanup(self.box.sh, "umount /tmp/sqsh; losetup -d /dev/loop/7; rmmod squashfs; true")
        self.box.sh("losetup /dev/loop/7 /tmp/sqsh.tmp; mkdir /tmp/sqsh")
        mount = "mount -t squashfs /dev/loop/7 /tmp/sqsh 2>&1; echo status=$?"
        steps = [
            # command, what it prints at the end, whether a squashfs is mounted afterwards, whether the module is in
            (mount, "No such device\nstatus=255\n", False, False),
            ("insmod /tmp/squashfs.ko; echo status=$?", "status=0\n", False, True),
            (mount, "status=0\n", True, True),
            ("lsmod | grep squashfs", "squashfs                4096  1\n", True, True),
            ("rmmod squashfs.ko 2>&1; echo status=$?", "Resource temporarily unavailable\nstatus=1\n", True, True),
            ("umount /tmp/sqsh; rmmod squashfs.ko; echo status=$?", "status=0\n", False, False),
            (mount, "No such device\nstatus=255\n", False, False),
        ]
        # The kernel lists the type while the module is in (where this machine's kernel has it loaded).
        with open(os.path.join(self.box.state, "box", "host-filesystems")) as f:
            listable = "squashfs" in f.read().split()
        for command, ends, mounted, loaded in steps:
            with self.subTest(command):
                out = self.box.sh(command).stdout
                self.assertTrue(out.endswith(ends), out)
                self.assertEqual(self.box.sh("grep -c ' /tmp/sqsh squashfs ' /proc/mounts; true").stdout.strip(),
                                 "1" if mounted else "0")
                self.assertEqual(self.box.sh("grep -c squashfs /proc/filesystems; true").stdout.strip(),
                                 "1" if loaded and listable else "0")


def img_parts(path, tmp):
    """The cramfs and the squashfs part of an .img unpacked on this machine, laid over each other as the
    installer's script does: the squashfs first, the cramfs over it."""
    out = os.path.join(tmp, "unpacked")
    with open(path, "rb") as f:
        data = f.read()
    if data[SQUASHFS_AT:SQUASHFS_AT + 4] == b"sqsh":
        with open(os.path.join(tmp, "sq"), "wb") as f:
            f.write(data[SQUASHFS_AT:])
        subprocess.run(["unsquashfs", "-n", "-d", out, os.path.join(tmp, "sq")], check=True, capture_output=True)
    cram = os.path.join(tmp, "cram")
    subprocess.run(["fsck.cramfs", f"--extract={cram}", path], check=True, capture_output=True)
    subprocess.run(["cp", "-a", "-T", cram, out], check=True)
    return data, cram, out


class MakeImgTest(unittest.TestCase):
    """What `image make-img` writes: a firmware file of the box's userland."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("the simulator needs root")
        cls.tmp = tempfile.mkdtemp(prefix="boxsim-img-")
        cls.share = os.path.join(cls.tmp, "share")
        os.mkdir(cls.share)
        cls.box = Box("dm7000", "--password", "sesame", "--nfs-share", f"10.0.0.9:/export={cls.share}")
        try:
            cls.box.start()
            # The same userland as an image added to storage, for comparison.
            cls.box.run("image", "add", "nfs", "reference")
        except BaseException:
            cls.box.remove()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.box.remove()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_layout_and_files(self):
        reference = tree(os.path.join(self.share, "kxpro", "reference"))
        for squashfs in (False, True):
            with self.subTest(squashfs=squashfs):
                tmp = tempfile.mkdtemp(dir=self.tmp)
                path = os.path.join(tmp, "fw.img")
                r = self.box.run("image", "make-img", path, *(["--squashfs"] if squashfs else []))
                data, cram, files = img_parts(path, tmp)
                # A big-endian cramfs at the start, its size in its header.
                self.assertEqual(data[:4], b"\x28\xcd\x3d\x45")
                self.assertEqual(data[16:32], b"Compressed ROMFS")
                cram_size = struct.unpack(">I", data[4:8])[0]
                if squashfs:
                    self.assertLessEqual(cram_size, SQUASHFS_AT)
                    self.assertEqual(data[cram_size:SQUASHFS_AT], bytes(SQUASHFS_AT - cram_size))
                    # What the desktop reads: the magic and the version, big-endian 16-bit numbers.
                    self.assertEqual(data[SQUASHFS_AT:SQUASHFS_AT + 4], b"sqsh")
                    self.assertEqual(struct.unpack(">HH", data[SQUASHFS_AT + 28:SQUASHFS_AT + 32]), (3, 1))
                    self.assertEqual(r.stdout, f"image packed into {path} (cramfs {cram_size} bytes, squashfs "
                                               f"{len(data) - SQUASHFS_AT} bytes at 0x120000)\n")
                    # The bulk is in the squashfs: the cramfs holds only the folders there.
                    self.assertEqual(os.listdir(os.path.join(cram, "lib")), [])
                    self.assertEqual(os.listdir(os.path.join(cram, "usr")), [])
                else:
                    self.assertEqual(len(data), cram_size)
                    self.assertNotEqual(data[SQUASHFS_AT:SQUASHFS_AT + 4], b"sqsh")
                    self.assertEqual(r.stdout, f"image packed into {path} (cramfs {cram_size} bytes)\n")
                got = tree(files)
                # The installer moves var_init to var and writes imagename and go itself.
                self.assertEqual(got.pop("var")[0], stat.S_IFDIR)
                self.assertFalse([p for p in got if p.startswith("var/")], "the firmware's /var is var_init")
                got = {("var" + p[len("var_init"):] if p.startswith("var_init") else p): v for p, v in got.items()}
                want = {p: v for p, v in reference.items() if p not in ("imagename", "go")}
                rcs = "etc/init.d/rcS"
                with open(os.path.join(files, rcs)) as f:
                    lines = f.read().splitlines()
                with open(os.path.join(self.share, "kxpro", "reference", rcs)) as f:
                    plain = f.read().splitlines()
                for line in FIRMWARE_LINES:
                    self.assertEqual(sum(line in l for l in lines), 1, line)
                self.assertEqual([l for l in lines if not any(t in l for t in FIRMWARE_LINES) and
                                  l not in ("if [ ! -d /var/etc ]; then", "fi")], plain)
                self.assertIn("[ -x /var/etc/init ] && /var/etc/init", lines)
                got.pop(rcs), want.pop(rcs)
                self.assertEqual(sorted(set(got) ^ set(want)), [])
                self.assertEqual({p for p in got if got[p] != want[p]}, set())
                # The box's password went in.
                with open(os.path.join(files, "etc", "shadow")) as f, \
                        open(os.path.join(self.box.state, "root", "etc", "shadow")) as g:
                    self.assertEqual(f.read(), g.read())

    def test_refusals(self):
        existing = os.path.join(self.tmp, "existing.img")
        with open(existing, "w") as f:
            f.write("mine\n")
        new = os.path.join(self.tmp, "new.img")
        cases = [
            (["image", "make-img"], "image make-img FILE"),
            (["image", "make-img", new, "other.img"], "image make-img FILE"),
            (["image", "make-img", existing], "exists already"),
            (["image", "make-img", existing, "--squashfs"], "exists already"),
            (["image", "make-img", os.path.join(self.tmp, "none", "x.img")], "no folder"),
            (["image", "pack", new], "no image command pack"),
            (["image", "add", "usb", "x", "--squashfs"], "image add"),
            (["status", "--squashfs"], "unknown option --squashfs"),
        ]
        for args, why in cases:
            with self.subTest(args=args):
                r = boxsim(args[0], "--state", self.box.state, *args[1:], check=False)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(why, r.stderr)
                self.assertIn("boxsim image make-img FILE [--squashfs]", r.stderr, "the usage follows")
                self.assertFalse(os.path.exists(new))
        with open(existing) as f:
            self.assertEqual(f.read(), "mine\n")
        r = boxsim("image", "make-img", new, "--state", os.path.join(self.tmp, "nobox"), check=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn("no box", r.stderr)


class InstalledImageBootTest(BootMenuBox):
    """Images packed by make-img, unpacked on the stick as the installer's scripts do (the cramfs part with
    this machine's fsck.cramfs, as no uncramfs runs in the box), start from the boot menu."""
    MODEL = "dm7000"
    OPTIONS = ("--storage", "usb=64M:disc")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.install_boot_menu()
        with open(KXCP, "rb") as f:
            cls.put(f.read(), "/tmp/kxcp")
        cls.box.sh("chmod 755 /tmp/kxcp")

    @classmethod
    def install_boot_menu(cls):
        with open(KXPRO, "rb") as f:
            cls.put(f.read(), "/var/tuxbox/plugins/kxpro")
        cls.put(f"{HOOK_LINE}\n".encode(), "/var/etc/init")
        cls.box.sh("chmod 755 /var/tuxbox/plugins/kxpro /var/etc/init")

    def sh(self, script, timeout=120):
        r = self.box.run("exec", "--", "/bin/sh", "-c", script, timeout=timeout, check=False)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout

    def install(self, name, squashfs):
        path = os.path.join(self.tmp, f"{name}.img")
        self.box.run("image", "make-img", path, *(["--squashfs"] if squashfs else []))
        self.sh(f"grep -q ' /mnt/usb ' /proc/mounts || mount {USB} /mnt/usb; mkdir -p /mnt/usb/kxpro")
        self.box.curl("-T", path, self.box.ftp_url("/mnt/usb/img"))
        out = f"kxpro/{name}"
        if squashfs and self.MODEL == "dm7020":
            put(self.box, os.urandom(8192), "/tmp/squashfs.ko")
            self.sh("insmod /tmp/squashfs.ko")
        if squashfs:
            text = self.sh(f"cd /mnt/usb && dd if=img of=sqsh.tmp bs=512 count=100000 skip=2304 2>/dev/null && "
                           f"losetup /dev/loop/7 sqsh.tmp && mkdir /tmp/sqsh && "
                           f"mount -t squashfs /dev/loop/7 /tmp/sqsh && mount | grep /tmp/sqsh && "
                           f"/tmp/kxcp -a /tmp/sqsh {out} > /tmp/kxcp.err && umount /tmp/sqsh && "
                           f"losetup -d /dev/loop/7 && rm -rf /tmp/sqsh sqsh.tmp")
            self.assertIn("/dev/loop/7 on /tmp/sqsh type squashfs", text)
            unpack_to, over = "/tmp/sqsh", f"cp -a /tmp/sqsh/* {out} && rm -rf /tmp/sqsh && "
        else:
            unpack_to, over = f"/mnt/usb/{out}", ""
        # The cramfs part, unpacked here and carried into the box with its owners and modes.
        cram = os.path.join(self.tmp, f"{name}.cramfs")
        subprocess.run(["fsck.cramfs", f"--extract={cram}", path], check=True, capture_output=True)
        tar = subprocess.run(["tar", "-C", cram, "-cf", "-", "."], check=True, capture_output=True).stdout
        put(self.box, tar, "/tmp/cram.tar")
        self.sh(f"mkdir -p {unpack_to} && tar -C {unpack_to} -xf /tmp/cram.tar && rm /tmp/cram.tar && "
                f"cd /mnt/usb && {over}rm -rf {out}/var && mv {out}/var_init/ {out}/var && "
                f"cp {out}/etc/init.d/rcS {out}/etc/init.d/rcS_original && rm -f img")
        # The installer's own finishing: go and the name.
        with open(os.path.join(REPO, "payloads", "GO"), "rb") as f:
            put(self.box, f.read(), f"/mnt/usb/{out}/go")
        self.sh(f'chmod 755 /mnt/usb/{out}/go; echo "{name}" > /mnt/usb/{out}/imagename; '
                f'umount /mnt/usb')
        if squashfs and self.MODEL == "dm7020":
            self.sh("rmmod squashfs.ko && rm -f /tmp/squashf*.ko")

    def test_installed_images_boot(self):
        images = (("packed", True), ("cramonly", False))
        for name, squashfs in images:
            self.install(name, squashfs)
        for name, _ in images:
            with self.subTest(name):
                self.boot(config(name, menu="no"))
                self.wait_image(name, timeout=30)
                # It runs from its own files: its busybox and the C library out of the squashfs part.
                self.assertEqual(self.box.sh("ls -l /proc/$(pidof httpd | cut -d' ' -f1)/root/imagename "
                                             ">/dev/null && pidof enigma >/dev/null && echo ok").stdout, "ok\n")
                listing = self.box.curl(self.box.ftp_url("/"), "-l").stdout.decode().split()
                self.assertNotIn("var_init", listing)
                self.assertIn("satellites.xml", self.box.curl(self.box.ftp_url("/var/etc/"), "-l").stdout.decode(),
                              "its /var is the image's own, from var_init")


class InstalledImageBootDm7020Test(InstalledImageBootTest):
    """The same on a DM7020, which loads its squashfs module for the squashfs part."""
    MODEL = "dm7020"
    CONFIG = "/usr/bin/kxpro.cfg"

    @classmethod
    def install_boot_menu(cls):
        cls.box.sh("mv /sbin/init /sbin/init.orig")
        with open(INIT7020, "rb") as f:
            cls.put(f.read(), "/sbin/init")
        with open(KXPRO, "rb") as f:
            cls.put(f.read(), "/usr/bin/kxpro")
        cls.box.sh("chmod 755 /sbin/init /usr/bin/kxpro")


if __name__ == "__main__":
    unittest.main()
