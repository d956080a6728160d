"""Starting, stopping and freezing boxes leaves the machine as it was."""
import ftplib
import glob
import hashlib
import os
import select
import socket
import subprocess
import tempfile
import time
import unittest

from boxtest import Box, Telnet, boxsim


def host_view(box):
    with open("/proc/self/mountinfo") as f:
        mounts = sorted(" ".join(l.split()[3:5]) for l in f)
    # The box's own loop devices: other tests' boxes attach and detach theirs meanwhile.
    loops = [l for l in subprocess.run(["losetup", "-a"], capture_output=True, text=True).stdout.splitlines()
             if box.state in l]
    # The box's freeze cgroup, in whichever hierarchy the machine has (other
    # tests' boxes freeze and thaw meanwhile).
    name = "boxsim-" + hashlib.md5(box.state.encode()).hexdigest()[:12]
    cgroups = sorted(glob.glob(f"/sys/fs/cgroup/**/{name}", recursive=True))
    return mounts, loops, cgroups


def processes_of(state):
    out = subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout
    return [l for l in out.splitlines() if state in l]


def box_processes(box):
    """Host PIDs of the processes in the box's PID namespace."""
    with open(os.path.join(box.state, "run", "unshare.pid")) as f:
        unshare = f.read().strip()
    with open(f"/proc/{unshare}/task/{unshare}/children") as f:
        init = f.read().split()[0]
    ns = os.readlink(f"/proc/{init}/ns/pid")
    pids = []
    for p in os.listdir("/proc"):
        try:
            if p.isdigit() and os.readlink(f"/proc/{p}/ns/pid") == ns:
                pids.append(int(p))
        except OSError:
            pass
    return pids


def silent(sock, seconds):
    """True when nothing, not even an end of stream, arrives for that long."""
    readable, _, _ = select.select([sock], [], [], seconds)
    return not readable


class LifecycleTest(unittest.TestCase):
    def box(self, *options):
        b = Box("dm500", *options)
        self.addCleanup(b.remove)
        return b

    def test_start_and_stop_leave_the_host_as_it_was(self):
        a = self.box()
        before = host_view(a)
        a.start()
        self.assertTrue(a.status().startswith("running"))
        self.assertTrue(processes_of(a.state))
        a.stop()
        self.assertEqual(a.status(), "stopped")
        self.assertEqual(processes_of(a.state), [])
        self.assertEqual(host_view(a), before)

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

    def test_bad_root_sizes_are_refused_with_the_usage(self):
        b = self.box()
        # Not a size, not whole erase blocks, none, or a flash past 32 MiB with the 1.75 MiB data partition.
        for size in ("", "abc", "8.5M", "8MB", "8G", "-8M", "0", "100000", "131071K", "31M", "99999999999M"):
            with self.subTest(size=size):
                r = boxsim("start", "--addr", b.addr, "--state", b.state, "--root-size", size, check=False)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(f"boxsim: --root-size {size}: ", r.stderr)
                self.assertIn("boxsim start --model MODEL", r.stderr, "the usage follows")
                self.assertEqual(r.stdout, "")
        self.assertEqual(b.status(), "stopped")

    def test_another_root_size_makes_a_new_flash(self):
        a = self.box("--root-size", "8192K").start()
        self.assertEqual(len(a.run("mtd", "read", "0", text=False).stdout), 8 << 20)
        a.stop()
        a.options = []
        a.start()
        self.assertEqual([len(a.run("mtd", "read", str(n), text=False).stdout) for n in (0, 1, 3)],
                         [6291456, 1835008, 8126464])
        self.assertIn('mtd0: 00600000 00020000 "DreamBOX cramfs"', a.sh("cat /proc/mtd").stdout)

    def test_faults_given_at_start(self):
        a = self.box("--fault", "no_login", "--fault", "slow=100000", "--fault", "bad_write=3",
                     "--fault", "read_error=4", "--fault", "getinfo_error=1", "--fault", "image_read_error",
                     "--fault", "disk_full").start()
        self.assertEqual(a.run("fault", "--list").stdout, "no_login\nslow 100000\nbad_write 3\nread_error 4\n"
                         "getinfo_error 1\nimage_read_error 131072\ndisk_full\n")
        self.assertIn(" 100% /tmp", a.sh("df /tmp").stdout)
        t = Telnet(a.addr)
        self.addCleanup(t.close)
        with self.assertRaises(TimeoutError):
            t.read_until(b"login", 2)
        with self.assertRaises(Exception):
            a.run("fault", "no_such_fault")
        for bad in ("read_error", "read_error=x", "getinfo_error=8", "getinfo_error=", "image_read_error=-1"):
            with self.subTest(bad), self.assertRaises(subprocess.CalledProcessError):
                a.run("fault", bad)
        # A second image offset replaces the first; a cleared fault goes, and only that one.
        a.run("fault", "image_read_error=5")
        a.run("fault", "--clear", "read_error")
        self.assertEqual(a.run("fault", "--list").stdout, "no_login\nslow 100000\nbad_write 3\n"
                         "getinfo_error 1\nimage_read_error 5\ndisk_full\n")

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


class FreezeTest(unittest.TestCase):
    """A frozen box keeps every connection open and answers nothing until the
    fault is cleared: a receiver that hangs."""

    def setUp(self):
        self.box = Box("dm500", "--reboot-delay", "1")
        self.addCleanup(self.box.remove)
        self.box.start()

    def telnet(self):
        t = Telnet(self.box.addr)
        self.addCleanup(t.close)
        return t.login()

    def test_frozen_box_is_silent_and_answers_once_cleared(self):
        idle, busy = self.telnet(), self.telnet()
        ftp = ftplib.FTP(self.box.addr, timeout=10)
        self.addCleanup(ftp.close)
        ftp.login("root", "tulipcat")
        # A command under way when the box freezes: its shell must not see a stopped job.
        busy.send("sleep 1; echo busy done")
        self.box.fault("freeze")
        self.assertTrue(self.box.status().startswith("frozen"))
        self.assertEqual(self.box.run("fault", "--list").stdout, "freeze\n")

        idle.send("echo thawed")
        self.assertTrue(silent(idle.sock, 2), "no echo, no output, no end of the connection")
        ftp.sock.sendall(b"NOOP\r\n")
        self.assertTrue(silent(ftp.sock, 1), "no FTP reply, no end of the connection")
        # New connections wait in the listen queue; nothing greets them.
        fresh = {}
        for port in (23, 21):
            fresh[port] = socket.create_connection((self.box.addr, port), 5)
            self.addCleanup(fresh[port].close)
            self.assertTrue(silent(fresh[port], 1), port)
        boots = self.box.boots()

        self.box.fault("--clear", "freeze")
        self.assertEqual(idle.read_until(b"KX>", 10), b"echo thawed\r\nthawed\r\nKX>")
        text = busy.read_until(b"busy done\r\nKX>", 10)
        self.assertNotIn(b"Stopped", text)
        self.assertEqual(busy.run("jobs"), "")
        self.assertTrue(ftp.getresp().startswith("200"))
        self.assertTrue(ftp.sendcmd("PWD").startswith('257 "/"'))
        self.assertIn(b"\xff", fresh[23].recv(100))
        self.assertTrue(fresh[21].recv(100).startswith(b"220"))
        self.assertEqual(self.box.boots(), boots, "the supervisor restarted no box meanwhile")
        self.assertTrue(self.box.status().startswith("running"))
        self.assertEqual(self.box.run("fault", "--list").stdout, "")

    def test_box_frozen_in_its_restart_boots_once_cleared(self):
        boots = self.box.boots()
        self.box.sh("(sleep 0.2; reboot) >/dev/null 2>&1 &")
        # Frozen while the supervisor waits out the reboot delay, with no box process left.
        end = time.time() + 10
        while not self.box.status().startswith("rebooting") and time.time() < end:
            time.sleep(0.02)
        self.box.fault("freeze")
        time.sleep(2.5)  # twice the reboot delay
        self.assertTrue(self.box.status().startswith("frozen"))
        self.assertEqual(self.box.boots(), boots)
        self.box.fault("--clear", "freeze")
        self.box.wait_up()
        self.assertEqual(self.box.boots(), boots + 1)

    def test_stop_ends_a_frozen_box_and_leaves_nothing(self):
        self.box.stop()
        before = host_view(self.box)
        self.box.start()
        t = self.telnet()
        inside = box_processes(self.box)
        self.box.fault("freeze")
        self.box.stop()
        self.assertEqual(self.box.status(), "stopped")
        self.assertEqual(processes_of(self.box.state), [])
        self.assertEqual([p for p in inside if os.path.exists(f"/proc/{p}")], [])
        self.assertEqual(host_view(self.box), before)
        with self.assertRaises(ConnectionError):
            t.read_until(b"never", 5)


if __name__ == "__main__":
    unittest.main()
