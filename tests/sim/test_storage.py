"""The box's storage: CF card, USB stick and hard disk as real block devices
under the receivers' devfs names, mounted, partitioned and formatted by the
box's own commands."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from boxtest import BUILD, Box, BoxTest, boxsim

USB = "/dev/scsi/host0/bus0/target0/lun0/"
IDE0 = "/dev/ide/host0/bus0/target0/lun0/"
IDE0_SLAVE = "/dev/ide/host0/bus0/target1/lun0/"
IDE1 = "/dev/ide/host1/bus0/target0/lun0/"

DF_LINE = re.compile(r"^(\S+) +(\d+) +(\d+) +(\d+) +(\d+)% (\S+)$")


def df_lines(text):
    """df's lines as {mount point: fields}; fails on a line of another shape."""
    lines = text.splitlines()
    assert lines[0].split() == ["Filesystem", "1k-blocks", "Used", "Available", "Use%", "Mounted", "on"], lines[0]
    table = {}
    for line in lines[1:]:
        m = DF_LINE.match(line)
        assert m, f"not a df line: {line!r}"
        table[m.group(6)] = m.groups()
    return table


def partitions(text):
    """/proc/partitions as {name: KB}, checking the 2.4 kernel's columns."""
    lines = text.splitlines()
    assert lines[0].split()[:4] == ["major", "minor", "#blocks", "name"] and "rio" in lines[0], lines[0]
    table = {}
    for line in lines[2:]:
        words = line.split()
        assert len(words) == 15, f"not a 2.4 /proc/partitions line: {line!r}"
        table[words[3]] = int(words[2])
    return table


def loops(box):
    """The loop devices of this box (other tests' boxes come and go meanwhile)."""
    out = subprocess.run(["losetup", "-a"], capture_output=True, text=True, check=True).stdout
    return [l for l in out.splitlines() if box.state in l]


class NamesTest(unittest.TestCase):
    """Each device at each model's names, mounted by the box's busybox mount."""

    CASES = [
        # model, --storage, {device folder: (KB, layout formatted or None)}
        ("dm7000", "usb=64M:disc,cf=32M:part1,hdd=48M",
         {USB: (65536, "disc"), IDE0: (32768, "part1"), IDE0_SLAVE: (49152, None)}),
        ("dm7000", "hdd=48M:disc", {IDE0: (49152, "disc")}),
        ("dm7020", "usb=64M,cf=32M:disc,hdd=48M:part1",
         {USB: (65536, None), IDE1: (32768, "disc"), IDE0: (49152, "part1")}),
    ]

    def test_devices_of_each_model(self):
        for model, storage, devices in self.CASES:
            with self.subTest(model=model, storage=storage):
                box = Box(model, "--storage", storage)
                self.addCleanup(box.remove)
                box.start()
                table = partitions(box.sh("cat /proc/partitions").stdout)
                for folder, (kb, layout) in devices.items():
                    name = folder[len("/dev/"):]
                    self.assertEqual(table[name + "disc"], kb)
                    self.assertEqual(box.sh(f"test -b {folder}disc && echo yes").stdout, "yes\n")
                    if layout == "part1":
                        self.assertEqual(table[name + "part1"], kb - 32)
                    else:
                        self.assertNotIn(name + "part1", table)
                    r = boxsim("exec", "--state", box.state, "--", "/bin/sh", "-c",
                               f"mkdir -p /mnt/t && mount {folder}{layout or 'disc'} /mnt/t && df && umount /mnt/t",
                               check=False)
                    if layout is None:
                        self.assertNotEqual(r.returncode, 0, "an unformatted device mounted")
                        continue
                    self.assertEqual(r.returncode, 0, r.stderr)
                    fs = df_lines(r.stdout)["/mnt/t"]
                    self.assertEqual(fs[0], folder + layout)
                    self.assertLess(int(fs[1]), kb)
                    self.assertGreater(int(fs[3]), kb * 7 // 10)
                # No device of another position shows up.
                shown = {n for n in table if not n.startswith("mtdblock/")}
                expected = {f[5:] + "disc" for f in devices} | {f[5:] + "part1" for f, (_, l) in devices.items()
                                                                 if l == "part1"}
                self.assertEqual(shown, expected)
                box.remove()

    def test_a_big_disk_fits_the_cf_position(self):
        box = Box("dm7000", "--storage", "cf=20G")
        self.addCleanup(box.remove)
        box.start()
        self.assertEqual(partitions(box.sh("cat /proc/partitions").stdout)[IDE0[5:] + "disc"], 20971520)
        # Sparse: the 20G take next to nothing of the machine's disk.
        img = os.path.join(box.state, "box", "storage", "cf.img")
        self.assertLess(os.stat(img).st_blocks * 512, 1 << 20)

    def test_bad_storage_options_are_refused(self):
        for model, storage in [("dm500", "usb=64M"), ("dm7000", "usb=64"), ("dm7000", "usb=64M:ext2"),
                               ("dm7000", "floppy=1M"), ("dm7000", "usb=64M,usb=32M"), ("dm7000", "usb")]:
            with self.subTest(model=model, storage=storage):
                box = Box(model, "--storage", storage)
                self.addCleanup(box.remove)
                r = boxsim("start", "--model", model, "--addr", box.addr, "--state", box.state, "--storage", storage,
                           check=False)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn("boxsim start --model", r.stderr)
                self.assertEqual(box.status(), "stopped")


class KeptTest(unittest.TestCase):
    def test_files_survive_stop_and_start_and_stop_leaves_no_loop_device(self):
        box = Box("dm7000", "--storage", "usb=64M:part1,cf=32M:disc")
        self.addCleanup(box.remove)
        box.start()
        self.assertEqual(len(loops(box)), 3, "usb disc and part1, cf disc")
        r = box.sh(f"mount {USB}part1 /mnt/usb && echo kept > /mnt/usb/f && mount {IDE0}disc /mnt/cf")
        self.assertEqual(r.returncode, 0, r.stderr)
        box.stop()  # with both still mounted
        self.assertEqual(loops(box), [])
        box.start()
        r = box.sh(f"mount {USB}part1 /mnt/usb && cat /mnt/usb/f")
        self.assertEqual(r.stdout, "kept\n", r.stderr)
        box.stop()
        self.assertEqual(loops(box), [])


class DialogueTest(BoxTest):
    """sfdisk, mkfs.ext3 and dd driven through telnet, as the desktop does."""
    MODEL = "dm7000"
    OPTIONS = ("--storage", "usb=64M:disc,cf=32M")

    def answer(self, t, prompt, reply):
        text = t.read_until(re.escape(prompt).encode(), timeout=30).decode()
        t.send(reply)
        return text

    def test_partition_then_format_part1(self):
        t = self.telnet()
        t.run(f"umount /mnt/usb; dd if=/dev/zero of={USB}disc count=512")
        t.send(f"sfdisk --force {USB}disc")
        for n in (1, 2, 3, 4):
            text = self.answer(t, f"{USB}part{n} :", "")
            # The prompt ends the text: no line end after it.
            self.assertTrue(text.endswith(f"part{n} :"), text[-40:])
        text = self.answer(t, "[ynq]", "y")
        self.assertIn(f"{USB}part1", text)
        self.assertIn("Successfully wrote the new partition table", t.read_until(b"KX>", 30).decode())
        table = partitions(t.run("cat /proc/partitions"))
        self.assertEqual(table[USB[5:] + "part1"], 65536 - 32)
        # On a partition, mkfs asks nothing.
        t.send(f"mkfs.ext3 -q {USB}part1")
        out = t.read_until(b"KX>", 60).decode()
        self.assertNotIn("(y,n)", out)
        self.assertEqual(t.run(f"mount {USB}part1 /mnt/usb && echo ok"), "ok\n")
        self.assertIn(f"{USB}part1 on /mnt/usb type ext3", t.run("mount"))
        self.assertIn(f"{USB}part1", t.run("df | grep -i /usb"))
        # Busy, it is not formatted again.
        self.assertIn("is mounted; will not make a filesystem here!", t.run(f"mkfs.ext3 -q {USB}part1"))
        t.run("umount /mnt/usb")

    def test_whole_device_format_asks_first(self):
        t = self.telnet()
        for reply, formatted in (("n", False), ("y", True)):
            with self.subTest(reply=reply):
                t.run(f"dd if=/dev/zero of={IDE0}disc count=512")
                t.send(f"mkfs.ext3 -q {IDE0}disc")
                text = self.answer(t, "(y,n) ", reply)
                self.assertIn(f"{IDE0}disc is entire device, not just one partition!\r\nProceed anyway? (y,n) ",
                              text)
                t.read_until(b"KX>", 60)
                mounted = t.run(f"mount {IDE0}disc /mnt/cf && echo ok; umount /mnt/cf")
                self.assertEqual("ok" in mounted, formatted, mounted)

    def test_dd_zeroes_the_start_of_the_device(self):
        img = os.path.join(self.box.state, "box", "storage", "cf.img")
        with open(img, "r+b") as f:
            f.write(b"\xa5" * (300 * 1024))
        self.box.sh(f"blockdev --flushbufs {IDE0}disc")
        t = self.telnet()
        self.assertIn("512+0 records out", t.run(f"dd if=/dev/zero of={IDE0}disc count=512"))
        t.run("sync")
        with open(img, "rb") as f:
            data = f.read(300 * 1024)
        self.assertEqual(data[:256 * 1024], b"\0" * (256 * 1024))
        self.assertEqual(data[256 * 1024:], b"\xa5" * (44 * 1024))

    def test_sfdisk_takes_only_known_answers(self):
        t = self.telnet()
        t.send(f"sfdisk --force {IDE0}disc")
        self.answer(t, f"{IDE0}part1 :", "0,100,83")
        out = t.read_until(b"KX>", 10).decode()
        self.assertIn("default answer", out)
        self.assertNotIn(IDE0[5:] + "part1", partitions(t.run("cat /proc/partitions")))


class NetworkTest(BoxTest):
    """ifconfig and route inside the box are logged, never carried out."""

    def test_ifconfig_and_route_change_nothing(self):
        host = lambda: (subprocess.run(["ip", "-o", "addr"], capture_output=True, text=True).stdout,
                        subprocess.run(["ip", "route"], capture_output=True, text=True).stdout)
        before = host()
        t = self.telnet()
        t.run("ifconfig eth0 10.9.9.9 netmask 255.0.0.0 up; ifconfig lo down; route add default gw 10.9.9.1;"
              " route del default")
        self.assertIn(f"inet addr:{self.box.addr}", t.run("ifconfig eth0"))
        self.assertIn("Kernel IP routing table", t.run("route -n"))
        self.assertEqual(host(), before)
        with open(os.path.join(self.box.state, "box", "net-commands.log")) as f:
            log = f.read()
        self.assertIn("ifconfig eth0 10.9.9.9 netmask 255.0.0.0 up", log)
        self.assertIn("route add default gw 10.9.9.1", log)


class Jffs2Test(BoxTest):
    """The flash's data partition mounted as files on /tmp/jf, and back."""
    MODEL = "dm7000"
    OPTIONS = ("--reboot-delay", "1")

    MOUNT = "mkdir -p /tmp/jf; grep -q ' /tmp/jf ' /proc/mounts || mount -t jffs2 /dev/mtdblock/1 /tmp/jf"
    UMOUNT = "for i in 1 2 3 4; do umount -f /tmp/jf 2>/dev/null || break; done; rmdir /tmp/jf"

    def test_a_new_box_shows_its_own_files(self):
        t = self.telnet()
        t.run(self.MOUNT)
        self.assertIn(" /tmp/jf ", t.run("cat /proc/mounts"))
        self.assertEqual(t.run("cat /tmp/jf/tuxbox/config/enigma/config"),
                         t.run("cat /var/tuxbox/config/enigma/config"))
        self.assertEqual(t.run("ls /tmp/jf/etc"), t.run("ls /var/etc"))
        fs = df_lines(t.run("df"))["/tmp/jf"]
        self.assertEqual((fs[0], fs[1]), ("/dev/mtdblock/1", "1792"))
        self.assertIn("/dev/mtdblock/1 on /tmp/jf type jffs2", t.run("mount"))
        t.run(self.UMOUNT)
        self.assertNotIn(" /tmp/jf ", t.run("cat /proc/mounts"))
        self.assertEqual(t.run("test -e /tmp/jf || echo gone"), "gone\n")

    def test_only_the_data_partition_mounts(self):
        t = self.telnet()
        t.run("mkdir -p /tmp/x")
        for dev in ("/dev/mtdblock/0", "/dev/mtdblock/3", "/dev/mtdblock/9"):
            with self.subTest(dev):
                self.assertIn("failed", t.run(f"mount -t jffs2 {dev} /tmp/x 2>&1; echo status=$?"))
                self.assertNotIn(" /tmp/x ", t.run("cat /proc/mounts"))

    def test_stacked_mounts_share_the_files_and_the_last_unmount_stores_them(self):
        t = self.telnet()
        t.run(self.MOUNT)
        t.run("mount -t jffs2 /dev/mtdblock/1 /tmp/jf; echo stacked > /tmp/jf/tuxbox/s")
        self.assertEqual(t.run("grep -c ' /tmp/jf ' /proc/mounts"), "2\n")
        t.run("umount /tmp/jf")
        self.assertEqual(t.run("cat /tmp/jf/tuxbox/s"), "stacked\n")
        t.run(self.UMOUNT)
        t.run(self.MOUNT)
        self.assertEqual(t.run("cat /tmp/jf/tuxbox/s"), "stacked\n")
        t.run("rm /tmp/jf/tuxbox/s; " + self.UMOUNT)

    def test_a_change_made_while_the_last_unmount_stores_is_kept(self):
        # The second change lands while the first unmount's store still writes the flash.
        self.box.fault("slow_flash")
        self.addCleanup(self.box.fault, "--clear", "slow_flash")
        t = self.telnet()
        t.run(self.MOUNT + "; echo one > /tmp/jf/tuxbox/first; " + self.UMOUNT + "; " +
              self.MOUNT + "; echo two > /tmp/jf/tuxbox/second; " + self.UMOUNT)
        t.close()
        boots = self.box.boots()
        self.box.run("restart")
        self.assertGreater(self.box.boots(), boots)
        self.box.wait_up(30)
        t = self.telnet()
        self.assertEqual(t.run("cat /var/tuxbox/first /var/tuxbox/second 2>&1"), "one\ntwo\n")
        t.run("rm /var/tuxbox/first /var/tuxbox/second")

    def test_files_round_trip_through_a_flash_backup_and_restore(self):
        t = self.telnet()
        t.run(self.MOUNT + "; echo first > /tmp/jf/tuxbox/kept; " + self.UMOUNT)
        # The restore ends in a restart (fpkick), which reads the data partition anew.
        for program in ("pairdump", "pairflash", "fpkick"):
            self.box.curl("-T", os.path.join(BUILD, "receiver-host", program), self.box.ftp_url(f"/tmp/{program}"))
        t.run("chmod 755 /tmp/pairdump /tmp/pairflash /tmp/fpkick; : > /tmp/goc")
        boots = self.box.boots()
        self.assertTrue(t.run("/tmp/pairdump; echo status=$?", 120).endswith("status=0\n"))
        t.run(self.MOUNT + "; echo second > /tmp/jf/tuxbox/kept; echo new > /tmp/jf/tuxbox/gone; " + self.UMOUNT)
        t.send("/tmp/pairflash")
        self.assertIn(b"FINISHED OK", t.read_until(b"REBOOT", 120))
        t.close()
        end = time.time() + 30
        while self.box.boots() == boots and time.time() < end:
            time.sleep(0.2)
        self.box.wait_up(30)
        t = self.telnet()
        t.run(self.MOUNT)
        self.assertEqual(t.run("cat /tmp/jf/tuxbox/kept; ls -1 /tmp/jf/tuxbox"), "first\nconfig\nkept\nplugins\n")
        self.assertEqual(t.run("cat /var/tuxbox/kept"), "first\n")
        t.run(self.UMOUNT)


class Jffs2Dm7020Test(BoxTest):
    MODEL = "dm7020"

    def test_the_dm7020_mounts_mtdblock_3(self):
        t = self.telnet()
        t.run("mkdir -p /tmp/jf")
        self.assertIn("failed", t.run("mount -t jffs2 /dev/mtdblock/1 /tmp/jf 2>&1"))
        # Its writable flash file system is its root: the boot menu's hook goes into its /sbin.
        t.run("mount -t jffs2 /dev/mtdblock/3 /tmp/jf && echo hook > /tmp/jf/sbin/probe")
        self.assertEqual(t.run("ls /tmp/jf/tmp; cat /sbin/probe; rm /sbin/probe"), "hook\n",
                         "the root alone, without the file systems mounted on it")
        t.run("umount /tmp/jf")
        self.assertEqual(t.run("grep -c ' /tmp/jf ' /proc/mounts"), "0\n")


class NfsTest(BoxTest):
    """--nfs-share: the box's mount -t nfs attaches a folder of the machine."""
    SHARE = tempfile.mkdtemp(prefix="boxsim-nfs-")
    OPTIONS = ("--nfs-share", f"127.0.0.5:/srv/images={SHARE}")
    MOUNT = "mount -t nfs 127.0.0.5:/srv/images /mnt/nfs -o nolock"

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.SHARE, ignore_errors=True)

    def setUp(self):
        self.addCleanup(self.box.sh, "umount /mnt/nfs 2>/dev/null; true")
        for f in ("nfs_refused", "nfs_hang", "nfs_hang_hard"):
            self.addCleanup(self.box.run, "fault", "--clear", f)

    def test_the_share_mounts_and_shows_in_df(self):
        with open(os.path.join(self.SHARE, "image.txt"), "w") as f:
            f.write("on the server\n")
        t = self.telnet()
        self.assertEqual(t.run(self.MOUNT + "; echo status=$?"), "status=0\n")
        self.assertEqual(t.run("cat /mnt/nfs/image.txt"), "on the server\n")
        self.assertEqual(df_lines(t.run("df"))["/mnt/nfs"][0], "127.0.0.5:/srv/images")
        self.assertIn("127.0.0.5:/srv/images on /mnt/nfs type nfs", t.run("mount"))
        t.run("echo from the box > /mnt/nfs/back.txt; umount /mnt/nfs")
        with open(os.path.join(self.SHARE, "back.txt")) as f:
            self.assertEqual(f.read(), "from the box\n")

    def test_other_servers_and_exports_fail(self):
        t = self.telnet()
        for source, says in (("127.0.0.5:/srv/other", "Permission denied"), ("127.0.0.6:/srv/images", "RPC"),
                             ("127.0.0.5", "host:dir")):
            with self.subTest(source):
                out = t.run(f"mount -t nfs {source} /mnt/nfs -o nolock 2>&1; echo status=$?", 20)
                self.assertIn(says, out)
                self.assertTrue(out.endswith("status=255\n"), out)
                self.assertNotIn(" /mnt/nfs ", t.run("cat /proc/mounts"))

    def test_faults(self):
        t = self.telnet()
        self.box.fault("nfs_refused")
        out = t.run(self.MOUNT + " 2>&1; echo status=$?")
        self.assertIn("Connection refused", out)
        self.assertTrue(out.endswith("status=255\n"))
        self.box.run("fault", "--clear", "nfs_refused")
        for fault, interruptible in (("nfs_hang", True), ("nfs_hang_hard", False)):
            with self.subTest(fault):
                self.box.fault(fault)
                t.send(self.MOUNT + "; echo status=$?")
                with self.assertRaises(TimeoutError):
                    t.read_until(rb"status=\d", 3)
                t.sock.sendall(b"\x03")
                if interruptible:
                    t.read_until(b"KX>", 5)
                    self.assertNotIn(" /mnt/nfs ", t.run("cat /proc/mounts"))
                else:
                    with self.assertRaises(TimeoutError):
                        t.read_until(rb"status=\d", 3)
                    t.close()
                    t = self.telnet()
                self.box.run("fault", "--clear", fault)


class StorageFaultTest(BoxTest):
    MODEL = "dm7000"
    OPTIONS = ("--storage", "usb=64M:disc,cf=32M:disc")

    def test_a_busy_device_stays_mounted_and_the_other_unmounts(self):
        t = self.telnet()
        self.box.fault("storage_busy=usb")
        self.addCleanup(self.box.run, "fault", "--clear", "storage_busy")
        t.run(f"mount {USB}disc /mnt/usb; mount {IDE0}disc /mnt/cf")
        self.assertIn("Device or resource busy", t.run("umount /mnt/usb 2>&1; umount -f /mnt/usb 2>&1"))
        self.assertIn(" /mnt/usb ", t.run("cat /proc/mounts"))
        self.assertEqual(t.run("umount /mnt/cf; echo status=$?"), "status=0\n")
        self.box.run("fault", "--clear", "storage_busy")
        self.assertEqual(t.run("umount /mnt/usb; echo status=$?"), "status=0\n")

    def test_a_device_with_read_errors_does_not_mount(self):
        t = self.telnet()
        self.box.fault("storage_read_error=cf")
        self.addCleanup(self.box.run, "fault", "--clear", "storage_read_error")
        self.assertIn("Input/output error", t.run(f"mount {IDE0}disc /mnt/cf 2>&1"))
        self.assertEqual(t.run(f"mount {USB}disc /mnt/usb; echo status=$?"), "status=0\n")
        t.run("umount /mnt/usb")

    def test_a_full_device_takes_no_more(self):
        t = self.telnet()
        t.run(f"mount {USB}disc /mnt/usb")
        self.addCleanup(self.box.sh, "umount /mnt/usb 2>/dev/null; true")
        self.box.fault("storage_full=usb")
        self.assertEqual(df_lines(t.run("df"))["/mnt/usb"][3], "0")
        self.assertIn("No space left", t.run("dd if=/dev/zero of=/mnt/usb/f bs=64k count=4 2>&1; rm -f /mnt/usb/f"))
        self.assertIn("storage_full usb", self.box.run("fault", "--list").stdout)
        self.box.run("fault", "--clear", "storage_full")
        self.assertNotEqual(df_lines(t.run("df"))["/mnt/usb"][3], "0")


if __name__ == "__main__":
    unittest.main()
