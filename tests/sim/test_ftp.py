"""The box's FTP server, driven by the curl command line."""
import ftplib
import os
import tempfile
import time
import unittest

from boxtest import BoxTest


class FtpTest(BoxTest):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(lambda: os.system(f"rm -rf {self.tmp}"))

    def local(self, name, data=None):
        path = os.path.join(self.tmp, name)
        if data is not None:
            with open(path, "wb") as f:
                f.write(data)
        return path

    def test_store_and_retrieve_a_mebibyte_byte_for_byte(self):
        data = os.urandom(1 << 20)
        self.box.curl("-T", self.local("up", data), self.box.ftp_url("/tmp/img"))
        self.box.curl("-o", self.local("down"), self.box.ftp_url("/tmp/img"))
        with open(self.local("down"), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_every_verb_the_desktop_uses(self):
        self.box.curl("-T", self.local("a", b"12345"), self.box.ftp_url("/tmp/a"))
        # SIZE (213), through curl's header mode.
        self.assertIn(b"Content-Length: 5", self.box.curl("-I", self.box.ftp_url("/tmp/a")).stdout)
        # NLST and LIST.
        self.assertIn(b"a", self.box.curl("--list-only", self.box.ftp_url("/tmp/")).stdout.split())
        self.assertRegex(self.box.curl(self.box.ftp_url("/tmp/")).stdout, rb"\s5 .* a\r?\n")
        # CWD, PWD and NOOP as quoted commands.
        out = self.box.curl("-v", "-Q", "CWD /var/etc", "-Q", "PWD", "-Q", "NOOP", "--list-only",
                            self.box.ftp_url("/")).stderr
        self.assertIn(b'257 "/var/etc"', out)
        self.assertIn(b"200", out)
        # DELE, then SIZE of the missing file fails.
        self.box.curl("-Q", "DELE /tmp/a", "--list-only", self.box.ftp_url("/"))
        self.assertNotEqual(self.box.curl("-I", self.box.ftp_url("/tmp/a"), check=False).returncode, 0)

    def test_reply_codes(self):
        with ftplib.FTP(self.box.addr, timeout=10) as ftp:
            ftp.login("root", "tulipcat")
            ftp.voidcmd("TYPE I")
            with open(self.local("b", b"x" * 1000), "rb") as f:
                ftp.storbinary("STOR /tmp/b", f)
            self.assertEqual(ftp.sendcmd("SIZE /tmp/b"), "213 1000")
            self.assertTrue(ftp.sendcmd("NOOP").startswith("200"))
            self.assertTrue(ftp.sendcmd("CWD /tmp").startswith("250"))
            self.assertEqual(ftp.pwd(), "/tmp")
            self.assertTrue(ftp.delete("b").startswith("250"))
            with self.assertRaises(ftplib.error_perm):
                ftp.sendcmd("SIZE /tmp/b")
        with self.assertRaises(ftplib.error_perm) as e:
            ftplib.FTP(self.box.addr, "root", "wrong", timeout=10)
        self.assertTrue(str(e.exception).startswith("530"))

    def test_disk_full_refuses_store(self):
        self.box.fault("disk_full")
        self.addCleanup(self.box.fault, "--clear", "disk_full")
        r = self.box.curl("-T", self.local("big", os.urandom(256 << 10)), self.box.ftp_url("/tmp/big"), check=False)
        self.assertNotEqual(r.returncode, 0, "a store into a full /tmp must fail")
        self.box.fault("--clear", "disk_full")
        self.box.curl("-T", self.local("big"), self.box.ftp_url("/tmp/big"))

    def test_data_connection_dropped_after_bytes(self):
        data = os.urandom(300000)
        self.box.curl("-T", self.local("c", data), self.box.ftp_url("/tmp/c"))
        self.box.fault("ftp_drop_after=100000")
        self.addCleanup(self.box.fault, "--clear", "ftp_drop_after")
        r = self.box.curl("-o", self.local("c2"), self.box.ftp_url("/tmp/c"), check=False)
        self.assertNotEqual(r.returncode, 0)
        self.assertEqual(os.path.getsize(self.local("c2")), 100000)

    def test_control_connection_dropped_on_reply_text(self):
        self.box.fault("ftp_drop_on=150 ")
        self.addCleanup(self.box.fault, "--clear", "ftp_drop_on")
        r = self.box.curl("-T", self.local("d", os.urandom(100000)), self.box.ftp_url("/tmp/d"), check=False)
        self.assertNotEqual(r.returncode, 0)
        self.box.fault("--clear", "ftp_drop_on")
        self.assertEqual(self.box.curl("--list-only", self.box.ftp_url("/tmp/")).returncode, 0)

    def test_slow_link(self):
        data = os.urandom(64 << 10)
        self.box.fault("slow=32768")
        self.addCleanup(self.box.fault, "--clear", "slow")
        start = time.time()
        self.box.curl("-T", self.local("s", data), self.box.ftp_url("/tmp/s"))
        self.assertGreater(time.time() - start, 1.5)


if __name__ == "__main__":
    unittest.main()
