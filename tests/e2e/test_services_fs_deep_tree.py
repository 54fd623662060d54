"""The file-system service against what a page can build in the data folder: a tree of folders
far deeper than a thread's stack is tall is made and removed again, and the program keeps
running."""
import os
import resource
import unittest

import services_fixtures as sf
import vzdesktop as vd

# The program may hold one descriptor per level while it removes a tree; all it may use.
_soft, _hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if _hard != resource.RLIM_INFINITY:
    resource.setrlimit(resource.RLIMIT_NOFILE, (_hard, _hard))
LIMIT = _hard if _hard != resource.RLIM_INFINITY else 1 << 20
DEPTH = max(100, min(LIMIT - 1000, 40000))


class DeepTrees(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = vd.Desktop("services-fs-deep-tree")
        cls.addClassCleanup(cls.desktop.close)
        cls.s = cls.desktop.open(name="s")
        cls.main, cls.widget = sf.shell_windows(cls.desktop, cls.s)
        cls.data = sf.data_folder(cls.desktop)

    def test_a_tree_deeper_than_a_stack_is_removed_whole(self):
        s = self.s
        s.switch_to(self.widget)
        deep = "deep/" + "a/" * DEPTH
        s.invoke("plugin:fs|mkdir", {"path": deep, "options": {"recursive": True}})
        s.invoke("plugin:fs|write_file", {"path": deep + "leaf.txt", "data": "at the bottom"})
        s.invoke("plugin:fs|write_file", {"path": "deep/a/a/beside.txt", "data": "on the way"})
        self.assertEqual(s.invoke("plugin:fs|read_text_file", {"path": deep + "leaf.txt"}), "at the bottom")
        self.assertIsNone(s.invoke("plugin:fs|remove", {"path": "deep", "options": {"recursive": True}}))
        self.assertFalse(s.invoke("plugin:fs|exists", {"path": "deep"}))
        self.assertFalse(os.path.lexists(os.path.join(self.data, "deep")))
        # What lies beside the tree stays.
        s.invoke("plugin:fs|write_file", {"path": "kept.txt", "data": "x"})
        self.assertEqual(s.invoke("plugin:fs|read_text_file", {"path": "kept.txt"}), "x")


if __name__ == "__main__":
    unittest.main()
