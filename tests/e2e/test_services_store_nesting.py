"""The key-value store against values and files nested deeper than any setting needs: the page
gets an error, a file like that reads as the defaults, and the program keeps running."""
import json
import os
import unittest

import services_fixtures as sf
import vzdesktop as vd

DEEP = 200000  # far past what a stack of recursive calls survives
DEEPEST_ALLOWED = 128


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def nested(depth, inner="1"):
    return "[" * depth + inner + "]" * depth


class DeepValues(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = vd.Desktop("services-store-nesting")
        cls.addClassCleanup(cls.desktop.close)
        cls.s = cls.desktop.open(name="s")
        cls.main, cls.widget = sf.shell_windows(cls.desktop, cls.s)
        cls.data = sf.data_folder(cls.desktop)

    def alive(self):
        # A command of another service answers only while the process runs.
        self.assertFalse(self.s.invoke("plugin:fs|exists", {"path": "never-there"}))

    def test_a_value_nested_too_deep_is_refused_and_nothing_is_saved(self):
        s = self.s
        s.switch_to(self.main)
        rid = s.invoke("plugin:store|load", {"path": "deep-set.json", "options": {"autoSave": 50}})
        s.invoke("plugin:store|set", {"rid": rid, "key": "before", "value": 1})
        cases = [
            ("an array", nested(DEEP)),
            ("an object", '{"a":' * DEEP + "1" + "}" * DEEP),
            ("just past the limit", nested(DEEPEST_ALLOWED + 1)),
        ]
        for what, value in cases:
            with self.subTest(what):
                body = '{"rid": %d, "key": "deep", "value": %s}' % (rid, value)
                r = s.invoke_raw("plugin:store|set", body)
                self.assertEqual(r.get("err"), "invalid args `value` for command `set`: nested deeper than %d levels"
                                 % DEEPEST_ALLOWED, str(r)[:300])
                self.alive()
                self.assertEqual(s.invoke("plugin:store|get", {"rid": rid, "key": "deep"}), [None, False])
        body = '{"path": "deep-defaults.json", "options": {"defaults": {"x": %s}}}' % nested(DEEP)
        r = s.invoke_raw("plugin:store|load", body)
        self.assertEqual(r.get("err"), "invalid args `options` for command `load`: nested deeper than %d levels"
                         % DEEPEST_ALLOWED, str(r)[:300])
        self.alive()
        # Brackets inside texts are no nesting.
        text = '[{\\"' * DEEP
        s.invoke("plugin:store|set", {"rid": rid, "key": "brackets", "value": [text]})
        self.assertEqual(s.invoke("plugin:store|get", {"rid": rid, "key": "brackets"}), [[text], True])
        # The deepest value allowed goes in, comes back and is saved.
        ok = nested(DEEPEST_ALLOWED)
        s.invoke_raw("plugin:store|set", '{"rid": %d, "key": "deep", "value": %s}' % (rid, ok))
        got = s.invoke("plugin:store|get", {"rid": rid, "key": "deep"})
        self.assertTrue(got[1])
        path = os.path.join(self.data, "deep-set.json")
        vd.wait_for(lambda: '"deep"' in read_text(path), 30, "the automatic save")
        saved = json.loads(read_text(path))
        self.assertEqual(saved["brackets"], [text])
        depth, value = 0, saved["deep"]
        while isinstance(value, list):
            depth, value = depth + 1, value[0]
        self.assertEqual((depth, value), (DEEPEST_ALLOWED, 1))

    def test_a_file_nested_too_deep_reads_as_the_defaults_and_stays(self):
        s = self.s
        s.switch_to(self.widget)
        os.makedirs(self.data, exist_ok=True)
        path = os.path.join(self.data, "deep-file.json")
        content = ('{"token": "vz-secret-deep", "x": %s}\n' % nested(DEEP)).encode()
        with open(path, "wb") as f:
            f.write(content)
        rid = s.invoke("plugin:store|load", {"path": "deep-file.json",
                                            "options": {"defaults": {"fallback": True}, "autoSave": False}})
        self.assertEqual(s.invoke("plugin:store|entries", {"rid": rid}), [["fallback", True]])
        self.assertEqual(s.invoke_raw("plugin:store|reload", {"rid": rid}).get("err"),
                         "deep-file.json: not a JSON object; the store keeps what it holds")
        self.alive()
        with open(path, "rb") as f:
            self.assertEqual(f.read(), content)


if __name__ == "__main__":
    unittest.main()
