"""The TV and the remote control of the simulated box: the boot menu's host
build draws on /dev/fb/0 and reads /dev/dbox/rc0 inside a box, `boxsim
screen` shows what it drew and `boxsim key` presses its keys."""
import os
import shutil
import subprocess
import tempfile
import time

from boxtest import BOXSIM, BUILD, BoxTest, read_png

BAR = (40, 90, 40)  # the menu's selection bar
VIDEO = (16, 16, 32)  # the picture behind transparent pixels
CONFIG = "2.0\nFlashImage\nFlashImage\nyes\nyes\nno\nno\nno\n"
CONFIG_PATH = "/var/tuxbox/plugins/kxpro.cfg"


class ScreenTest(BoxTest):
    MODEL = "dm7000"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(BUILD, "receiver-host", "kxpro"), "rb") as f:
            subprocess.run([BOXSIM, "exec", "--state", cls.box.state, "--build", BUILD, "--", "/bin/sh", "-c",
                            "cat > /tmp/kxpro && chmod 755 /tmp/kxpro"], stdin=f, check=True, timeout=30)

    def setUp(self):
        for name in ("rc.queue", "av.log", "fb.raw", "fb.cmap", "fb.var"):
            try:
                os.remove(os.path.join(self.box.state, "box", name))
            except FileNotFoundError:
                pass
        self.tmp = tempfile.mkdtemp(prefix="boxsim-screen-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def screen(self):
        path = os.path.join(self.tmp, "tv.png")
        self.box.run("screen", path)
        return read_png(path)

    def test_the_menu_shows_and_ok_boots_the_flash(self):
        self.box.sh(f"mkdir -p /var/tuxbox/plugins && printf '{CONFIG}' > {CONFIG_PATH}")
        menu = subprocess.Popen([BOXSIM, "exec", "--state", self.box.state, "--build", BUILD, "--", "/tmp/kxpro"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            # The menu waits 6 s for a key before it takes the default entry: the bar shows well before.
            end, rows = time.time() + 4, None
            while time.time() < end and menu.poll() is None:
                time.sleep(0.3)
                width, height, rows = self.screen()
                if rows[80][400] == BAR:
                    break
            self.assertIsNone(menu.poll(), "the menu closed without a key")
            self.assertEqual((width, height), (720, 576))
            self.assertEqual(rows[80][400], BAR, "no selection bar on the first row")
            self.assertNotEqual(rows[300][400], BAR, "the bar is on one row only")
            self.box.run("key", "ok")
            pressed = time.time()
            output = menu.communicate(timeout=20)[0].decode(errors="replace")
        finally:
            if menu.poll() is None:
                menu.kill()
                menu.wait()
        self.assertEqual(menu.returncode, 0, output)
        self.assertLess(time.time() - pressed, 3, "ok did not end the menu: it timed out")
        self.assertEqual(self.box.sh(f"cat {CONFIG_PATH}").stdout.splitlines()[1:3], ["FlashImage", "FlashImage"])
        # Closing, the menu clears to transparent: the video picture shows again.
        _, _, rows = self.screen()
        self.assertEqual({rows[y][x] for y in (0, 80, 575) for x in (0, 400, 719)}, {VIDEO})
        with open(os.path.join(self.box.state, "box", "av.log")) as f:
            log = f.read().splitlines()
        self.assertEqual(log[:3], ["saa0 ioctl 0x4 1", "video0 ioctl 0x80046f25 0", "saa0 ioctl 0x5 1"])
        self.assertEqual([l for l in log if l.startswith("avs0")],
                         [f"avs0 ioctl 0x1001 {n}" for n in range(8)] + ["avs0 ioctl 0x1009 2"])

    def test_with_the_menu_off_the_screen_goes_back_to_the_video(self):
        # The boot logo of the image it starts shows on the video layer, behind this screen.
        self.box.sh(f"mkdir -p /var/tuxbox/plugins && printf '2.0\\nFlashImage\\nFlashImage\\nno\\nyes\\nno\\nno\\nno\\n' "
                    f"> {CONFIG_PATH} && /tmp/kxpro", timeout=30)
        self.assertTrue(os.path.exists(os.path.join(self.box.state, "box", "fb.raw")), "the screen was never opened")
        _, _, rows = self.screen()
        self.assertEqual({p for row in rows for p in row}, {VIDEO})

    def test_keys_come_one_press_at_a_time(self):
        # A non-blocking reader of 32 bytes: each code alone, then an empty read (the release).
        reader = ("import os,sys\nfd=os.open('/dev/dbox/rc0',os.O_RDONLY|os.O_NONBLOCK)\n"
                  "for _ in range(int(sys.argv[1])):\n"
                  "    try: print(os.read(fd,32).hex())\n"
                  "    except BlockingIOError: print('EAGAIN')\n")
        cases = [
            (["up"], ["5c0e", "EAGAIN", "EAGAIN"]),
            (["down", "ok"], ["5c0f", "EAGAIN", "5c30", "EAGAIN"]),
            (["exit", "nologo", "pause"], ["5c2d", "EAGAIN", "5c55", "EAGAIN", "5c28", "EAGAIN"]),
            (["0x5C01", "0x7"], ["5c01", "EAGAIN", "0007", "EAGAIN"]),
        ]
        for keys, want in cases:
            with self.subTest(keys=keys):
                self.box.run("key", *keys)
                r = subprocess.run(["python3", "-c", reader, str(len(want))], capture_output=True, text=True,
                                   env=self.shim_env())
                self.assertEqual((r.returncode, r.stdout.split()), (0, want), r.stderr)

    def shim_env(self):
        """The device shim in a process on this machine, on this box's state."""
        return dict(os.environ, LD_PRELOAD=os.path.join(BUILD, "sim", "boxshim.so"),
                    BOXSIM_SHIM_CONF=os.path.join(self.box.state, "box", "shim.conf"))

    def test_bad_keys_are_refused_and_nothing_is_queued(self):
        for keys in (["left"], ["ok", "0x10000"], ["0x"], ["0xZZ"]):
            with self.subTest(keys=keys):
                r = self.box.run("key", *keys, check=False)
                self.assertNotEqual(r.returncode, 0)
                self.assertFalse(os.path.exists(os.path.join(self.box.state, "box", "rc.queue")) and
                                 open(os.path.join(self.box.state, "box", "rc.queue")).read())

    def test_without_a_drawing_the_screen_is_the_video_picture(self):
        width, height, rows = self.screen()
        self.assertEqual((width, height), (720, 576))
        self.assertEqual({p for row in rows for p in row}, {VIDEO})


if __name__ == "__main__":
    import unittest
    unittest.main()
