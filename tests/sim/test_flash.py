"""The box's flash, driven by a real MTD tool under the device shim, and its restarts."""
import os
import shutil
import tempfile
import time
import unittest

from boxtest import BUILD, BoxTest, Telnet

ROOT, DATA, ERASE = 6291456, 1835008, 131072


class FlashTest(BoxTest):
    OPTIONS = ("--reboot-delay", "1")

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)

    def mtd(self, n):
        return self.box.run("mtd", "read", str(n), text=False).stdout

    def put(self, local, remote, data=None):
        if data is not None:
            local = os.path.join(self.tmp, local)
            with open(local, "wb") as f:
                f.write(data)
        self.box.curl("-T", local, self.box.ftp_url(remote))

    def flashcp(self, t, image):
        """flashcp -v from mtd-utils, uploaded into the box like one of our programs."""
        self.put("/usr/sbin/flashcp", "/tmp/flashcp")
        self.put("img", "/tmp/img", image)
        return t.run("chmod 755 /tmp/flashcp; /tmp/flashcp -v /tmp/img /dev/mtd/0; echo status=$?", 60)

    def test_partitions_read_and_programmer_write(self):
        root, data, whole = self.mtd(0), self.mtd(1), self.mtd(3)
        self.assertEqual((len(root), len(data), len(whole)), (ROOT, DATA, ROOT + DATA))
        self.assertEqual(whole, root + data)
        image = os.urandom(DATA - 5)
        path = os.path.join(self.tmp, "data")
        with open(path, "wb") as f:
            f.write(image)
        self.box.run("mtd", "write", "1", path)
        self.assertEqual(self.mtd(1), image + b"\xff" * 5)
        self.assertEqual(self.mtd(0), root)

    def test_flashcp_writes_and_verifies_through_the_shim(self):
        before_data = self.mtd(1)
        image = os.urandom(3 * ERASE + 1000)
        out = self.flashcp(self.telnet(), image)
        self.assertTrue(out.endswith("status=0\n"), out)
        root = self.mtd(0)
        self.assertEqual(root[: len(image)], image)
        self.assertEqual(root[len(image): 4 * ERASE], b"\xff" * (4 * ERASE - len(image)))
        self.assertEqual(self.mtd(1), before_data)

    def test_block_that_fails_its_first_write(self):
        self.box.fault("bad_write=1")
        self.addCleanup(self.box.fault, "--clear", "bad_write")
        t = self.telnet()
        image = os.urandom(2 * ERASE)
        self.assertFalse(self.flashcp(t, image).endswith("status=0\n"))
        self.assertNotEqual(self.mtd(0)[: len(image)], image)
        self.assertTrue(self.flashcp(t, image).endswith("status=0\n"))
        self.assertEqual(self.mtd(0)[: len(image)], image)

    def test_block_that_never_erases(self):
        self.box.fault("stuck_erase=0")
        self.addCleanup(self.box.fault, "--clear", "stuck_erase")
        before = self.mtd(0)
        out = self.flashcp(self.telnet(), os.urandom(ERASE))
        self.assertFalse(out.endswith("status=0\n"), out)
        self.assertEqual(self.mtd(0)[:ERASE], before[:ERASE])

    def restarted(self, t, action):
        boots = self.boot_count()
        t.run("echo mark > /tmp/mark")
        action()
        with self.assertRaises((ConnectionError, TimeoutError)):
            t.read_until(b"never", 15)
        self.assertTrue(t.closed, "the telnet connection drops")
        self.box.wait_up()
        self.assertEqual(self.boot_count(), boots + 1)
        self.assertEqual(self.telnet().run("ls /tmp"), "", "/tmp is empty after a restart")

    def boot_count(self):
        with open(os.path.join(self.box.state, "run", "boot.log")) as f:
            return sum(1 for l in f if l.split()[1:] == ["boot"])

    def test_restart_by_the_front_processor(self):
        t = self.telnet()
        self.put(os.path.join(BUILD, "receiver-host", "fpkick"), "/tmp/fpkick")
        self.restarted(t, lambda: t.send("chmod 755 /tmp/fpkick; /tmp/fpkick"))

    def test_restart_by_the_web_interface(self):
        t = self.telnet()
        self.restarted(t, lambda: self.box.curl("-u", "root:tulipcat", f"http://{self.box.addr}/cgi-bin/admin?command=reboot"))


if __name__ == "__main__":
    unittest.main()
