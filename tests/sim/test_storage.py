"""The box's storage: CF card, USB stick and hard disk as real block devices
under the receivers' devfs names, mounted, partitioned and formatted by the
box's own commands."""
import os
import re
import subprocess
import unittest

from boxtest import Box, BoxTest, boxsim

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


def loops():
    return subprocess.run(["losetup", "-a"], capture_output=True, text=True, check=True).stdout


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
        before = loops()
        box = Box("dm7000", "--storage", "usb=64M:part1,cf=32M:disc")
        self.addCleanup(box.remove)
        box.start()
        self.assertNotEqual(loops(), before)
        r = box.sh(f"mount {USB}part1 /mnt/usb && echo kept > /mnt/usb/f && mount {IDE0}disc /mnt/cf")
        self.assertEqual(r.returncode, 0, r.stderr)
        box.stop()  # with both still mounted
        self.assertEqual(loops(), before)
        box.start()
        r = box.sh(f"mount {USB}part1 /mnt/usb && cat /mnt/usb/f")
        self.assertEqual(r.stdout, "kept\n", r.stderr)
        box.stop()
        self.assertEqual(loops(), before)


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


if __name__ == "__main__":
    unittest.main()
