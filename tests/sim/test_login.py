"""Logging in to the simulated box over telnet, as the desktop program does."""
import time
import unittest

from boxtest import Box, BoxTest, Telnet


class LoginTest(BoxTest):
    def test_login_with_password_sets_prompt_and_echoes_commands(self):
        t = Telnet(self.box.addr)
        self.addCleanup(t.close)
        self.assertIn(b"login", t.read_until(b"login: "))
        t.send("root")
        self.assertIn(b"root", t.read_until(b"Password"), "name echoed before the password prompt")
        t.send("tulipcat")
        t.read_until(rb"> $")
        t.send('PS1="KX>"')
        t.read_until(b"\r\nKX>")
        t.send("echo one two")
        self.assertEqual(t.read_until(b"KX>"), b"echo one two\r\none two\r\nKX>")

    def test_wrong_password_is_incorrect(self):
        t = Telnet(self.box.addr)
        self.addCleanup(t.close)
        t.read_until(b"login")
        t.send("root")
        t.read_until(b"Password")
        t.send("tulipkat")
        self.assertIn(b"incorrect", t.read_until(b"incorrect", 10))

    def test_no_login_fault_never_asks(self):
        self.box.fault("no_login")
        self.addCleanup(self.box.fault, "--clear", "no_login")
        t = Telnet(self.box.addr)
        self.addCleanup(t.close)
        with self.assertRaises(TimeoutError):
            t.read_until(b"login", 3)
        self.box.fault("--clear", "no_login")
        self.telnet()  # a new connection logs in again

    def test_connection_dropped_on_output_text(self):
        t = self.telnet()
        self.box.fault("telnet_drop_on=--- REBOOT ---")
        self.addCleanup(self.box.fault, "--clear", "telnet_drop_on")
        t.send("echo before; echo '--- RE''BOOT ---'; echo after")
        with self.assertRaises(ConnectionError):
            t.read_until(b"\r\nafter")
        self.assertTrue(t.buf.endswith(b"before\r\n--- REBOOT ---"), t.buf)

    def test_connection_dropped_after_bytes(self):
        t = self.telnet()
        self.box.fault("telnet_drop_after=3000")
        self.addCleanup(self.box.fault, "--clear", "telnet_drop_after")
        t.send("seq 1 10000")
        with self.assertRaises(ConnectionError):
            t.read_until(b"KX>", 10)
        self.assertLess(len(t.buf), 3000)

    def test_shell_offers_the_commands_the_programs_use(self):
        t = self.telnet()
        for c in ("killall", "uname", "chmod", "rm", "cp", "wget", "cat"):
            self.assertNotEqual(t.run(f"which {c}"), "", c)
        self.assertEqual(t.run("mount | grep ' /tmp '"), "tmpfs on /tmp type tmpfs (rw,relatime,size=65536k)\n")


class NoPasswordTest(BoxTest):
    OPTIONS = ("--no-password",)

    def test_login_without_password_prompt(self):
        t = Telnet(self.box.addr)
        self.addCleanup(t.close)
        t.read_until(b"login")
        t.send("root")
        text = t.read_until(rb"> $")
        self.assertNotIn(b"Password", text)
        t.send('PS1="KX>"')
        t.read_until(b"\r\nKX>")
        self.assertEqual(t.run("echo hi"), "hi\n")


class OtherPasswordTest(BoxTest):
    OPTIONS = ("--password", "s3cret;$x")

    def test_own_password_for_telnet_ftp_and_web(self):
        self.assertEqual(self.telnet(password="s3cret;$x").run("echo ok"), "ok\n")
        t = Telnet(self.box.addr)
        self.addCleanup(t.close)
        t.read_until(b"login")
        t.send("root")
        t.read_until(b"Password")
        t.send("tulipcat")
        t.read_until(b"incorrect", 10)
        self.assertEqual(self.box.curl("--list-only", self.box.ftp_url("/", password="s3cret%3B%24x")).returncode, 0)
        self.assertNotEqual(self.box.curl(self.box.ftp_url("/"), check=False).returncode, 0)
        code = self.box.curl("-o", "/dev/null", "-w", "%{http_code}", "-u", "root:s3cret;$x",
                             f"http://{self.box.addr}/cgi-bin/reloadSettings").stdout
        self.assertEqual(code, b"200")


if __name__ == "__main__":
    unittest.main()
