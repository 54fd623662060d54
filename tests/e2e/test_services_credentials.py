"""The account token in the system's credential store, from the program's pages: against a real
Secret Service (gnome-keyring on a bus of the test's own), and without one."""
import os
import secrets
import subprocess
import unittest

import services_fixtures as sf
import vzdesktop as vd

UNAVAILABLE = "credential store unavailable: "


def new_token():
    return "vzt_e2e_" + secrets.token_urlsafe(36)


class WithSecretService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bus = sf.SessionBus(keyring=True)
        cls.addClassCleanup(cls.bus.close)
        cls.desktop = d = vd.Desktop("services-credentials", env={"DBUS_SESSION_BUS_ADDRESS": cls.bus.address})
        cls.addClassCleanup(d.close)
        cls.s = d.open(name="s")
        cls.main, cls.widget = sf.shell_windows(d, cls.s)
        cls.tokens = []

    def on(self, handle):
        self.s.switch_to(handle)
        return self.s

    def stored(self):
        """What the Secret Service holds under the program's item, as secret-tool finds it."""
        code, out = self.bus.secret_tool("lookup", "entry", "account-token")
        return out if code == 0 else None

    def items(self):
        code, out = self.bus.secret_tool("search", "--all", "entry", "account-token")
        return out if code == 0 else ""

    def token(self):
        t = new_token()
        self.tokens.append(t)
        return t

    def test_1_set_get_and_delete_from_both_pages(self):
        first, second = self.token(), self.token()
        main = self.on(self.main)
        self.assertIsNone(main.invoke("plugin:credentials|get"))
        self.assertIsNone(main.invoke("plugin:credentials|set", {"value": first}))
        self.assertEqual(main.invoke("plugin:credentials|get"), first)
        self.assertEqual(self.stored(), first)
        found = self.items()
        self.assertIn("label = VeziriVivur account token", found)
        self.assertIn("\nschema = %s\n" % vd.identifier(), found)

        # The other window's page sees it, and replaces it: still one item.
        widget = self.on(self.widget)
        self.assertEqual(widget.invoke("plugin:credentials|get"), first)
        self.assertIsNone(widget.invoke("plugin:credentials|set", {"value": second}))
        self.assertEqual(self.stored(), second)
        self.assertEqual(self.items().count("label = "), 1, self.items())
        self.assertEqual(self.on(self.main).invoke("plugin:credentials|get"), second)

        main = self.on(self.main)
        self.assertIsNone(main.invoke("plugin:credentials|delete"))
        self.assertIsNone(main.invoke("plugin:credentials|get"))
        self.assertIsNone(self.stored())
        self.assertIsNone(self.on(self.widget).invoke("plugin:credentials|get"))
        # Deleting what is not there is no error.
        self.assertIsNone(self.on(self.widget).invoke("plugin:credentials|delete"))

    def test_2_another_applications_item_is_not_the_programs(self):
        # Same attribute, no schema of ours; secret-tool reads the secret from its standard input.
        r = subprocess.run(["secret-tool", "store", "--label=Someone else's token", "entry", "account-token"],
                           input="not-the-programs", env=self.bus.env, capture_output=True, text=True, timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIsNone(self.on(self.main).invoke("plugin:credentials|get"))
        mine = self.token()
        self.on(self.widget).invoke("plugin:credentials|set", {"value": mine})
        self.assertEqual(self.on(self.main).invoke("plugin:credentials|get"), mine)
        self.on(self.main).invoke("plugin:credentials|delete")
        # The other item is still there: only the program's own went.
        self.assertIn("label = Someone else's token", self.items())

    def test_3_bad_arguments_say_what_is_wrong_without_the_value(self):
        main = self.on(self.main)
        for args, text in (({}, "invalid args `value` for command `set`: command set missing required key value"),
                           ({"value": 12345678}, "invalid args `value` for command `set`: expected a text"),
                           ({"value": ["vzt_in_a_list"]}, "invalid args `value` for command `set`: expected a text")):
            with self.subTest(args=args):
                self.assertEqual(main.invoke_raw("plugin:credentials|set", args).get("err"), text)

    def test_9_no_token_is_anywhere_in_the_clear(self):
        last = self.token()
        self.on(self.main).invoke("plugin:credentials|set", {"value": last})
        self.assertEqual(self.on(self.widget).invoke("plugin:credentials|get"), last)
        # The keyring has written the item to its file, which the search below covers too.
        keyring = os.path.join(self.bus.root, "data", "keyrings", "login.keyring")
        vd.wait_for(lambda: os.path.exists(keyring), 30, "the keyring's file")
        log = sf.program_stderr(self.desktop)
        for t in self.tokens:
            self.assertNotIn(t, log)
            for root in (self.desktop.root, self.bus.root):
                self.assertEqual(sf.files_holding(root, t.encode()), [], t)


class WithoutSecretService(unittest.TestCase):
    """Every operation fails with the clear error, whatever is missing."""

    def check_unavailable(self, name, env, reason):
        with vd.Desktop(name, env=env) as d:
            s = d.open(name="s")
            main, widget = sf.shell_windows(d, s)
            token = new_token()
            for handle in (main, widget):
                s.switch_to(handle)
                for cmd, args in (("get", {}), ("set", {"value": token}), ("delete", {})):
                    with self.subTest(window=handle, cmd=cmd):
                        err = s.invoke_raw("plugin:credentials|" + cmd, args).get("err")
                        self.assertEqual(err, UNAVAILABLE + reason)
            self.assertNotIn(token, sf.program_stderr(d))
            self.assertEqual(sf.files_holding(d.root, token.encode()), [])

    def test_a_bus_address_that_leads_nowhere(self):
        nowhere = "unix:path=/nonexistent/vz-e2e-bus"
        self.check_unavailable("services-credentials-nobus", {"DBUS_SESSION_BUS_ADDRESS": nowhere},
                               "Could not connect: No such file or directory")

    def test_a_bus_without_a_secret_service(self):
        with sf.SessionBus(keyring=False) as bus:
            self.check_unavailable("services-credentials-nosecrets", {"DBUS_SESSION_BUS_ADDRESS": bus.address},
                                   "The name org.freedesktop.secrets was not provided by any .service files")


if __name__ == "__main__":
    unittest.main(verbosity=2)
