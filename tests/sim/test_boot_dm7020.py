"""Booting a DM7020 through the boot menu: its /sbin/init is the start-up
hook, process 1, which runs the boot menu and then the chosen image's init in
a chroot, or the firmware's own; a process 1 that ends is a kernel panic."""
import os
import shutil
import time
import unittest

from boxtest import REPO, Box, Telnet
from test_boot import KXPRO, BootMenuBox, config

INIT7020 = os.path.join(REPO, "payloads", "INIT7020")


def init_root(box):
    """Where process 1 of the box has its root, as this machine sees it."""
    with open(os.path.join(box.state, "run", "unshare.pid")) as f:
        unshare = f.read().strip()
    with open(f"/proc/{unshare}/task/{unshare}/children") as f:
        init = f.read().split()[0]
    return os.readlink(f"/proc/{init}/root")


class Dm7020BootTest(BootMenuBox):
    MODEL = "dm7020"
    OPTIONS = ("--storage", "usb=32M:disc,hdd=64M:part1")
    CONFIG = "/usr/bin/kxpro.cfg"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.box.run("image", "add", "usb", "stick")
        cls.box.run("image", "add", "hdd", "seven")
        # Installed by hand: the firmware's init moved aside, the hook in its place, the menu in /usr/bin.
        cls.box.sh("mv /sbin/init /sbin/init.orig")
        with open(INIT7020, "rb") as f:
            cls.put(f.read(), "/sbin/init")
        with open(KXPRO, "rb") as f:
            cls.put(f.read(), "/usr/bin/kxpro")
        cls.box.sh("chmod 755 /sbin/init /usr/bin/kxpro")

    def test_the_chosen_image_becomes_process_1(self):
        self.boot(config("seven"))
        _, bar = self.wait_menu()
        self.assertEqual(bar, 2, "flash, stick, seven")
        self.box.run("key", "up", "ok")
        self.wait_image("stick")
        self.assertEqual(self.saved_config()[1:3], ["stick", "stick"])
        self.assertTrue(init_root(self.box).endswith("/kxpro/stick"), init_root(self.box))
        # The hook loaded the module its firmware needs before the menu, and the image sees the devices.
        self.assertEqual(self.box.sh("lsmod | sed 1d; ls /dev/dbox/rc0").stdout.split(),
                         ["head", "2048", "0", "/dev/dbox/rc0"])

    def test_the_flash_entry_starts_the_firmware_init(self):
        self.boot(config("seven"), keys=("up", "up", "ok"))
        self.wait_flash_firmware()
        self.assertEqual(init_root(self.box), os.path.join(self.box.state, "root"))
        self.assertIsNone(self.running_image())
        self.assertEqual(self.saved_config()[1:3], ["FlashImage", "FlashImage"])
        # The hook's own mounts are gone: /var is the flash's again.
        self.assertTrue(self.box.sh("test -d /var/tuxbox && echo yes").stdout.strip() == "yes")


class PanicTest(unittest.TestCase):
    """A DM7020 whose process 1 ends panics and stays down until switched off and on."""

    def setUp(self):
        self.box = Box("dm7020", "--reboot-delay", "1")
        self.addCleanup(self.box.remove)
        self.box.start()

    def test_an_init_that_ends_leaves_the_box_down(self):
        root = os.path.join(self.box.state, "root")
        shutil.move(os.path.join(root, "sbin", "init"), os.path.join(root, "sbin", "init.orig"))
        with open(os.path.join(root, "sbin", "init"), "w") as f:
            f.write("#!/bin/sh\n# A hook whose launcher is missing\nexec /tmp/kxp\n")
        os.chmod(os.path.join(root, "sbin", "init"), 0o755)
        self.box.run("restart")
        end = time.time() + 10
        while time.time() < end and not self.box.status().startswith("panicked"):
            time.sleep(0.2)
        self.assertTrue(self.box.status().startswith("panicked"), self.box.status())
        time.sleep(2)  # twice the reboot delay: nothing brings it back by itself
        self.assertTrue(self.box.status().startswith("panicked"))
        with self.assertRaises(OSError):
            t = Telnet(self.box.addr)
            self.addCleanup(t.close)
            t.read_until(b"login", 2)
        # Mended and switched off and on, it runs again.
        shutil.move(os.path.join(root, "sbin", "init.orig"), os.path.join(root, "sbin", "init"))
        self.box.run("restart")
        self.box.wait_up()


if __name__ == "__main__":
    unittest.main()
