"""The key-value store from the program's pages: one file shared by both windows, its form on
disk, automatic saving, a broken file, and paths that would leave the data folder."""
import json
import os
import unittest

import services_fixtures as sf
import vzdesktop as vd


def pretty(obj):
    """The file form: two spaces a level, UTF-8 as it is, a final newline."""
    return json.dumps(obj, indent=2, ensure_ascii=False) + "\n"


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Store(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = vd.Desktop("services-store")
        cls.addClassCleanup(cls.desktop.close)
        cls.s = cls.desktop.open(name="s")
        cls.main, cls.widget = sf.shell_windows(cls.desktop, cls.s)
        cls.data = sf.data_folder(cls.desktop)

    def on(self, handle):
        self.s.switch_to(handle)
        return self.s

    def test_a_store_written_in_one_window_is_read_and_changed_in_the_other(self):
        path = os.path.join(self.data, "vz-test", "shared.json")
        main = self.on(self.main)
        rid = main.invoke("plugin:store|load", {"path": "vz-test/shared.json", "options": {"autoSave": False}})
        values = [("name", "Zoë 🎤 \"quoted\""),
                  ("nested", {"list": [1, 2.5, None, True, "x"], "empty": {}, "none": [], "deep": {"a": {"b": 1}}}),
                  ("count", 3)]
        for key, value in values:
            self.assertIsNone(main.invoke("plugin:store|set", {"rid": rid, "key": key, "value": value}))
        # Nothing on disk before the save when automatic saving is off; the folder is made by it.
        self.assertFalse(os.path.exists(os.path.dirname(path)))
        main.invoke("plugin:store|save", {"rid": rid})
        text = read(path).decode("utf-8")
        self.assertEqual(text, pretty(dict(values)))
        self.assertIn('\n  "nested": {\n    "list": [\n      1,', text)

        # The widget's page reaches the same store, by any spelling of the path.
        widget = self.on(self.widget)
        for spelling in ("vz-test/shared.json", "./vz-test//shared.json", path):
            self.assertEqual(widget.invoke("plugin:store|load", {"path": spelling}), rid, spelling)
        self.assertEqual(widget.invoke("plugin:store|get_store", {"path": "vz-test/shared.json"}), rid)
        self.assertEqual(widget.invoke("plugin:store|get", {"rid": rid, "key": "name"}), ["Zoë 🎤 \"quoted\"", True])
        self.assertEqual(widget.invoke("plugin:store|get", {"rid": rid, "key": "nested"}), [values[1][1], True])
        self.assertEqual(widget.invoke("plugin:store|get", {"rid": rid, "key": "absent"}), [None, False])
        self.assertTrue(widget.invoke("plugin:store|delete", {"rid": rid, "key": "count"}))
        self.assertFalse(widget.invoke("plugin:store|delete", {"rid": rid, "key": "count"}))
        widget.invoke("plugin:store|set", {"rid": rid, "key": "name", "value": "second"})
        widget.invoke("plugin:store|save", {"rid": rid})
        # A key set again keeps its place.
        self.assertEqual(read(path).decode("utf-8"), pretty({"name": "second", "nested": values[1][1]}))

        main = self.on(self.main)
        self.assertEqual(main.invoke("plugin:store|get", {"rid": rid, "key": "count"}), [None, False])
        self.assertEqual(main.invoke("plugin:store|keys", {"rid": rid}), ["name", "nested"])
        self.assertEqual(main.invoke("plugin:store|length", {"rid": rid}), 2)
        self.assertEqual(main.invoke("plugin:store|get_store", {"path": "vz-test/never-loaded.json"}), None)

    def test_changes_are_saved_by_themselves_after_the_delay(self):
        widget = self.on(self.widget)
        path = os.path.join(self.data, "auto.json")
        rid = widget.invoke("plugin:store|load", {"path": "auto.json", "options": {"autoSave": 300}})
        widget.invoke("plugin:store|set", {"rid": rid, "key": "a", "value": 1})
        widget.invoke("plugin:store|set", {"rid": rid, "key": "b", "value": [True]})
        vd.wait_for(lambda: os.path.exists(path) and read(path).decode() == pretty({"a": 1, "b": [True]}), 30,
                    "the automatic save")
        self.assertFalse(os.path.exists(os.path.join(self.data, ".auto.json.tmp")))

    def test_a_broken_file_reads_as_the_defaults_and_stays_until_the_next_save(self):
        cases = [
            (b'{"token": "vz-secret-in-broken-file", ', "half an object"),
            (b"[1, 2, 3]\n", "an array"),
            (b"", "empty"),
            (b'"vz-secret-in-broken-file"', "a text"),
            (b"\xff\xfe\x00 not text", "not UTF-8"),
        ]
        main = self.on(self.main)
        for n, (content, what) in enumerate(cases):
            with self.subTest(what):
                name = "broken-%d.json" % n
                path = os.path.join(self.data, name)
                os.makedirs(self.data, exist_ok=True)
                with open(path, "wb") as f:
                    f.write(content)
                defaults = {"fallback": True, "case": n}
                rid = main.invoke("plugin:store|load", {"path": name, "options": {"defaults": defaults,
                                                                                  "autoSave": False}})
                self.assertEqual(main.invoke("plugin:store|entries", {"rid": rid}), [["fallback", True], ["case", n]])
                self.assertEqual(main.invoke("plugin:store|get", {"rid": rid, "key": "token"}), [None, False])
                self.assertEqual(read(path), content)
                self.assertEqual(main.invoke_raw("plugin:store|reload", {"rid": rid}).get("err"),
                                 name + ": not a JSON object; the store keeps what it holds")
                self.assertEqual(read(path), content)
                # One line on standard error names the file and shows nothing of what it holds.
                log = vd.wait_for(lambda: (lambda t: t if name + ":" in t else None)(sf.program_stderr(self.desktop)),
                                  30, "the program's line about the broken file")
                lines = [line for line in log.splitlines() if name + ":" in line]
                self.assertEqual(lines, ["[store] %s: not a JSON object; it reads as the defaults until the next save"
                                         % name])
                self.assertNotIn("vz-secret-in-broken-file", log)

                main.invoke("plugin:store|set", {"rid": rid, "key": "kept", "value": "yes"})
                main.invoke("plugin:store|save", {"rid": rid})
                self.assertEqual(read(path).decode(), pretty({"fallback": True, "case": n, "kept": "yes"}))

    def test_paths_that_would_leave_the_data_folder_are_refused(self):
        outside = os.path.join(self.desktop.root, "outside")
        os.makedirs(outside, exist_ok=True)
        os.makedirs(self.data, exist_ok=True)
        link = os.path.join(self.data, "out-link")
        if not os.path.islink(link):
            os.symlink(outside, link)
        file_link = os.path.join(self.data, "file-link.json")
        if not os.path.islink(file_link):
            os.symlink(os.path.join(outside, "target.json"), file_link)
        sibling = self.data + "2"
        cases = [
            ("../escape.json", "path not allowed: ../escape.json contains `..`"),
            ("sub/../../escape.json", "path not allowed: sub/../../escape.json contains `..`"),
            ("sub/../inside.json", "path not allowed: sub/../inside.json contains `..`"),
            (self.data + "/../escape.json", "path not allowed: %s/../escape.json contains `..`" % self.data),
            ("/etc/vz-escape.json", "path not allowed: /etc/vz-escape.json is outside the data folder"),
            (sibling + "/escape.json", "path not allowed: %s/escape.json is outside the data folder" % sibling),
            ("out-link/escape.json", "path not allowed: out-link/escape.json goes through a symbolic link"),
            ("file-link.json", "path not allowed: file-link.json goes through a symbolic link"),
        ]
        for handle in (self.main, self.widget):
            s = self.on(handle)
            for path, text in cases:
                with self.subTest(path=path, window=handle):
                    r = s.invoke_raw("plugin:store|load", {"path": path, "options": {"autoSave": False}})
                    self.assertEqual(r.get("err"), text)
                    if "symbolic link" not in text:
                        r = s.invoke_raw("plugin:store|get_store", {"path": path})
                        self.assertEqual(r.get("err"), text)
        # Nothing was made where the paths lead.
        for path in (os.path.join(self.desktop.data_home, "escape.json"), os.path.join(outside, "escape.json"),
                     os.path.join(outside, "target.json"), os.path.join(self.data, "inside.json"),
                     os.path.join(sibling, "escape.json")):
            self.assertFalse(os.path.exists(path), path)


class ExitWithChangesWaiting(unittest.TestCase):
    def test_changes_waiting_for_their_automatic_save_are_written_when_the_program_ends(self):
        with vd.Desktop("services-store-exit") as d:
            s = d.open(name="s")
            sf.shell_windows(d, s)
            path = os.path.join(sf.data_folder(d), "waiting.json")
            rid = s.invoke("plugin:store|load", {"path": "waiting.json", "options": {"autoSave": 600000}})
            s.invoke("plugin:store|set", {"rid": rid, "key": "late", "value": "kept"})
            self.assertFalse(os.path.exists(path))
            s.execute("setTimeout(() => fetch('vzipc://localhost/plugin%3Aprocess%7Cexit', "
                      "{method: 'POST', body: '{\"code\":0}'}), 200);")
            vd.wait_for(lambda: not d.program_pids(), 20, "the program to end")
            self.assertTrue(os.path.exists(path), "the waiting change was lost")
            self.assertEqual(read(path).decode(), pretty({"late": "kept"}))


if __name__ == "__main__":
    unittest.main(verbosity=2)
