import pathlib
import tempfile
import unittest

from check_layers import problems

DESKTOP = pathlib.Path(__file__).resolve().parents[2] / "desktop"


class Layers(unittest.TestCase):
    def test_the_desktop_tree_respects_its_layers(self):
        self.assertEqual(problems(DESKTOP), [])

    def test_upward_and_sideways_includes_are_caught(self):
        cases = [
            ("session/A.cpp", '#include "flash/B.h"', True),
            ("flash/A.h", '#  include "pages/B.h"', True),
            ("cli/A.cpp", '#include "ui/B.h"', True),
            ("multiboot/A.cpp", '#include "install/B.h"', True),
            ("newfolder/A.cpp", '#include "core/B.h"', True),
            ("flash/A.cpp", '#include "session/B.h"', False),
            ("ui/A.cpp", '#include "ui/B.h"', False),
            ("session/A.cpp", "#include <QString>", False),
        ]
        for path, line, caught in cases:
            with self.subTest(path=path, line=line), tempfile.TemporaryDirectory() as root:
                desktop = pathlib.Path(root)
                (desktop / "core").mkdir()
                file = desktop / path
                file.parent.mkdir(parents=True, exist_ok=True)
                file.write_text(line + "\n")
                self.assertEqual(bool(problems(desktop)), caught, problems(desktop))


if __name__ == "__main__":
    unittest.main()
