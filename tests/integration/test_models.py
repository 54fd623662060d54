"""model_path and list_local_models through the harness, on real folders."""
import contextlib
import os
import shutil
import tempfile
import unittest

from harness import Harness

IDENT = "io.ostrel.voice"


@contextlib.contextmanager
def environment(**changes):
    """Sets (str) or removes (None) variables of this process for the harness it starts."""
    old = {k: os.environ.get(k) for k in changes}
    try:
        for k, v in changes.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        yield
    finally:
        for k, v in old.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


class ModelsFolderCommands(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vz-models-")
        self.data = os.path.join(self.tmp, "data")
        self.models = os.path.join(self.data, IDENT, "models")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def harness(self, data=None):
        return Harness(env={"XDG_DATA_HOME": data or self.data})

    def test_model_path_keeps_only_the_file_name(self):
        expected = os.path.join(self.models, "ggml-base.bin")
        with self.harness() as h:
            for name in ["ggml-base.bin", "a/b/ggml-base.bin", "../../ggml-base.bin", "x/../ggml-base.bin",
                         "/etc/ggml-base.bin", "ggml-base.bin/", "ggml-base.bin/."]:
                self.assertEqual(h.call("model_path", {"name": name}), ("ok", expected), name)
            for name in ["", "..", "a/..", "/", ".", "../.."]:
                self.assertEqual(h.call("model_path", {"name": name}), ("err", "invalid model name"), name)
            self.assertEqual(h.call("model_path", {}),
                             ("err", "invalid args `name` for command `model_path`: "
                                     "command model_path missing required key name"))
            self.assertEqual(h.call("model_path", {"name": None}),
                             ("err", "invalid args `name` for command `model_path`: "
                                     "invalid type: null, expected a string"))
        self.assertFalse(os.path.exists(self.data), "neither command creates the folder")

    def test_model_path_replaces_invalid_utf8(self):
        data = os.path.join(self.tmp, "caf\udce9")
        with self.harness(data) as h:
            self.assertEqual(h.call("model_path", {"name": "m.bin"}),
                             ("ok", os.path.join(self.tmp, "caf\ufffd", IDENT, "models", "m.bin")))

    def test_home_fallback_and_unknown_path(self):
        home = os.path.join(self.tmp, "home")
        with environment(XDG_DATA_HOME=None, HOME=home):
            with Harness() as h:
                self.assertEqual(h.call("model_path", {"name": "m.bin"}),
                                 ("ok", os.path.join(home, ".local", "share", IDENT, "models", "m.bin")))
                self.assertEqual(h.call("list_local_models"), ("ok", []))
        with environment(XDG_DATA_HOME=None, HOME=None):
            with Harness() as h:
                self.assertEqual(h.call("model_path", {"name": "m.bin"}), ("err", "unknown path"))
                self.assertEqual(h.call("list_local_models"), ("err", "unknown path"))
                self.assertEqual(h.call("download_model", {"url": "https://huggingface.co/m.bin", "file": "m.bin"}),
                                 ("err", "unknown path"))

    def test_listing_of_a_missing_folder_is_empty(self):
        with self.harness() as h:
            self.assertEqual(h.call("list_local_models"), ("ok", []))
        self.assertFalse(os.path.exists(self.data))

    def test_listing_takes_bin_names_in_directory_order(self):
        os.makedirs(self.models)
        names = ["ggml-base.bin", "notes.txt", "ggml-small.part", "GGML-TINY.BIN", "ggml-x.Bin", ".bin",
                 "ggml-medium.bin", "a.bin.old", "q.bin"]
        for n in names:
            with open(os.path.join(self.models, n), "wb") as f:
                f.write(b"x")
        os.mkdir(os.path.join(self.models, "folder.bin"))
        with open(os.path.join(os.fsencode(self.models), b"bad\xff.bin"), "wb") as f:
            f.write(b"x")
        listed = [n.decode() for n in os.listdir(os.fsencode(self.models))
                  if n in (b"ggml-base.bin", b".bin", b"ggml-medium.bin", b"q.bin", b"folder.bin")]
        with self.harness() as h:
            self.assertEqual(h.call("list_local_models"), ("ok", listed))

    def test_listing_of_a_file_in_place_of_the_folder_is_empty(self):
        os.makedirs(os.path.dirname(self.models))
        with open(self.models, "w") as f:
            f.write("not a folder")
        with self.harness() as h:
            self.assertEqual(h.call("list_local_models"), ("ok", []))


if __name__ == "__main__":
    unittest.main(verbosity=2)
