"""The boot menu's PowerPC build under qemu-ppc inside a simulated DM7000:
its system() calls start the box's busybox, never this machine's commands.

qemu makes the guest's system calls itself, around the C library, so the
device shim that serves /dev/fb/0 to the box's own programs never sees them:
the menu meets the bare device names and must boot the flash firmware."""
import os
import shutil
import subprocess

from boxtest import BOXSIM, BUILD, BoxTest, boxsim

QEMU = "/usr/bin/qemu-ppc"
# qemu and the libraries it is linked to, in a folder of their own in the box.
QEMU_DIR = "/.qemu-ppc"
CONFIG_PATH = "/var/tuxbox/plugins/kxpro.cfg"
STICK = "/dev/scsi/host0/bus0/target0/lun0/disc"
DEVICE_FILES = ("fb.raw", "fb.var", "fb.cmap", "av.log", "video.mpv")


def qemu_files():
    """qemu-ppc and every library ldd lists for it, the loader included."""
    out = subprocess.run(["ldd", QEMU], capture_output=True, text=True, check=True).stdout
    return [QEMU] + sorted({w for w in out.split() if w.startswith("/")})


def in_box_line(args):
    """A shell line that runs the PowerPC build under qemu, refusing to run where
    it is not the box: this machine's PID namespace, or no device shim."""
    host_ns = os.readlink("/proc/self/ns/pid")
    return (f'ns=$(readlink /proc/self/ns/pid) && [ -n "$ns" ] && [ "$ns" != "{host_ns}" ] && '
            '[ -f /.boxsim/shim.conf ] || '
            '{ echo "refusing to run qemu-ppc outside the simulated box" >&2; exit 125; }; '
            f'exec {QEMU_DIR}/ld-linux-x86-64.so.2 --library-path {QEMU_DIR} {QEMU_DIR}/qemu-ppc -cpu 405 '
            f'/tmp/kxpro {args}')


class PpcBootMenuTest(BoxTest):
    MODEL = "dm7000"
    OPTIONS = ("--storage", "usb=64M:disc")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            folder = os.path.join(cls.box.state, "root", QEMU_DIR.lstrip("/"))
            os.makedirs(folder)
            for f in qemu_files():
                shutil.copy(f, folder)
            with open(os.path.join(BUILD, "receiver-ppc", "kxpro"), "rb") as f:
                subprocess.run([BOXSIM, "exec", "--state", cls.box.state, "--build", BUILD, "--", "/bin/sh", "-c",
                                "cat > /tmp/kxpro && chmod 755 /tmp/kxpro"], stdin=f, check=True, timeout=30)
            # An image on the stick that could start: only the screen keeps the menu from it.
            cls.box.sh(f"mount {STICK} /mnt/usb && mkdir -p /mnt/usb/kxpro/alpha && "
                       "printf '#!/bin/sh\\n' > /mnt/usb/kxpro/alpha/go && chmod 755 /mnt/usb/kxpro/alpha/go && "
                       "umount /mnt/usb")
        except BaseException:
            cls.box.remove()
            raise

    def setUp(self):
        for name in DEVICE_FILES:
            try:
                os.remove(os.path.join(self.box.state, "box", name))
            except FileNotFoundError:
                pass

    def run_ppc(self, args=""):
        return boxsim("exec", "--state", self.box.state, "--", "/bin/sh", "-c", in_box_line(args), check=False,
                      timeout=120)

    def device_files(self):
        return [n for n in DEVICE_FILES if os.path.exists(os.path.join(self.box.state, "box", n))]

    def test_without_a_screen_it_boots_the_flash_and_writes_the_settings_back(self):
        self.box.sh(f"printf '2.0\\nalpha\\nalpha\\nyes\\nno\\nexport/dm\\n10.0.0.2\\n10.0.0.5\\n' > {CONFIG_PATH}; "
                    "rm -f /tmp/kxp /tmp/db.tmp")
        r = self.run_ppc()
        self.assertNotEqual(r.returncode, 125, r.stderr)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(self.box.sh(f"cat {CONFIG_PATH}").stdout.splitlines(),
                         ["2.0", "FlashImage", "FlashImage", "yes", "no", "export/dm", "10.0.0.2", "10.0.0.5"])
        self.assertEqual(self.box.sh("ls /tmp/kxp 2>&1 || true").stdout.count("No such file"), 1,
                         "a launcher was left for an image")
        # Its model came from the box's /proc/bus/dreambox, through the box's shell.
        self.assertEqual(self.box.sh("cat /tmp/db.tmp").stdout, "type=DM7000\n")
        self.assertNotIn("/mnt/usb", self.box.sh("cat /proc/mounts").stdout, "storage was mounted without a screen")

        # The device is the box's bare name: the mode can't be read from it...
        self.assertIn("failed - FBIOGET_VSCREENINFO", r.stderr)
        # ...and the shim never saw the guest's calls, not even the video switches' ioctls.
        self.assertEqual(self.device_files(), [])
        # The box's own programs do reach the shim's framebuffer there.
        self.box.sh("cat /dev/fb/0 > /dev/null")
        self.assertIn("fb.raw", self.device_files())

    def test_the_version(self):
        r = self.run_ppc("-v")
        self.assertEqual((r.returncode, r.stdout), (0, "2.0\n"), r.stderr)


if __name__ == "__main__":
    import unittest
    unittest.main()
