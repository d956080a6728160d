"""The enigma web interface calls, from outside and from the box itself."""
import unittest

from boxtest import BoxTest

CALLS = [
    ("xmessage?timeout=10&caption=Brindlewick&body=Flashing%20now", "xmessage timeout=10&caption=Brindlewick&body=Flashing%20now"),
    ("reloadSettings", "reloadSettings "),
    ("reloadUserBouquets", "reloadUserBouquets "),
    ("reloadTimerList", "reloadTimerList "),
]


class WebTest(BoxTest):
    def log_lines(self):
        return [l.split(" ", 1)[1] for l in self.box.run("weblog").stdout.splitlines()]

    def test_calls_from_outside_are_authenticated_and_logged(self):
        for path, logged in CALLS:
            before = self.log_lines()
            r = self.box.curl("-u", "root:tulipcat", "-o", "/dev/null", "-w", "%{http_code}",
                              f"http://{self.box.addr}/cgi-bin/{path}")
            self.assertEqual(r.stdout, b"200", path)
            self.assertEqual(self.log_lines()[len(before):], [logged])
            for auth in ([], ["-u", "root:wrong"]):
                r = self.box.curl(*auth, "-o", "/dev/null", "-w", "%{http_code}",
                                  f"http://{self.box.addr}/cgi-bin/{path}")
                self.assertEqual(r.stdout, b"401", f"{path} {auth}")
        self.assertEqual(len(self.log_lines()), len(CALLS), "refused calls are not carried out")

    def test_calls_from_the_box_with_busybox_wget(self):
        t = self.telnet()
        for path, logged in CALLS:
            before = self.log_lines()
            t.run(f'wget -O /dev/null "http://root:tulipcat@{self.box.addr}/cgi-bin/{path}"')
            self.assertEqual(self.log_lines()[len(before):], [logged], path)


if __name__ == "__main__":
    unittest.main()
