"""The program lets a driver control it only when VZ_AUTOMATION is 1."""
import unittest

import vzdesktop as vd


class Automation(unittest.TestCase):
    def test_without_the_setting_no_session_starts(self):
        for value in (None, "0", "true"):
            with vd.Desktop("automation-off", env={"VZ_AUTOMATION": value}) as d:
                self.assertEqual(d.env.get("VZ_AUTOMATION"), value)
                with self.assertRaises((TimeoutError, vd.WebDriverError), msg=repr(value)):
                    d.open(timeout=10)
                # The program did start and show its window; it just would not be driven.
                self.assertTrue(d.program_pids(), value)
                d.x_window("main")

    def test_with_it_the_driver_sees_the_main_window(self):
        with vd.Desktop("automation-on") as d:
            s = d.open(name="main")
            s.wait_loaded()
            # The session starts in the main window.
            self.assertIn(s.window_handle(), s.window_handles())
            self.assertEqual(s.execute("return window.__VZ_LABEL__;"), "main")


if __name__ == "__main__":
    unittest.main(verbosity=2)
