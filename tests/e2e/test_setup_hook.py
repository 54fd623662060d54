"""What start-up prepares: the models folder (made with its parents, an existing one left alone,
one that cannot be made does not stop the start), and the pages' storage kept across starts."""
import os
import shutil
import stat
import tempfile
import unittest

import vzdesktop as vd


class ModelsFolder(unittest.TestCase):
    def test_a_missing_models_folder_is_made_with_its_parents(self):
        parent = tempfile.mkdtemp(prefix="vz-e2e-data-")
        self.addCleanup(shutil.rmtree, parent, True)
        with vd.Desktop("setup-missing", data_home=os.path.join(parent, "not", "yet", "there")) as d:
            self.assertFalse(os.path.exists(d.data_home))
            s = d.open(name="main")
            s.wait_loaded()
            self.assertTrue(os.path.isdir(d.models_dir()))
            # 0777 under the process's mask.
            mask = os.umask(0)
            os.umask(mask)
            self.assertEqual(stat.S_IMODE(os.stat(d.models_dir()).st_mode), 0o777 & ~mask)
            self.assertEqual(s.invoke("list_local_models"), [])

    def test_an_existing_models_folder_is_left_as_it_is(self):
        with vd.Desktop("setup-existing") as d:
            models = d.models_dir()
            os.makedirs(models)
            os.chmod(models, 0o750)
            with open(os.path.join(models, "ggml-tiny.bin"), "wb") as f:
                f.write(b"model bytes")
            before = os.stat(models)
            s = d.open(name="main")
            s.wait_loaded()
            after = os.stat(models)
            self.assertEqual((stat.S_IMODE(after.st_mode), after.st_mtime_ns, after.st_ino),
                             (0o750, before.st_mtime_ns, before.st_ino))
            with open(os.path.join(models, "ggml-tiny.bin"), "rb") as f:
                self.assertEqual(f.read(), b"model bytes")
            self.assertEqual(s.invoke("list_local_models"), ["ggml-tiny.bin"])

    def test_a_folder_that_cannot_be_made_still_gives_a_main_window(self):
        parent = tempfile.mkdtemp(prefix="vz-e2e-data-")
        self.addCleanup(shutil.rmtree, parent, True)
        blocker = os.path.join(parent, "a-file")
        with open(blocker, "w") as f:
            f.write("in the way")
        with vd.Desktop("setup-impossible", data_home=os.path.join(blocker, "data")) as d:
            s = d.open(name="main")
            s.wait_loaded()
            self.assertFalse(os.path.exists(d.models_dir()))
            self.assertEqual(s.execute("return window.__VZ_LABEL__;"), "main")
            self.assertEqual(s.window_rect()["width"], 420)
            # The commands that need the folder say so later.
            self.assertEqual(s.invoke("list_local_models"), [])
            d.screen("no-models-folder")


class Storage(unittest.TestCase):
    def test_the_pages_storage_is_kept_for_the_next_start(self):
        with vd.Desktop("storage") as d:
            s = d.open(name="first")
            s.wait_loaded()
            s.execute("localStorage.setItem('vz-test.kept', '{\"kept\":true}');")
            # Ends the way the program ends: through the process service.
            s.execute("setTimeout(() => fetch('vzipc://localhost/plugin%3Aprocess%7Cexit', "
                      "{method: 'POST', body: '{\"code\":0}'}), 300);")
            vd.wait_for(lambda: not d.program_pids(), 20, "the program to end")
            s.delete()
            s = d.open(name="second")
            s.wait_loaded()
            self.assertEqual(s.execute("return localStorage.getItem('vz-test.kept');"), '{"kept":true}')


if __name__ == "__main__":
    unittest.main(verbosity=2)
