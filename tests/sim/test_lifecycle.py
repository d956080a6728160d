"""Starting and stopping boxes leaves the machine as it was."""
import os
import subprocess
import tempfile
import unittest

from boxtest import Box, Telnet, boxsim


def host_view():
    with open("/proc/self/mountinfo") as f:
        mounts = sorted(" ".join(l.split()[3:5]) for l in f)
    loops = subprocess.run(["losetup", "-a"], capture_output=True, text=True).stdout
    return mounts, loops


def processes_of(state):
    out = subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout
    return [l for l in out.splitlines() if state in l]


class LifecycleTest(unittest.TestCase):
    def box(self, *options):
        b = Box("dm500", *options)
        self.addCleanup(b.remove)
        return b

    def test_start_and_stop_leave_the_host_as_it_was(self):
        before = host_view()
        a = self.box().start()
        self.assertTrue(a.status().startswith("running"))
        self.assertTrue(processes_of(a.state))
        a.stop()
        self.assertEqual(a.status(), "stopped")
        self.assertEqual(processes_of(a.state), [])
        self.assertEqual(host_view(), before)

    def test_two_boxes_at_once(self):
        a = self.box().start()
        b = self.box("--password", "other").start()
        self.assertNotEqual(a.addr, b.addr)
        ta, tb = Telnet(a.addr).login(), Telnet(b.addr).login(password="other")
        self.addCleanup(ta.close)
        self.addCleanup(tb.close)
        self.assertEqual(ta.run("grep address /etc/network/interfaces").split(), ["address", a.addr])
        self.assertEqual(tb.run("grep address /etc/network/interfaces").split(), ["address", b.addr])
        a.stop()
        self.assertEqual(tb.run("echo still"), "still\n")

    def test_refusals(self):
        a = self.box().start()
        again = a.run("start", "--model", "dm500", "--addr", a.addr, check=False)
        self.assertNotEqual(again.returncode, 0)
        self.assertIn("already runs", again.stderr)
        taken = self.box()
        r = boxsim("start", "--addr", a.addr, "--state", taken.state, check=False)
        self.assertIn("in use", r.stderr)
        r = boxsim("start", "--addr", "10.0.0.1", "--state", taken.state, check=False)
        self.assertIn("loopback", r.stderr)

    def test_faults_given_at_start(self):
        a = self.box("--fault", "no_login", "--fault", "slow=100000", "--fault", "bad_write=3",
                     "--fault", "disk_full").start()
        self.assertEqual(a.run("fault", "--list").stdout, "no_login\nslow 100000\nbad_write 3\n")
        self.assertIn(" 100% /tmp", a.sh("df /tmp").stdout)
        t = Telnet(a.addr)
        self.addCleanup(t.close)
        with self.assertRaises(TimeoutError):
            t.read_until(b"login", 2)
        with self.assertRaises(Exception):
            a.run("fault", "no_such_fault")

    def test_flash_survives_stop_and_reset_clears_it(self):
        a = self.box().start()
        with tempfile.NamedTemporaryFile() as f:
            f.write(b"kept")
            f.flush()
            a.run("mtd", "write", "0", f.name)
        a.stop()
        a.start()
        self.assertEqual(a.run("mtd", "read", "0", text=False).stdout[:4], b"kept")
        a.run("reset")
        self.assertEqual(os.listdir(a.state), [])


if __name__ == "__main__":
    unittest.main()
