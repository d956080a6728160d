"""What each simulated model shows the desktop program."""
import unittest

from boxtest import Box, Telnet

MODELS = [
    # model, /proc/bus/dreambox, uname -r, enigma.sh bytes, start-up file
    ("dm500", "type=DM500", "2.4.20", 4, "/var/etc/init"),
    ("dm5620", "type=DM5620", "2.4.20", 4, "/var/etc/init"),
    ("dm7000", "type=DM7000", "2.4.20", 4, "/var/etc/init"),
    ("dm7020", "type=DM7020", "2.6.9", 4, "/sbin/init"),
    ("dm7020-oe", "type=DM7020", "2.6.9", None, "/sbin/init"),
]


class ModelTest(unittest.TestCase):
    def boot(self, model, *options):
        box = Box(model, *options)
        self.addCleanup(box.remove)
        box.start()
        t = Telnet(box.addr)
        self.addCleanup(t.close)
        return box, t.login()

    def test_each_model(self):
        for model, line, release, enigma_sh, startup in MODELS:
            with self.subTest(model):
                box, t = self.boot(model)
                self.assertEqual(t.run("head -n 1 /proc/bus/dreambox"), line + "\n")
                self.assertEqual(t.run("uname -r"), release + "\n")
                size = int(t.run("wc -c < /usr/bin/enigma.sh"))
                if enigma_sh is None:
                    self.assertGreater(size, 4)
                else:
                    self.assertEqual(size, enigma_sh)
                self.assertEqual(t.run(f"test -e {startup} && echo yes"), "yes\n")
                for f in ("/var/tuxbox/config/enigma/config", "/var/tuxbox/config/enigma/bouquets",
                          "/var/tuxbox/config/enigma/services", "/var/etc/satellites.xml",
                          "/etc/network/interfaces", "/etc/resolv.conf"):
                    self.assertEqual(t.run(f"test -s {f} && echo yes"), "yes\n", f)
                for dev in ("/dev/mtd/0", "/dev/mtd/1", "/dev/mtd/3", "/dev/mtdblock/1", "/dev/mtdblock/3",
                            "/dev/dbox/fp0", "/dev/dbox/rc0", "/dev/fb/0", "/dev/dvb/card0/video0", "/dev/video"):
                    self.assertEqual(t.run(f"test -e {dev} && echo yes"), "yes\n", dev)
                self.assertIn("inet static", t.run("cat /etc/network/interfaces"))
                # The file systems busybox's mount tries: a receiver kernel's, never one only this machine has;
                # ext3 before ext2, so an ext3 disk does not mount as ext2.
                disks = t.run("grep -v nodev /proc/filesystems").split()
                self.assertTrue(set(disks) <= {"ext3", "ext2", "cramfs", "vfat", "squashfs", "jffs2"}, disks)
                if "ext2" in disks:
                    self.assertLess(disks.index("ext3"), disks.index("ext2"))
                self.assertEqual(t.run("grep -c '^nodev.devfs$' /proc/filesystems"), "1\n")
                # A new box's flash: a cramfs root, a jffs2 data partition.
                root = box.run("mtd", "read", "0", text=False).stdout
                self.assertEqual((root[:4], root[16:32]), (b"\x28\xcd\x3d\x45", b"Compressed ROMFS"))
                self.assertEqual(box.run("mtd", "read", "1", text=False).stdout[:2], b"\x19\x85")
                t.close()
                box.remove()

    def test_dhcp_network_and_kernel_options(self):
        box, t = self.boot("dm500", "--net", "dhcp", "--kernel", "2.6.9")
        self.assertIn("iface eth0 inet dhcp", t.run("cat /etc/network/interfaces"))
        self.assertEqual(t.run("uname -r"), "2.6.9\n")

    def test_unknown_model_is_refused(self):
        box = Box("dm800")
        self.addCleanup(box.remove)
        with self.assertRaises(AssertionError):
            box.start()


if __name__ == "__main__":
    unittest.main()
