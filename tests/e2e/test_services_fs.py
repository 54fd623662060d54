"""The file-system service from the program's pages: what lies in the data folder can be read
and written; what lies outside it, or behind a symbolic link, cannot."""
import os
import unittest

import services_fixtures as sf
import vzdesktop as vd

TEXT = "first line\nzweite Zeile: wörter\r\nlast line"
BYTES = bytes(range(256))


class Files(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = d = vd.Desktop("services-fs")
        cls.addClassCleanup(d.close)
        cls.s = d.open(name="s")
        cls.main, cls.widget = sf.shell_windows(d, cls.s)
        cls.data = data = sf.data_folder(d)
        os.makedirs(os.path.join(data, "notes"), exist_ok=True)
        with open(os.path.join(data, "notes", "hello.txt"), "w", encoding="utf-8", newline="") as f:
            f.write(TEXT)
        with open(os.path.join(data, "bytes.bin"), "wb") as f:
            f.write(BYTES)
        # What lies outside: a folder of the test's and a file in it.
        cls.outside = os.path.join(d.root, "outside")
        os.makedirs(cls.outside)
        cls.outside_file = os.path.join(cls.outside, "private.txt")
        with open(cls.outside_file, "w") as f:
            f.write("not for the program")
        # Links below the data folder: out to a folder, out to a file, and one that stays inside.
        os.symlink(cls.outside, os.path.join(data, "out-dir"))
        os.symlink(cls.outside_file, os.path.join(data, "out-file.txt"))
        os.symlink("/etc/passwd", os.path.join(data, "passwd"))
        os.symlink(os.path.join(data, "notes", "hello.txt"), os.path.join(data, "inner-link.txt"))

    def on(self, handle):
        self.s.switch_to(handle)
        return self.s

    def test_files_in_the_data_folder_are_read_and_written_from_both_pages(self):
        for handle in (self.main, self.widget):
            s = self.on(handle)
            with self.subTest(window=handle):
                self.assertEqual(s.invoke("plugin:fs|read_text_file", {"path": "notes/hello.txt"}), TEXT)
                self.assertEqual(s.invoke("plugin:fs|read_text_file",
                                          {"path": os.path.join(self.data, "notes", "hello.txt")}), TEXT)
                self.assertEqual(s.invoke("plugin:fs|read_file", {"path": "bytes.bin"}), list(BYTES))
                self.assertTrue(s.invoke("plugin:fs|exists", {"path": "notes/hello.txt"}))
                self.assertFalse(s.invoke("plugin:fs|exists", {"path": "notes/absent.txt"}))
                rid = s.invoke("plugin:fs|read_text_file_lines", {"path": "./notes//hello.txt"})
                lines = []
                while (line := s.invoke("plugin:fs|read_text_file_lines_next", {"rid": rid})) is not None:
                    lines.append(line)
                self.assertEqual(lines, ["first line", "zweite Zeile: wörter", "last line"])
                entries = s.invoke("plugin:fs|read_dir", {"path": self.data})
                by_name = {e["name"]: e for e in entries}
                self.assertEqual(by_name["notes"], {"name": "notes", "isDirectory": True, "isFile": False,
                                                    "isSymlink": False})
                # Links are shown as links, not followed.
                self.assertEqual(by_name["out-dir"], {"name": "out-dir", "isDirectory": False, "isFile": False,
                                                      "isSymlink": True})

        widget = self.on(self.widget)
        widget.invoke("plugin:fs|mkdir", {"path": "made/by/widget", "options": {"recursive": True}})
        widget.invoke("plugin:fs|write_file", {"path": "made/by/widget/note.txt", "data": "ünïcode ✓"})
        widget.invoke("plugin:fs|write_file", {"path": "made/by/widget/note.txt", "data": [10, 0, 255],
                                               "options": {"append": True}})
        with open(os.path.join(self.data, "made", "by", "widget", "note.txt"), "rb") as f:
            self.assertEqual(f.read(), "ünïcode ✓".encode() + b"\n\x00\xff")
        main = self.on(self.main)
        self.assertEqual(main.invoke("plugin:fs|read_file", {"path": "made/by/widget/note.txt"}),
                         list("ünïcode ✓".encode() + b"\n\x00\xff"))
        main.invoke("plugin:fs|remove", {"path": "made", "options": {"recursive": True}})
        self.assertFalse(os.path.exists(os.path.join(self.data, "made")))

    def test_paths_outside_the_data_folder_or_through_links_are_refused(self):
        data = self.data
        dotdot = "path not allowed: %s contains `..`"
        outside = "path not allowed: %s is outside the data folder"
        link = "path not allowed: %s goes through a symbolic link"
        cases = [
            ("/etc/passwd", outside),
            ("/etc/../etc/passwd", dotdot),
            ("$APPDATA/../x", dotdot),
            (data + "/../x", dotdot),
            (data + "/notes/../../x", dotdot),
            ("notes/../notes/hello.txt", dotdot),  # leads back inside, and is refused all the same
            (data + "-other/x", outside),
            (os.path.dirname(data), outside),
            ("passwd", link),
            (data + "/passwd", link),
            ("out-file.txt", link),
            ("out-dir/private.txt", link),
            ("inner-link.txt", link),  # a link that stays inside is not followed either
        ]
        reads = ("read_text_file", "read_file", "read_text_file_lines")
        for handle in (self.main, self.widget):
            s = self.on(handle)
            for path, text in cases:
                for cmd in reads:
                    with self.subTest(window=handle, path=path, cmd=cmd):
                        r = s.invoke_raw("plugin:fs|" + cmd, {"path": path})
                        self.assertEqual(r.get("err"), text % path, r)

    def test_nothing_outside_is_written_or_removed_through_refused_paths(self):
        s = self.on(self.widget)
        writes = [
            ("plugin:fs|write_file", {"path": "out-dir/new.txt", "data": "x"}),
            ("plugin:fs|write_file", {"path": "out-file.txt", "data": "x"}),
            ("plugin:fs|write_file", {"path": "../escape.txt", "data": "x"}),
            ("plugin:fs|write_file", {"path": self.outside + "/new.txt", "data": "x"}),
            ("plugin:fs|open", {"path": "out-file.txt", "options": {"write": True, "truncate": True}}),
            ("plugin:fs|mkdir", {"path": "out-dir/sub", "options": {"recursive": True}}),
            ("plugin:fs|remove", {"path": "out-dir/private.txt"}),
            ("plugin:fs|remove", {"path": self.outside, "options": {"recursive": True}}),
        ]
        for cmd, args in writes:
            with self.subTest(cmd=cmd, path=args["path"]):
                r = s.invoke_raw(cmd, args)
                self.assertTrue(r.get("err", "").startswith("path not allowed: " + args["path"] + " "), r)
        self.assertEqual(sorted(os.listdir(self.outside)), ["private.txt"])
        with open(self.outside_file) as f:
            self.assertEqual(f.read(), "not for the program")
        self.assertFalse(os.path.exists(os.path.join(self.desktop.data_home, "escape.txt")))

        # Removing a tree inside takes the links it holds, never what they point to.
        tree = os.path.join(self.data, "tree")
        os.makedirs(tree)
        os.symlink(self.outside, os.path.join(tree, "to-outside"))
        s.invoke("plugin:fs|remove", {"path": "tree", "options": {"recursive": True}})
        self.assertFalse(os.path.lexists(tree))
        self.assertEqual(sorted(os.listdir(self.outside)), ["private.txt"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
