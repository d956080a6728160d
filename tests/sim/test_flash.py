"""The box's flash, driven by a real MTD tool, busybox and our writer under the device shim, and its
restarts."""
import hashlib
import os
import shutil
import tempfile
import time
import unittest

from boxtest import BUILD, BoxTest, Telnet

ROOT, DATA, ERASE = 6291456, 1835008, 131072

PROC_MTD = ('dev:    size   erasesize  name\n'
            'mtd0: 00600000 00020000 "DreamBOX cramfs"\n'
            'mtd1: 001c0000 00020000 "DreamBOX jffs2"\n'
            'mtd3: 007c0000 00020000 "DreamBOX (w/o OpenBIOS)"\n')


def md5(data):
    return hashlib.md5(data).hexdigest()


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

    def test_busybox_reads_the_partitions_and_proc_mtd(self):
        t = self.telnet()
        self.assertEqual(t.run("cat /proc/mtd"), PROC_MTD)
        self.assertEqual(t.run("grep jffs2 /proc/mtd"), 'mtd1: 001c0000 00020000 "DreamBOX jffs2"\n')
        for n in (0, 1):
            with self.subTest(mtd=n):
                part = self.mtd(n)
                self.assertEqual(t.run(f"dd if=/dev/mtd/{n} bs={ERASE} 2>/dev/null | md5sum", 30).split()[0],
                                 md5(part))
                self.assertEqual(t.run(f"cat /dev/mtd/{n} | wc -c", 30), f"{len(part)}\n")

    def test_shim_faults_reach_the_boxs_programs(self):
        """Each fault set through boxsim, met by busybox and by imgflash as the desktop program runs it:
        the log line, the marker, status 1 and no restart."""
        t = self.telnet()
        self.put(os.path.join(BUILD, "receiver-host", "imgflash"), "/tmp/imgflash")
        self.put(os.path.join(BUILD, "receiver-host", "fpkick"), "/tmp/fpkick")
        self.put("img", "/tmp/img", os.urandom(3 * ERASE))
        t.run("chmod 755 /tmp/imgflash /tmp/fpkick")
        write_failed = "*** FLASH BLOCK WRITE FAILED! FLASH THE IMAGE AGAIN BEFORE RESTARTING."
        cases = [
            ("image_read_error", "md5sum /tmp/img", "md5sum: can't read '/tmp/img': Input/output error",
             "imgflash: reading /tmp/img at 0x00020000: Input/output error", write_failed),
            ("read_error=1", f"dd if=/dev/mtd/0 of=/dev/null bs={ERASE}", "dd: /dev/mtd/0: Input/output error",
             "imgflash: reading back /dev/mtd/0 at 0x00020000: Input/output error", write_failed),
            ("getinfo_error=0", None, None,
             "imgflash: MEMGETINFO on /dev/mtd/0: Input/output error", "*** MTD GETINFO ERROR!"),
        ]
        for fault, busybox, busybox_error, log_line, marker in cases:
            with self.subTest(fault):
                self.box.fault(fault)
                self.addCleanup(self.box.fault, "--clear", fault.split("=")[0])
                if busybox:
                    self.assertEqual(t.run(f"{busybox} 2>&1 >/dev/null; echo status=$?", 30),
                                     f"{busybox_error}\nstatus=1\n")
                boots = self.box.boots()
                out = t.run("/tmp/imgflash; echo status=$?", 60)
                self.assertEqual(out.splitlines()[-4:], [log_line, "", marker, "status=1"], out[-500:])
                self.assertNotIn("FINISHED OK", out)
                self.assertEqual(self.box.boots(), boots)
                self.box.fault("--clear", fault.split("=")[0])

    def restarted(self, t, action):
        boots = self.box.boots()
        t.run("echo mark > /tmp/mark")
        action()
        with self.assertRaises((ConnectionError, TimeoutError)):
            t.read_until(b"never", 15)
        self.assertTrue(t.closed, "the telnet connection drops")
        self.box.wait_up()
        self.assertEqual(self.box.boots(), boots + 1)
        self.assertEqual(self.telnet().run("ls /tmp"), "", "/tmp is empty after a restart")

    def test_restart_by_the_front_processor(self):
        t = self.telnet()
        self.put(os.path.join(BUILD, "receiver-host", "fpkick"), "/tmp/fpkick")
        self.restarted(t, lambda: t.send("chmod 755 /tmp/fpkick; /tmp/fpkick"))

    def test_restart_by_the_web_interface(self):
        t = self.telnet()
        self.restarted(t, lambda: self.box.curl("-u", "root:tulipcat", f"http://{self.box.addr}/cgi-bin/admin?command=reboot"))


class RootSizeTest(BoxTest):
    """A box made with an 8 MiB root partition; the data partition keeps its size behind it."""
    OPTIONS = ("--root-size", "8M", "--reboot-delay", "1")
    ROOT = 8 << 20

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)

    def mtd(self, n):
        return self.box.run("mtd", "read", str(n), text=False).stdout

    def program(self, n, data):
        path = os.path.join(self.tmp, f"part{n}")
        with open(path, "wb") as f:
            f.write(data)
        self.box.run("mtd", "write", str(n), path)

    def put(self, local, remote):
        self.box.curl("-T", local, self.box.ftp_url(remote))

    def fetch(self, remote):
        local = os.path.join(self.tmp, os.path.basename(remote))
        self.box.curl("-o", local, self.box.ftp_url(remote))
        with open(local, "rb") as f:
            return f.read()

    def test_partitions_and_proc_mtd(self):
        self.assertEqual([len(self.mtd(n)) for n in (0, 1, 3)], [self.ROOT, DATA, self.ROOT + DATA])
        t = self.telnet()
        self.assertEqual(t.run("cat /proc/mtd"), 'dev:    size   erasesize  name\n'
                         'mtd0: 00800000 00020000 "DreamBOX cramfs"\n'
                         'mtd1: 001c0000 00020000 "DreamBOX jffs2"\n'
                         'mtd3: 009c0000 00020000 "DreamBOX (w/o OpenBIOS)"\n')
        self.assertEqual(t.run(f"dd if=/dev/mtd/0 bs={ERASE} 2>/dev/null | wc -c", 30), f"{self.ROOT}\n")

    def test_pairdump_and_pairflash_round_trip_the_bigger_root(self):
        # Different bytes everywhere, the last blocks of the root past the usual 6 MiB included.
        root, data = os.urandom(self.ROOT), os.urandom(DATA)
        self.program(0, root)
        self.program(1, data)
        t = self.telnet()
        for program in ("pairdump", "pairflash", "fpkick"):
            self.put(os.path.join(BUILD, "receiver-host", program), f"/tmp/{program}")
        t.run("chmod 755 /tmp/pairdump /tmp/pairflash /tmp/fpkick; : > /tmp/goc")
        out = t.run("/tmp/pairdump; echo status=$?", 120)
        self.assertTrue(out.endswith("--- Bkc END\nstatus=0\n"), out[-300:])
        self.assertEqual(self.fetch("/tmp/cimg"), root)
        self.assertEqual(self.fetch("/tmp/jimg"), data)

        self.program(0, os.urandom(self.ROOT))
        self.program(1, os.urandom(DATA))
        t.send("/tmp/pairflash")
        self.assertIn(b"--- RecW END - FINISHED OK!", t.read_until(b"REBOOT", 120))
        with self.assertRaises((ConnectionError, TimeoutError)):
            t.read_until(b"never", 30)
        self.box.wait_up()
        self.assertEqual(self.mtd(0), root)
        self.assertEqual(self.mtd(1), data)


if __name__ == "__main__":
    unittest.main()
