"""Connecting the account in the real program: "Connect to Ostrel" opens the service's sign-in
page in the default browser, the service comes back through a link of the program's scheme
(a second launch), the token goes into the Secret Service and lasts across starts; a link with
another state is refused; a token of an older version is moved into the Secret Service."""
import os
import re
import subprocess
import unittest

import account_fixtures as af
import vzdesktop as vd

REDIRECT = "/login?redirect=vezirivivur%3A%2F%2Fauth&state="
ORANGE, SUCCESS, SECONDARY = "rgb(255, 107, 53)", "rgb(63, 185, 80)", "rgb(125, 133, 144)"


def sign_in_state(test, address, base):
    """The state of a sign-in address, once the address is checked byte for byte."""
    m = re.fullmatch(re.escape(base + REDIRECT) + "([0-9a-f]{32})", address)
    test.assertIsNotNone(m, "not a sign-in address of %s: %r" % (base, address))
    return m.group(1)


def come_back(desktop, token, state):
    """The service's way back: the program started a second time with the link."""
    p = desktop.launch(["vezirivivur://auth?token=%s&state=%s" % (token, state)])
    out, err = p.communicate(timeout=30)
    return p.returncode, (out + err).decode(errors="replace")


def exit_program(desktop, session):
    session.execute("setTimeout(() => fetch('vzipc://localhost/plugin%3Aprocess%7Cexit', "
                    "{method: 'POST', body: '{\"code\":0}'}), 200);")
    vd.wait_for(lambda: not desktop.program_pids(), 20, "the program to end")
    session.delete()


class SignIn(unittest.TestCase):
    def assert_legacy_places_empty(self, desktop, session):
        store = af.read_store(desktop)
        self.assertTrue(store is None or "token" not in store, store)
        self.assertIsNone(session.execute("return localStorage.getItem(arguments[0]);", af.LEGACY_KEY))

    def test_a_sign_in_connects_the_account_and_the_token_lasts_across_starts(self):
        with vd.Desktop("account-sign-in") as d:
            browser = af.Browser(d)
            keyring = af.Keyring(d)
            s = d.open(name="first")
            af.open_settings(s)
            self.assertEqual(af.status_row(s), {"text": "Not connected", "button": "Connect to Ostrel"})
            self.assertEqual(af.status_layout(s), {
                "label": "12px", "text": {"colour": SECONDARY, "fontSize": "16px"},
                "button": {"background": ORANGE, "colour": "rgb(0, 0, 0)", "fontSize": "11px", "weight": "500",
                           "radius": "4px", "padding": "4px 8px", "opacity": "1", "gap": 8}})
            af.show_status_row(s)
            s.screenshot("status-not-connected")

            af.wait_by_text(s, "button", "Connect to Ostrel").click()
            [address] = browser.wait_opened(1)
            state = sign_in_state(self, address, os.environ["VZ_SERVICE_ORIGIN"].rstrip("/"))

            token = af.new_token()
            code, output = come_back(d, token, state)
            self.assertEqual(code, 0, output)
            # The same screen, without leaving it.
            af.wait_status(s, "Connected")
            self.assertEqual(af.status_row(s), {"text": "Connected", "button": None})
            self.assertTrue(s.execute("return document.querySelector('nav button[aria-current=page]')"
                                      ".textContent.trim() === 'Settings';"))
            self.assertEqual(af.status_layout(s), {"label": "12px", "text": {"colour": SUCCESS, "fontSize": "16px"}})
            af.show_status_row(s)
            s.screenshot("status-connected")

            vd.wait_for(keyring.token, 30, "the token in the Secret Service")
            self.assertEqual(keyring.token(), token)
            [item] = keyring.items()
            self.assertEqual((item.get("label"), item.get("schema"), item.get("secret")),
                             (af.TOKEN_LABEL, vd.identifier(), token))
            self.assert_legacy_places_empty(d, s)
            # Only the browser was asked to open anything, once.
            self.assertEqual(browser.opened(), [address])

            exit_program(d, s)
            s = d.open(name="second")
            af.open_settings(s)
            af.wait_status(s, "Connected")
            self.assertEqual(keyring.token(), token)
            self.assert_legacy_places_empty(d, s)

            # The secrets reach no log and no file in the clear (the keyring's file is encrypted);
            # the browser's own record holds the address it was given, state and all.
            log = af.driver_log(d)
            self.assertNotIn(token, log + output)
            self.assertNotIn(state, log + output)
            self.assertEqual(af.files_holding(d.root, token), [])
            self.assertEqual(af.files_holding(d.root, state), [browser.log])

    def test_a_link_with_another_state_is_refused_and_the_pending_sign_in_still_finishes(self):
        stand_in = "https://127.0.0.1:9"  # never contacted: the browser only records the address
        with vd.Desktop("account-wrong-state", env={"VZ_TEST_SERVICE_ORIGIN": stand_in}) as d:
            browser = af.Browser(d)
            keyring = af.Keyring(d)
            s = d.open(name="main")
            af.open_settings(s)
            af.wait_by_text(s, "button", "Connect to Ostrel").click()
            [address] = browser.wait_opened(1)
            state = sign_in_state(self, address, stand_in)

            wrong = format(int(state, 16) ^ 1, "032x")
            token = af.new_token()
            code, output = come_back(d, token, wrong)
            self.assertEqual(code, 0, output)
            warning = "[auth] deep-link state mismatch — ignoring token"
            vd.wait_for(lambda: warning in af.driver_log(d), 20, "the mismatch warning")
            self.assertEqual(af.status_row(s), {"text": "Not connected", "button": "Connect to Ostrel"})
            self.assertIsNone(keyring.token())
            s.screenshot("wrong-state")

            # The link of this sign-in still counts; this time the desktop hands it over, as it
            # does when the browser follows the service's redirect: through the handler that the
            # program registered for its scheme.
            env = dict(d.env)
            env.pop("VZ_AUTOMATION")
            subprocess.run(["gio", "open", "vezirivivur://auth?token=%s&state=%s" % (token, state)], env=env,
                           check=True, capture_output=True, timeout=30)
            af.wait_status(s, "Connected")
            vd.wait_for(keyring.token, 30, "the token in the Secret Service")
            self.assertEqual(keyring.token(), token)
            log = af.driver_log(d)
            self.assertNotIn(token, log)
            self.assertNotIn(state, log)


    def test_a_link_that_starts_the_program_finds_no_pending_sign_in(self):
        with vd.Desktop("account-cold-link") as d:
            keyring = af.Keyring(d)
            token = af.new_token()
            s = d.open(args=["vezirivivur://auth?token=%s&state=%s" % (token, "0" * 32)], name="main")
            af.open_settings(s)
            warning = "[auth] deep-link token with no pending login — ignoring"
            vd.wait_for(lambda: warning in af.driver_log(d), 20, "the no-pending-login warning")
            self.assertEqual(af.status_row(s), {"text": "Not connected", "button": "Connect to Ostrel"})
            self.assertIsNone(keyring.token())
            self.assertNotIn(token, af.driver_log(d))


class OlderPlaces(unittest.TestCase):
    def test_a_token_in_the_store_file_moves_into_the_secret_service_at_the_first_load(self):
        with vd.Desktop("account-legacy-store") as d:
            keyring = af.Keyring(d)
            token = af.new_token(52)
            af.write_store(d, {"token": token, "other": "kept"})
            s = d.open(name="main")
            af.open_settings(s)
            af.wait_status(s, "Connected")
            vd.wait_for(keyring.token, 30, "the token in the Secret Service")
            self.assertEqual(keyring.token(), token)
            vd.wait_for(lambda: "token" not in (af.read_store(d) or {"token": None}), 30,
                        "the token to leave the store file")
            self.assertEqual(af.read_store(d), {"other": "kept"})
            self.assertNotIn(token, af.driver_log(d))
            self.assertEqual(af.files_holding(d.root, token), [])

    def test_a_token_in_local_storage_moves_into_the_secret_service_and_one_already_there_wins(self):
        with vd.Desktop("account-legacy-local") as d:
            keyring = af.Keyring(d)
            older = af.new_token()
            s = d.open(name="first")
            s.wait_loaded()
            s.execute("localStorage.setItem(arguments[0], arguments[1]);", af.LEGACY_KEY, older)
            exit_program(d, s)

            s = d.open(name="moved")
            af.open_settings(s)
            af.wait_status(s, "Connected")
            vd.wait_for(keyring.token, 30, "the token in the Secret Service")
            self.assertEqual(keyring.token(), older)
            self.assertIsNone(s.execute("return localStorage.getItem(arguments[0]);", af.LEGACY_KEY))

            # With a token in the Secret Service, an older one is removed and not used.
            stale = af.new_token()
            s.execute("localStorage.setItem(arguments[0], arguments[1]);", af.LEGACY_KEY, stale)
            af.write_store(d, {"token": af.new_token()})
            exit_program(d, s)
            s = d.open(name="kept")
            af.open_settings(s)
            af.wait_status(s, "Connected")
            vd.wait_for(lambda: s.execute("return localStorage.getItem(arguments[0]);", af.LEGACY_KEY) is None
                        and "token" not in (af.read_store(d) or {}), 30, "the older places to be cleared")
            self.assertEqual(keyring.token(), older)
            self.assertEqual(len(keyring.items()), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
