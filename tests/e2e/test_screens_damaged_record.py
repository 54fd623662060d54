"""The main window on a stored record that is damaged or holds hostile texts, in the real program:
the window still draws its record button, tab bar and screens, shows what it can of the record,
keeps markup in texts as plain text, and the user can go on working (delete, add) from there."""
import time
import unittest

import screens_fixtures as sf
import vzdesktop as vd

HOSTILE = '<img src="x" onerror="window.__vzInjected = 1"><b>bold</b> & <script>window.__vzInjected = 2</script>'

GOOD = {"text": HOSTILE, "at": 1718000000123, "durationMs": 1250, "wordCount": 7, "source": "Cloud",
        "id": "tx-good-1"}
OTHER = {"text": "second entry", "at": 1717999000007, "durationMs": 60000, "wordCount": 2, "source": "Local",
         "id": "tx-good-2"}


def record(history, dictionary):
    return {"settings": {"showWidget": False}, "history": history, "dictionary": dictionary,
            "customInstructions": ""}


def card(s, label):
    """The value of the Dashboard's statistics card under `label`."""
    return s.execute("""
        const caption = [...document.querySelectorAll('main div')].find((d) => d.textContent === arguments[0]);
        return caption && caption.nextElementSibling ? caption.nextElementSibling.textContent : null;""", label)


def frame_drawn(s):
    return s.execute("return !!document.querySelector('[data-testid=mic-button]') && "
                     "document.querySelectorAll('nav button').length === 5;")


class DamagedRecord(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = vd.Desktop("screens-damaged-record")
        cls.addClassCleanup(cls.desktop.close)
        cls.s = cls.desktop.open(name="main")

    def start(self, history, dictionary):
        sf.start_with_record(self.s, record(history, dictionary))
        vd.wait_for(lambda: frame_drawn(self.s), 30, "the record button and the tab bar")

    def test_history_with_elements_that_are_not_entries(self):
        # Elements a hand-edited or damaged record may hold; the entries among them still count.
        self.start([GOOD, None, "stray text", 7, [1, 2], OTHER], [{"spoken": "a", "replacement": "b"}])
        s = self.s
        vd.wait_for(lambda: card(s, "Sessions") == "2", 30, "the Dashboard's figures (Sessions %r)"
                    % card(s, "Sessions"))
        self.assertEqual(card(s, "Total words"), "9")
        self.assertEqual(card(s, "Speaking time"), "1m")

        sf.open_tab(s, "History")
        # The screen rises in from transparent, and the driver reads no text from what it sees as
        # not shown: wait for the entries to be drawn, not only to exist.
        items = vd.wait_for(lambda: (lambda li: li if li and li[0].text() else None)(s.find_all("main li")), 30,
                            "the History's entries to be drawn")
        self.assertEqual(len(items), 2)
        # Markup in a text is shown as the text it is, never made into elements or run.
        self.assertIn(HOSTILE, items[0].text())
        self.assertEqual(s.execute("return document.querySelectorAll('main li img, main li b, main li script').length;"), 0)
        self.assertIsNone(s.execute("return window.__vzInjected === undefined ? null : window.__vzInjected;"))

        # Deleting an entry works with the other elements still in the list, and keeps them.
        s.find("main li button[aria-label='Delete']").click()
        vd.wait_for(lambda: len(s.find_all("main li")) == 1, 30, "the entry to go")
        stored = sf.stored_record(s)["history"]
        self.assertEqual(stored, [None, "stray text", 7, [1, 2], OTHER])

    def test_history_and_dictionary_that_are_not_lists(self):
        self.start({"0": GOOD}, {"spoken": "a", "replacement": "b"})
        s = self.s
        vd.wait_for(lambda: card(s, "Sessions") == "0", 30, "the Dashboard's figures")
        self.assertIn("No transcriptions yet.", s.find("main").text())
        sf.open_tab(s, "History")
        vd.wait_for(lambda: "No transcriptions." in s.find("main").text(), 30, "the empty History")
        sf.open_tab(s, "Dictionary")
        vd.wait_for(lambda: "No entries." in s.find("main").text(), 30, "the empty Dictionary")
        # Adding an entry makes the dictionary a list again, holding it.
        s.find("input[aria-label='Spoken']").send_keys("web hook")
        s.find("input[aria-label='Replacement']").send_keys("WebHook")
        sf.button_with_text(s, "Add", within="main").click()
        vd.wait_for(lambda: "WebHook" in s.find("main").text(), 30, "the new entry")
        self.assertEqual(sf.stored_record(s)["dictionary"], [{"spoken": "web hook", "replacement": "WebHook"}])

    def test_dictionary_with_elements_that_are_not_entries(self):
        self.start([OTHER], [None, "x", {"spoken": "next js", "replacement": "Next.js"}])
        s = self.s
        sf.open_tab(s, "Dictionary")
        vd.wait_for(lambda: "Next.js" in s.find("main").text(), 30, "the Dictionary's entry")
        self.assertEqual(len(s.find_all("main tr")), 1)
        s.find("input[aria-label='Spoken']").send_keys("ostrel")
        s.find("input[aria-label='Replacement']").send_keys("Ostrel")
        sf.button_with_text(s, "Add", within="main").click()
        vd.wait_for(lambda: len(s.find_all("main tr")) == 2, 30, "the added entry")
        self.assertEqual(sf.stored_record(s)["dictionary"],
                         [None, "x", {"spoken": "next js", "replacement": "Next.js"},
                          {"spoken": "ostrel", "replacement": "Ostrel"}])


    def test_long_phrases_keep_the_dictionary_table_as_wide_as_its_list(self):
        # A phrase without spaces (a path, an address) wraps inside its cell instead of pushing the
        # replacement and the remove buttons out of the window.
        long_spoken = "https://example.com/" + "p" * 300
        long_replacement = "R" * 300
        self.start([], [{"spoken": "web hook", "replacement": "WebHook"},
                         {"spoken": long_spoken, "replacement": long_replacement}])
        s = self.s
        sf.open_tab(s, "Dictionary")
        vd.wait_for(lambda: len(s.find_all("main tr")) == 2, 30, "the Dictionary's rows")
        widths = s.execute("""
            const table = document.querySelector('main table');
            const list = table.parentElement;
            return [table.getBoundingClientRect().width, list.clientWidth, list.scrollWidth, window.innerWidth,
                    ...[...document.querySelectorAll("main button[aria-label='Remove']")]
                        .map((b) => b.getBoundingClientRect().right)];""")
        table, inner, scroll, window_width = widths[:4]
        self.assertLessEqual(scroll, inner, "the list scrolls sideways: %r" % widths)
        self.assertLessEqual(table, inner, widths)
        for right in widths[4:]:
            self.assertLessEqual(right, window_width, "a Remove button lies outside the window: %r" % widths)
        self.assertIn(long_replacement[:40], s.find("main").text())
        time.sleep(0.3)  # the rise-in of the screen has played
        s.screenshot("long-dictionary")


if __name__ == "__main__":
    unittest.main()
