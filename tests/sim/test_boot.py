"""Booting through the boot menu: the firmware's start-up runs the hook, the
boot menu's host build shows the images on the TV, and the chosen image starts
from storage in a chroot and really runs (its FTP serves its /imagename)."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from boxtest import BUILD, REPO, BoxTest, read_png

KXPRO = os.path.join(BUILD, "receiver-host", "kxpro")
CLI = os.path.join(BUILD, "bin", "brindlewick-cli")
HOOK_LINE = "/var/tuxbox/plugins/kxpro || /tmp/kxp"
BAR = (40, 90, 40)
VIDEO = (16, 16, 32)
ROW_TOP = (50, 130, 210, 290, 370, 450)


def config(default="FlashImage", menu="yes", nfs=("no", "no", "no")):
    return "2.0\n{0}\n{0}\n{1}\nyes\n{2}\n{3}\n{4}\n".format(default, menu, *nfs)


class BootMenuBox(BoxTest):
    """A box whose flash starts the boot menu; CONFIG is where its configuration lies."""
    CONFIG = "/var/tuxbox/plugins/kxpro.cfg"

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="boxsim-boot-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    @classmethod
    def host_path(cls, path):
        """A file of the flash firmware seen from this machine, whatever runs in the box: /var/etc and
        /var/tuxbox are the flash's data partition, whose files the box's supervisor keeps in a mount of its
        own, read at each boot and written back when the box ends."""
        for part in ("/var/etc/", "/var/tuxbox/"):
            if path.startswith(part):
                with open(os.path.join(cls.box.state, "run", "supervisor.pid")) as f:
                    supervisor = f.read().strip()
                return f"/proc/{supervisor}/root{cls.box.state}/box/jffs2/{path[len('/var/'):]}"
        return os.path.join(cls.box.state, "root", path.lstrip("/"))

    @classmethod
    def put(cls, data, path):
        r = subprocess.run(["curl", "-sS", "--max-time", "30", "-T", "-", cls.box.ftp_url(path)], input=data,
                           capture_output=True)
        assert r.returncode == 0, r.stderr

    def boot(self, cfg, keys=()):
        """Switches the box off and on with this configuration; KEYS are pressed before it starts."""
        with open(self.host_path(self.CONFIG), "w") as f:
            f.write(cfg)
        box = os.path.join(self.box.state, "box")
        for name in ("rc.queue", "fb.raw", "fb.cmap"):
            try:
                os.remove(os.path.join(box, name))
            except FileNotFoundError:
                pass
        if keys:
            # The menu empties the remote's buffer as it starts: the first press is lost.
            self.box.run("key", "exit", *keys)
        self.box.run("restart")
        return time.time()

    def screen(self):
        path = os.path.join(self.tmp, "tv.png")
        self.box.run("screen", path)
        return read_png(path)[2]

    def wait_menu(self, timeout=15):
        """The rows of the TV once the selection bar shows, and the bar's row."""
        end = time.time() + timeout
        while time.time() < end:
            rows = self.screen()
            bar = [r for r, top in enumerate(ROW_TOP) if rows[top + 30][400] == BAR]
            if bar:
                return rows, bar[0]
            time.sleep(0.2)
        self.fail("no menu on the TV")

    def running_image(self):
        """The name in /imagename of the running system; None while the flash runs or the box boots."""
        r = subprocess.run(["curl", "-sS", "--max-time", "5", self.box.ftp_url("/imagename")], capture_output=True,
                           text=True)
        return r.stdout.strip() if r.returncode == 0 else None

    def wait_image(self, name, timeout=25):
        end = time.time() + timeout
        while time.time() < end:
            if self.running_image() == name:
                return time.time()
            time.sleep(0.3)
        self.fail(f"image {name} did not start: {self.running_image()}, {self.box.status()}")

    def wait_flash_firmware(self, timeout=20):
        """Whether the flash firmware's enigma runs within timeout seconds."""
        end = time.time() + timeout
        while time.time() < end:
            if self.box.sh("pidof enigma || true").stdout.strip():
                return True
            time.sleep(0.3)
        return False

    def saved_config(self):
        with open(self.host_path(self.CONFIG)) as f:
            return f.read().splitlines()


class Dm7000BootTest(BootMenuBox):
    """A DM7000 with images on CF, USB, hard disk and NFS, its flash's
    /var/etc/init holding the hook line."""
    MODEL = "dm7000"
    IMAGES = [("cf", "cfimage"), ("usb", "alpha"), ("usb", "beta"), ("usb", "broken"), ("hdd", "hddimage")]

    @classmethod
    def setUpClass(cls):
        cls.share = tempfile.mkdtemp(prefix="boxsim-nfs-")
        cls.OPTIONS = ("--storage", "cf=32M:disc,usb=64M:disc,hdd=64M:part1",
                       "--nfs-share", f"10.0.0.9:/export={cls.share}")
        super().setUpClass()
        for kind, name in cls.IMAGES + [("nfs", "netimage")]:
            cls.box.run("image", "add", kind, name)
        # An image that can't start: its go script is gone.
        cls.box.sh("mount /dev/scsi/host0/bus0/target0/lun0/disc /mnt/usb && rm /mnt/usb/kxpro/broken/go && "
                   "umount /mnt/usb")
        # Installed by hand, as the desktop program does: the program, then the hook line.
        with open(KXPRO, "rb") as f:
            cls.put(f.read(), "/var/tuxbox/plugins/kxpro")
        cls.put(f"{HOOK_LINE}\n".encode(), "/var/etc/init")
        cls.box.sh("chmod 755 /var/tuxbox/plugins/kxpro /var/etc/init")

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.share, ignore_errors=True)

    def test_the_menu_lists_every_image_and_starts_the_one_chosen(self):
        self.boot(config())
        rows, bar = self.wait_menu()
        self.assertEqual(bar, 0, "the flash is the default")
        # The same picture as the command line's preview, its transparent pixels showing the video.
        preview = os.path.join(self.tmp, "preview.png")
        subprocess.run([CLI, "bootmenu", "preview", "--images",
                        ",".join(f"{kind}:{name}" for kind, name in self.IMAGES), "--out", preview],
                       check=True, capture_output=True)
        expected = [[px[:3] if px[3] == 255 else VIDEO for px in line] for line in read_png(preview)[2]]
        differ = [(x, y) for y in range(576) for x in range(720) if rows[y][x] != expected[y][x]]
        self.assertEqual(differ[:5], [], f"{len(differ)} pixels differ from the preview")
        self.box.run("key", "down", "down", "ok")
        self.wait_image("alpha")
        self.assertEqual(self.saved_config()[1:3], ["alpha", "alpha"])
        self.assertTrue(self.box.status().startswith("running"))

    def test_without_a_key_the_default_starts_after_six_seconds(self):
        self.boot(config("hddimage"))
        _, bar = self.wait_menu()
        shown = time.time()
        self.assertEqual(bar, 5, "hddimage, entry 5, on the last row")
        started = self.wait_image("hddimage")
        self.assertGreater(started - shown, 4, "the menu waited for a key")

    def test_show_menu_no_boots_the_default_without_a_menu(self):
        self.boot(config("beta", menu="no"))
        self.wait_image("beta", timeout=15)
        rows = self.screen()
        self.assertNotIn(BAR, {px for line in rows for px in line}, "no menu was drawn")

    def test_an_image_that_cannot_start_boots_the_flash(self):
        self.boot(config(), keys=("down", "down", "down", "down", "ok"))
        flash_runs = self.wait_flash_firmware()
        self.assertTrue(self.box.status().startswith("running"), self.box.status())
        self.assertTrue(flash_runs, "the flash firmware runs")
        self.assertIsNone(self.running_image())
        self.assertEqual(self.saved_config()[1], "broken")

    def test_an_image_on_the_nfs_share_starts(self):
        # Keys pressed while the menu polls the share are not for the menu: pressed once it shows.
        self.boot(config(nfs=("export", "10.0.0.9", self.box.addr)))
        self.wait_menu()
        self.box.run("key", *("down",) * 6, "ok")
        self.wait_image("netimage")
        self.assertEqual(self.saved_config()[1:3], ["netimage", "netimage"])

    def test_the_abort_key_ends_a_hanging_nfs_mount(self):
        self.box.fault("nfs_hang")
        self.addCleanup(self.box.fault, "--clear", "nfs_hang")
        started = self.boot(config(nfs=("export", "10.0.0.9", self.box.addr)))

        def message(colour, timeout=10):
            end = time.time() + timeout
            while time.time() < end:
                rows = self.screen()
                if any(rows[y][x] == colour for y in range(256, 298, 2) for x in range(300, 600, 2)):
                    return
                time.sleep(0.2)
            self.fail(f"no message in {colour}")

        message((210, 210, 210))  # "Mounting NFS..."
        self.box.run("key", "exit")
        message((240, 50, 80))  # "NFS not found."
        self.box.run("key", "exit")
        _, bar = self.wait_menu(timeout=5)
        self.assertLess(time.time() - started, 13, "the abort key cut the 14 s of polling short")
        self.assertEqual(bar, 0)
        self.box.run("key", "ok")
        self.wait_flash_firmware(timeout=10)
        self.assertEqual(self.saved_config()[1], "FlashImage")

    def test_image_add_refuses_what_is_no_new_image_folder(self):
        cases = [
            ("usb", "", "image name"), ("usb", ".", "image name"), ("usb", "..", "image name"),
            ("usb", "a/b", "image name"), ("usb", "a\nb", "image name"), ("floppy", "x", "no device floppy"),
            ("usb", "alpha", "exists already"),
        ]
        for kind, name, why in cases:
            with self.subTest(kind=kind, name=name):
                r = self.box.run("image", "add", kind, name, check=False)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(why, r.stderr)
        # The boot menu leaves the stick mounted once it ran.
        listing = self.box.sh("grep -q ' /mnt/usb ' /proc/mounts || mount /dev/scsi/host0/bus0/target0/lun0/disc "
                              "/mnt/usb; ls -a /mnt/usb/kxpro").stdout.split()
        self.assertEqual(listing, [".", "..", "alpha", "beta", "broken"])

    def test_kernel_modules_are_a_list_and_the_machine_keeps_its_own(self):
        out = self.box.sh("echo module > /tmp/squashfs.ko; insmod /tmp/squashfs.ko && lsmod; "
                          "insmod /tmp/squashfs.ko; echo $?; rmmod squashfs && lsmod; rmmod squashfs; echo $?; "
                          "insmod /tmp/none.ko; echo $?; rm /tmp/squashfs.ko").stdout.splitlines()
        self.assertEqual([line.split() for line in out],
                         [["Module", "Size", "Used", "by"], ["squashfs", "7", "0"], ["1"],
                          ["Module", "Size", "Used", "by"], ["1"], ["1"]])
        # Neither the box's programs nor commands run in it may load modules or change the machine's network.
        for pid in ("1", "self"):
            bounding = int(self.box.sh(f"sed -n 's/^CapBnd:\\t//p' /proc/{pid}/status").stdout, 16)
            for cap in (12, 16, 17, 25):  # net_admin, sys_module, sys_rawio, sys_time
                self.assertFalse(bounding >> cap & 1, f"process {pid} may use capability {cap}")


if __name__ == "__main__":
    unittest.main()
